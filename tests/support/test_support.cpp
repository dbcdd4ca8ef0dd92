/*
 * Gives tests scratch directories, file helpers, polling with a deadline and child processes whose
 * output they can inspect. A Process prepares its argument and environment arrays, forks, and
 * sends the child's stdout and stderr to files under dir_, so both can be read while the child
 * runs. The child's end is noticed through running(), which reaps it and stores the decoded
 * status; wait(), signal(), terminate() and the destructor all go through it. run() chains the
 * steps: start, feed and close stdin, wait, read both files.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace boxtest {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/boxtest.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so out() and err() can be polled before
    // the child has created its files.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string &path)
{
    fs::create_directories(path);
}

std::string program_path(const std::string &target)
{
    // The target test_child is looked up as BOX_PROGRAM_TEST_CHILD.
    std::string var = "BOX_PROGRAM_";
    for (char c : target)
        var += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char *p = std::getenv(var.c_str());
    if (p == nullptr)
        throw std::runtime_error(var + " is not set; add the program to the test's PROGRAMS");
    return p;
}

std::vector<std::string> emulator_prefix()
{
    std::vector<std::string> words;
    const char *emu = std::getenv("BOX_TEST_EMULATOR");
    if (emu == nullptr)
        return words;
    // Splits on whitespace alone, with no quoting: "emu -L /root" becomes three words.
    std::istringstream in(emu);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Testing before the deadline means even a zero timeout checks once, and a condition met
        // during the last sleep still counts.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::chrono::milliseconds Stopwatch::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
}

std::chrono::milliseconds Stopwatch::hang_bound() const
{
    return boxtest::hang_bound(elapsed());
}

std::chrono::milliseconds hang_bound(std::chrono::milliseconds reference)
{
    // A reference of 50 ms gives the 10 s floor, 200 ms gives 20 s.
    return std::max(std::chrono::milliseconds(10000), 100 * reference);
}

std::string describe_bound(std::chrono::milliseconds bound)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.1f s (a hundred times what the run took to get there, at least 10 s)",
                  static_cast<double>(bound.count()) / 1000.0);
    return text;
}

Process::Process(const std::vector<std::string> &argv, const Options &options)
{
    std::vector<std::string> full;
    if (!options.native)
        full = emulator_prefix();
    full.insert(full.end(), argv.begin(), argv.end());

    std::map<std::string, std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq != nullptr)
            env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Removal comes before the additions, so a name in both unset_env and env ends up set.
    for (const auto &name : options.unset_env)
        env.erase(name);
    for (const auto &[k, v] : options.env)
        env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto &[k, v] : env)
        env_strings.push_back(k + "=" + v);

    // These pointers refer into full and env_strings, which must stay unchanged until execve.
    // Building them before the fork spares the child any allocation.
    std::vector<char *> cargv;
    for (auto &a : full)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<char *> cenv;
    for (auto &e : env_strings)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    // Close-on-exec keeps the write end out of the started program, which would otherwise hold its
    // own stdin open and never see end of file. The dup2 copy on descriptor 0 survives the exec.
    int in_pipe[2] = {-1, -1};
    if (options.stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::string out_path = dir_ / "stdout";
    std::string err_path = dir_ / "stderr";

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Parent and child both set the group, so it exists whichever runs first; terminate()
        // signals the whole group.
        setpgid(0, 0);
        int in = options.stdin_pipe ? in_pipe[0] : open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // No PATH search takes place, and a relative program path is resolved after the chdir.
        // Status 127 means the exec failed, 126 that the setup before it did.
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
    if (options.stdin_pipe) {
        close(in_pipe[0]);
        stdin_fd_ = in_pipe[1];
    }
}

Process::~Process()
{
    close_stdin();
    if (running())
        terminate(std::chrono::seconds(2));
}

void Process::write_stdin(const std::string &data)
{
    if (stdin_fd_ < 0)
        return;
    // Ignored for the whole test process from here on, so writing to a child that has exited
    // returns an error and the remaining data is dropped.
    std::signal(SIGPIPE, SIG_IGN);
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(stdin_fd_, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void Process::close_stdin()
{
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        // Makes a second close do nothing and later writes return at once.
        stdin_fd_ = -1;
    }
}

std::string Process::out() const { return read_file(dir_ / "stdout"); }
std::string Process::err() const { return read_file(dir_ / "stderr"); }

bool Process::wait_for_out(const std::string &text, std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

bool Process::wait_for_err(const std::string &text, std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return err().find(text) != std::string::npos; }, timeout);
}

// Exit code 3 stays 3; death by SIGKILL (9) becomes 137, as in a shell.
static int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

bool Process::running()
{
    // A reaped pid may be reused by the system, so it is not waited for again.
    if (status_ || pid_ <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = decode_status(status);
        return false;
    }
    // Zero means the child is still alive. A waitpid error counts as not running and leaves
    // status_ empty, which terminate() reports as -1.
    return r == 0;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    if (wait_until([&] { return !running(); }, timeout))
        return status_;
    return std::nullopt;
}

void Process::signal(int sig)
{
    if (running())
        ::kill(pid_, sig);
}

int Process::terminate(std::chrono::milliseconds grace)
{
    // The negative pid addresses the process group, reaching processes the child started as well.
    // A child that has already ended just has its stored status returned.
    if (running()) {
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        if (!wait(grace)) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            wait(std::chrono::seconds(10));
        }
    }
    return status_.value_or(-1);
}

RunResult run(const std::vector<std::string> &argv, const Process::Options &options,
              const std::string &input, std::chrono::milliseconds timeout)
{
    Process p(argv, options);
    p.write_stdin(input);
    p.close_stdin();
    RunResult r;
    auto status = p.wait(timeout);
    // On timeout the status is that of the terminated child, 143 if SIGTERM ended it, and the
    // output written so far is still collected.
    if (!status)
        r.status = p.terminate();
    else
        r.status = *status;
    r.out = p.out();
    r.err = p.err();
    return r;
}

} // namespace boxtest
