// WM8731 audio codec: control words and the driver's write sequences.
// A control word is two bytes: the 7-bit register number shifted left by
// one (bit 0 carries bit 8 of the 9-bit value, always 0 here), then the
// low 8 bits of the value. Tables hold (first byte, value).
#ifndef CHIPCTRL_WM8731_REGS_H
#define CHIPCTRL_WM8731_REGS_H

#include <cstdint>

namespace wm8731 {

// I2C address (write form).
inline constexpr uint8_t kAddress = 0x34;

// First bytes of the registers' control words (register number x 2).
namespace reg {
inline constexpr uint8_t kLeftLineIn = 0x00;      // R0 left line input
inline constexpr uint8_t kRightLineIn = 0x02;     // R1 right line input
inline constexpr uint8_t kAnalogPath = 0x08;      // R4 analog audio path
inline constexpr uint8_t kDigitalPath = 0x0A;     // R5 digital audio path
inline constexpr uint8_t kPowerDown = 0x0C;       // R6 power down
inline constexpr uint8_t kInterface = 0x0E;       // R7 digital audio interface format
inline constexpr uint8_t kSampling = 0x10;        // R8 sampling control
inline constexpr uint8_t kActive = 0x12;          // R9 active
} // namespace reg

struct RegWrite {
    uint8_t first_byte;
    uint8_t value;
};

// Full set-up. Power-down is pulsed (all off, then all on), and the
// interface is made active before the sampling control is written.
inline constexpr RegWrite kSetup[] = {
    {reg::kLeftLineIn, 0x1F}, {reg::kRightLineIn, 0x1F}, {reg::kAnalogPath, 0x10},
    {reg::kDigitalPath, 0x00}, {reg::kPowerDown, 0xFF},  {reg::kPowerDown, 0x00},
    {reg::kInterface, 0x0E},  {reg::kActive, 0x01},     {reg::kSampling, 0x00},
};

// Source selection: line input levels and the sampling control.
inline constexpr RegWrite kAnalogSource[] = {
    {reg::kLeftLineIn, 0x1F}, {reg::kRightLineIn, 0x1F}, {reg::kSampling, 0x00}};
inline constexpr RegWrite kDigitalSource[] = {
    {reg::kLeftLineIn, 0x40}, {reg::kRightLineIn, 0x40}, {reg::kSampling, 0x3E}};

// Digital audio path: soft mute of the DAC.
inline constexpr RegWrite kMute = {reg::kDigitalPath, 0x08};
inline constexpr RegWrite kUnmute = {reg::kDigitalPath, 0x00};

} // namespace wm8731

#endif
