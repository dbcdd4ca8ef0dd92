// The two records a program hands the output-configuration stand-in: the
// display context (the options and the words the program sets) and the
// display settings (what was applied). Their layout is the library's;
// README.md lists the words a program sets.
#ifndef RMOUTPUT_CONTEXT_H
#define RMOUTPUT_CONTEXT_H

#include <cstdint>
#include <cstring>
#include <string>

#include "rmoutput.h"

namespace rmout {

// Words of the display context (byte offsets). The first four hold the
// options; the others are the program's to set before the options are
// applied, and every call that reads the context traces them.
inline constexpr uint32_t at_magic = 0;
inline constexpr uint32_t at_kind = 4;
inline constexpr uint32_t at_standard = 8;
inline constexpr uint32_t at_aspect = 12;
inline constexpr uint32_t at_analog_source = 1284;
inline constexpr uint32_t at_digital_source = 2064;
inline constexpr uint32_t at_audio_passthrough = 2876;
inline constexpr uint32_t at_audio_channels = 2880;
inline constexpr uint32_t at_audio_rate = 2884;
inline constexpr uint32_t context_magic = 0x434F4D52;   // "RMOC"
inline constexpr uint32_t program_words[] = {at_analog_source, at_digital_source, at_audio_passthrough,
                                             at_audio_channels, at_audio_rate};
// What a program word holds until the program sets it.
inline constexpr uint32_t unset = 0xFFFFFFFFu;

// What was applied, in the display settings.
inline constexpr uint32_t at_applied = 0;
inline constexpr uint32_t at_applied_kind = 4;
inline constexpr uint32_t at_applied_standard = 8;
inline constexpr uint32_t at_applied_aspect = 12;

inline uint32_t get_word(const uint8_t *record, uint32_t at)
{
    uint32_t w = 0;
    std::memcpy(&w, record + at, 4);
    return w;
}

inline void put_word(uint8_t *record, uint32_t at, uint32_t w)
{
    std::memcpy(record + at, &w, 4);
}

// Both records as rmoutput_init_display_context leaves them: the default
// options, the program's words unset, nothing applied.
void init_records(rmoutput_display_context &context, rmoutput_display_settings &settings);

// The program's words of a context: why they cannot be applied, or empty.
std::string check_program_words(const rmoutput_display_context &context);

} // namespace rmout

#endif
