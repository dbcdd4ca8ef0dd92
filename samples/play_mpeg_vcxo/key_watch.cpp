#include "key_watch.h"

#include <csignal>
#include <ctime>

#include <sys/ioctl.h>

namespace vcxo {

namespace {

constexpr long look_every_ns = 100'000'000;

// Only there to interrupt the receive: the program learns of the key when
// it reads standard input after the receive has failed.
void on_key(int) {}

// Bytes waiting on standard input; 0 when none, or when it cannot be told
// (a file at its end, a device without such a count).
int waiting_bytes()
{
    int n = 0;
    return ioctl(0, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace

bool key_watch::start()
{
    struct sigaction action {};
    action.sa_handler = on_key;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: the receive must give up
    if (sigaction(SIGUSR1, &action, nullptr) != 0)
        return false;
    program_ = pthread_self();
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void key_watch::stop()
{
    stopping_.store(true);
    if (thread_.joinable())
        thread_.join();
}

void key_watch::run()
{
    // The signal is meant for the program's thread alone.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    while (!stopping_.load()) {
        timespec pause{0, look_every_ns};
        nanosleep(&pause, nullptr);
        // Repeated while the key waits and the program is still inside the
        // receive: a signal that came just before the receive began waiting
        // interrupted nothing.
        if (in_receive_.load() && waiting_bytes() > 0)
            pthread_kill(program_, SIGUSR1);
    }
}

} // namespace vcxo
