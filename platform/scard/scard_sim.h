// A simulated smart-card reader behind "/dev/scard", for running the
// smart-card code on a PC without the reader driver and without root rights.
//
// The simulator takes the place of the device table of the smart-card code
// (smartcard/scard_device.h). Opening the device path opens a real file that
// stands for the device node, so descriptors are real kernel descriptors and
// a missing node fails as it would on the box; the state request, reads and
// writes on those descriptors are answered by the simulated driver. Every
// other path and descriptor goes to the system calls unchanged.
//
// Time is virtual: the module's pause before a read advances the clock
// instead of sleeping, and a test moves it on with advance().
#ifndef SCARD_SIM_H
#define SCARD_SIM_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace scardsim {

// The driver's state request and its answers.
constexpr unsigned long kStateRequest = 0x20005303UL;
constexpr int kNoCard = 0;
constexpr int kInserted = 1;
constexpr int kInitialised = 3;

// A block the reader took, and when.
struct WrittenBlock {
    std::uint64_t at_ms;
    std::vector<std::uint8_t> bytes;
};

// A read on the reader: when, how many bytes were asked for, the result.
struct ReadCall {
    std::uint64_t at_ms;
    std::size_t requested;
    ssize_t result;
};

enum class Op { open, ioctl, read, write };

class SimulatedReader {
public:
    // Creates the file standing for the device node at `device_path` (and
    // its directories) and puts the simulator in use. One at a time.
    explicit SimulatedReader(std::string device_path);
    // Closes the descriptors the simulator handed out that are still open
    // and puts the system calls back in use.
    ~SimulatedReader();
    SimulatedReader(const SimulatedReader &) = delete;
    SimulatedReader &operator=(const SimulatedReader &) = delete;

    const std::string &device_path() const { return path_; }

    // Virtual clock, in milliseconds from 0.
    std::uint64_t now_ms() const { return now_ms_; }
    void advance(std::uint64_t ms) { now_ms_ += ms; }

    // From virtual time `at_ms` on, the state request answers `state`
    // (any number; the driver's are kNoCard, kInserted, kInitialised).
    // Before the first entry the reader is empty.
    void state_from(std::uint64_t at_ms, int state) { states_[at_ms] = state; }
    void set_state(int state) { state_from(now_ms_, state); }
    int state() const;

    // The card's answer to a command: read returns it once it is ready,
    // `ready_after_ms` after the last block written. Answers are queued
    // and given out in order, one per read; a read asking for fewer bytes
    // gets the first ones and the rest of that answer is dropped.
    void queue_response(std::vector<std::uint8_t> bytes, std::uint64_t ready_after_ms = 0);

    // The next call of `op` on the device fails with `error` (errno).
    void fail_next(Op op, int error) { faults_[op] = error; }
    // The next write takes only the first `count` bytes.
    void short_next_write(std::size_t count) { short_write_ = count; }

    // What happened on the device.
    const std::vector<WrittenBlock> &written() const { return written_; }
    const std::vector<ReadCall> &reads() const { return reads_; }
    const std::vector<unsigned> &pauses() const { return pauses_; }
    const std::vector<unsigned long> &requests() const { return requests_; }
    int opens() const { return opens_; }
    // Every descriptor passed to close, the device's or not.
    const std::vector<int> &close_calls() const { return close_calls_; }
    // The device's descriptors that are open now.
    const std::set<int> &open_descriptors() const { return fds_; }

private:
    struct Response {
        std::vector<std::uint8_t> bytes;
        std::uint64_t ready_after_ms;
    };

    static int do_open(const char *path, int flags);
    static int do_close(int fd);
    static int do_ioctl(int fd, unsigned long request, unsigned long arg);
    static ssize_t do_read(int fd, void *buffer, std::size_t count);
    static ssize_t do_write(int fd, const void *data, std::size_t count);
    static void do_sleep_ms(unsigned ms);

    bool owns(int fd) const { return fds_.count(fd) != 0; }
    bool take_fault(Op op);

    std::string path_;
    std::uint64_t now_ms_ = 0;
    std::map<std::uint64_t, int> states_;
    std::deque<Response> responses_;
    std::uint64_t last_write_ms_ = 0;
    std::map<Op, int> faults_;
    std::size_t short_write_ = SIZE_MAX;
    std::vector<WrittenBlock> written_;
    std::vector<ReadCall> reads_;
    std::vector<unsigned> pauses_;
    std::vector<unsigned long> requests_;
    std::set<int> fds_;
    std::vector<int> close_calls_;
    int opens_ = 0;
};

} // namespace scardsim

#endif
