// Small utilities of the network library: key=value texts, line reading, a
// millisecond clock and pause, and a System V semaphore used as a lock
// between processes.
#include "ix_util.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <unistd.h>

#include "sleep_split.h"

namespace {

constexpr int kDiscardChunk = 1024;

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The caller defines this union for SETVAL (the C library does not).
union semun {
    int val;
    semid_ds *buf;
    unsigned short *array;
};

// perror after a message without line end: the message goes out first, and
// errno is the one of the failed call.
void report_sema_error(int err)
{
    std::fflush(stdout);
    errno = err;
    std::perror("ix_sema_init");
}

int semaphore_op(int semid, short op)
{
    sembuf b{};
    b.sem_num = 0;
    b.sem_op = op;
    b.sem_flg = SEM_UNDO;
    if (semop(semid, &b, 1) < 0) {
        std::fputs("semop", stdout);
        return 0;
    }
    return 1;
}

// One fgets into buf. line_end tells whether it stopped at a line end. The
// text may hold a zero byte before it, so the line end is looked for in
// everything fgets can have stored, not at the end of the terminated text:
// a zero byte inside a line must not make the next line count as the rest
// of this one.
bool read_piece(char *buf, int size, FILE *stream, bool &line_end)
{
    std::memset(buf, 0, static_cast<size_t>(size));
    if (size == 1) {
        // fgets reads nothing into a buffer of one byte and succeeds even
        // at the end of the input: look ahead ourselves.
        const int c = std::fgetc(stream);
        if (c == EOF)
            return false;
        std::ungetc(c, stream);
        line_end = false;
        return true;
    }
    if (std::fgets(buf, size, stream) == nullptr)
        return false;
    line_end = std::memchr(buf, '\n', static_cast<size_t>(size) - 1) != nullptr;
    return true;
}

unsigned real_sleep(unsigned seconds)
{
    return ::sleep(seconds);
}

int real_usleep(unsigned usec)
{
    return ::usleep(usec);
}

} // namespace

namespace ixnet {

int sleep_ms(int ms, const SleepCalls &calls)
{
    if (ms < 1000)
        return 1;
    int result = static_cast<int>(calls.whole_seconds(static_cast<unsigned>(ms / 1000)));
    if (ms % 1000 > 0)
        result = calls.microseconds(static_cast<unsigned>(ms % 1000) * 1000u);
    return result;
}

} // namespace ixnet

namespace {

// The first sep in text, or null. strchr would also find the terminator for
// a sep of zero, and the value would then be read from beyond the text.
const char *find_separator(const char *text, char sep)
{
    return text != nullptr && sep != '\0' ? std::strchr(text, sep) : nullptr;
}

} // namespace

extern "C" {

int ix_get_int_rvalue(const char *text, char sep)
{
    const char *p = find_separator(text, sep);
    if (p == nullptr) {
        std::puts("right value was not defined!");
        return 0;
    }
    // On the box long has 32 bits and strtol's overflow values are the
    // 32-bit limits; read wider and apply the same limits everywhere.
    long long v = std::strtoll(p + 1, nullptr, 10);
    if (v >= INT32_MAX || v <= INT32_MIN)
        return -1;
    return static_cast<int>(v);
}

char *ix_get_string_rvalue(const char *text, char sep)
{
    const char *p = find_separator(text, sep);
    if (p == nullptr) {
        std::puts("right value was not defined!");
        return nullptr;
    }
    ++p;
    while (*p != '\0' && is_space(*p))
        ++p;
    return const_cast<char *>(p);
}

char *ix_getline(char *buf, int size, FILE *stream)
{
    if (buf == nullptr || stream == nullptr || size <= 0)
        return nullptr;
    bool whole_line = false;
    if (!read_piece(buf, size, stream, whole_line))
        return nullptr;
    size_t len = std::strlen(buf);

    if (!whole_line) {
        // Longer than the buffer: skip the rest of the line.
        char chunk[kDiscardChunk];
        bool line_ended = false;
        while (!line_ended && read_piece(chunk, sizeof chunk, stream, line_ended)) {
        }
    }

    if (len >= 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n')
        len -= 2;
    else if (len >= 1 && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        len -= 1;
    while (len > 0 && is_space(buf[len - 1]))
        --len;
    buf[len] = '\0';
    char *start = buf;
    while (*start != '\0' && is_space(*start))
        ++start;
    return start;
}

unsigned int ix_get_time_in_milisecond(void)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // 32-bit arithmetic: the value wraps as it does on the box.
    return static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

int ix_sleep(int ms)
{
    return ixnet::sleep_ms(ms, {real_sleep, real_usleep});
}

int ix_sema_init(key_t key, int perms)
{
    int id = semget(key, 1, perms | IPC_CREAT | IPC_EXCL);
    if (id >= 0) {
        semun arg{};
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) < 0) {
            int err = errno;
            std::printf("semid(%d),status(%d)", id, -1);
            report_sema_error(err);
            return -1;
        }
        return id;
    }
    if (errno == EEXIST) {
        id = semget(key, 1, 0);
        if (id < 0) {
            int err = errno;
            std::printf("semid(%d),status(%d)", -1, 0);
            report_sema_error(err);
            return -1;
        }
        return id;
    }
    int err = errno;
    std::fputs("semget", stdout);
    report_sema_error(err);
    return -1;
}

int ix_sema_p(int semid)
{
    return semaphore_op(semid, -1);
}

int ix_sema_v(int semid)
{
    return semaphore_op(semid, 1);
}

} // extern "C"
