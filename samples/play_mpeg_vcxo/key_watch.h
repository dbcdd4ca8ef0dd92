// A key must end the live player even while it waits in a receive: the
// receive waits for the network, and a sender that fell silent would keep
// it there for ever. A watcher thread looks at standard input every 100 ms;
// when a key is waiting there while the program is inside a receive, it
// interrupts that receive with a signal whose handler does nothing and does
// not ask for the call to be restarted, so the receive fails and the
// program goes to its teardown. The key is left where it is: the watcher
// only looks (FIONREAD), so between receives the program reads its keys as
// before, at the same points of every run.
#ifndef PLAY_MPEG_VCXO_KEY_WATCH_H
#define PLAY_MPEG_VCXO_KEY_WATCH_H

#include <atomic>
#include <thread>

#include <pthread.h>

namespace vcxo {

class key_watch {
public:
    key_watch() = default;
    ~key_watch() { stop(); }
    key_watch(const key_watch &) = delete;
    key_watch &operator=(const key_watch &) = delete;

    // Starts watching for the calling thread; false when it cannot (keys
    // then end the program between blocks only).
    bool start();
    void stop();

    // Around each receive of the calling thread.
    void entering_receive() { in_receive_.store(true); }
    void left_receive() { in_receive_.store(false); }

private:
    void run();

    std::thread thread_;
    pthread_t program_{};
    std::atomic<bool> in_receive_{false};
    std::atomic<bool> stopping_{false};
};

} // namespace vcxo

#endif
