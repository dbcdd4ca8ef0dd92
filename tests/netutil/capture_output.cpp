/*
 * Points descriptors 1 and 2 at files in a temporary directory while a callback runs, then returns
 * the contents of both files. Stdio is flushed before each switch, in both directions, because
 * buffered text goes wherever the descriptor points at the moment of the flush.
 */
#include "capture_output.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "test_support.h"

namespace boxtest {

namespace {

// Descriptor fd goes to a file until the object ends.
class Redirect {
public:
    Redirect(int fd, const std::string &path) : fd_(fd)
    {
        FILE *f = std::fopen(path.c_str(), "w");
        if (f == nullptr)
            throw std::runtime_error("cannot create " + path);
        saved_ = dup(fd);
        dup2(fileno(f), fd);
        std::fclose(f);
    }
    ~Redirect()
    {
        dup2(saved_, fd_);
        close(saved_);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

private:
    int fd_;
    int saved_ = -1;
};

} // namespace

Output capture_output(const std::function<void()> &fn)
{
    TempDir dir;
    std::fflush(stdout);
    std::fflush(stderr);
    {
        Redirect out(1, dir / "out");
        Redirect err(2, dir / "err");
        try {
            fn();
        } catch (...) {
            // Must come before the unwinding, which restores the descriptors and would let fn's
            // pending text reach the real output.
            std::fflush(stdout);
            std::fflush(stderr);
            throw;
        }
        std::fflush(stdout);
        std::fflush(stderr);
    }
    return {read_file(dir / "out"), read_file(dir / "err")};
}

} // namespace boxtest
