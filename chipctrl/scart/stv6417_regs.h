// STV6417 audio/video switch: registers with the names the driver's
// messages give them, their values, and the SCART modes.
#ifndef CHIPCTRL_STV6417_REGS_H
#define CHIPCTRL_STV6417_REGS_H

#include <cstdint>

namespace stv6417 {

// I2C address (write form).
inline constexpr uint8_t kAddress = 0x96;
inline constexpr unsigned kRegisters = 10;

namespace reg {
inline constexpr uint8_t kTvAudioOutput = 0;          // TV_AUDIO_OUTPUT
inline constexpr uint8_t kAudioSelectionVcr = 1;      // AUDIO_SELECTION_VCR_AUDIO
inline constexpr uint8_t kTvVcrVideoSelection = 2;    // TV_VCR_VIDEO_SELECTION
inline constexpr uint8_t kRgbFastBlanking = 3;        // RGB_FAST_BLANKING_OUTPUTS
inline constexpr uint8_t kSlowBlankingInputs = 6;     // SLOW_BLANKING_INPUTS_CONTROL
inline constexpr uint8_t kStandbyModes = 8;           // STANDBY_MODES
} // namespace reg

inline constexpr const char *kRegisterNames[kRegisters] = {
    "TV_AUDIO_OUTPUT",           "AUDIO_SELECTION_VCR_AUDIO", "TV_VCR_VIDEO_SELECTION",
    "RGB_FAST_BLANKING_OUTPUTS", "REGISTER_4",                "REGISTER_5",
    "SLOW_BLANKING_INPUTS_CONTROL", "REGISTER_7",             "STANDBY_MODES",
    "REGISTER_9",
};

// TV audio output: the level field (bits 1..5) and the mode bit.
inline constexpr uint8_t kAudioLevelMask = 0x3E;
inline constexpr uint8_t kAudioKeepMask = 0xC1;
inline constexpr int kAudioLevelLimit = 30;
inline constexpr uint8_t kTvAudioModeBit = 0x80;
// Audio selection: the VCR audio mode bit.
inline constexpr uint8_t kVcrAudioModeBit = 0x20;

inline constexpr uint8_t kAudioOff = 0x00, kAudioRouted = 0x09;
inline constexpr uint8_t kVideoOff = 0x00, kVideoRouted = 0x11, kVideoVcrBypass = 0x13;
inline constexpr uint8_t kStandbyOff = 0x00, kStandbyAll = 0xFF;

// VCR output switch: the source fields of registers 1 and 2, and the
// fast-blanking setting while the VCR gets RGB.
inline constexpr uint8_t kSourceKeepMask = 0xF8;
inline constexpr uint8_t kVcrAudioSource = 2, kVcrVideoSource = 3, kVcrRgbBlanking = 0x8A;
inline constexpr uint8_t kTvSource = 1;

struct RegWrite {
    uint8_t reg;
    uint8_t value;
};

// SCART modes 0..4: CVBS, RGB, 4:3, 16:9, TV mode.
inline constexpr int kScartModes = 5;
inline constexpr RegWrite kScartModeWrites[kScartModes] = {
    {reg::kRgbFastBlanking, 0x80},    {reg::kRgbFastBlanking, 0x85},
    {reg::kSlowBlankingInputs, 0x3C}, {reg::kSlowBlankingInputs, 0x28},
    {reg::kSlowBlankingInputs, 0x00},
};

} // namespace stv6417

#endif
