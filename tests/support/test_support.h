// Helpers shared by the test suites: temporary directories, files, and
// starting the project's programs as child processes (under the target
// emulator when the suite itself runs under one).
#ifndef BOX_TEST_SUPPORT_H
#define BOX_TEST_SUPPORT_H

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace boxtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
void make_dirs(const std::string &path);

// Path of an executable of the project, passed in by the build as
// BOX_PROGRAM_<NAME> (NAME upper-cased).
std::string program_path(const std::string &target);

// The emulator command that runs target programs ("" on the build machine).
std::vector<std::string> emulator_prefix();

// How long a test waits for something to happen, or for a program it
// drives to get somewhere or to end: as long as the run needs on a slow or
// busy machine (sanitizers, the target emulator), so that a slow machine
// never turns into a wrong verdict. A wait that watches a program stops
// when the program ends, so one that ended is told apart by the wait's
// own message; the test's time limit in CTest ends one that hangs.
inline constexpr std::chrono::milliseconds patience = std::chrono::hours(1);

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout = patience);

// How long to wait for a step that a correct program takes at once (a key
// ending a wait, say) before calling the program hung: a hundred times
// what the same run took to get there (the reference, measured by the
// test: the program's start, set-up and play), at least ten seconds. A
// slow or busy machine stretches the reference as much as the step, so it
// never turns a correct run into a failure; a program that hangs fails in
// bounded time, with the test's own message, instead of at CTest's limit.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    std::chrono::milliseconds elapsed() const;
    // The bound for a step after what this stopwatch has timed so far.
    std::chrono::milliseconds hang_bound() const;

private:
    std::chrono::steady_clock::time_point start_;
};
std::chrono::milliseconds hang_bound(std::chrono::milliseconds reference);
// "N s (100 times the M s the run took to get there)", for messages.
std::string describe_bound(std::chrono::milliseconds bound);


// A child process with its standard output and error captured into files
// and its standard input on a pipe. The destructor kills what still runs.
class Process {
public:
    struct Options {
        std::map<std::string, std::string> env;   // added to / overriding ours
        std::vector<std::string> unset_env;
        std::string cwd;
        bool stdin_pipe = true;                   // false: /dev/null
        bool native = false;                      // a build-machine program: never emulated
    };

    Process(const std::vector<std::string> &argv, const Options &options);
    explicit Process(const std::vector<std::string> &argv) : Process(argv, Options{}) {}
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    void write_stdin(const std::string &data);
    void close_stdin();

    std::string out() const;
    std::string err() const;

    // Waits for `text` to appear on standard output (or error).
    bool wait_for_out(const std::string &text, std::chrono::milliseconds timeout = patience) const;
    bool wait_for_err(const std::string &text, std::chrono::milliseconds timeout = patience) const;

    // Exit status (0-255), or 128 + signal number when killed by a signal;
    // nullopt when it is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = patience);

    bool running();
    void signal(int sig);
    // SIGTERM, then SIGKILL if it does not end within `grace`.
    int terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::optional<int> status_;
};

// Runs a program to completion and returns its exit status and output.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
RunResult run(const std::vector<std::string> &argv, const Process::Options &options = {},
              const std::string &input = {},
              std::chrono::milliseconds timeout = patience);

} // namespace boxtest

#endif
