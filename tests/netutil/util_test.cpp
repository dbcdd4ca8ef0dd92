#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture_output.h"
#include "ix_util.h"
#include "sleep_split.h"
#include "test_support.h"

namespace {

// ---- key=value texts ----

TEST(RValue, IntegerAfterTheSeparator)
{
    struct Case {
        const char *text;
        char sep;
        int want;
        const char *out;
    };
    const Case cases[] = {
        {"port=8080", '=', 8080, ""},
        {"port= -12", '=', -12, ""},
        {"port=", '=', 0, ""},
        {"port=abc", '=', 0, ""},
        {"port=99999999999", '=', -1, ""},
        {"port=-99999999999", '=', -1, ""},
        {"port=2147483647", '=', -1, ""},  // the overflow value itself reads as overflow
        {"port=2147483646", '=', 2147483646, ""},
        {"a:b=5", ':', 0, ""},
        {"a:b=5", '=', 5, ""},
        {"port 8080", '=', 0, "right value was not defined!\n"},
        // A zero separator is not in the text: its terminator does not count
        // (found by fuzzing: the number was read from beyond the text).
        {"port=8080", '\0', 0, "right value was not defined!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int r = 0;
        auto o = boxtest::capture_output([&] { r = ix_get_int_rvalue(c.text, c.sep); });
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(o.out, c.out);
    }
}

TEST(RValue, StringAfterTheSeparatorAndWhiteSpace)
{
    const char *text = "name =  box  ";
    EXPECT_EQ(ix_get_string_rvalue(text, '='), text + 8);
    EXPECT_STREQ(ix_get_string_rvalue(text, '='), "box  ");
    EXPECT_STREQ(ix_get_string_rvalue("k=\t\n", '='), "");
    EXPECT_STREQ(ix_get_string_rvalue("a=b=c", '='), "b=c");

    char *r = nullptr;
    auto o = boxtest::capture_output([&] { r = ix_get_string_rvalue("name box", '='); });
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(o.out, "right value was not defined!\n");
    o = boxtest::capture_output([&] { r = ix_get_string_rvalue("name=box", '\0'); });
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(o.out, "right value was not defined!\n");
}

// ---- line reading ----

class Stream {
public:
    explicit Stream(const std::string &content) : f_(std::tmpfile())
    {
        if (f_ == nullptr)
            throw std::runtime_error("tmpfile failed");
        std::fwrite(content.data(), 1, content.size(), f_);
        std::rewind(f_);
    }
    ~Stream() { std::fclose(f_); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    FILE *get() const { return f_; }

private:
    FILE *f_;
};

// Every line ix_getline gives for content with a buffer of `size`.
std::vector<std::string> read_lines(const std::string &content, int size)
{
    Stream s(content);
    std::vector<char> buf(static_cast<size_t>(size));
    std::vector<std::string> lines;
    while (char *line = ix_getline(buf.data(), size, s.get())) {
        EXPECT_GE(line, buf.data());
        EXPECT_LT(line, buf.data() + size);
        lines.emplace_back(line);
    }
    return lines;
}

TEST(GetLine, TrimsLineEndsAndWhiteSpace)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(read_lines("  key = v  \r\n", 64), L{"key = v"});
    EXPECT_EQ(read_lines("a\nb\r\nc\rd\n", 64), (L{"a", "b", "c\rd"}));
    EXPECT_EQ(read_lines("\t \n\n", 64), (L{"", ""}));
    EXPECT_EQ(read_lines("last", 64), L{"last"});
    EXPECT_EQ(read_lines("", 64), L{});
}

TEST(GetLine, CutsOverlongLinesAndGoesOnWithTheNextLine)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(read_lines(" abcdefghij\nnext\n", 8), (L{"abcdef", "next"}));
    EXPECT_EQ(read_lines("abcdefg\nnext\n", 8), (L{"abcdefg", "next"}));  // the line end alone is left over
    // The rest of a long line is skipped in pieces of up to 1024 bytes.
    for (size_t len : {1022u, 1023u, 1024u, 1025u, 3000u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(read_lines(std::string(len, 'x') + "\r\nnext\nlast", 16),
                  (L{"xxxxxxxxxxxxxxx", "next", "last"}));
    }
    EXPECT_EQ(read_lines(std::string(5000, 'y'), 16), L{"yyyyyyyyyyyyyyy"});
}

// A buffer with room for the terminator alone still reads line by line and
// ends at the end of the input (found by fuzzing: it used to give "" for
// ever).
TEST(GetLine, BufferOfOneByteEndsAtEndOfInput)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(read_lines("", 1), L{});
    EXPECT_EQ(read_lines("a\nbc\n\nd", 1), (L{"", "", "", ""}));
    EXPECT_EQ(read_lines("ab", 2), L{"a"});
}

TEST(GetLine, ZeroByteInALineDoesNotSwallowTheNextLine)
{
    using L = std::vector<std::string>;
    using namespace std::string_literals;
    // The text stops at the zero byte; the line still ends at its line end.
    EXPECT_EQ(read_lines("ab\0cd\nnext\n"s, 64), (L{"ab", "next"}));
    EXPECT_EQ(read_lines("\0\r\nnext\n"s, 64), (L{"", "next"}));
    // A zero byte in the skipped rest of an over-long line.
    EXPECT_EQ(read_lines("0123456789abcdef\0gh\nnext\nlast\n"s, 8), (L{"0123456", "next", "last"}));
    EXPECT_EQ(read_lines(std::string(2000, 'x') + "\0tail\nnext\n"s, 16), (L{"xxxxxxxxxxxxxxx", "next"}));
}

TEST(GetLine, NullBufferOrStreamGiveNull)
{
    Stream s("line\n");
    char buf[16];
    EXPECT_EQ(ix_getline(nullptr, 16, s.get()), nullptr);
    EXPECT_EQ(ix_getline(buf, 16, nullptr), nullptr);
    EXPECT_STREQ(ix_getline(buf, 16, s.get()), "line");  // nothing was consumed before
    EXPECT_EQ(ix_getline(buf, 16, s.get()), nullptr);
}

// ---- clock and pause ----

TEST(Clock, MillisecondsOfTheWallClockIn32Bits)
{
    auto now_ms = [] {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
    };
    uint32_t before = now_ms();
    uint32_t t = ix_get_time_in_milisecond();
    uint32_t after = now_ms();
    EXPECT_LE(t - before, after - before);  // modular: holds across a wrap too
}

struct SleepLog {
    static inline std::vector<std::string> calls;
    static unsigned sleep(unsigned s)
    {
        calls.push_back("sleep " + std::to_string(s));
        return 0;
    }
    static int usleep(unsigned us)
    {
        calls.push_back("usleep " + std::to_string(us));
        return 0;
    }
    static unsigned sleep_interrupted(unsigned s)
    {
        calls.push_back("sleep " + std::to_string(s));
        return 1;  // a signal cut the pause short by a second
    }
    static int usleep_interrupted(unsigned us)
    {
        calls.push_back("usleep " + std::to_string(us));
        return -1;
    }
};

TEST(Sleep, SplitsIntoWholeSecondsAndMicroseconds)
{
    struct Case {
        int ms;
        std::vector<std::string> calls;
        int result;
    };
    const Case cases[] = {
        {500, {}, 1},
        {999, {}, 1},
        {0, {}, 1},
        {-3000, {}, 1},
        {1000, {"sleep 1"}, 0},
        {1500, {"sleep 1", "usleep 500000"}, 0},
        {2000, {"sleep 2"}, 0},
        {2001, {"sleep 2", "usleep 1000"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ms);
        SleepLog::calls.clear();
        EXPECT_EQ(ixnet::sleep_ms(c.ms, {SleepLog::sleep, SleepLog::usleep}), c.result);
        EXPECT_EQ(SleepLog::calls, c.calls);
    }
    // The result is that of the last call made.
    EXPECT_EQ(ixnet::sleep_ms(3000, {SleepLog::sleep_interrupted, SleepLog::usleep}), 1);
    EXPECT_EQ(ixnet::sleep_ms(3500, {SleepLog::sleep_interrupted, SleepLog::usleep_interrupted}), -1);
}

TEST(Sleep, ShortPausesReturnAtOnce)
{
    EXPECT_EQ(ix_sleep(500), 1);
    EXPECT_EQ(ix_sleep(-1), 1);
}

// ---- semaphores ----

// A key of this test process, with no set behind it yet; the set made under
// it is removed at the end.
class OwnKey {
public:
    OwnKey()
    {
        for (key_t k = 0x49000000 + getpid(); k < 0x7f000000; k += 0x00400000) {
            if (semget(k, 1, 0) < 0 && errno == ENOENT) {
                key_ = k;
                return;
            }
        }
        throw std::runtime_error("no free semaphore key");
    }
    ~OwnKey()
    {
        int id = semget(key_, 1, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    OwnKey(const OwnKey &) = delete;
    OwnKey &operator=(const OwnKey &) = delete;
    key_t key() const { return key_; }

private:
    key_t key_ = -1;
};

int value(int id)
{
    return semctl(id, 0, GETVAL);
}

TEST(Semaphore, CreatedWithOneAndReopenedWithoutReset)
{
    OwnKey key;
    int id = ix_sema_init(key.key(), 0600);
    ASSERT_GE(id, 0);
    EXPECT_EQ(value(id), 1);
    semid_ds ds{};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);

    EXPECT_EQ(ix_sema_p(id), 1);
    EXPECT_EQ(value(id), 0);
    EXPECT_EQ(ix_sema_init(key.key(), 0600), id);
    EXPECT_EQ(value(id), 0);  // the second init keeps the taken state
    EXPECT_EQ(ix_sema_v(id), 1);
    EXPECT_EQ(value(id), 1);
}

TEST(Semaphore, KernelGivesBackWhatAnEndedHolderHeld)
{
    OwnKey key;
    int id = ix_sema_init(key.key(), 0600);
    ASSERT_GE(id, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(ix_sema_p(id) == 1 && semctl(id, 0, GETVAL) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(value(id), 1);
}

// A child process that blocks in ix_sema_p on a taken semaphore.
class Waiter {
public:
    explicit Waiter(int id) : id_(id)
    {
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            struct sigaction sa {};
            sa.sa_handler = [](int) {};  // no SA_RESTART: the wait ends
            sigaction(SIGUSR1, &sa, nullptr);
            int r = 0;
            auto o = boxtest::capture_output([&] { r = ix_sema_p(id); });
            _exit(r == 1 ? 10 : (o.out == "semop" ? 20 : 30));
        }
    }
    ~Waiter()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    bool blocked() const
    {
        return boxtest::wait_until([&] { return semctl(id_, 0, GETNCNT) == 1; });
    }
    void signal(int sig) const { kill(pid_, sig); }
    int exit_code()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *status_;
    }

private:
    int id_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A semaphore of the test's own key, taken by the test.
class HeldSemaphore : public ::testing::Test {
protected:
    void SetUp() override
    {
        id_ = ix_sema_init(key_.key(), 0600);
        ASSERT_GE(id_, 0);
        ASSERT_EQ(ix_sema_p(id_), 1);
    }

    OwnKey key_;
    int id_ = -1;
};

TEST_F(HeldSemaphore, SecondTakerWaitsUntilGivenBack)
{
    Waiter w(id_);
    ASSERT_TRUE(w.blocked());
    EXPECT_EQ(ix_sema_v(id_), 1);
    EXPECT_EQ(w.exit_code(), 10);
    EXPECT_EQ(value(id_), 1);  // the waiter's hold was undone when it ended
}

TEST_F(HeldSemaphore, InterruptedWaitFails)
{
    Waiter w(id_);
    ASSERT_TRUE(w.blocked());
    w.signal(SIGUSR1);
    EXPECT_EQ(w.exit_code(), 20);
    EXPECT_EQ(value(id_), 0);
}

TEST(Semaphore, RemovedSetFails)
{
    int id = -1;
    {
        OwnKey key;
        id = ix_sema_init(key.key(), 0600);
        ASSERT_GE(id, 0);
    }
    int p = 1, v = 1;
    auto o = boxtest::capture_output([&] {
        p = ix_sema_p(id);
        v = ix_sema_v(id);
    });
    EXPECT_EQ(p, 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(o.out, "semopsemop");
}

} // namespace
