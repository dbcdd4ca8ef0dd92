#include "client.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <termios.h>
#include <unordered_map>
#include <unistd.h>

#include "box_path.h"
#include "download.h"
#include "playlist.h"
#include "retry.h"
#include "schedule.h"

extern "C" {
reply_buffer_t reply_buffer;
pid_t download_thread_pid;
}

namespace {

constexpr const char *kScheduleUrl = "http://%s:%s/Transfer/display_xml?clientId=vqe0002";
constexpr const char *kContentUrl = "http://%s:%s/%s";
constexpr const char *kStorageDir = "/usb1/sda";
constexpr long kScheduleTimeoutMs = 1000;
constexpr size_t kArgumentMax = 127;
constexpr useconds_t kLoopPause = 50 * 1000;

// Set when the reply of the request in progress outgrew the buffer of the
// last accepted document. The part received before that is a cut document
// and must not reach the reader, wherever the cut fell.
bool reply_too_large = false;

// Receives the schedule reply. A reply that would not fit the buffer of the
// last accepted document aborts the request.
size_t reply_appender(void *data, size_t size, size_t count, void *user)
{
    auto *reply = static_cast<reply_buffer_t *>(user);
    size_t len = size * count;
    if (reply->size + len > sizeof current_buffer - 1) {
        reply_too_large = true;
        return 0;
    }
    char *grown = static_cast<char *>(std::realloc(reply->data, reply->size + len + 1));
    if (grown == nullptr) {
        std::fputs("realloc() failed\n", stderr);
        std::exit(1);
    }
    reply->data = grown;
    std::memcpy(reply->data + reply->size, data, len);
    reply->size += len;
    reply->data[reply->size] = '\0';
    return len;
}

// Writes a decimal number with write(2): usable in a signal handler.
void write_number_line(const char *prefix, long value, const char *suffix)
{
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 22);
    char line[128];
    size_t len = 0;
    auto put = [&](const char *s, size_t l) {
        if (len + l < sizeof line) {
            std::memcpy(line + len, s, l);
            len += l;
        }
    };
    put(prefix, std::strlen(prefix));
    if (negative)
        put("-", 1);
    while (n > 0)
        put(&digits[--n], 1);
    put(suffix, std::strlen(suffix));
    (void)!::write(STDOUT_FILENO, line, len);
}

void write_text(const char *s) { (void)!::write(STDOUT_FILENO, s, std::strlen(s)); }

// What the download thread keeps of each content file, beside the record:
// its retries and whether a refusal was reported. Touched by the download
// thread only; forgotten when a new schedule is read, which also makes any
// record freed since then unreachable here.
struct FileState {
    signage::RetryState retry;
    unsigned walk = 0;        // the last walk that tried the file
    bool reported = false;    // the refusal of its name or URL was reported
};
std::unordered_map<const finfo *, FileState> file_states;
unsigned file_states_generation = 0;
unsigned walk_count = 0;

// Reports a file that cannot be fetched at all, once per schedule.
void refuse(FileState &state, const char *format, const char *name)
{
    if (!state.reported) {
        std::printf(format, name);
        state.reported = true;
    }
}

// One content file: fetched into the storage and marked when it is there.
// False when the attempt failed.
bool fetch(download_info_t *info, finfo *f, const char *storage, FileState &state)
{
    if (!signage::is_safe_file_name(f->fileName)) {
        refuse(state, "refusing to store \"%s\": it does not name a file in the storage directory\n",
               f->fileName);
        return true;
    }
    char url[256];
    int n = std::snprintf(url, sizeof url, kContentUrl, info->server_ip, info->server_port,
                          f->saveFileName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof url) {
        refuse(state, "content URL too long for %s\n", f->fileName);
        return true;
    }
    if (download_http(nullptr, nullptr, f->fileName, url, storage) != 0)
        return false;
    f->download_status = 0;
    char path[256];
    n = std::snprintf(path, sizeof path, "%s/%s", storage, f->fileName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || ::access(path, R_OK) != 0)
        return false;
    signage::mark_downloaded(f);
    return true;
}

// Terminal settings of command mode, restored if a signal ends the program
// while a key is awaited.
struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

void restore_terminal_and_die(int sig)
{
    if (terminal_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// One key from standard input, without line editing or echo; EOF at the end
// of input or on a read error.
int read_key()
{
    bool tty = tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
    if (tty) {
        struct termios raw = saved_terminal;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        terminal_changed = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char ch = 0;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &ch, 1);
    } while (n < 0 && errno == EINTR);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }
    return n == 1 ? ch : EOF;
}

int quit()
{
    if (download_info != nullptr) {
        signage::request_stop(download_info);
        std::printf("%s: pthread join +\n", "main");
        pthread_join(download_info->thread, nullptr);
        std::printf("%s: pthread join -\n", "main");
        std::free(download_info);
        download_info = nullptr;
    }
    free_schedule();
    curl_global_cleanup();
    return 0;
}

int command_loop(const char *ip, const char *port)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(sig, restore_terminal_and_die);
    for (;;) {
        int key = read_key();
        switch (key) {
        case 'h':
            std::puts(" h : help ");
            std::puts(" q : quit");
            std::puts(" s : get schedule");
            std::puts(" c : get commend");
            break;
        case 's': server_check_schedule(ip, port); break;
        case 'c': server_check_commend(ip, port); break;
        case 'p': printf_schedule_info(); break;
        case 'q':
        case EOF:  // nothing more will come: end as q does
            return quit();
        default: break;
        }
    }
}

[[noreturn]] void automatic_loop(const char *ip, const char *port)
{
    signage::LoopMarks marks;
    const signage::LoopActions actions{
        [&] { server_check_schedule(ip, port); },
        [](time_t now) { signage::start_due_item(now); },
        [](time_t now) { signage::stop_due_item(now); },
    };
    const auto clock = [] { return time(nullptr); };
    for (;;) {
        signage::automatic_pass(marks, clock, actions);
        usleep(kLoopPause);
    }
}

int64_t steady_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

bool copy_argument(char (&buf)[128], const char *arg)
{
    if (std::strlen(arg) > kArgumentMax) {
        std::fprintf(stderr, "argument too long (at most %zu characters): %.40s...\n", kArgumentMax, arg);
        return false;
    }
    std::strcpy(buf, arg);
    return true;
}

} // namespace

extern "C" int server_check_schedule(const char *ip, const char *port)
{
    reply_buffer.data = static_cast<char *>(std::malloc(1));
    if (reply_buffer.data == nullptr) {
        std::fputs("malloc() failed\n", stderr);
        std::exit(1);
    }
    reply_buffer.data[0] = '\0';
    reply_buffer.size = 0;
    reply_too_large = false;

    CURL *curl = curl_easy_init();
    char url[256];
    int n = std::snprintf(url, sizeof url, kScheduleUrl, ip, port);
    if (curl != nullptr && n >= 0 && static_cast<size_t>(n) < sizeof url) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kScheduleTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_REFERER, ip);
        curl_easy_setopt(curl, CURLOPT_URL, url);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply_buffer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, reply_appender);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(curl) == CURLE_OK)
            std::puts("Everything is OK.");

        if (reply_too_large) {
            std::fprintf(stderr, "schedule reply too large (more than %zu bytes), ignored\n",
                         sizeof current_buffer - 1);
        } else if (std::strcmp(reply_buffer.data, current_buffer) != 0 &&
                   schedule_parser(reply_buffer.data) != -1) {
            std::memset(current_buffer, 0, sizeof current_buffer);
            std::memcpy(current_buffer, reply_buffer.data, reply_buffer.size);
        }
    }
    std::free(reply_buffer.data);
    reply_buffer.data = nullptr;
    reply_buffer.size = 0;
    if (curl != nullptr)
        curl_easy_cleanup(curl);
    return 0;
}

extern "C" int server_check_commend(const char *, const char *) { return 0; }

extern "C" void sigpipe_handler(int)
{
    pid_t pid = getpid();
    write_text("\n\n\n");
    write_text("================================================\n");
    write_number_line(pid == download_thread_pid ? "catch SIGPIPE at download pthread(pid = "
                                                 : "catch SIGPIPE at unknown process(pid = ",
                      pid, ")\n");
    write_text("================================================\n");
    write_text("\n\n\n");
}

extern "C" void *download_thread(void *arg)
{
    download_thread_pid = getpid();
    std::signal(SIGPIPE, sigpipe_handler);
    auto *info = static_cast<download_info_t *>(arg);
    if (info == nullptr) {
        std::puts("download_info is NULL");
        std::signal(SIGPIPE, SIG_IGN);
        return reinterpret_cast<void *>(1);
    }
    const std::string storage = box::fixed_path(kStorageDir);
    for (;;) {
        signage::download_walk(info, storage.c_str(), steady_seconds);
        for (int step = 0; step < 10; ++step) {
            usleep(5000);
            if (signage::stop_requested(info)) {
                std::signal(SIGPIPE, SIG_IGN);
                return nullptr;
            }
        }
    }
}

namespace signage {

void automatic_pass(LoopMarks &marks, const std::function<time_t()> &clock,
                    const LoopActions &actions)
{
    // The marks are 64-bit: a mark past the last second of a 32-bit time_t
    // must not wrap into the past.
    if (clock() > marks.schedule_mark) {
        actions.poll();
        marks.schedule_mark = static_cast<int64_t>(clock()) + kSchedulePeriod;
    }
    actions.start(clock());
    time_t now = clock();
    if (now > marks.stop_mark) {
        actions.stop(now);
        marks.stop_mark = static_cast<int64_t>(now) + kStopCheckPeriod;
    }
}

void download_walk(download_info_t *info, const char *storage,
                   const std::function<int64_t()> &clock)
{
    lock_schedule();
    const unsigned generation = schedule_generation();
    if (generation != file_states_generation) {
        file_states.clear();
        file_states_generation = generation;
    }
    const unsigned walk = ++walk_count;
    for (;;) {
        // The lists may change while a file is fetched (a new schedule can
        // release old records), so each step looks afresh, in list order,
        // for a file this walk has not tried yet.
        const int64_t now = clock();
        FileState *state = nullptr;
        finfo *f = find_file([&](finfo *candidate) {
            if (is_downloaded(candidate))
                return false;
            FileState &s = file_states[candidate];
            if (s.walk == walk || !retry_due(s.retry, now, generation))
                return false;
            state = &s;
            return true;
        });
        if (f == nullptr || stop_requested(info))
            break;
        state->walk = walk;
        set_busy_file(f);
        unlock_schedule();
        bool ok = fetch(info, f, storage, *state);
        if (!ok && !stop_requested(info)) {
            state->retry = retry_failed(state->retry, clock(), generation);
            std::printf("%s: download failed, next try in %lld s\n", f->fileName,
                        static_cast<long long>(state->retry.next_try - clock()));
        }
        lock_schedule();
        set_busy_file(nullptr);
        // A schedule read meanwhile may have freed records the states still
        // name: the next walk starts afresh.
        if (schedule_generation() != generation)
            break;
    }
    unlock_schedule();
}

int client_main(int argc, char **argv)
{
    // Progress lines must reach a log file as they happen.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    char ip[128] = {}, port[128] = {}, mode[128] = {};
    if (argc < 4) {
        std::printf("usage : %s <TARGET_IP> <TARGET_PORT> <auto | cmd>\n", argv[0]);
        return 0;
    }
    if (!copy_argument(ip, argv[1]) || !copy_argument(port, argv[2]) || !copy_argument(mode, argv[3]))
        return 1;
    if (std::strlen(port) >= sizeof download_info->server_port) {
        std::fprintf(stderr, "port too long: %s\n", port);
        return 1;
    }

    init_schedule();
    // Once per process, before the second thread can use libcurl.
    curl_global_init(CURL_GLOBAL_ALL);

    download_info = static_cast<download_info_t *>(std::calloc(1, sizeof(download_info_t)));
    if (download_info == nullptr) {
        std::puts("cat't create download_info");
        curl_global_cleanup();
        return -1;
    }
    std::strcpy(download_info->server_ip, ip);
    std::strcpy(download_info->server_port, port);

    int err = pthread_create(&download_info->thread, nullptr, download_thread, download_info);
    if (err != 0) {
        std::printf("can't create pthred (err %d)\n", err);
        std::free(download_info);
        download_info = nullptr;
        curl_global_cleanup();
        return -1;
    }

    if (std::strcmp(mode, "cmd") == 0)
        return command_loop(ip, port);
    automatic_loop(ip, port);
}

} // namespace signage
