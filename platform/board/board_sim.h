// A simulated board behind the NQ_gpio_* and NQ_i2c_* calls: GPIO lines
// with levels, I2C buses with the box's chips on them (register models of a
// TVP5150AM1, a WM8731 and an STV6417), fault injection, and a log of every
// call in order. Tests and demos steer it through boardsim::board().
#ifndef BOARD_SIM_H
#define BOARD_SIM_H

#include <array>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace boardsim {

// One register write as a chip model saw it, in order.
struct RegWrite {
    unsigned reg;
    unsigned value;
    bool operator==(const RegWrite &) const = default;
};
// "{0xC4, 0xF0}", for test messages.
std::ostream &operator<<(std::ostream &out, const RegWrite &w);

// A device on an I2C bus, seen at wire level: a write transaction carries
// the bytes after the address byte (a subaddress is simply the first one),
// a read transaction returns bytes. A device that does not acknowledge its
// address makes the whole transaction fail.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    bool acknowledges() const { return acknowledge_; }
    // Fault injection: false makes the device ignore its address.
    void set_acknowledge(bool on) { acknowledge_ = on; }
    // Fault injection: the device refuses the n-th byte after its address
    // in every write phase (1 = the first, a subaddress), having taken the
    // ones before; 0 refuses none.
    void refuse_byte(unsigned n) { refuse_byte_ = n; }
    unsigned refused_byte() const { return refuse_byte_; }
    // Fault injection: the device holds SDA low (a slave stuck in the middle
    // of a byte), so nothing at all moves on its bus.
    void hold_sda(bool on) { holds_sda_ = on; }
    bool holds_sda() const { return holds_sda_; }
    // Fault injection: noise on the wire flips these bits of the n-th byte
    // the device sends from now on (1 = the next), once. The device sent
    // the right byte; only the master sees another.
    void glitch_read(unsigned nth, uint8_t flip)
    {
        glitch_countdown_ = nth;
        glitch_flip_ = flip;
    }

    // Called by the board; false = not acknowledged.
    virtual bool write(std::span<const uint8_t> bytes) = 0;
    virtual bool read(std::span<uint8_t> out) = 0;
    // A GPIO line of the board changed its level.
    virtual void line_changed(int /*line*/, int /*level*/) {}
    // Called by the board with the bytes of a read that went through, on
    // their way to the master.
    void on_the_wire(std::span<uint8_t> bytes);
    // What the device had to remark during the last transfer (for example
    // a write to a reserved register); the board logs it as notes.
    std::vector<std::string> take_notes() { return std::exchange(notes_, {}); }

protected:
    void note(std::string text) { notes_.push_back(std::move(text)); }

private:
    bool acknowledge_ = true;
    unsigned refuse_byte_ = 0;
    bool holds_sda_ = false;
    unsigned glitch_countdown_ = 0;
    uint8_t glitch_flip_ = 0;
    std::vector<std::string> notes_;
};

// TVP5150AM1 video decoder (platform/board/README.md names the reference
// for each behaviour). Registers come out of reset with the chip's default
// values and read back what was written, except the status and data
// registers, which the chip drives (tests set some of them as a video
// signal would). Reserved subaddresses take a write without keeping it,
// which is noted in the board's log, and read 0. The VDP configuration RAM
// (512 bytes) is reached through 0xC3 at the address held in 0xC4 (low)
// and 0xC5 (high); a write to 0xC3 moves the address on by one, and so
// does a read unless set_ram_reads_move_address(false). 0xB0 pops the VBI
// FIFO; 0xC7 gives its word count and 0xC6 its state (bit 6 empty, bit 7
// a line lost because it did not fit); a write to 0xC9 empties it. Within
// one transaction the subaddress moves on after each byte, except on 0xB0
// and 0xC3.
class Tvp5150 : public I2cDevice {
public:
    static constexpr unsigned kRamSize = 512;
    static constexpr unsigned kFifoWords = 0xFC;
    // VDP status register (0xC6).
    static constexpr uint8_t kFifoFullError = 0x80, kFifoEmpty = 0x40;

    Tvp5150();

    void set_id(uint8_t msb, uint8_t lsb);
    void set_rom_version(uint8_t major, uint8_t minor);
    // Sets a register as the chip would report it (read-only ones too, as a
    // video signal would set them). Refuses (std::invalid_argument) the
    // reserved subaddresses and the registers the chip works out itself:
    // 0xB0, 0xC3, 0xC6, 0xC7 and 0xC9.
    void set_register(uint8_t reg, uint8_t value);
    // What a read of the register would give, without the read's effects.
    uint8_t reg(uint8_t reg) const;

    void set_ram(unsigned address, std::span<const uint8_t> bytes);
    std::vector<uint8_t> ram(unsigned address, unsigned count) const;
    unsigned ram_address() const;
    // Whether a read of 0xC3 moves the RAM address on (true at start).
    void set_ram_reads_move_address(bool on) { ram_reads_move_ = on; }
    // Every access to the RAM through 0xC3, with the address it hit.
    struct RamAccess {
        unsigned address;
        bool write;
        uint8_t value;
        bool operator==(const RamAccess &) const = default;
    };
    const std::vector<RamAccess> &ram_log() const { return ram_log_; }
    void clear_ram_log() { ram_log_.clear(); }

    // The VDP sliced a line: its bytes enter the FIFO (at most 0xFC words)
    // whole, or, when they do not fit, not at all and the FIFO full error
    // is set.
    void push_fifo(std::span<const uint8_t> bytes);
    size_t fifo_size() const { return fifo_.size(); }

    // Wires the chip's reset input to a board GPIO line: while it is low the
    // chip is held in reset and does not answer; the rising edge brings the
    // registers back to their power-on values and empties the FIFO (the RAM
    // keeps its contents).
    void wire_reset(int line) { reset_line_ = line; }
    int reset_pulses() const { return reset_pulses_; }

    const std::vector<RegWrite> &writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    bool write(std::span<const uint8_t> bytes) override;
    bool read(std::span<uint8_t> out) override;
    void line_changed(int line, int level) override;

private:
    void power_on();
    uint8_t read_register(uint8_t reg);
    void write_register(uint8_t reg, uint8_t value);
    void step_ram_address();

    std::array<uint8_t, 256> regs_{};
    std::array<uint8_t, kRamSize> ram_{};
    std::deque<uint8_t> fifo_;
    bool fifo_full_error_ = false;
    bool ram_reads_move_ = true;
    std::vector<RamAccess> ram_log_;
    uint8_t id_msb_ = 0x51, id_lsb_ = 0x50, rom_major_ = 4, rom_minor_ = 0;
    uint8_t pointer_ = 0;
    int reset_line_ = -1;
    bool in_reset_ = false;
    int reset_pulses_ = 0;
    std::vector<RegWrite> writes_;
};

// WM8731 audio codec: a write-only control interface of 9-bit registers.
// Each register write is two bytes: register number in bits 7..1 of the
// first with value bit 8 in its bit 0, then value bits 7..0. Register 15
// resets the others to their power-on values. Reads are not acknowledged.
class Wm8731 : public I2cDevice {
public:
    static constexpr unsigned kResetRegister = 15;

    Wm8731();
    unsigned reg(unsigned number) const { return number < regs_.size() ? regs_[number] : 0; }
    // Every well-formed control word, in order (register, 9-bit value).
    const std::vector<RegWrite> &writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    bool write(std::span<const uint8_t> bytes) override;
    bool read(std::span<uint8_t> out) override;

private:
    void power_on();
    std::array<unsigned, 10> regs_{};
    std::vector<RegWrite> writes_;
};

// STV6417 audio/video switch: ten write-only 8-bit control registers, the
// subaddress moving on after each byte of a write. Bytes addressed beyond
// register 9 are acknowledged and dropped. A read, with or without a
// subaddress phase before it, gives the switch's status byte (every byte of
// a longer read is that byte again); the registers cannot be read back.
class Stv6417 : public I2cDevice {
public:
    static constexpr unsigned kRegisters = 10;

    // What the switch holds (seen by tests only, never over the bus).
    uint8_t reg(unsigned number) const { return number < kRegisters ? regs_[number] : 0xFF; }
    // The status byte a read gives (0 at start); tests set it as the
    // switch's inputs would.
    void set_status(uint8_t status) { status_ = status; }
    const std::vector<RegWrite> &writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    bool write(std::span<const uint8_t> bytes) override;
    bool read(std::span<uint8_t> out) override;

private:
    std::array<uint8_t, kRegisters> regs_{};
    uint8_t pointer_ = 0;
    uint8_t status_ = 0;
    std::vector<RegWrite> writes_;
};

// One call of the board library, as logged.
struct Event {
    enum class Kind {
        gpio_open, gpio_close, gpio_read, gpio_write,
        i2c_open, i2c_close, i2c_read, i2c_write, i2c_read_nosub, i2c_write_nosub,
        note,
    };
    Kind kind = Kind::note;
    int result = 0;
    int line = 0;                // GPIO calls
    int level = 0;               // GPIO: level written or read
    uint8_t bus1 = 0, bus2 = 0;  // I2C transfers
    int mode = 0;
    uint8_t addr = 0;
    uint8_t sub = 0;             // transfers with a subaddress
    int count = 0;
    std::vector<uint8_t> data;   // bytes written, or bytes read on success
    std::string text;            // notes
};

class Board {
public:
    static constexpr int kLines = 64;

    // Back to power-on: no devices, all lines low, services closed, no
    // faults, empty log.
    void reset();

    // Services.
    bool gpio_is_open() const { return gpio_open_; }
    bool i2c_is_open() const { return i2c_open_; }
    void fail_gpio_open(bool fail) { fail_gpio_open_ = fail; }
    void fail_gpio_close(bool fail) { fail_gpio_close_ = fail; }
    void fail_i2c_open(bool fail) { fail_i2c_open_ = fail; }
    void fail_i2c_close(bool fail) { fail_i2c_close_ = fail; }

    // GPIO lines: what the board reads on a line (an input driven from
    // outside, or what was last written to it).
    int level(int line) const;
    void set_level(int line, int level);
    // Fault injection: reads and writes of this line fail.
    void fail_line(int line, bool fail);

    // Puts a device on the bus named by (bus1, bus2) at its address, given
    // in the 8-bit write form (7-bit address shifted left, bit 0 clear).
    template <class Device>
    Device &attach(uint8_t bus1, uint8_t bus2, uint8_t address)
    {
        check_write_form(address);
        auto device = std::make_shared<Device>();
        Device &ref = *device;
        devices_[key(bus1, bus2, address)] = std::move(device);
        return ref;
    }
    void detach(uint8_t bus1, uint8_t bus2, uint8_t address);

    // The log of every call, in order. A device's remarks on a transfer
    // (a write to a reserved register, say) follow it as notes
    // "0xBA on bus 1.0: ..."; tests may add notes of their own (for example
    // where a settling delay fell).
    const std::vector<Event> &log() const { return log_; }
    std::vector<Event> log_of(Event::Kind kind) const;
    void clear_log() { log_.clear(); }
    void note(std::string text);

    // Entry points of the NQ_* calls.
    int gpio_open();
    int gpio_close();
    int gpio_read(short line, int *level);
    int gpio_write(short line, int level);
    int i2c_open();
    int i2c_close();
    int i2c_transfer(Event::Kind kind, uint8_t bus1, uint8_t bus2, int mode, uint8_t dev,
                     uint8_t sub, int count, uint8_t *buf);

private:
    static uint32_t key(uint8_t bus1, uint8_t bus2, uint8_t address)
    {
        return uint32_t(bus1) << 16 | uint32_t(bus2) << 8 | address;
    }
    static void check_write_form(uint8_t address);
    I2cDevice *find(uint8_t bus1, uint8_t bus2, uint8_t address) const;
    bool bus_held(uint8_t bus1, uint8_t bus2) const;
    // One write phase on the wire: address byte, then the bytes, each
    // acknowledged or not.
    static bool write_phase(I2cDevice &device, std::span<const uint8_t> bytes);
    Event &add(Event::Kind kind);
    // Logs what the device remarked during the transfer just logged.
    void add_notes(I2cDevice &device, uint8_t bus1, uint8_t bus2, uint8_t address);
    int service_call(Event::Kind kind, bool fail, bool &open_flag, bool opened);

    bool gpio_open_ = false, i2c_open_ = false;
    bool fail_gpio_open_ = false, fail_gpio_close_ = false;
    bool fail_i2c_open_ = false, fail_i2c_close_ = false;
    std::array<int, kLines> levels_{};
    std::set<int> failing_lines_;
    std::map<uint32_t, std::shared_ptr<I2cDevice>> devices_;
    std::vector<Event> log_;
};

// The one board of the process.
Board &board();

} // namespace boardsim

#endif
