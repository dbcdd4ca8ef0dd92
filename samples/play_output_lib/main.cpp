// play_output_lib VIDEO_PID AUDIO_PID FILE [DISPLAY OPTION...]
//
// Plays an MPEG transport stream file through the SoC and leaves the
// display outputs to the SoC's output-configuration library: it applies
// the display options given after the file, is told after every block
// sent, and closes the outputs at the end. With fewer than three arguments
// the program only fetches the options' descriptions. Prints nothing; exit
// status 255 when the file cannot be opened or the output library refuses
// the options, else 0.
#include <cstdlib>
#include <cstring>

#include "decoder_helpers.h"
#include "rm_runtime.h"
#include "rmoutput.h"
#include "ts_player.h"

using namespace samples;

namespace {

constexpr int exit_refused = 255;
constexpr int first_display_option = 4;

// Words of the display context this program sets (byte offsets); what they
// mean is the output library's.
constexpr uint32_t at_audio_rate = 2884;
constexpr uint32_t at_digital_source = 2064;
constexpr uint32_t at_analog_source = 1284;
constexpr uint32_t at_audio_passthrough = 2876;
constexpr uint32_t at_audio_channels = 2880;

struct outputs {
    rmoutput_handle *a = nullptr;
    rmoutput_outputs *b = nullptr;
    rmoutput_display_context context;
    rmoutput_display_settings settings;
};

// Large records: kept out of the stack, zeroed before use like every context.
ts_player_context g_context;
outputs g_outputs;

void set_context_word(outputs &o, uint32_t offset, uint32_t value)
{
    std::memcpy(o.context.bytes + offset, &value, sizeof value);
}

void close_outputs(void *arg)
{
    auto &o = *static_cast<outputs *>(arg);
    rmoutput_display_close(o.a, o.b, &o.context, &o.settings);
}

// The output library's part of the set-up, once the instance exists:
// false when the library refused a call.
bool configure_outputs(outputs &o, RUA *instance, int argc, char **argv)
{
    if (rmoutput_rua_fill_callbacks(instance, o.a) != RM_STATUS_OK)
        return false;
    int index = first_display_option;
    while (index < argc) {
        const int at = index;
        if (rmoutput_parse_display_options(o.a, argc, argv, &index, &o.context) != RM_STATUS_OK)
            return false;
        // Taken but not moved past: asking again would ask about the same
        // argument for ever, so the library is taken to refuse it.
        if (index <= at)
            return false;
    }
    set_context_word(o, at_digital_source, SOC_MODULE_MIXER);
    set_context_word(o, at_analog_source, SOC_MODULE_MIXER);
    set_context_word(o, at_audio_passthrough, 0);
    set_context_word(o, at_audio_channels, 0);
    return rmoutput_apply_display_options(o.a, o.b, &o.context, &o.settings) == RM_STATUS_OK;
}

// Feeds the file until its end (true) or a failure (false).
bool play(ts_player &p, outputs &o)
{
    for (;;) {
        uint32_t read = 0;
        switch (ts_player_feed_block(p, send_block_size, &read)) {
        case block_result::end_of_file:
            return true;
        case block_result::failed:
            return false;
        case block_result::sent:
            rmoutput_display_update(o.a, o.b, &o.context, &o.settings);
            break;
        }
    }
}

} // namespace

// The main mixer of this program: the common source list, then the
// mixer's background and its enable, then the input for the video scaler.
extern "C" RMstatus init_main_mixer(RUA **instance)
{
    uint32_t sources[7] = {SOC_MIXER_SOURCES_BEFORE_LAST, SOC_MIXER_LAST_SOURCE};
    RMstatus status = set_display_property(*instance, SOC_MODULE_MIXER, SOC_PROP_MIXER_SOURCES, sources,
                                           sizeof sources);
    if (status != RM_STATUS_OK)
        return status;
    uint32_t background[3] = {128, 16, 128};
    status = set_display_property(*instance, SOC_MODULE_MIXER, SOC_PROP_MIXER_BACKGROUND, background,
                                  sizeof background);
    if (status != RM_STATUS_OK)
        return status;
    status = display_set_byte(*instance, SOC_MODULE_MIXER, SOC_PROP_MIXER_BACKGROUND_ON, 1);
    if (status != RM_STATUS_OK)
        return status;
    return main_mixer_scaler_input(*instance);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        const rmoutput_option_description *list = nullptr;
        uint32_t count = 0;
        rmoutput_get_display_options_description(&list, &count);
        return 0;
    }
    ts_player_context &ctx = g_context;
    std::memset(&ctx, 0, sizeof ctx);
    RMMemset(&ctx, 0, sizeof ctx);
    ctx.video_pid = static_cast<uint16_t>(std::strtol(argv[1], nullptr, 10));
    ctx.audio_pid = static_cast<uint16_t>(std::strtol(argv[2], nullptr, 10));

    outputs &o = g_outputs;
    if (rmoutput_init_display_context(&o.context, &o.settings, &o.a, &o.b) != RM_STATUS_OK)
        return exit_refused;
    set_context_word(o, at_audio_rate, 48000);

    ts_player p;
    p.ctx = &ctx;
    p.after_pool_closed = close_outputs;
    p.after_pool_closed_arg = &o;
    // Nothing of the SoC exists yet: the program ends at once, and what
    // the output library made for it goes with the process.
    p.file = RMOpenFile(argv[3], RM_FILE_READ);
    if (p.file == nullptr)
        return exit_refused;
    if (RUACreateInstance(&ctx.instance, 0) != RM_STATUS_OK) {
        ts_player_teardown(p);
        return 0;
    }
    if (!configure_outputs(o, ctx.instance, argc, argv)) {
        // Refused once the instance exists: ending at once would leave it
        // behind, so the library's handles, the instance and the file are
        // given back first; the exit status stays that of a refusal.
        close_outputs(&o);
        RUADestroyInstance(ctx.instance);
        RMCloseFile(p.file);
        return exit_refused;
    }

    ts_player_options options;
    options.audio_engine_flag = false;
    options.route_outputs = false;
    if (ts_player_setup_with_instance(p, options) == RM_STATUS_OK && play(p, o))
        ts_player_end_of_stream(p);
    ts_player_teardown(p);
    return 0;
}
