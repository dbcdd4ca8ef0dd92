// Core of the SoC stand-in: the process-wide state every entry point goes
// through (clock, trace, fault rules, call sequence, handle registries) and
// the Call record that traces one platform call.
#ifndef SOC_SIM_CORE_H
#define SOC_SIM_CORE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <atomic>
#include <mutex>

#include <pthread.h>
#include <sched.h>
#include <optional>
#include <set>
#include <string>

#include "trace_vocabulary.h"
#include <string_view>
#include <vector>

#include "soc_base.h"
#include "viewer.h"

namespace socsim {

inline constexpr uint64_t never = std::numeric_limits<uint64_t>::max();

// The platform clock in microseconds. Real: the monotonic clock, or that
// clock sped up N times (time passes for real, the program sleeps in its
// waits, only N times faster: minutes of a stalled decoder in seconds).
// Virtual: a counter that moves one microsecond per platform call and
// jumps ahead when the program would otherwise wait for the simulated
// hardware.
class Clock {
public:
    // "real", "real:xN" (N from 1 to 1000), "virtual", "virtual:START_US";
    // false, with nothing changed, for anything else.
    bool configure(std::string_view setting);
    bool is_virtual() const { return virtual_; }
    uint64_t now() const;
    void tick();
    // Lets time pass until t: a virtual clock jumps, a real one sleeps.
    void pass_until(uint64_t t);

private:
    bool virtual_ = false;
    uint64_t virtual_now_ = 0;
    uint64_t speed_ = 1;        // real: platform microseconds per real one
    uint64_t real_origin_ = 0;  // real, sped up: where both clocks agree
};

// One line per call to the file named by SOC_TRACE (see README.md).
class Trace {
public:
    ~Trace();
    void open(const std::string &path);
    bool on() const { return fd_ >= 0; }
    void write_line(std::string line);

private:
    int fd_ = -1;
};

// Fault rules from SOC_FAULT: a chosen call returns a chosen status
// instead of doing its work.
class Faults {
public:
    // False, with nothing changed, when the text is not understood.
    bool parse(std::string_view setting);
    bool empty() const { return rules_.empty(); }
    std::optional<RMstatus> match(std::string_view call, std::optional<uint32_t> module,
                                  std::optional<uint32_t> property, uint64_t seq);

private:
    struct Rule {
        std::string call;                 // empty with a sequence number
        std::optional<uint32_t> module;
        std::optional<uint32_t> property;
        uint64_t seq = 0;                 // 0: match by name
        uint32_t nth = 1;                 // 0: every matching call
        uint32_t seen = 0;
        RMstatus status = RM_STATUS_ERROR;
    };
    std::vector<Rule> rules_;
};

// The stand-in's lock: one thread at a time in the simulated SoC, and the
// thread that holds it may take it again (a library of the SoC makes
// resource-access calls inside its own). Free, it is taken with one atomic
// compare-and-swap and given back with a plain store: the file calls of an
// index pass come once per transport packet. A thread that finds it taken
// (a rare thing: the programs call the SoC from one thread) yields until
// it is free.
class RecursiveLock {
public:
    void lock()
    {
        const pthread_t self = pthread_self();
        // Only this thread ever stores its own id, and it clears it before
        // it lets go: seeing it here means this thread holds the lock.
        if (pthread_equal(owner_.load(std::memory_order_relaxed), self)) {
            ++depth_;
            return;
        }
        while (held_.exchange(true, std::memory_order_acquire))
            sched_yield();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock()
    {
        if (--depth_ != 0)
            return;
        owner_.store(pthread_t{}, std::memory_order_relaxed);
        held_.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<pthread_t> owner_{};   // no thread's id while free
    unsigned depth_ = 0;
};

class Instance;

struct Registry {
    std::set<const void *> instances;
    std::set<const void *> pools;
    std::set<const void *> files;
    // The file the last file call named, while it is open: a program reads
    // one file packet by packet, and each read must cost little.
    const void *file_in_use = nullptr;
    std::set<const void *> sockets;
    bool sockets_used = false;   // the exit summary counts sockets only then
};

class Soc {
public:
    // The one instance, made on first use (it reads the environment then).
    static Soc &get()
    {
        Soc *soc = current_;
        return soc != nullptr && soc->warnings_.empty() ? *soc : first_use();
    }
    ~Soc();

    RecursiveLock mutex;
    Clock clock;
    Trace trace;
    Faults faults;
    Registry live;
    uint64_t seq = 0;
    uint32_t next_instance_id = 1;

    // Settings a test changes at run time (same keys as the environment
    // variables, without the SOC_ prefix); false when not understood.
    bool configure(std::string_view key, std::string_view value);

    // RMSocketOpenDgram binds to this address (SOC_SOCKET_BIND; empty: any).
    std::string socket_bind;
    // SOC_LIVE: the virtual-time stream source that RMSocketRecv reads
    // instead of the network (empty: none).
    std::string live_source;

    // Maximum bitstream buffer of a decoder (SOC_BITSTREAM_LIMIT), 0: none.
    uint32_t bitstream_limit = 0;
    // SOC_HANG: a decoder hangs once it has shown this many pictures (video)
    // or played this many frames (audio): it shows nothing more and its
    // bitstream buffer stays as full as it gets. never: it does not hang.
    uint64_t hang_video = never;
    uint64_t hang_audio = never;
    // 90 kHz ticks the system time clock runs ahead of the time stamp it
    // locks to (SOC_STC_LEAD): a stream whose time stamps trail its clock.
    uint32_t stc_lead = 0;

    // SOC_HOLD: calls at which the program is held until it is let go.
    Faults holds;
    std::string hold_dir;
    void hold_if_asked(std::string_view call, std::optional<uint32_t> module, std::optional<uint32_t> property,
                       uint64_t call_seq);

    void note(const std::string &text);

    // SOC_PICTURES, SOC_SCREEN, SOC_AUDIO, SOC_DECODE: a real decoder that
    // follows the model (viewer.h); null when none was asked for.
    ViewSettings view;
    std::unique_ptr<Viewer> viewer;

private:
    Soc();
    bool configure_view(std::string_view key, std::string_view value);
    bool configure_hang(std::string_view value);
    // Settings that were not understood, told once the stand-in is up.
    std::vector<std::string> warnings_;
    static Soc &first_use();
    static inline Soc *current_ = nullptr;
};

// Hexadecimal bytes for the trace, "-" for none.
std::string hex_bytes(const void *data, std::size_t size);

// Traces one platform call: arguments on construction, results on done().
// Holds the stand-in's lock for the whole call.
class Call {
public:
    explicit Call(const char *name);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    Call &arg(const char *key, uint64_t value);
    Call &arg_signed(const char *key, int64_t value);
    Call &arg_hex(const char *key, uint64_t value);
    Call &arg_bytes(const char *key, const void *data, std::size_t size);
    Call &arg_text(const char *key, const char *text);
    Call &arg_ptr(const char *key, const void *p);
    // A value already in trace form (no blanks).
    Call &arg_raw(const char *key, const std::string &value);
    // What fault rules match against.
    Call &target(std::optional<uint32_t> module, std::optional<uint32_t> property = std::nullopt);

    // The status a fault rule makes this call return, if one applies.
    std::optional<RMstatus> fault();

    Call &out(const char *key, uint64_t value);
    Call &out_hex(const char *key, uint64_t value);
    Call &out_bytes(const char *key, const void *data, std::size_t size);
    // An output already in trace form (no blanks).
    Call &out_raw(const char *key, const std::string &value);
    Call &note(const std::string &text);
    // Notes that the call names a handle of this kind that is null or does
    // not live (never created, or already closed): on the box such a call
    // may crash, so a program must never make it. The note reads
    // "handle-fault NAME KIND=null" (or "=unknown"); the tests fail on it.
    Call &handle_fault(const char *kind, const void *handle);

    RMstatus done(RMstatus status);
    // For calls whose result is not a status.
    void done_value(const std::string &result);

    Soc &soc() { return soc_; }
    uint64_t seq() const { return seq_; }
    bool faulted() const { return faulted_; }

private:
    void add(std::string &where, const char *key, const std::string &value);

    Soc &soc_;
    std::unique_lock<RecursiveLock> lock_;
    const char *name_;
    uint64_t seq_;
    uint64_t time_ = 0;
    std::optional<uint32_t> module_;
    std::optional<uint32_t> property_;
    bool faulted_ = false;
    bool finished_ = false;
    bool traced_ = false;     // the trace was on when the call began
    // Its row of the trace vocabulary (trace_vocabulary.def): a call or a
    // key not declared there stops the stand-in before it is written.
    const tracevocab::Entry *declared_ = nullptr;
    std::string args_;
    std::string outs_;
    std::string notes_;
};

} // namespace socsim

#endif
