// The display context and settings (context.h).
#include "context.h"

#include "media/soc_names.h"
#include "options.h"

namespace rmout {

// Gives both records their starting state and judges the words a program adds afterwards. Option
// words start as indexes into the tables of options.cpp, and the settings stay zero until outputs
// are applied.
void init_records(rmoutput_display_context &context, rmoutput_display_settings &settings)
{
    std::memset(&context, 0, sizeof context);
    std::memset(&settings, 0, sizeof settings);
    put_word(context.bytes, at_magic, context_magic);
    put_word(context.bytes, at_kind, default_kind);
    put_word(context.bytes, at_standard, default_standard);
    put_word(context.bytes, at_aspect, default_aspect);
    // Zero would pass as a valid passthrough flag and channel count, so a forgotten word holds
    // 0xFFFFFFFF, which check_program_words refuses.
    for (uint32_t at : program_words)
        put_word(context.bytes, at, unset);
}

std::string check_program_words(const rmoutput_display_context &context)
{
    const uint8_t *c = context.bytes;
    const uint32_t source = get_word(c, at_analog_source);
    const uint32_t digital_source = get_word(c, at_digital_source);
    const uint32_t passthrough = get_word(c, at_audio_passthrough);
    const uint32_t channels = get_word(c, at_audio_channels);
    const uint32_t rate = get_word(c, at_audio_rate);
    // Only the low 16 bits are compared with the mixer module; the upper half may hold anything
    // and still pass.
    if ((source & 0xFFFF) != SOC_MODULE_MIXER || (digital_source & 0xFFFF) != SOC_MODULE_MIXER)
        return "the outputs' sources (words 1284 and 2064) must be mixers";
    if (passthrough > 1 || channels > 8)
        return "audio passthrough (word 2876) must be 0 or 1, channels (word 2880) 0 to 8";
    if (rate != 32000 && rate != 44100 && rate != 48000)
        return "audio sample rate (word 2884) must be 32000, 44100 or 48000";
    return {};
}

} // namespace rmout
