/*
 * Simulates a register bus with an on-chip I2C master and an I2C device on GPIO lines, all timed
 * by one tick count. An access through the C functions first moves Machine's time on, runs the
 * block events that have fallen due and settles the lines, and only then touches the register.
 * I2cBlock works in whole bytes, queued as timed callbacks, while WireSlave follows single SCL and
 * SDA edges handed over by Machine::settle. Both pass bytes to a Target, which holds the device's
 * registers, and both record BusEvents. Simulated time stands still between calls, so a waiting
 * caller must keep accessing or advancing.
 */
#include "gbus_sim.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace gbussim {

// The event makers leave the time to the caller; the block and the wire slave stamp it before they
// store the event.
BusEvent start() { return {BusEvent::Kind::start}; }
BusEvent repeated_start() { return {BusEvent::Kind::repeated_start}; }
BusEvent stop() { return {BusEvent::Kind::stop}; }
BusEvent byte(uint8_t value, bool acked) { return {BusEvent::Kind::byte, value, acked}; }

// Gives one line of text, with + for an acknowledged byte and - for a refused one: a write cut at
// its second byte reads "S A0+ 10- P".
std::string describe(const std::vector<BusEvent> &events)
{
    std::string out;
    for (const BusEvent &e : events) {
        if (!out.empty())
            out += ' ';
        switch (e.kind) {
        case BusEvent::Kind::start: out += "S"; break;
        case BusEvent::Kind::repeated_start: out += "Sr"; break;
        case BusEvent::Kind::stop: out += "P"; break;
        case BusEvent::Kind::byte: {
            char text[16];
            std::snprintf(text, sizeof text, "%02X%s", e.value, e.acked ? "+" : "-");
            out += text;
            break;
        }
        }
    }
    return out;
}

// ---- Target ---------------------------------------------------------------

Target::Target(uint8_t address) : address_(address)
{
    // The write form is the 7-bit address shifted left by one: device 50 hex is given as A0, and
    // A1 throws.
    if (address & 1)
        throw std::invalid_argument("I2C address " + std::to_string(address) +
                                    " is not in the 8-bit write form (bit 0 set)");
}

bool Target::take_byte(uint8_t b)
{
    ++taken_;
    // With refuse_ at 3 and taken_ at 2 on entry, this byte is refused before it can change a
    // register. Refused bytes count too.
    if (refuse_ != 0 && taken_ >= refuse_)
        return false;
    write_byte(b);
    return true;
}

void Target::write_byte(uint8_t b)
{
    // The first byte selects the register and stores nothing; later ones are stored in consecutive
    // registers. Bytes 10 05 06 hex put 05 in register 10 and 06 in 11.
    if (first_) {
        pointer_ = b;
        first_ = false;
        return;
    }
    regs_[pointer_] = b;
    writes_.emplace_back(pointer_, b);
    ++pointer_;
}

// ---- On-chip I2C block -----------------------------------------------------

Target &I2cBlock::attach(uint8_t address)
{
    // Built before the map is touched, so a throw for an odd address leaves targets_ as it was.
    // Attaching to a used address destroys the old target, and references to it end there.
    auto target = std::make_unique<Target>(address);
    auto &slot = targets_[address];
    slot = std::move(target);
    return *slot;
}

// The device whose 7-bit address is in the block's address register.
Target *I2cBlock::find(uint8_t address)
{
    for (auto &[a, t] : targets_)
        if (t->answers(address))
            return t.get();
    return nullptr;
}

uint32_t I2cBlock::reg(uint32_t offset) const
{
    auto it = regs_.find(offset);
    return it == regs_.end() ? 0 : it->second;
}

uint64_t I2cBlock::byte_ticks() const
{
    // Nine bits of 2 x divider input cycles each, in counter ticks.
    uint64_t ticks = 9 * 2 * uint64_t(reg(block_reg::divider)) * kTicksPerMicrosecond * 1000000 /
                     kBlockInputHz;
    // At least one tick, so even with a zero divider an event lands later than the access that
    // queued it.
    return ticks == 0 ? 1 : ticks;
}

void I2cBlock::log(BusEvent e, uint64_t time)
{
    // The time is the one the event was due at, which can be earlier than the access that made
    // advance run it.
    e.time = time;
    bus_.push_back(e);
}

void I2cBlock::advance(uint64_t now)
{
    while (!pending_.empty() && pending_.begin()->first <= now) {
        // The node leaves the queue before its callback runs, because the callback may queue more
        // events or, through abort, clear the whole queue. Events it adds that are already due run
        // in this same loop.
        auto node = pending_.extract(pending_.begin());
        node.mapped()();
    }
}

uint32_t I2cBlock::read(uint32_t address, uint64_t now)
{
    advance(now);
    uint32_t offset = address - base_;
    if (offset == block_reg::status) {
        if (fault_ == Fault::never_ready)
            return 0;
        // Bit 0 says idle and the other bits come from flags_: 2 a byte sent, 4 a byte received, 8
        // not acknowledged. A refused write therefore reads as 1 + 2 + 8 = 11.
        return (busy_ ? 0u : 1u) | flags_;
    }
    uint32_t value = reg(offset);
    // Taking a received byte lets the block clock in the next one.
    if (offset == block_reg::receive && xfer_ && xfer_->read && (flags_ & 4) &&
        xfer_->done < xfer_->total) {
        flags_ &= ~4u;
        receive(now + byte_ticks());
    }
    return value;
}

void I2cBlock::write(uint32_t address, uint32_t value, uint64_t now)
{
    advance(now);
    uint32_t offset = address - base_;
    if (offset == block_reg::status || offset == block_reg::receive)
        return;
    // Stored before the switch, since start_transfer reads the command and the first data byte
    // back from the registers. That first byte must be in the send register before the command is
    // written.
    regs_[offset] = value;
    switch (offset) {
    case block_reg::config:
        if (value == 0) {
            // Switched off: whatever ran is cut, the wires are let go.
            if (busy_ || held_)
                log(stop(), now);
            // Dropping the queue keeps callbacks of the cut transfer from running after the block
            // is switched on again.
            pending_.clear();
            xfer_.reset();
            busy_ = held_ = false;
            held_dev_ = nullptr;
            flags_ = 0;
        }
        break;
    case block_reg::command:
        // A command given while the block is off or busy is stored but starts nothing, and it is
        // not remembered for later.
        if (reg(block_reg::config) != 0 && !busy_)
            start_transfer(now);
        break;
    case block_reg::send:
        // The next byte of a running write, once the previous one is out.
        if (xfer_ && !xfer_->read && (flags_ & 2) && xfer_->done < xfer_->total) {
            flags_ &= ~2u;
            send(uint8_t(value), now + byte_ticks());
        }
        break;
    default:
        break;
    }
}

// Queues the opening bytes of a transfer one byte time apart. A write with address and sub-address
// has its first data byte complete at now + 3 byte times, a read with address at now + 2. Later
// bytes are queued by the accesses to the send and receive registers.
void I2cBlock::start_transfer(uint64_t now)
{
    flags_ = 0;
    busy_ = true;
    // Nothing is queued, so the block stays busy until config is written with 0.
    if (fault_ == Fault::stall)
        return;
    const uint32_t config = reg(block_reg::config);
    const uint32_t command = reg(block_reg::command);
    const bool dev_phase = (config & 1) == 0;
    const bool sub_phase = (config & 2) == 0;
    Transfer t;
    t.read = (command & 1) != 0;
    t.keep = (command & 4) != 0;
    // The count register holds one less than the number of bytes: 0 moves one byte.
    t.total = reg(block_reg::count) + 1;
    const uint64_t bt = byte_ticks();
    uint64_t time = now;

    if (dev_phase) {
        // After a transfer that kept the bus, the wires were never let go, so this START is a
        // repeated one.
        log(held_ ? repeated_start() : start(), now);
        uint8_t addr = uint8_t(reg(block_reg::address) << 1);
        Target *dev = find(addr);
        bool ack = dev != nullptr && dev->present();
        bool read = t.read;
        time += bt;
        at(time, [this, addr, ack, read, dev, time] {
            log(byte(uint8_t(addr | (read ? 1 : 0)), ack), time);
            if (!ack && read && fault_ == Fault::late_no_ack && xfer_)
                xfer_->late_no_ack = true; // clocks on, tells at the end
            else if (!ack)
                abort(time);
            else if (!read)
                dev->begin_write();
        });
        t.dev = dev;
    } else {
        if (!held_)
            log(start(), now);
        // Without an address phase the transfer goes on with the device of the held bus. With no
        // held bus there is no device: writes are refused and reads give FF.
        t.dev = held_ ? held_dev_ : nullptr;
    }
    // The hold is used up here, after both branches have read held_ and held_dev_.
    held_ = false;
    held_dev_ = nullptr;
    xfer_ = t;

    // A read has no sub-address phase, whatever config bit 1 says; the device's pointer must come
    // from an earlier write.
    if (t.read) {
        receive(time + bt);
        return;
    }
    if (sub_phase) {
        time += bt;
        uint8_t sub = uint8_t(reg(block_reg::sub));
        at(time, [this, sub, time] {
            if (!xfer_)
                return;
            Target *dev = xfer_->dev;
            bool ack = dev != nullptr && dev->present() && dev->take_byte(sub);
            log(byte(sub, ack), time);
            if (!ack)
                abort(time);
        });
    }
    // Queued before the address and sub-address are answered. If either is refused, abort empties
    // the queue and this byte never goes out.
    send(uint8_t(reg(block_reg::send)), time + bt);
}

void I2cBlock::send(uint8_t value, uint64_t time)
{
    at(time, [this, value, time] {
        if (!xfer_)
            return;
        Target *dev = xfer_->dev;
        bool ack = dev != nullptr && dev->present() && dev->take_byte(value);
        log(byte(value, ack), time);
        if (!ack) {
            abort(time);
            return;
        }
        ++xfer_->done;
        // Tells the program that the send register may take the next byte; writing that register
        // clears the flag again. If the program is slow, the transfer simply waits here.
        flags_ |= 2;
        if (xfer_->done == xfer_->total)
            finish(time);
    });
}

void I2cBlock::receive(uint64_t time)
{
    at(time, [this, time] {
        if (!xfer_)
            return;
        Target *dev = xfer_->dev;
        // Nobody drives SDA: the block reads ones.
        uint8_t value = dev != nullptr && dev->present() ? dev->read_byte() : 0xFF;
        regs_[block_reg::receive] = value;
        ++xfer_->done;
        // The master acknowledges each byte but the last, which is how the device learns that the
        // read ends.
        bool more = xfer_->done < xfer_->total;
        log(byte(value, more), time);
        flags_ |= 4;
        if (!more)
            finish(time);
    });
}

void I2cBlock::finish(uint64_t time)
{
    if (xfer_->late_no_ack) {
        // The refusal shows only once the bus is let go, a bit later.
        xfer_.reset();
        // One bit time is a ninth of a byte time. busy_ stays set until then, so a program that
        // looks at the status early sees no refusal yet.
        const uint64_t end = time + byte_ticks() / 9 + 1;
        at(end, [this, end] {
            flags_ |= 8u;
            log(stop(), end);
            busy_ = false;
        });
        return;
    }
    // Without a STOP the device stays selected, and the next transfer opens with a repeated START
    // or continues without an address.
    if (xfer_->keep) {
        held_ = true;
        held_dev_ = xfer_->dev;
    } else {
        log(stop(), time);
    }
    busy_ = false;
    xfer_.reset();
}

void I2cBlock::abort(uint64_t time)
{
    // Read from xfer_ before it is reset below: a read reports 4 and a write 2 beside the refusal
    // bit, so a program waiting for its byte flag wakes up as well.
    flags_ |= 8u | (xfer_ && xfer_->read ? 4u : 2u);
    log(stop(), time);
    busy_ = held_ = false;
    held_dev_ = nullptr;
    xfer_.reset();
    pending_.clear();
}

// ---- I2C target on GPIO lines ---------------------------------------------

void WireSlave::hold_clock(uint64_t now)
{
    if (stretch_ != 0)
        hold_until_ = now + stretch_;
}

// Open drain: a 0 in the top bit pulls SDA low, a 1 lets it go.
void WireSlave::drive_bit() { sda_low_ = (out_ & 0x80) == 0; }

void WireSlave::acknowledge()
{
    if (ack_delay_ == 0) {
        sda_low_ = true;
        return;
    }
    // The largest time stands for not yet due; the rising edge of the ninth clock replaces it with
    // the real moment.
    late_ack_ = true;
    ack_at_ = UINT64_MAX; // counted from the rise of SCL
}

void WireSlave::sda_changed(bool scl, bool sda, uint64_t now)
{
    if (!scl)
        return; // data moves while the clock is low
    if (!sda && (hold_sda_ || late_ack_due(now))) {
        // Our own doing, not a START: a held line, or an acknowledge given
        // late while SCL is high (the byte is acknowledged after all).
        if (late_ack_due(now) && !bus_.empty() && bus_.back().kind == BusEvent::Kind::byte)
            bus_.back().acked = true;
        return;
    }
    if (!sda) {
        BusEvent e = active_ ? repeated_start() : start();
        e.time = now;
        bus_.push_back(e);
        active_ = true;
        phase_ = Phase::address;
        // SCL is still high after a START, and its coming fall ends no bit. Clearing clocked_
        // makes scl_changed skip that fall.
        clocked_ = false;
        bit_ = 0;
        shift_ = 0;
        sda_low_ = false;
    } else {
        if (active_) {
            BusEvent e = stop();
            e.time = now;
            bus_.push_back(e);
        }
        active_ = false;
        phase_ = Phase::idle;
        sda_low_ = false;
    }
}

// Follows the bits of a byte with bit_: 0 to 7 are data and 8 is the acknowledge. Rising edges
// sample SDA and falling edges change what the slave drives, so SDA moves only while SCL is low,
// save for a late acknowledge.
void WireSlave::scl_changed(bool scl, bool sda, uint64_t now)
{
    if (!active_)
        return;
    if (scl) {
        // Rising edge: the receiver samples.
        clocked_ = true;
        if (bit_ < 8) {
            shift_ = uint8_t(shift_ << 1 | (sda ? 1 : 0));
        } else {
            // The level of the wire, whoever pulls it: the slave's own acknowledge on a write, the
            // master's on a read.
            ack_seen_ = !sda;
            BusEvent e = byte(shift_, ack_seen_);
            e.time = now;
            bus_.push_back(e);
            if (late_ack_)
                ack_at_ = now + ack_delay_;
        }
        return;
    }
    // Falling edge: the transmitter moves on. The fall that completes a
    // START is not the end of a clock.
    if (!clocked_)
        return;
    clocked_ = false;
    // The eighth data bit is over. The slave decides its answer now, while SCL is low, and keeps
    // the phase to follow in next_ until the acknowledge clock has ended.
    if (bit_ == 7) {
        switch (phase_) {
        case Phase::address:
            if (target_.present() && target_.answers(shift_)) {
                next_ = (shift_ & 1) ? Phase::read : Phase::write;
                if (next_ == Phase::write)
                    target_.begin_write();
                acknowledge();
            } else {
                // An ignored byte leaves SDA alone, but bits are still counted and bytes recorded
                // until the next START or STOP.
                next_ = Phase::ignore;
            }
            break;
        case Phase::write:
            if (target_.take_byte(shift_)) {
                acknowledge();
                next_ = Phase::write;
            } else {
                next_ = Phase::ignore; // refused: SDA stays released
            }
            break;
        case Phase::read:
            sda_low_ = false; // the master acknowledges
            next_ = Phase::read;
            break;
        default:
            next_ = Phase::ignore;
            break;
        }
    } else if (bit_ == 8) {
        // Worked out before the two flags it depends on are cleared. Only a byte this slave
        // acknowledged stretches the clock.
        bool acknowledged = sda_low_ || late_ack_due(now);
        Phase previous = phase_;
        sda_low_ = false;
        late_ack_ = false;
        phase_ = next_;
        if (acknowledged)
            hold_clock(now);
        if (phase_ == Phase::read) {
            // The first byte after the address goes out unasked, each further one only if the
            // master acknowledged the one before.
            if (previous == Phase::address || ack_seen_) {
                out_ = target_.read_byte();
                drive_bit();
            } else {
                phase_ = Phase::ignore; // the master said no more
            }
        }
    } else if (phase_ == Phase::read) {
        // The top bit is already out, so the next one moves up: A5 hex first releases SDA, then
        // pulls it low.
        out_ = uint8_t(out_ << 1);
        drive_bit();
    }
    bit_ = (bit_ + 1) % 9;
    if (bit_ == 0)
        shift_ = 0;
}

// ---- Machine ---------------------------------------------------------------

Machine::Machine() : handle_(std::make_unique<struct gbus>())
{
    // The C functions come back through this pointer, so the machine must stay at its address
    // while the handle is in use.
    handle_->machine = this;
    block(kGpioBase);
    if (const char *prefix = std::getenv("GBUS_VCD"))
        vcd_path_ = prefix;
}

Machine::~Machine()
{
    if (!vcd_path_.empty() && slave_) {
        // Process id and serial number keep the files of several machines apart: prefix run gives
        // names such as run-1234-0.vcd.
        static std::atomic<int> serial{0};
        write_vcd(vcd_path_ + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++) +
                  ".vcd");
    }
}

I2cBlock &Machine::block(uint32_t base)
{
    auto &slot = blocks_[base];
    if (!slot)
        slot = std::make_unique<I2cBlock>(base);
    return *slot;
}

I2cBlock *Machine::block_at(uint32_t address)
{
    for (auto &[base, b] : blocks_)
        if (b->owns(address))
            return b.get();
    return nullptr;
}

WireSlave &Machine::attach_slave(int scl, int sda, uint8_t address)
{
    slave_ = std::make_unique<WireSlave>(scl, sda, address);
    // The record begins with the present levels of SCL and SDA, in this order; write_vcd takes
    // these two entries as its initial values.
    edges_.clear();
    edges_.push_back({now_, scl, level(scl)});
    edges_.push_back({now_, sda, level(sda)});
    return *slave_;
}

bool Machine::level(int line) const
{
    // A line outside the range reads low and is never used as a shift count.
    return line >= 0 && line < int(kGpioLines) && (levels_ >> line & 1) != 0;
}

void Machine::pull_low(int line, bool low)
{
    if (line < 0 || line >= int(kGpioLines))
        return;
    uint16_t bit = uint16_t(1u << line);
    external_low_ = low ? uint16_t(external_low_ | bit) : uint16_t(external_low_ & ~bit);
    settle();
}

void Machine::advance(uint64_t ticks)
{
    now_ += ticks;
    for (auto &[base, b] : blocks_)
        b->advance(now_);
    // Needed even if no register changed, since a clock stretch may have run out or a late
    // acknowledge fallen due.
    settle();
}

void Machine::settle()
{
    // Open drain: a line is low when anyone pulls it low, else pulled up.
    // Edges of the slave's lines are handed over one at a time (SCL first),
    // since the slave may answer an edge by moving SDA.
    for (int round = 0; round < 32; ++round) {
        uint16_t low = uint16_t(direction_ & ~output_) | external_low_;
        if (slave_) {
            if (slave_->pulls_sda(now_) && slave_->sda_line() < int(kGpioLines))
                low |= uint16_t(1u << slave_->sda_line());
            if (slave_->pulls_scl(now_) && slave_->scl_line() < int(kGpioLines))
                low |= uint16_t(1u << slave_->scl_line());
        }
        uint16_t levels = uint16_t(~low);
        uint16_t changed = levels ^ levels_;
        if (changed == 0)
            return;
        bool handed = false;
        if (slave_) {
            for (int line : {slave_->scl_line(), slave_->sda_line()}) {
                if (line >= int(kGpioLines) || (changed >> line & 1) == 0)
                    continue;
                // Only this line flips, so the slave sees one edge with the other line as it was.
                // The levels are then worked out anew, as its answer may have moved SDA.
                levels_ ^= uint16_t(1u << line);
                edges_.push_back({now_, line, level(line)});
                bool scl = level(slave_->scl_line()), sda = level(slave_->sda_line());
                if (line == slave_->scl_line())
                    slave_->scl_changed(scl, sda, now_);
                else
                    slave_->sda_changed(scl, sda, now_);
                handed = true;
                break;
            }
        }
        if (!handed) {
            levels_ = levels;
            return;
        }
    }
}

size_t Machine::count_accesses(uint32_t address, bool write) const
{
    size_t n = 0;
    for (const Access &a : accesses_)
        n += a.address == address && a.write == write;
    return n;
}

uint32_t Machine::read(uint32_t address)
{
    advance(access_ticks_);
    uint32_t value = 0;
    // Counter reads cost time like other accesses but are not recorded, so count_accesses does not
    // see them.
    if (address == kCounterAddress)
        return counter();
    if (address == kGpioDirection)
        value = direction_;
    else if (address == kGpioData)
        value = levels_;
    else if (I2cBlock *b = block_at(address))
        value = b->read(address, now_);
    else
        value = plain_[address];
    accesses_.push_back({now_, false, address, value});
    return value;
}

void Machine::write(uint32_t address, uint32_t value)
{
    advance(access_ticks_);
    accesses_.push_back({now_, true, address, value});
    auto masked = [value](uint16_t old) {
        uint16_t mask = uint16_t(value >> 16);
        return uint16_t((old & ~mask) | (value & mask));
    };
    if (address == kGpioDirection) {
        direction_ = masked(direction_);
        // Settled at once, so the slave sees this edge before the next access can add another.
        settle();
    } else if (address == kGpioData) {
        output_ = masked(output_);
        settle();
    } else if (I2cBlock *b = block_at(address)) {
        b->write(address, value, now_);
    } else {
        plain_[address] = value;
    }
}

bool Machine::write_vcd(const std::string &path) const
{
    if (!slave_)
        return false;
    std::ofstream out(path);
    if (!out)
        return false;
    out << "$version gbus_sim $end\n$timescale 1 ns $end\n$scope module i2c $end\n"
        << "$var wire 1 c SCL $end\n$var wire 1 d SDA $end\n$upscope $end\n"
        << "$enddefinitions $end\n";
    auto ns = [](uint64_t ticks) { return ticks * 1000 / kTicksPerMicrosecond; };
    auto value = [this](const Edge &e) {
        return std::string(1, e.level ? '1' : '0') + (e.line == slave_->scl_line() ? 'c' : 'd');
    };
    // The first two entries are the levels when the slave was attached.
    out << '#' << ns(edges_[0].time) << "\n$dumpvars\n"
        << value(edges_[0]) << '\n' << value(edges_[1]) << "\n$end\n";
    uint64_t last = ns(edges_[0].time);
    for (size_t i = 2; i < edges_.size(); ++i) {
        // Edges that fall in the same nanosecond share one time mark.
        if (ns(edges_[i].time) != last)
            out << '#' << (last = ns(edges_[i].time)) << '\n';
        out << value(edges_[i]) << '\n';
    }
    return bool(out);
}

} // namespace gbussim

// The handle leads back to its Machine, which must still exist.
extern "C" uint32_t gbus_read_uint32(struct gbus *handle, uint32_t byte_address)
{
    return handle->machine->read(byte_address);
}

extern "C" void gbus_write_uint32(struct gbus *handle, uint32_t byte_address, uint32_t data)
{
    handle->machine->write(byte_address, data);
}
