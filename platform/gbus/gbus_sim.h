// A simulated register space of the media SoC behind gbus_read_uint32 and
// gbus_write_uint32, with what the chip control library's I2C masters use:
//
// - the free-running counter at 0x10048, 27 ticks per microsecond, driven
//   by a virtual clock: every register access takes a few ticks, nothing
//   sleeps, and timing is exact and repeatable;
// - the GPIO block at 0x10000 (direction register +0x500, data register
//   +0x504, both written masked: bits 31..16 select lines, bits 15..0 give
//   their values), with open-drain lines pulled up;
// - an I2C target on two of those lines that decodes what the wires carry
//   (START, STOP, bytes and acknowledge bits), answers its address,
//   acknowledges, reads and writes its registers and can stretch the clock;
// - the on-chip I2C master block at base + 0x580 .. 0x5A0 with its status
//   bits, sent and received bytes, no-acknowledge, and a mode where it never
//   becomes ready.
//
// A test makes a Machine and puts machine.handle() into the records it hands
// to the code under test. With the environment variable GBUS_VCD set to a
// path prefix, every machine writes the levels of its I2C wires to
// <prefix>-<pid>-<n>.vcd when it is destroyed.
#ifndef GBUS_SIM_H
#define GBUS_SIM_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gbus.h"

namespace gbussim {

inline constexpr uint32_t kCounterAddress = 0x10048;
inline constexpr uint32_t kTicksPerMicrosecond = 27;
inline constexpr uint32_t kGpioBase = 0x10000;
inline constexpr uint32_t kGpioDirection = kGpioBase + 0x500;
inline constexpr uint32_t kGpioData = kGpioBase + 0x504;
inline constexpr unsigned kGpioLines = 16;

// Offsets of the on-chip I2C block's registers from its base.
namespace block_reg {
inline constexpr uint32_t config = 0x580, divider = 0x584, address = 0x588, sub = 0x58C,
                          send = 0x590, receive = 0x594, status = 0x598, command = 0x59C,
                          count = 0x5A0;
}
// Input clock of the simulated block: the divider counts these.
inline constexpr uint64_t kBlockInputHz = 200000000;

// What went over a pair of I2C wires, as an observer decodes it.
struct BusEvent {
    enum class Kind { start, repeated_start, stop, byte };
    Kind kind;
    uint8_t value = 0;  // bytes: the 8 bits
    bool acked = false; // bytes: the ninth bit was 0
    uint64_t time = 0;  // ticks since the machine started

    bool operator==(const BusEvent &o) const
    {
        return kind == o.kind && value == o.value && acked == o.acked;
    }
};
BusEvent start();
BusEvent repeated_start();
BusEvent stop();
BusEvent byte(uint8_t value, bool acked);
std::string describe(const std::vector<BusEvent> &events);

// An I2C device with 256 byte registers and a register pointer: the first
// byte of a write transaction sets the pointer, later bytes are stored at
// it; reads come from it. The pointer moves on after each byte. It answers
// its 7-bit address only, the direction taken from bit 0 of the address
// byte.
class Target {
public:
    // `address` in the 8-bit write form (bit 0 clear; an odd one throws).
    explicit Target(uint8_t address);

    uint8_t address() const { return address_; } // 8-bit write form
    // The address byte on the wire is this device's (either direction).
    bool answers(uint8_t address_byte) const { return (address_byte >> 1) == (address_ >> 1); }
    bool present() const { return present_; }
    // false: the device is gone and never acknowledges its address.
    void set_present(bool present) { present_ = present; }
    // Fault injection: the n-th byte after the address of every write
    // transaction is not acknowledged (1 = the first, a register pointer),
    // and nothing after it is taken; 0 refuses none.
    void refuse_byte(unsigned n) { refuse_ = n; }

    uint8_t reg(uint8_t number) const { return regs_[number]; }
    void set_reg(uint8_t number, uint8_t value) { regs_[number] = value; }
    uint8_t pointer() const { return pointer_; }
    const std::vector<std::pair<uint8_t, uint8_t>> &writes() const { return writes_; }

    void begin_write()
    {
        first_ = true;
        taken_ = 0;
    }
    // One byte of a write transaction: false when the device does not
    // acknowledge it (and does not store it).
    bool take_byte(uint8_t b);
    uint8_t read_byte() { return regs_[pointer_++]; }

private:
    void write_byte(uint8_t b);

    uint8_t address_;
    bool present_ = true;
    bool first_ = true;
    unsigned refuse_ = 0;
    unsigned taken_ = 0;
    uint8_t pointer_ = 0;
    std::array<uint8_t, 256> regs_{};
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

// The on-chip I2C master block. Timing follows the divider: one bit takes
// 2 x divider cycles of a 200 MHz input clock, a byte nine bits.
class I2cBlock {
public:
    enum class Fault {
        none,
        never_ready, // the status register always reads 0
        stall,       // a started transfer never completes a byte
        late_no_ack, // a read whose address is refused goes on clocking in
                     // 0xFF and reports no acknowledge only when it ends
    };

    explicit I2cBlock(uint32_t base) : base_(base) {}

    uint32_t base() const { return base_; }
    Target &attach(uint8_t address);
    void set_fault(Fault fault) { fault_ = fault; }

    // Last value written to a register (offset from the base).
    uint32_t reg(uint32_t offset) const;
    bool holds_bus() const { return held_; }
    const std::vector<BusEvent> &bus() const { return bus_; }
    void clear_bus() { bus_.clear(); }

    // Used by the machine.
    bool owns(uint32_t address) const { return address - base_ - 0x580 <= 0x20; }
    uint32_t read(uint32_t address, uint64_t now);
    void write(uint32_t address, uint32_t value, uint64_t now);
    void advance(uint64_t now);

private:
    struct Transfer {
        bool read = false;
        bool keep = false;
        bool late_no_ack = false; // address refused, reported at the end
        uint32_t total = 0;
        uint32_t done = 0;
        Target *dev = nullptr;
    };
    uint64_t byte_ticks() const;
    void start_transfer(uint64_t now);
    void at(uint64_t time, std::function<void()> action) { pending_.emplace(time, std::move(action)); }
    void send(uint8_t value, uint64_t time);
    void receive(uint64_t time);
    void finish(uint64_t time);
    void abort(uint64_t time);
    void log(BusEvent e, uint64_t time);
    Target *find(uint8_t address);

    uint32_t base_;
    Fault fault_ = Fault::none;
    std::map<uint32_t, uint32_t> regs_;
    uint32_t flags_ = 0; // status bits 1..3
    bool busy_ = false;
    bool held_ = false;
    Target *held_dev_ = nullptr;
    std::optional<Transfer> xfer_;
    std::multimap<uint64_t, std::function<void()>> pending_;
    std::map<uint8_t, std::unique_ptr<Target>> targets_;
    std::vector<BusEvent> bus_;
};

// An I2C target wired to two GPIO lines: it watches the levels, keeps a log
// of what it decoded (whoever was addressed) and answers as its Target.
class WireSlave {
public:
    WireSlave(int scl, int sda, uint8_t address) : scl_(scl), sda_(sda), target_(address) {}

    int scl_line() const { return scl_; }
    int sda_line() const { return sda_; }
    Target &target() { return target_; }
    // Holds SCL low this long after each byte it acknowledged.
    void set_stretch(uint64_t ticks) { stretch_ = ticks; }
    // Acknowledges late: pulls SDA low only this long after SCL rose for
    // the acknowledge bit (0: before, as the protocol asks).
    void set_ack_delay(uint64_t ticks) { ack_delay_ = ticks; }
    // Holds SDA low (a slave stuck in the middle of a byte) until let go.
    void hold_sda(bool on) { hold_sda_ = on; }
    const std::vector<BusEvent> &bus() const { return bus_; }
    void clear_bus() { bus_.clear(); }

    // What the slave does to the wires.
    bool pulls_sda(uint64_t now) const { return sda_low_ || hold_sda_ || late_ack_due(now); }
    bool pulls_scl(uint64_t now) const { return now < hold_until_; }

    // Edges seen on the wires.
    void sda_changed(bool scl, bool sda, uint64_t now);
    void scl_changed(bool scl, bool sda, uint64_t now);

private:
    enum class Phase { idle, address, write, read, ignore };
    void drive_bit();
    void hold_clock(uint64_t now);
    bool late_ack_due(uint64_t now) const { return late_ack_ && now >= ack_at_; }
    // The acknowledge it is about to give: now, or late.
    void acknowledge();

    int scl_, sda_;
    Target target_;
    uint64_t stretch_ = 0;
    uint64_t hold_until_ = 0;
    uint64_t ack_delay_ = 0;
    bool late_ack_ = false;           // an acknowledge waits for its time
    uint64_t ack_at_ = UINT64_MAX;    // when it comes (once SCL rose)
    bool hold_sda_ = false;
    bool sda_low_ = false;
    bool active_ = false;
    bool clocked_ = false; // SCL rose since the START
    Phase phase_ = Phase::idle;
    Phase next_ = Phase::idle;
    unsigned bit_ = 0;
    uint8_t shift_ = 0;
    uint8_t out_ = 0;
    bool ack_seen_ = false;
    std::vector<BusEvent> bus_;
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    struct gbus *handle() { return handle_.get(); }

    // Clock.
    uint64_t now() const { return now_; }
    uint32_t counter() const { return uint32_t(counter_start_ + now_); }
    // Makes the counter read `value` now (for example just before it wraps).
    void set_counter(uint32_t value) { counter_start_ = value - uint32_t(now_); }
    void set_access_ticks(uint32_t ticks) { access_ticks_ = ticks; }
    void advance(uint64_t ticks);

    // GPIO block.
    uint16_t direction() const { return direction_; }
    uint16_t output() const { return output_; }
    bool level(int line) const;
    // Something outside holds a line low (or lets it go).
    void pull_low(int line, bool low);

    // The I2C target on two GPIO lines (one per machine).
    WireSlave &attach_slave(int scl, int sda, uint8_t address);
    WireSlave *slave() { return slave_.get(); }

    // On-chip I2C blocks: the system's is at base 0x10000; tests may add
    // another at a base of their choice.
    I2cBlock &block(uint32_t base = kGpioBase);

    // Every register access except reads of the counter, in order.
    struct Access {
        uint64_t time;
        bool write;
        uint32_t address;
        uint32_t value;
    };
    const std::vector<Access> &accesses() const { return accesses_; }
    void clear_accesses() { accesses_.clear(); }
    size_t count_accesses(uint32_t address, bool write) const;

    // Level changes of the slave's two lines, and a VCD file of them.
    struct Edge {
        uint64_t time;
        int line;
        bool level;
    };
    const std::vector<Edge> &edges() const { return edges_; }
    bool write_vcd(const std::string &path) const;

    // Entry points of gbus_read_uint32 / gbus_write_uint32.
    uint32_t read(uint32_t address);
    void write(uint32_t address, uint32_t value);

private:
    void settle();
    I2cBlock *block_at(uint32_t address);

    std::unique_ptr<struct gbus> handle_;
    uint64_t now_ = 0;
    uint32_t counter_start_ = 0;
    uint32_t access_ticks_ = 4;
    uint16_t direction_ = 0, output_ = 0;
    uint16_t external_low_ = 0;
    uint16_t levels_ = 0xFFFF;
    std::unique_ptr<WireSlave> slave_;
    std::map<uint32_t, std::unique_ptr<I2cBlock>> blocks_;
    std::map<uint32_t, uint32_t> plain_;
    std::vector<Access> accesses_;
    std::vector<Edge> edges_;
    std::string vcd_path_;
};

} // namespace gbussim

// The handle the SoC's register-access calls take: here, the machine.
struct gbus {
    gbussim::Machine *machine;
};

#endif
