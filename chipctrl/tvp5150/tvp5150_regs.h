// TVP5150A / TVP5150AM1 video decoder: the registers this driver touches,
// the names its register dump prints, and its set-up sequences.
#ifndef CHIPCTRL_TVP5150_REGS_H
#define CHIPCTRL_TVP5150_REGS_H

#include <cstdint>

namespace tvp5150 {

// I2C address (write form); reads use the same byte.
inline constexpr uint8_t kAddress = 0xBA;

namespace reg {
inline constexpr uint8_t kInputSource = 0x00;        // Video input source selection #1
inline constexpr uint8_t kOperationMode = 0x02;      // Operation mode controls
inline constexpr uint8_t kMiscControls = 0x03;       // Miscellaneous controls
inline constexpr uint8_t kLumaControl1 = 0x07;       // Luminance processing control #1
inline constexpr uint8_t kBrightness = 0x09;         // Brightness control
inline constexpr uint8_t kSaturation = 0x0A;         // Color saturation control
inline constexpr uint8_t kHue = 0x0B;                // Hue control
inline constexpr uint8_t kContrast = 0x0C;           // Contrast control
inline constexpr uint8_t kSharedPins = 0x0F;         // Configuration shared pins
inline constexpr uint8_t kGenlock = 0x15;            // Genlock/RTC
inline constexpr uint8_t kVBlankStart = 0x18;        // Vertical blanking start
inline constexpr uint8_t kVBlankStop = 0x19;         // Vertical blanking stop
inline constexpr uint8_t kVideoStandard = 0x28;      // Video standard
inline constexpr uint8_t kRevisionSelect = 0x30;     // revision select (TVP5150AM1 only)
inline constexpr uint8_t kIdMsb = 0x80;              // MSB of device ID
inline constexpr uint8_t kIdLsb = 0x81;              // LSB of device ID
inline constexpr uint8_t kRomMajor = 0x82;           // ROM major version
inline constexpr uint8_t kRomMinor = 0x83;           // ROM minor version
inline constexpr uint8_t kCcField1High = 0x90;       // Closed caption data registers
inline constexpr uint8_t kCcField1Low = 0x91;
inline constexpr uint8_t kCcField2High = 0x92;
inline constexpr uint8_t kCcField2Low = 0x93;
inline constexpr uint8_t kFifoReadData = 0xB0;       // VBI FIFO read data
inline constexpr uint8_t kTeletextFirst = 0xB1;      // Teletext filter 1 ..
inline constexpr uint8_t kTeletextEnable = 0xBB;     // .. Teletext filter enable
inline constexpr uint8_t kIntStatusA = 0xC0;         // Interrupt status register A
inline constexpr uint8_t kIntEnableA = 0xC1;         // Interrupt enable register A
inline constexpr uint8_t kVdpRamData = 0xC3;         // VDP configuration RAM data
inline constexpr uint8_t kVdpRamAddrLow = 0xC4;      // Configuration RAM address low byte
inline constexpr uint8_t kVdpRamAddrHigh = 0xC5;     // Configuration RAM address high byte
inline constexpr uint8_t kVdpStatus = 0xC6;          // VDP status register
inline constexpr uint8_t kFifoWordCount = 0xC7;      // FIFO word count
inline constexpr uint8_t kFifoReset = 0xC9;          // FIFO reset
inline constexpr uint8_t kFifoOutputControl = 0xCD;  // FIFO output control
inline constexpr uint8_t kRegisterCE = 0xCE;         // not in the dump
inline constexpr uint8_t kFullFieldEnable1 = 0xCF;   // Full field enable 1
inline constexpr uint8_t kLineModeFirst = 0xD0;      // Line mode registers
inline constexpr uint8_t kLineModeLast = 0xFB;
inline constexpr uint8_t kFullFieldMode = 0xFC;      // Full field mode register
} // namespace reg

// VDP status: the FIFO has no data for us.
inline constexpr uint8_t kVdpStatusFifoBit = 0x40;
// What the word count reads when the FIFO is full.
inline constexpr uint8_t kFifoFullWords = 0xFC;
// ROM versions that tell the chips apart.
inline constexpr uint8_t kAm1RomMajor = 4, kAm1RomMinor = 0;
inline constexpr uint8_t kARomMajor = 3, kARomMinor = 0x21;

struct RegWrite {
    uint8_t reg;
    uint8_t value;
};

// Composite input, 8-bit ITU-R BT.656 output, picture controls.
inline constexpr RegWrite kVideoSetup[] = {
    {reg::kVideoStandard, 0x02}, {reg::kInputSource, 0x00}, {reg::kMiscControls, 0x6F},
    {reg::kSharedPins, 0x0A},    {reg::kGenlock, 0x25},     {reg::kBrightness, 0x79},
    {reg::kContrast, 0x86},      {reg::kSaturation, 0x80},  {reg::kHue, 0x02},
};

// VBI reset: clear the interrupt status, then the VDP status.
inline constexpr RegWrite kVbiReset[] = {{reg::kIntStatusA, 0x07}, {reg::kVdpStatus, 0xFF}};

// Sliced data leave through the FIFO, not as ancillary data.
inline constexpr RegWrite kFifoOutput[] = {
    {reg::kFifoOutputControl, 0x01}, {reg::kRegisterCE, 0x01},
    {reg::kFullFieldEnable1, 0x00},  {reg::kFullFieldMode, 0x7F},
};

// The closed-caption row lives at configuration RAM address 0x0F0 and its
// lines are 0xEE/0xEF.
inline constexpr uint8_t kCcRamAddrLow = 0xF0, kCcRamAddrHigh = 0x00;
inline constexpr RegWrite kCcLineModes[] = {{0xEE, 0xF7}, {0xEF, 0xF7}};

// Register dump, in order: each range of registers with the name printed
// for every register in it.
struct RegisterName {
    uint8_t first;
    uint8_t last;
    const char *name;
};

inline constexpr RegisterName kDumpNames[] = {
    {0x00, 0x00, "Video input source selection #1"},
    {0x01, 0x01, "Analog channel controls"},
    {0x02, 0x02, "Operation mode controls"},
    {0x03, 0x03, "Miscellaneous controls"},
    {0x04, 0x04, "Autoswitch mask: TVP5150A / TVP5150AM"},
    {0x06, 0x06, "Color killer threshold control"},
    {0x07, 0x07, "Luminance processing control #1"},
    {0x08, 0x08, "Luminance processing control #2"},
    {0x09, 0x09, "Brightness control"},
    {0x0A, 0x0A, "Color saturation control"},
    {0x0B, 0x0B, "Hue control"},
    {0x0C, 0x0C, "Contrast control"},
    {0x0D, 0x0D, "Outputs and data rates select"},
    {0x0E, 0x0E, "Luminance processing control #3"},
    {0x0F, 0x0F, "Configuration shared pins"},
    {0x11, 0x11, "Active video cropping start MSB"},
    {0x12, 0x12, "Active video cropping start LSB"},
    {0x13, 0x13, "Active video cropping stop MSB"},
    {0x14, 0x14, "Active video cropping stop LSB"},
    {0x15, 0x15, "Genlock/RTC"},
    {0x16, 0x16, "Horizontal sync start"},
    {0x18, 0x18, "Vertical blanking start"},
    {0x19, 0x19, "Vertical blanking stop"},
    {0x1A, 0x1A, "Chrominance processing control #1"},
    {0x1B, 0x1B, "Chrominance processing control #2"},
    {0x1C, 0x1C, "Interrupt reset register B"},
    {0x1D, 0x1D, "Interrupt enable register B"},
    {0x1E, 0x1E, "Interrupt configuration register B"},
    {0x28, 0x28, "Video standard"},
    {0x2C, 0x2C, "Cb gain factor"},
    {0x2D, 0x2D, "Cr gain factor"},
    {0x2E, 0x2E, "Macrovision on counter"},
    {0x2F, 0x2F, "Macrovision off counter"},
    {0x30, 0x30, "revision select (TVP5150AM1 only)"},
    {0x80, 0x80, "MSB of device ID"},
    {0x81, 0x81, "LSB of device ID"},
    {0x82, 0x82, "ROM major version"},
    {0x83, 0x83, "ROM minor version"},
    {0x84, 0x84, "Vertical line count MSB"},
    {0x85, 0x85, "Vertical line count LSB"},
    {0x86, 0x86, "Interrupt status register B"},
    {0x87, 0x87, "Interrupt active register B"},
    {0x88, 0x88, "Status register #1"},
    {0x89, 0x89, "Status register #2"},
    {0x8A, 0x8A, "Status register #3"},
    {0x8B, 0x8B, "Status register #4"},
    {0x8C, 0x8C, "Status register #5"},
    {0x90, 0x93, "Closed caption data registers"},
    {0x94, 0x99, "WSS data registers"},
    {0x9A, 0xA6, "VPS data registers"},
    {0xA7, 0xAF, "VITC data registers"},
    {0xB0, 0xB0, "VBI FIFO read data"},
    {0xB1, 0xB5, "Teletext filter 1"},
    {0xB6, 0xBA, "Teletext filter 2"},
    {0xBB, 0xBB, "Teletext filter enable"},
    {0xC0, 0xC0, "Interrupt status register A"},
    {0xC1, 0xC1, "Interrupt enable register A"},
    {0xC2, 0xC2, "Interrupt configuration"},
    {0xC3, 0xC3, "VDP configuration RAM data"},
    {0xC4, 0xC4, "Configuration RAM address low byte"},
    {0xC5, 0xC5, "Configuration RAM address high byte"},
    {0xC6, 0xC6, "VDP status register"},
    {0xC7, 0xC7, "FIFO word count"},
    {0xC8, 0xC8, "FIFO interrupt threshold"},
    {0xC9, 0xC9, "FIFO reset"},
    {0xCA, 0xCA, "Line number interrupt"},
    {0xCB, 0xCB, "Pixel alignment register low byte"},
    {0xCC, 0xCC, "Pixel alignment register high byte"},
    {0xCD, 0xCD, "FIFO output control"},
    {0xCF, 0xCF, "Full field enable 1"},
    {0xD1, 0xFB, "Line mode registers"},
    {0xFC, 0xFC, "Full field mode register"},
};

} // namespace tvp5150

#endif
