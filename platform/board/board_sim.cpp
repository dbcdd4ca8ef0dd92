#include "board_sim.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>

namespace boardsim {

namespace {

// TVP5150AM1 register map (references in README.md).

// Subaddresses the data sheet reserves.
bool tvp_reserved(uint8_t reg)
{
    return reg == 0x05 || reg == 0x10 || reg == 0x17 || (reg >= 0x1F && reg <= 0x27) ||
           (reg >= 0x29 && reg <= 0x2B) || (reg >= 0x31 && reg <= 0x7F) || (reg >= 0x8D && reg <= 0x8F) ||
           (reg >= 0xBC && reg <= 0xBF) || reg == 0xCE || reg >= 0xFD;
}

// Registers the chip itself drives; writes leave them.
bool tvp_read_only(uint8_t reg)
{
    // 0x8D to 0x8F lie between the two ranges and stay writable.
    return (reg >= 0x80 && reg <= 0x8C) || (reg >= 0x90 && reg <= 0xB0) || reg == 0xC7;
}

// Registers whose value the model works out from its own state.
bool tvp_derived(uint8_t reg) { return reg == 0xB0 || reg == 0xC3 || reg == 0xC6 || reg == 0xC7 || reg == 0xC9; }

// Registers that stream data: the subaddress stays on them.
bool tvp_streaming(uint8_t reg) { return reg == 0xB0 || reg == 0xC3; }

namespace tvpreg {
constexpr uint8_t kIntResetB = 0x1C, kIntStatusB = 0x86, kFifoData = 0xB0, kIntStatusA = 0xC0,
                  kRamData = 0xC3, kRamAddrLow = 0xC4, kRamAddrHigh = 0xC5, kVdpStatus = 0xC6,
                  kFifoWordCount = 0xC7, kFifoReset = 0xC9, kLineModeFirst = 0xD0, kLineModeLast = 0xFB;
}

// Power-on values that are not 0.
struct TvpDefault {
    uint8_t reg;
    uint8_t value;
};
constexpr TvpDefault kTvpPowerOn[] = {
    {0x01, 0x15}, // Analog channel controls
    {0x03, 0x01}, // Miscellaneous controls
    {0x06, 0x10}, // Color killer threshold control
    {0x07, 0x60}, // Luminance processing control #1
    {0x09, 0x80}, // Brightness control
    {0x0A, 0x80}, // Color saturation control
    {0x0C, 0x80}, // Contrast control
    {0x0D, 0x47}, // Outputs and data rates select
    {0x0F, 0x08}, // Configuration shared pins
    {0x15, 0x01}, // Genlock/RTC
    {0x16, 0x80}, // Horizontal sync start
    {0x1A, 0x0C}, // Chrominance processing control #1
    {0x1B, 0x14}, // Chrominance processing control #2
    {0x2E, 0x0F}, // Macrovision on counter
    {0x2F, 0x01}, // Macrovision off counter
    {0xC2, 0x04}, // Interrupt configuration
    {0xC8, 0x80}, // FIFO interrupt threshold
    {0xCB, 0x4E}, // Pixel alignment register low byte
    {0xCD, 0x01}, // FIFO output control
    {0xFC, 0x7F}, // Full field mode register
};

std::string hex2(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
    return text;
}

} // namespace

std::ostream &operator<<(std::ostream &out, const RegWrite &w)
{
    char text[32];
    std::snprintf(text, sizeof text, "{0x%02X, 0x%02X}", w.reg, w.value);
    return out << text;
}

// ---- Any device ------------------------------------------------------------

void I2cDevice::on_the_wire(std::span<uint8_t> bytes)
{
    for (uint8_t &b : bytes) {
        if (glitch_countdown_ == 0)
            return;
        if (--glitch_countdown_ == 0)
            b ^= glitch_flip_;
    }
}

// ---- TVP5150 -------------------------------------------------------------

Tvp5150::Tvp5150() { power_on(); }

void Tvp5150::power_on()
{
    regs_.fill(0);
    for (const TvpDefault &d : kTvpPowerOn)
        regs_[d.reg] = d.value;
    // Line mode registers: 0xD0 is 0x00 like the rest of the zeros, the
    // others start at 0xFF.
    for (unsigned r = tvpreg::kLineModeFirst + 1; r <= tvpreg::kLineModeLast; ++r)
        regs_[r] = 0xFF;
    regs_[0x80] = id_msb_;
    regs_[0x81] = id_lsb_;
    regs_[0x82] = rom_major_;
    regs_[0x83] = rom_minor_;
    fifo_.clear();
    fifo_full_error_ = false;
    pointer_ = 0;
}

void Tvp5150::set_id(uint8_t msb, uint8_t lsb)
{
    regs_[0x80] = id_msb_ = msb;
    regs_[0x81] = id_lsb_ = lsb;
}

void Tvp5150::set_rom_version(uint8_t major, uint8_t minor)
{
    regs_[0x82] = rom_major_ = major;
    regs_[0x83] = rom_minor_ = minor;
}

void Tvp5150::set_register(uint8_t reg, uint8_t value)
{
    if (tvp_reserved(reg) || tvp_derived(reg))
        throw std::invalid_argument("TVP5150 register " + hex2(reg) +
                                    " is reserved or follows the chip's own state");
    regs_[reg] = value;
}

uint8_t Tvp5150::reg(uint8_t reg) const
{
    switch (reg) {
    case tvpreg::kFifoData:
        return fifo_.empty() ? 0 : fifo_.front();
    case tvpreg::kRamData:
        return ram_[ram_address()];
    case tvpreg::kVdpStatus:
        return uint8_t((fifo_full_error_ ? kFifoFullError : 0) | (fifo_.empty() ? kFifoEmpty : 0));
    case tvpreg::kFifoWordCount:
        return uint8_t(fifo_.size() / 2);
    default:
        return regs_[reg]; // a reserved register never keeps a write: 0
    }
}

void Tvp5150::set_ram(unsigned address, std::span<const uint8_t> bytes)
{
    // The address wraps: four bytes from 510 land in 510, 511, 0 and 1.
    for (uint8_t b : bytes)
        ram_[address++ % kRamSize] = b;
}

std::vector<uint8_t> Tvp5150::ram(unsigned address, unsigned count) const
{
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < count; ++i)
        out.push_back(ram_[(address + i) % kRamSize]);
    return out;
}

unsigned Tvp5150::ram_address() const
{
    return (unsigned(regs_[tvpreg::kRamAddrHigh]) << 8 | regs_[tvpreg::kRamAddrLow]) % kRamSize;
}

void Tvp5150::step_ram_address()
{
    unsigned next = (ram_address() + 1) % kRamSize;
    regs_[tvpreg::kRamAddrLow] = uint8_t(next);
    regs_[tvpreg::kRamAddrHigh] = uint8_t(next >> 8);
}

void Tvp5150::push_fifo(std::span<const uint8_t> bytes)
{
    if (fifo_.size() + bytes.size() > 2 * kFifoWords) {
        fifo_full_error_ = true;
        return;
    }
    fifo_.insert(fifo_.end(), bytes.begin(), bytes.end());
}

uint8_t Tvp5150::read_register(uint8_t reg)
{
    const uint8_t value = this->reg(reg);
    if (reg == tvpreg::kFifoData && !fifo_.empty()) {
        fifo_.pop_front();
    } else if (reg == tvpreg::kRamData) {
        ram_log_.push_back({ram_address(), false, value});
        if (ram_reads_move_)
            step_ram_address();
    }
    return value;
}

void Tvp5150::write_register(uint8_t reg, uint8_t value)
{
    writes_.push_back({reg, value});
    if (tvp_reserved(reg)) {
        note("write " + hex2(value) + " to reserved register " + hex2(reg));
    } else if (reg == tvpreg::kRamData) {
        ram_log_.push_back({ram_address(), true, value});
        ram_[ram_address()] = value;
        step_ram_address();
    } else if (reg == tvpreg::kIntStatusA) {
        regs_[reg] &= uint8_t(~value); // interrupt flags: a 1 clears
    } else if (reg == tvpreg::kIntResetB) {
        regs_[reg] = value;
        regs_[tvpreg::kIntStatusB] &= uint8_t(~value);
    } else if (reg == tvpreg::kVdpStatus) {
        if (value & kFifoFullError)
            fifo_full_error_ = false; // the one flag that stays; FIFO empty follows the FIFO
    } else if (reg == tvpreg::kFifoReset) {
        fifo_.clear();
        fifo_full_error_ = false;
    } else if (!tvp_read_only(reg)) {
        regs_[reg] = value;
    }
}

bool Tvp5150::write(std::span<const uint8_t> bytes)
{
    if (in_reset_ || !acknowledges())
        return false;
    if (bytes.empty())
        return true;
    // The pointer outlives the transaction: a later read without a subaddress starts where this
    // write stopped. It has 8 bits, so 0xFF is followed by 0.
    pointer_ = bytes[0];
    for (uint8_t b : bytes.subspan(1)) {
        write_register(pointer_, b);
        if (!tvp_streaming(pointer_))
            ++pointer_;
    }
    return true;
}

bool Tvp5150::read(std::span<uint8_t> out)
{
    if (in_reset_ || !acknowledges())
        return false;
    for (uint8_t &b : out) {
        b = read_register(pointer_);
        if (!tvp_streaming(pointer_))
            ++pointer_;
    }
    return true;
}

void Tvp5150::line_changed(int line, int level)
{
    if (line != reset_line_)
        return;
    // set_level also reports unchanged levels. Only a high after a low counts as a pulse; repeated
    // highs do nothing. Wiring a line that is already low does not start a reset, a low must be
    // set afterwards.
    if (level == 0) {
        in_reset_ = true;
    } else if (in_reset_) {
        in_reset_ = false;
        power_on();
        ++reset_pulses_;
    }
}

// ---- WM8731 --------------------------------------------------------------

Wm8731::Wm8731() { power_on(); }

void Wm8731::power_on()
{
    regs_ = {0x097, 0x097, 0x079, 0x079, 0x00A, 0x008, 0x09F, 0x00A, 0x000, 0x000};
}

bool Wm8731::write(std::span<const uint8_t> bytes)
{
    if (!acknowledges())
        return false;
    // A control word needs both bytes; a shorter write changes nothing and
    // bytes after the word are ignored.
    if (bytes.size() < 2)
        return true;
    // Bytes 0x05 0x17 give register 2 and value 0x117.
    unsigned reg = bytes[0] >> 1;
    unsigned value = unsigned(bytes[0] & 1) << 8 | bytes[1];
    // Logged before the number is checked, so reset words and words for registers that do not
    // exist are in the log as well.
    writes_.push_back({reg, value});
    if (reg == kResetRegister)
        power_on();
    else if (reg < regs_.size())
        regs_[reg] = value;
    return true;
}

bool Wm8731::read(std::span<uint8_t>) { return false; }

// ---- STV6417 -------------------------------------------------------------

bool Stv6417::write(std::span<const uint8_t> bytes)
{
    if (!acknowledges())
        return false;
    if (bytes.empty())
        return true;
    pointer_ = bytes[0];
    for (uint8_t b : bytes.subspan(1)) {
        // The pointer moves on even for dropped bytes: 8, 1, 2, 3 stores 1 and 2 in registers 8
        // and 9, drops 3 and leaves the pointer at 11.
        if (pointer_ < kRegisters) {
            regs_[pointer_] = b;
            writes_.push_back({pointer_, b});
        }
        ++pointer_;
    }
    return true;
}

bool Stv6417::read(std::span<uint8_t> out)
{
    if (!acknowledges())
        return false;
    std::fill(out.begin(), out.end(), status_);
    return true;
}

// ---- Board ---------------------------------------------------------------

Board &board()
{
    // Built on the first call. The methods take no lock, so threads sharing the board must arrange
    // their own.
    static Board the_board;
    return the_board;
}

// Destroys the attached devices, so references returned by attach must not be used afterwards.
void Board::reset() { *this = Board{}; }

int Board::level(int line) const { return line >= 0 && line < kLines ? levels_[line] : 0; }

void Board::set_level(int line, int level)
{
    if (line < 0 || line >= kLines)
        return;
    // Any nonzero level is stored as 1. Devices on every bus are told, and lines marked by
    // fail_line can still be set here.
    levels_[line] = level != 0;
    for (auto &[k, device] : devices_)
        device->line_changed(line, levels_[line]);
}

void Board::fail_line(int line, bool fail)
{
    if (fail)
        failing_lines_.insert(line);
    else
        failing_lines_.erase(line);
}

void Board::detach(uint8_t bus1, uint8_t bus2, uint8_t address)
{
    // Ends the life of the device and of the reference attach gave out; an unknown address is
    // ignored.
    devices_.erase(key(bus1, bus2, address));
}

void Board::check_write_form(uint8_t address)
{
    if (address & 1)
        throw std::invalid_argument("I2C address " + std::to_string(address) +
                                    " is not in the 8-bit write form (bit 0 set)");
}

// The device that answers this address byte as the start of a write: its
// 7-bit address and the write bit, exactly. An odd byte asks for a read,
// which no device takes as a write.
I2cDevice *Board::find(uint8_t bus1, uint8_t bus2, uint8_t address) const
{
    auto it = devices_.find(key(bus1, bus2, address));
    return it == devices_.end() ? nullptr : it->second.get();
}

bool Board::bus_held(uint8_t bus1, uint8_t bus2) const
{
    // Shifting the address out of the key leaves the bus pair: 0x0102BA becomes 0x0102. One stuck
    // device blocks its whole bus, whichever device is addressed.
    for (const auto &[k, device] : devices_)
        if ((k >> 8) == (uint32_t(bus1) << 8 | bus2) && device->holds_sda())
            return true;
    return false;
}

bool Board::write_phase(I2cDevice &device, std::span<const uint8_t> bytes)
{
    const unsigned refuse = device.refused_byte();
    // With byte 3 refused, a write of five bytes delivers two and fails, while a write of two goes
    // through.
    if (refuse != 0 && refuse <= bytes.size()) {
        // The bytes before the refused one have reached the device.
        if (refuse > 1)
            device.write(bytes.first(refuse - 1));
        return false;
    }
    return device.write(bytes);
}

std::vector<Event> Board::log_of(Event::Kind kind) const
{
    std::vector<Event> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
                 [kind](const Event &e) { return e.kind == kind; });
    return out;
}

Event &Board::add(Event::Kind kind)
{
    Event e;
    e.kind = kind;
    log_.push_back(std::move(e));
    // The reference points into log_ and holds only until the next event is added.
    return log_.back();
}

void Board::note(std::string text) { add(Event::Kind::note).text = std::move(text); }

void Board::add_notes(I2cDevice &device, uint8_t bus1, uint8_t bus2, uint8_t address)
{
    char where[32];
    std::snprintf(where, sizeof where, "0x%02X on bus %u.%u: ", address, bus1, bus2);
    for (std::string &text : device.take_notes())
        note(where + text);
}

// Opening or closing a service: logged, refused when the test says so.
int Board::service_call(Event::Kind kind, bool fail, bool &open_flag, bool opened)
{
    Event &e = add(kind);
    // A refused call leaves the flag alone, so a failed close keeps the service open.
    if (fail)
        return e.result = -1;
    open_flag = opened;
    return e.result = 0;
}

int Board::gpio_open() { return service_call(Event::Kind::gpio_open, fail_gpio_open_, gpio_open_, true); }

int Board::gpio_close() { return service_call(Event::Kind::gpio_close, fail_gpio_close_, gpio_open_, false); }

int Board::gpio_read(short line, int *level)
{
    Event &e = add(Event::Kind::gpio_read);
    e.line = line;
    if (!gpio_open_ || line < 0 || line >= kLines || failing_lines_.count(line) || level == nullptr)
        return e.result = -1;
    *level = e.level = levels_[line];
    return e.result = 0;
}

int Board::gpio_write(short line, int level)
{
    {
        Event &e = add(Event::Kind::gpio_write);
        e.line = line;
        // The log keeps the level as passed, while set_level stores 0 or 1.
        e.level = level;
        if (!gpio_open_ || line < 0 || line >= kLines || failing_lines_.count(line))
            return e.result = -1;
        e.result = 0;
    }
    set_level(line, level);
    return 0;
}

int Board::i2c_open() { return service_call(Event::Kind::i2c_open, fail_i2c_open_, i2c_open_, true); }

int Board::i2c_close() { return service_call(Event::Kind::i2c_close, fail_i2c_close_, i2c_open_, false); }

int Board::i2c_transfer(Event::Kind kind, uint8_t bus1, uint8_t bus2, int mode, uint8_t dev,
                        uint8_t sub, int count, uint8_t *buf)
{
    const bool has_sub = kind == Event::Kind::i2c_read || kind == Event::Kind::i2c_write;
    const bool is_write = kind == Event::Kind::i2c_write || kind == Event::Kind::i2c_write_nosub;
    Event e;
    e.kind = kind;
    e.bus1 = bus1;
    e.bus2 = bus2;
    e.mode = mode;
    e.addr = dev;
    e.sub = has_sub ? sub : 0;
    e.count = count;
    e.result = -1;
    // The board sends `dev` as the address byte of a write phase and
    // `dev | 1` for a read phase: a write phase to an odd address is a read
    // request on the wire, which no device takes as a write.
    I2cDevice *writer = (dev & 1) == 0 ? find(bus1, bus2, dev) : nullptr;
    I2cDevice *reader = find(bus1, bus2, uint8_t(dev & 0xFE));
    bool bad_args = count < 0 || (count > 0 && buf == nullptr);
    if (is_write && !bad_args && count > 0)
        e.data.assign(buf, buf + count);
    if (i2c_open_ && !bad_args && !bus_held(bus1, bus2)) {
        if (is_write) {
            std::vector<uint8_t> bytes;
            if (has_sub)
                bytes.push_back(sub);
            bytes.insert(bytes.end(), e.data.begin(), e.data.end());
            e.result = writer != nullptr && write_phase(*writer, bytes) ? 0 : -1;
        } else if (reader != nullptr && (!has_sub || writer != nullptr)) {
            // A read at a subaddress is a write of the subaddress followed by
            // a read after a repeated START; nothing reaches the caller's
            // buffer unless the whole transfer went through.
            std::vector<uint8_t> in(size_t(count), 0);
            bool ok = !has_sub || write_phase(*writer, std::span<const uint8_t>(&sub, 1));
            ok = ok && reader->read(in);
            if (ok) {
                reader->on_the_wire(in);
                std::copy(in.begin(), in.end(), buf);
                e.data = in;
                e.result = 0;
            }
        }
    }
    const int result = e.result;
    log_.push_back(std::move(e));
    if (writer != nullptr)
        add_notes(*writer, bus1, bus2, dev);
    if (reader != nullptr && reader != writer)
        add_notes(*reader, bus1, bus2, uint8_t(dev & 0xFE));
    return result;
}

} // namespace boardsim
