// A small program for the tests of the process helpers: started like the
// project's programs (under the target emulator in a cross build), it does
// one observable thing chosen by its first argument.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

void say(const std::string &text)
{
    // Unbuffered: the test reads the output file while the program runs.
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(1, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "abi") {
        // The layout facts that differ between the build machine and the box.
        say(std::to_string(sizeof(void *)) + " " + std::to_string(sizeof(long)) + " " +
            std::to_string(sizeof(time_t)) + "\n");
        return 0;
    }
    if (mode == "exit" && argc > 2) {
        std::fputs("out", stdout);
        std::fputs("err", stderr);
        return std::atoi(argv[2]);
    }
    if (mode == "echo") {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(0, buf, sizeof buf)) > 0)
            say(std::string(buf, static_cast<size_t>(n)));
        return 0;
    }
    if (mode == "env" && argc > 2) {
        const char *v = std::getenv(argv[2]);
        say(v != nullptr ? std::string("=") + v + "\n" : "unset\n");
        return 0;
    }
    if (mode == "cwd") {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf) == nullptr)
            return 1;
        say(std::string(buf) + "\n");
        return 0;
    }
    if (mode == "wait" || mode == "ignore-term") {
        if (mode == "ignore-term")
            std::signal(SIGTERM, SIG_IGN);
        say("ready\n");
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "usage: %s abi | exit N | echo | env NAME | cwd | wait | ignore-term\n", argv[0]);
    return 2;
}
