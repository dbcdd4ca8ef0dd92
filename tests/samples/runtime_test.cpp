// The sample runtime: time stamps, the verbosity gates, notification lines,
// cutting at the line buffer, and the memory wrappers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "elf_symbols.h"
#include "rm_runtime.h"
#include "soc_sim.h"
#include "test_support.h"

namespace {

// Captures what the runtime writes to standard output or error.
class Capture {
public:
    // Redirects the file descriptor and not the FILE, so text written through either is caught.
    // The flush sends what was buffered earlier to the old target, and the duplicate in saved_ is
    // what restore() later puts back.
    explicit Capture(FILE *stream) : stream_(stream), fd_(fileno(stream))
    {
        std::fflush(stream_);
        saved_ = dup(fd_);
        const int f = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(f, fd_);
        // The stream's descriptor now refers to the same open file, so this one is no longer
        // needed.
        close(f);
    }
    // Covers a test that leaves early without calling text(); the stream must not stay redirected
    // for the tests after it.
    ~Capture() { restore(); }
    // Ends the capture: output after the first call goes to the real stream again, and a second
    // call reads the same file once more.
    std::string text()
    {
        restore();
        return boxtest::read_file(path_);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        // Must come before the descriptor is switched back, or buffered text would miss the file
        // and appear on the real stream. Setting saved_ to -1 below makes a repeated call do
        // nothing.
        std::fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    // Declared before path_, whose initialiser uses it.
    boxtest::TempDir dir_;
    std::string path_ = dir_ / "captured";
    FILE *stream_;
    int fd_;
    int saved_ = -1;
};

class Runtime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start is in microseconds: 3723004000 is 3723004 ms, or 1 h, 2 min, 3 s and 4 ms,
        // which gives the stamp "01:02:03.004 " that the tests expect.
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual:3723004000"), 0);
        verbose_stderr = 0;
        verbose_stdout = 0;
    }
    void TearDown() override
    {
        verbose_stderr = 0;
        verbose_stdout = 0;
        soc_sim_configure("CLOCK", "real");
    }
};

TEST(RuntimeTimeStamp, MillisecondsAsHoursMinutesSecondsWithATrailingBlank)
{
    // In the last row 4294967295 ms is 1193 full hours with 167295 ms left, which are 2 minutes
    // and 47.295 seconds. The hours widen to four digits there, so the stamp takes 15 characters
    // and the terminating null.
    const std::pair<uint32_t, const char *> cases[] = {
        {3723004, "01:02:03.004 "},
        {0, "00:00:00.000 "},
        {59999, "00:00:59.999 "},
        {86400000, "24:00:00.000 "},       // hours are not reduced modulo 24
        {4294967295u, "1193:02:47.295 "},  // the last count before the wrap
    };
    for (const auto &[ms, text] : cases) {
        char stamp[rmrt::time_stamp_size];
        rmrt::format_time_stamp(ms, stamp);
        EXPECT_STREQ(stamp, text) << ms;
    }
}

TEST(RuntimeExports, InitialValues)
{
    EXPECT_EQ(DebugLevel, 1);
    EXPECT_STREQ(SET_STD, "\033[0m");
    EXPECT_STREQ(SET_ERROR, "\033[31;1m");
    EXPECT_STREQ(SET_INFO, "\033[32;1m");
}

TEST_F(Runtime, DebugLogIsGatedByVerboseStderrAndTheLowByteOfActive)
{
    {
        Capture out(stdout);
        RMDBGLOG_implementation(1, "a.c", 7, "hidden %d\n", 1);
        RMDBGPRINT_implementation(1, "a.c", 7, "hidden %d\n", 2);
        EXPECT_EQ(out.text(), "");
    }
    verbose_stderr = 1;
    {
        Capture out(stdout);
        // Both values are non-zero, but their low byte is 0, so nothing prints even with
        // verbose_stderr set. The 0x101 below has a low byte of 1 and does print.
        RMDBGLOG_implementation(0x100, "a.c", 7, "hidden\n");
        RMDBGPRINT_implementation(0x200, "a.c", 7, "hidden\n");
        EXPECT_EQ(out.text(), "");
    }
    {
        Capture out(stdout);
        RMDBGLOG_implementation(0x101, "player.c", 42, "value %d%%\n", 5);
        // This variant adds neither stamp nor position, which is why "ignored.c" is missing from
        // the expected text.
        RMDBGPRINT_implementation(1, "ignored.c", 1, "plain %s\n", "text");
        EXPECT_EQ(out.text(), "01:02:03.004 [player.c:42] value 5%\nplain text\n");
    }
}

TEST_F(Runtime, NotificationsAlwaysPrintAndEndWithTheResetSequence)
{
    Capture err(stderr);
    // SetUp left both verbosity flags at 0, and the lines still appear. The colour sequence comes
    // after the stamp, and in the error line alone.
    RMNOTIFY_implementation(nullptr, RM_STATUS_OK, "n.c", 3, "fine\n");
    RMNOTIFY_implementation(nullptr, RM_STATUS_ERROR, "n.c", 4, "bad %u\n", 9u);
    EXPECT_EQ(err.text(), std::string("01:02:03.004 [n.c:3] fine\n\033[0m") +
                              "01:02:03.004 \033[31;1m[n.c:4] ERROR(ERROR): bad 9\n\033[0m");
}

TEST_F(Runtime, LongLinesAreCutAtTheBuffer)
{
    const std::string long_text(3000, 'x');
    verbose_stderr = 1;
    {
        Capture out(stdout);
        RMDBGLOG_implementation(1, "f.c", 1, "%s", long_text.c_str());
        const std::string text = out.text();
        const std::string stamp = "01:02:03.004 ";
        ASSERT_EQ(text.substr(0, stamp.size()), stamp);
        // The stamp is not counted against the buffer, but the "[f.c:1] " prefix is. One byte goes
        // to the terminating null.
        EXPECT_EQ(text.size() - stamp.size(), rmrt::line_buffer_size - 1);
        EXPECT_EQ(text.substr(stamp.size(), 9), "[f.c:1] x");
    }
    {
        Capture err(stderr);
        RMNOTIFY_implementation(nullptr, RM_STATUS_OK, "f.c", 1, "%s", long_text.c_str());
        const std::string text = err.text();
        // 13 is the length of the stamp. The reset sequence shares the buffer with the text, so a
        // line that fills it loses the reset.
        EXPECT_EQ(text.size(), 13 + rmrt::line_buffer_size - 1);
        EXPECT_EQ(text.find("\033[0m"), std::string::npos) << "no room was left for the reset";
    }
    {
        Capture out(stdout);
        RMPRINT_implementation(nullptr, 2, 1, "f.c", 1, "%s", long_text.c_str());
        EXPECT_EQ(out.text(), std::string(rmrt::line_buffer_size - 1, 'x'));
    }
}

TEST_F(Runtime, PrintComparesLevelAndThreshold)
{
    // Both verbosity flags are 0 here, so the level alone decides: a line prints when its level is
    // at least the threshold.
    Capture out(stdout);
    RMPRINT_implementation(nullptr, 1, 2, "f.c", 1, "below\n");
    RMPRINT_implementation(nullptr, 2, 2, "f.c", 1, "equal\n");
    RMPRINT_implementation(nullptr, 3, 2, "f.c", 1, "above\n");
    EXPECT_EQ(out.text(), "equal\nabove\n");
}

TEST_F(Runtime, OutputFunctionsFollowTheirStreamsVerbosity)
{
    {
        Capture out(stdout);
        // The result is the number of characters written, and 0 when the gate is shut.
        EXPECT_EQ(console_output("%s", "abc"), 0);
        EXPECT_EQ(file_output(stdout, "%s", "abc"), 0);
        verbose_stdout = 1;
        EXPECT_EQ(console_output("%s", "abc"), 3);
        EXPECT_EQ(file_output(stdout, "%d", 1234), 4);
        EXPECT_EQ(out.text(), "abc1234");
    }
    Capture err(stderr);
    // verbose_stdout is still 1 at this point, so the 0 shows that it does not open stderr.
    EXPECT_EQ(file_output(stderr, "x"), 0) << "stderr follows verbose_stderr";
    verbose_stderr = 1;
    EXPECT_EQ(file_output(stderr, "xy"), 2);
    EXPECT_EQ(err.text(), "xy");
}

TEST(RuntimeMemory, Wrappers)
{
    uint8_t block[8] = {};
    // Just the low byte of the fill value counts, so 0x1FF fills with 0xFF.
    EXPECT_EQ(RMMemset(block, 0x1FF, sizeof block), block);
    for (uint8_t b : block)
        EXPECT_EQ(b, 0xFF);
    uint8_t copy[8] = {};
    EXPECT_EQ(RMMemcpy(copy, block, sizeof copy), copy);
    EXPECT_EQ(RMMemcmp(copy, block, sizeof copy), 0);
    copy[3] = 0;
    EXPECT_LT(RMMemcmp(copy, block, sizeof copy), 0);

    // In 32 bits this product wraps to 0 and the next one to 0xFFFFFFFE. Without an overflow check
    // the caller would get a block far smaller than asked for.
    EXPECT_EQ(RMCalloc(0x10000, 0x10000), nullptr) << "2^32 bytes do not fit in 32 bits";
    EXPECT_EQ(RMCalloc(0xFFFFFFFFu, 2), nullptr);
    auto *zeroed = static_cast<uint8_t *>(RMCalloc(16, 4));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(zeroed[i], 0);
    // The old pointer must not be used or freed after this succeeds. Byte 63 is the last of the
    // original 64, whose contents have to survive the growth.
    auto *grown = static_cast<uint8_t *>(RMRealloc(zeroed, 128));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[63], 0);
    RMFree(grown);
    void *m = RMMalloc(10);
    EXPECT_NE(m, nullptr);
    RMFree(m);
}

TEST(RuntimeExports, TheSampleExportsWhatTheSocLibraryTakesFromIt)
{
    const auto program = boxtest::dynamic_symbols(boxtest::program_path("play_mpeg_scan"));
    for (const char *name :
         {"DebugLevel", "verbose_stdout", "verbose_stderr", "SET_STD", "SET_ERROR", "SET_INFO",
          "RMPRINT_implementation", "RMDBGLOG_implementation", "RMDBGPRINT_implementation",
          "RMNOTIFY_implementation", "file_output", "console_output", "RMMemcmp", "RMMemcpy", "RMMemset",
          "RMFree", "RMRealloc", "RMMalloc", "RMCalloc"})
        EXPECT_TRUE(program.defined.count(name)) << name;
    const auto soc = boxtest::dynamic_symbols(boxtest::program_path("soc"));
    for (const char *name : {"RMMalloc", "RMFree", "RMNOTIFY_implementation", "RMDBGLOG_implementation"}) {
        // The library must take these from the program when it is loaded, so they have to be
        // undefined in it and not defined there as well.
        EXPECT_TRUE(soc.undefined.count(name)) << name;
        EXPECT_FALSE(soc.defined.count(name)) << name;
    }
}

} // namespace
