#include "tvp5150.h"

#include <cstddef>

#include "chip_bus.h"
#include "chip_log.h"
#include "chipctrl_testing.h"
#include "driver_common.h"
#include "tvp5150_regs.h"

using namespace tvp5150;

// Row n, up to 12, has RAM address 0x010 + n x 0x20: row 7 gives 0x010 + 0xE0 = 0x0F0. The table
// is writable and visible outside, and active_row reads it afresh on each use, so a changed row
// takes effect at the next set-up.
struct tvp5150_vbi_ram_row default_vbi_ram[TVP5150_VBI_RAM_ROWS] = {
    {0, 0xD0, 0xF2, 0x010, {0xAA, 0xAA, 0xFF, 0xFF, 0xE7, 0x2E, 0x20, 0xA6, 0xE4, 0xB4, 0x0E, 0x00, 0x07, 0x00, 0x10, 0x00}},
    {1, 0xD0, 0xF0, 0x030, {0xAA, 0xAA, 0xFF, 0xFF, 0x27, 0x2E, 0x20, 0xAB, 0xA4, 0x72, 0x10, 0x00, 0x07, 0x00, 0x10, 0x00}},
    {2, 0xD0, 0xF0, 0x050, {0xAA, 0xAA, 0xFF, 0xFF, 0xE7, 0x2E, 0x20, 0x22, 0xA4, 0x98, 0x0D, 0x00, 0x00, 0x00, 0x10, 0x00}},
    {3, 0xD8, 0xEE, 0x070, {0xAA, 0xAA, 0xFF, 0xFF, 0x27, 0x2E, 0x20, 0x23, 0x63, 0x93, 0x0D, 0x00, 0x00, 0x00, 0x10, 0x00}},
    {4, 0xD8, 0xEE, 0x090, {0xAA, 0xAA, 0xFF, 0xFF, 0xE7, 0x2E, 0x20, 0xA2, 0x63, 0x93, 0x0D, 0x00, 0x07, 0x00, 0x15, 0x00}},
    {5, 0xD8, 0xEE, 0x0B0, {0xAA, 0xAA, 0xFF, 0xFF, 0xA7, 0x2E, 0x20, 0xA3, 0x63, 0x93, 0x0D, 0x00, 0x07, 0x00, 0x10, 0x00}},
    {6, 0xF0, 0xF0, 0x0D0, {0xAA, 0x2A, 0xFF, 0x3F, 0x04, 0x51, 0x6E, 0x02, 0xA4, 0x7B, 0x09, 0x00, 0x00, 0x00, 0x27, 0x00}},
    {7, 0xEE, 0xEE, 0x0F0, {0xAA, 0x2A, 0xFF, 0x3F, 0x04, 0x51, 0x6E, 0x02, 0x69, 0x8C, 0x09, 0x00, 0x00, 0x00, 0x27, 0x00}},
    {8, 0xF2, 0xF2, 0x110, {0x5B, 0x55, 0xC5, 0xFF, 0x00, 0x71, 0x6E, 0x42, 0xA4, 0xCD, 0x0F, 0x00, 0x00, 0x00, 0x3A, 0x00}},
    {9, 0xEC, 0xEC, 0x130, {0x38, 0x00, 0x3F, 0x00, 0x00, 0x71, 0x6E, 0x43, 0x63, 0x7C, 0x08, 0x00, 0x00, 0x00, 0x39, 0x00}},
    {10, 0xD0, 0xF0, 0x150, {0x00, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x6D, 0x49, 0xA4, 0x85, 0x08, 0x00, 0x00, 0x00, 0x4C, 0x00}},
    {11, 0xD8, 0xEC, 0x170, {0x00, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x6D, 0x49, 0x63, 0x94, 0x08, 0x00, 0x00, 0x00, 0x4C, 0x00}},
    {12, 0xE4, 0xE4, 0x190, {0xAA, 0xAA, 0xFF, 0xFF, 0xBA, 0xCE, 0x2B, 0x8D, 0xA4, 0xDA, 0x0B, 0x00, 0x07, 0x00, 0x60, 0x00}},
    {13, 0x00, 0x00, 0x000, {}},
};

// Pins the layout promised to outside users of the table: 4 + 1 + 1 + 2 + 16 = 24 bytes with no
// padding.
static_assert(sizeof(tvp5150_vbi_ram_row) == 24 && offsetof(tvp5150_vbi_ram_row, first_line_reg) == 4 &&
              offsetof(tvp5150_vbi_ram_row, last_line_reg) == 5 &&
              offsetof(tvp5150_vbi_ram_row, ram_addr) == 6 && offsetof(tvp5150_vbi_ram_row, ram) == 8);
static_assert(sizeof(default_vbi_ram) == 14 * 24);

namespace {

// Closed captions: the row the driver programs.
constexpr size_t kActiveRow = 7;
// Must match the length of ram in tvp5150_vbi_ram_row, since the loops below index it up to this
// bound.
constexpr int kRamRowBytes = 16;

struct State {
    bool inited = false;
    int bus_id = 0;
    int reset_line = 0;
    // Outlives the call on purpose: tvp5150_read returns it even when the transfer failed.
    unsigned char read_byte = 0;
    unsigned char write_byte = 0;
};

State state;

// Choosing another row takes more than changing kActiveRow: tvp5150_vdp_set also uses
// kCcRamAddrLow, kCcRamAddrHigh and kCcLineModes, which are fixed to the values for row 7.
const tvp5150_vbi_ram_row &active_row() { return default_vbi_ram[kActiveRow]; }

bool ready(chipctrl::ChipWhere where) { return chipctrl::driver_ready(state.inited, state.bus_id, where); }

// Taking the array by reference lets N come from the table itself, so a sequence can grow without
// a separate count.
template <size_t N>
void write_all(const RegWrite (&writes)[N])
{
    for (const RegWrite &w : writes)
        tvp5150_write(w.reg, w.value); // a failed write does not stop the sequence
}

// Sets all 44 line mode registers, 0xD0 to 0xFB, to 0xFF. It has to run before tvp5150_vdp_set,
// whose caption values for 0xEE and 0xEF it would otherwise overwrite.
void tvp5150_line_reset()
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Reset VDP Line Mode Register......\n");
    for (int r = reg::kLineModeFirst; r <= reg::kLineModeLast; ++r)
        tvp5150_write(r, 0xFF);
}

void tvp5150_vbi_reset()
{
    if (!ready(CHIP_HERE))
        return;
    write_all(kVbiReset);
}

// Routes sliced data to the FIFO, loads the 16 configuration bytes, then programs the caption
// lines. The FIFO is reset last, once the line modes are in place.
void tvp5150_vdp_set()
{
    if (!ready(CHIP_HERE))
        return;
    const tvp5150_vbi_ram_row &row = active_row();
    // Refuses a row whose registers lie outside the line mode range, before anything is written.
    // Row 7 (0xEE to 0xEE) passes; the all-zero end row would fail, as 0x00 is below 0xD0.
    if (row.first_line_reg < reg::kLineModeFirst || row.last_line_reg > reg::kLineModeLast)
        return;
    DRV_TRACE("No Ancillary, Use FIFO...\n");
    write_all(kFifoOutput);
    DRV_TRACE("Set VDP for %d Type......\n", int(row.type));
    tvp5150_write(reg::kVdpRamAddrLow, kCcRamAddrLow);
    tvp5150_write(reg::kVdpRamAddrHigh, kCcRamAddrHigh);
    for (int i = 0; i < kRamRowBytes; ++i)
        tvp5150_write(reg::kVdpRamData, row.ram[i]);
    // The 16 writes moved the RAM address from 0x0F0 on to 0x100, so it is set back for the
    // read-back to start at byte 0.
    tvp5150_write(reg::kVdpRamAddrLow, kCcRamAddrLow);
    tvp5150_write(reg::kVdpRamAddrHigh, kCcRamAddrHigh);
    // Reading back costs 16 transfers; only done when someone looks.
    for (int i = 0; i < kRamRowBytes && chipctrl::log_enabled(chipctrl::kDriverModule, chipctrl::kDetailLevel); ++i) {
        int value = tvp5150_read(reg::kVdpRamData);
        DRV_DETAIL("Read [0x%02x]\n", value);
    }
    write_all(kCcLineModes);
    tvp5150_write(reg::kFifoReset, 0x00);
}

// Points the VDP configuration RAM address at `address`.
void set_ram_address(unsigned address)
{
    tvp5150_write(reg::kVdpRamAddrLow, address & 0xFF);
    tvp5150_write(reg::kVdpRamAddrHigh, address >> 8 & 0xFF);
}

// Output drivers on or off (operation mode), then time to settle.
constexpr uint8_t kOutputOn = 0x00, kOutputOff = 0x01;
// Also rewrites the input source with 0x00, the value kVideoSetup gives it, so switching the
// outputs keeps the same input.
void set_output(uint8_t mode)
{
    tvp5150_write(reg::kInputSource, 0x00);
    tvp5150_write(reg::kOperationMode, mode);
    wait_gbus_stable(10);
}

} // namespace

namespace chipctrl {
// Returns the driver to its state before initialisation; calls are refused again until
// tvp5150_init_default succeeds.
void reset_tvp5150_state() { state = State{}; }
} // namespace chipctrl

extern "C" {

void tvp5150_init_default(int bus1, int bus2, int reset_line)
{
    // Nothing else here sets inited, so bring_up must have done so before tvp5150_hwreset can pass
    // its own ready check.
    if (chipctrl::bring_up(state.inited, state.bus_id, bus1, bus2, true, CHIP_HERE) !=
        chipctrl::BringUp::ready)
        return;
    state.reset_line = reset_line;
    tvp5150_hwreset();
}

void tvp5150_hwreset(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Reset TVP5150......\n");
    // The line is held at 0, then released to 1 with a much longer wait, so that the chip has
    // started before the version registers are read.
    C_GPIO_Write(state.reset_line, 0);
    wait_gbus_stable(10);
    C_GPIO_Write(state.reset_line, 1);
    wait_gbus_stable(500);
    tvp5150_check_version();
    tvp5150_set();
}

void tvp5150_check_version(void)
{
    if (!ready(CHIP_HERE))
        return;
    int id_msb = tvp5150_read(reg::kIdMsb);
    int id_lsb = tvp5150_read(reg::kIdLsb);
    int major = tvp5150_read(reg::kRomMajor);
    int minor = tvp5150_read(reg::kRomMinor);
    if (major == kAm1RomMajor && minor == kAm1RomMinor) {
        DRV_TRACE("tvp%02x%02xam1 detected.\n", id_msb, id_lsb);
        DRV_TRACE("*** Rom ver is %d.%d\n", major, minor);
        // Written only in the branch for ROM 4.0, because the register exists on the TVP5150AM1
        // only.
        tvp5150_write(reg::kRevisionSelect, 0x00);
    } else if (major == kARomMajor || minor == kARomMinor) {
        DRV_TRACE("tvp%02x%02xa detected.\n", id_msb, id_lsb);
    } else {
        DRV_TRACE("*** unknown tvp%02x%02x chip detected.\n", id_msb, id_lsb);
        DRV_TRACE("*** Rom ver is %d.%d\n", major, minor);
    }
}

// The order matters: line modes are reset first, the RAM row is loaded, old status is cleared, and
// tvp5150_vdp_set enables the caption lines at the end.
void tvp5150_set(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("MMP\n");
    write_all(kVideoSetup);
    wait_gbus_stable(100);
    tvp5150_line_reset();
    tvp5150_vdp_init();
    tvp5150_vbi_reset();
    tvp5150_write(reg::kIntEnableA, 0x01);
    // Clears the 11 teletext registers 0xB1 to 0xBB, ending with the filter enable.
    for (int r = reg::kTeletextFirst; r <= reg::kTeletextEnable; ++r)
        tvp5150_write(r, 0x00);
    tvp5150_vdp_set();
}

void tvp5150_vdp_init(void)
{
    if (!ready(CHIP_HERE))
        return;
    const tvp5150_vbi_ram_row &row = active_row();
    const unsigned address = row.ram_addr;
    DRV_TRACE("Load VDP Configuration Ram Data......\n");
    DRV_TRACE("Set VDP RAM Configuration => Type = %d, Addr = 0x%02x%02x\n", int(row.type),
              address >> 8 & 0xFF, address & 0xFF);
    // A write to the RAM data register moves the RAM address on by one; a
    // read may or may not (the public references leave it open), so
    // after a read the address is set again before the next access.
    set_ram_address(address);
    bool address_known = true;
    for (int i = 0; i < kRamRowBytes; ++i) {
        const unsigned here = address + unsigned(i);
        if (!address_known)
            set_ram_address(here);
        address_known = false;
        if (tvp5150_read(reg::kVdpRamData) == row.ram[i])
            continue;
        CHIP_LOG(chipctrl::kDriverModule, chipctrl::kDetailLevel, "0x%02x [%d] ", row.ram[i], i);
        set_ram_address(here);
        tvp5150_write(reg::kVdpRamData, row.ram[i]);
        address_known = true;
    }
    CHIP_LOG(chipctrl::kDriverModule, chipctrl::kDetailLevel, "\n");
}

int tvp5150_read(int reg)
{
    if (!ready(CHIP_HERE))
        return 255;
    // A failed transfer leaves the byte of the last good read.
    C_I2C_Read(kAddress, reg & 0xFF, 1, &state.read_byte);
    return state.read_byte;
}

int tvp5150_write(int reg, int value)
{
    if (!ready(CHIP_HERE))
        return -1;
    // The bus call takes a pointer, so the value is first cut to its low 8 bits and stored here.
    state.write_byte = static_cast<unsigned char>(value);
    return C_I2C_Write(kAddress, reg & 0xFF, 1, &state.write_byte);
}

// Any selector other than 1 means field 2. High byte 0x14 and low byte 0x2C give 0x142C.
int tvp5150_read_vbi_reg(int field)
{
    if (!ready(CHIP_HERE))
        return -1;
    int high = tvp5150_read(field == 1 ? reg::kCcField1High : reg::kCcField2High);
    int low = tvp5150_read(field == 1 ? reg::kCcField1Low : reg::kCcField2Low);
    return high << 8 | low;
}

int tvp5150_fifo_read_data(unsigned char *buffer, int length)
{
    if (!ready(CHIP_HERE))
        return -1;
    if (tvp5150_read(reg::kFifoWordCount) == kFifoFullWords)
        CHIP_LOG(chipctrl::kDriverModule, chipctrl::kErrorLevel, "ERROR: FIFO FULL!!!!\n");
    // A set bit means no data, and the return is 0 rather than length: callers must not take it as
    // the new fill level.
    if (tvp5150_read(reg::kVdpStatus) & kVdpStatusFifoBit)
        return 0;
    // The FIFO never holds more than 0xFC words, and the caller's buffer is
    // sized for that: a larger count (a glitch on the bus) is not believed.
    int words = tvp5150_read(reg::kFifoWordCount);
    if (words > kFifoFullWords)
        words = kFifoFullWords;
    // Each word is two reads of the same data register. With length 10 and 3 words, bytes 10 to 15
    // are filled and 16 is returned.
    for (int i = 0; i < 2 * words; ++i)
        buffer[length + i] = static_cast<unsigned char>(tvp5150_read(reg::kFifoReadData));
    return length + 2 * words;
}

void tvp5150_fifo_reset(void)
{
    if (!ready(CHIP_HERE))
        return;
    tvp5150_write(reg::kFifoReset, 0x00);
}

void tvp5150_use_raw_data_mode(int raw)
{
    if (!ready(CHIP_HERE))
        return;
    tvp5150_write(reg::kVBlankStart, 0x00);
    // Any non-zero raw makes stop equal to start (both 0); zero sets stop to 1.
    tvp5150_write(reg::kVBlankStop, raw ? 0 : 1);
    tvp5150_write(reg::kLumaControl1, 0x10);
}

void tvp5150_outenable(void)
{
    if (!ready(CHIP_HERE))
        return;
    set_output(kOutputOn);
}

void tvp5150_outdisable(void)
{
    if (!ready(CHIP_HERE))
        return;
    set_output(kOutputOff);
}

void tvp5150_get_status(void)
{
    if (!ready(CHIP_HERE))
        return;
}

void tvp5150_device_enable(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("TVP5150 device enable......\n");
}

void tvp5150_dump_register(void)
{
    if (!state.inited)
        return;
    // Selects the bus directly rather than through ready, so that a failure is reported with this
    // function's own message.
    if (!chipctrl::select_bus(state.bus_id)) {
        DRV_ERROR("Fail to select i2c bus\n");
        return;
    }
    for (const RegisterName &range : kDumpNames) {
        for (int r = range.first; r <= range.last; ++r) {
            // Checked for every register, so no transfers are spent on values nobody will see, and
            // switching tracing off ends a running dump.
            if (!chipctrl::log_enabled(chipctrl::kDriverModule, chipctrl::kTraceLevel))
                return;
            int value = tvp5150_read(r);
            CHIP_LOG(chipctrl::kDriverModule, chipctrl::kTraceLevel, "tvp5150: %s = 0x%02x\n",
                     range.name, value);
        }
    }
}

} // extern "C"
