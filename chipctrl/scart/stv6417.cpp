/*
 * Controls an audio/video switch chip over I2C and keeps a shadow of the value last meant for each
 * register. The public functions check that the driver is ready, work out a register value and
 * pass it to write_register, which updates the shadow and then the chip. Functions that change
 * only some bits take the others from the shadow instead of reading the chip. stv6417_init has to
 * come first: it brings up the bus, clears the shadow and runs the setup functions in order.
 */
#include <cstring>

#include "chip_bus.h"
#include "chip_log.h"
#include "chipctrl_testing.h"
#include "driver_common.h"
#include "scart.h"
#include "stv6417_regs.h"

using namespace stv6417;

// Visible outside this file, and the base of every partial update: a value changed here from
// elsewhere would reach the chip with the next one.
unsigned char stv6417_reg[STV6417_REGISTERS] = {};

// The C header and the register header each state the size; the range check in stv6417_read_req
// uses one and the array the other, so they must agree.
static_assert(STV6417_REGISTERS == kRegisters);

namespace {

struct State {
    bool inited = false;
    int bus_id = 0;
    int unused = 0;      // kept for callers that pass it; never read
    uint8_t saved_fast_blanking = 0;
};

State state;

bool ready(chipctrl::ChipWhere where) { return chipctrl::driver_ready(state.inited, state.bus_id, where); }

// The shadow takes the new value first and keeps it even when the chip
// does not: it is what the driver meant the chip to hold.
int write_register(uint8_t reg, uint8_t value, chipctrl::ChipWhere where)
{
    stv6417_reg[reg] = value;
    if (C_I2C_Write(kAddress, reg, 1, &stv6417_reg[reg]) != 0) {
        CHIP_ERROR_AT(chipctrl::kDriverModule, where, "Fail to set %s\n", kRegisterNames[reg]);
        return -1;
    }
    return 0;
}

// For whole-register values. Functions that merge bits from the shadow call ready() themselves
// first and then write_register. Either way the shadow is untouched while the driver is not ready.
int set_register(uint8_t reg, uint8_t value, chipctrl::ChipWhere where)
{
    if (!ready(where))
        return -1;
    return write_register(reg, value, where);
}

// Mode 0 clears the bit and mode 1 sets it: 0x05 with bit 0x02 becomes 0x07 in mode 1. Any other
// mode returns the value unchanged.
uint8_t with_bit(uint8_t value, uint8_t bit, int mode)
{
    if (mode == 0)
        return uint8_t(value & ~bit);
    if (mode == 1)
        return uint8_t(value | bit);
    return value;
}

} // namespace

namespace chipctrl {
void reset_scart_state()
{
    state = State{};
    std::memset(stv6417_reg, 0, sizeof stv6417_reg);
    reset_scart_ctrl_state();
}
} // namespace chipctrl

extern "C" {

int stv6417_init(int bus1, int bus2, int unused)
{
    auto result = chipctrl::bring_up(state.inited, state.bus_id, bus1, bus2, false, CHIP_HERE);
    if (result == chipctrl::BringUp::already_inited)
        return -1;
    // Stored even when bringing up the bus failed, but not when the driver was inited before.
    state.unused = unused;
    if (result != chipctrl::BringUp::ready)
        return -1;
    std::memset(stv6417_reg, 0, sizeof stv6417_reg);
    // Every step runs whatever the one before did. The chip starts with
    // standby off, audio and video routed, CVBS and 4:3.
    int results[] = {
        stv6417_init_audio(),      stv6417_init_video(),        stv6417_wakeup(),
        stv6417_enable_audio(),    stv6417_enable_video(),      stv6417_set_scart_mode(0),
        stv6417_set_scart_mode(2),
    };
    // The initializers in the braces run from left to right, so their order is the order on the
    // bus. A single failure makes the result -1, though the later steps have still been tried.
    for (int r : results)
        if (r != 0)
            return -1;
    return 0;
}

int stv6417_is_inited(void) { return state.inited ? 1 : 0; }

// Replaces the whole register, so a level or mode set earlier is lost and has to be set again
// afterwards.
int stv6417_init_audio(void) { return set_register(reg::kTvAudioOutput, kAudioOff, CHIP_HERE); }

int stv6417_adjust_audio_level(int level)
{
    if (!ready(CHIP_HERE))
        return -1;
    // Only the low 8 bits count, so 256 acts as 0 and -1 as 255. Below 30 the level is masked
    // without a shift: 29 (0x1D) gives 0x1C. From 30 on the field is 0x3E.
    uint8_t byte = uint8_t(level);
    uint8_t field = byte < kAudioLevelLimit ? uint8_t(byte & kAudioLevelMask) : kAudioLevelMask;
    uint8_t value = uint8_t((stv6417_reg[reg::kTvAudioOutput] & kAudioKeepMask) | field);
    return write_register(reg::kTvAudioOutput, value, CHIP_HERE);
}

int stv6417_set_audio_mode(int mode)
{
    if (!ready(CHIP_HERE))
        return -1;
    int tv = write_register(reg::kTvAudioOutput,
                            with_bit(stv6417_reg[reg::kTvAudioOutput], kTvAudioModeBit, mode), CHIP_HERE);
    int vcr = write_register(reg::kAudioSelectionVcr,
                             with_bit(stv6417_reg[reg::kAudioSelectionVcr], kVcrAudioModeBit, mode),
                             CHIP_HERE);
    // Both registers are written even if the first write fails. A mode other than 0 or 1 sends the
    // shadow values again and can still return 0.
    return tv != 0 || vcr != 0 ? -1 : 0;
}

// Overwrites the register that stv6417_set_audio_mode and stv6417_select_vcr_output change in
// part, so their settings there do not survive this call.
int stv6417_enable_audio(void) { return set_register(reg::kAudioSelectionVcr, kAudioRouted, CHIP_HERE); }

int stv6417_disable_audio(void) { return set_register(reg::kAudioSelectionVcr, kAudioOff, CHIP_HERE); }

// Writes nothing; it only reports whether the driver is ready.
int stv6417_init_video(void) { return ready(CHIP_HERE) ? 0 : -1; }

int stv6417_enable_video(void) { return set_register(reg::kTvVcrVideoSelection, kVideoRouted, CHIP_HERE); }

int stv6417_disable_video(void) { return set_register(reg::kTvVcrVideoSelection, kVideoOff, CHIP_HERE); }

// Shares its register with enabling and disabling video, so the last of the three calls decides
// the routing.
int stv6417_vcr_bypass(void) { return set_register(reg::kTvVcrVideoSelection, kVideoVcrBypass, CHIP_HERE); }

int stv6417_select_vcr_output(int selector)
{
    if (!ready(CHIP_HERE))
        return -1;
    uint8_t audio, video, blanking;
    if (selector == 1) {
        // Remember the TV's fast blanking to put it back afterwards.
        state.saved_fast_blanking = stv6417_reg[reg::kRgbFastBlanking];
        audio = uint8_t((stv6417_reg[reg::kAudioSelectionVcr] & kSourceKeepMask) | kVcrAudioSource);
        video = uint8_t((stv6417_reg[reg::kTvVcrVideoSelection] & kSourceKeepMask) | kVcrVideoSource);
        blanking = kVcrRgbBlanking;
    } else {
        audio = uint8_t((stv6417_reg[reg::kAudioSelectionVcr] & kSourceKeepMask) | kTvSource);
        video = uint8_t((stv6417_reg[reg::kTvVcrVideoSelection] & kSourceKeepMask) | kTvSource);
        blanking = state.saved_fast_blanking;
    }
    // All three values were worked out from the shadow beforehand, and each write is tried
    // whatever the others return.
    int a = write_register(reg::kAudioSelectionVcr, audio, CHIP_HERE);
    int b = write_register(reg::kRgbFastBlanking, blanking, CHIP_HERE);
    int v = write_register(reg::kTvVcrVideoSelection, video, CHIP_HERE);
    return a != 0 || b != 0 || v != 0 ? -1 : 0;
}

int stv6417_set_scart_mode(int mode)
{
    if (!ready(CHIP_HERE))
        return -1;
    // An unknown mode counts as success with nothing written, but a driver that is not ready gives
    // -1 first.
    if (mode < 0 || mode >= kScartModes)
        return 0;
    const RegWrite &w = kScartModeWrites[mode];
    return write_register(w.reg, w.value, CHIP_HERE);
}

int stv6417_standby(int flag)
{
    // The flag is inverted to what the name suggests: non-zero turns standby off, which is why
    // stv6417_sleep passes 0 and stv6417_wakeup passes 1.
    return set_register(reg::kStandbyModes, flag != 0 ? kStandbyOff : kStandbyAll, CHIP_HERE);
}

int stv6417_sleep(void) { return stv6417_standby(0); }

int stv6417_wakeup(void) { return stv6417_standby(1); }

int stv6417_read_req(int reg)
{
    if (!ready(CHIP_HERE))
        return -1;
    // Only the registers the shadow covers.
    if (reg < 0 || reg >= int(kRegisters)) {
        DRV_ERROR("Fail to read %d\n", reg);
        return -1;
    }
    unsigned char value = 0;
    bool failed = C_I2C_Read(kAddress, reg, 1, &value) != 0;
    if (failed)
        DRV_ERROR("Fail to read %d\n", reg);
    // The value read goes only to the log, beside the shadow, to show where the two differ; the
    // caller just learns whether the read worked. After a failed read the value need not come from
    // the chip.
    DRV_DETAIL("set data 0x%02x, read data 0x%02x\n", stv6417_reg[reg], value);
    return failed ? -1 : 0;
}

int stv6417_vcr_bypass_read(int line)
{
    // Tests the flag alone rather than ready(), since this read uses a GPIO line and not the I2C
    // bus.
    if (!state.inited) {
        DRV_WARNING("Is not inited\n");
        return -1;
    }
    // The level as C_GPIO_Read delivers it, also the 0 it stores after a read
    // the board refused. The driver does not open the GPIO service itself:
    // with it closed nothing is stored and the -1 stays.
    int level = -1;
    C_GPIO_Read(line, &level);
    return level;
}

} // extern "C"
