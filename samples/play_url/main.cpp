// play_url URL
//
// Plays one file or URL with the SoC's file-player library, which probes
// the stream, opens the decoders it needs and runs the whole playback
// inside RMFPMain. The program prepares the player profile (instance,
// decoder-control handle, end-of-stream callback), the stream type and the
// play options from the probed stream, and sets up the display path itself.
// Prints nothing; exit status 255 when the URL cannot be opened or probed
// (what was opened until then is closed first), else 0.
#include <cstddef>
#include <cstdint>

#include "dcc.h"
#include "decoder_helpers.h"
#include "rm_runtime.h"
#include "rmfp.h"

using namespace samples;

// The box's library reads these records at fixed offsets.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RMFPProfile) == 244);
static_assert(offsetof(RMFPProfile, rua) == 4);
static_assert(offsetof(RMFPProfile, dcc) == 8);
static_assert(offsetof(RMFPProfile, rua_address) == 12);
static_assert(offsetof(RMFPProfile, eos_callback) == 208);
static_assert(offsetof(RMFPCallbackContext, player) == 4);
#endif
static_assert(sizeof(RMFPOptions) == 19208);
static_assert(sizeof(RMFPCommand) == 76);

namespace {

constexpr uint32_t probe_size = 0x80000;
// The exit status of a URL that cannot be opened or probed (-1).
constexpr int exit_cannot_play = 255;

// The record of 27/4186 that the player's audio path expects.
constexpr uint32_t audio_engine_words[6] = {3, 0, 0, 0, 0, 2};

// Too large for the stack (the options); zeroed like every record of main.
struct records {
    RMFPProfile profile;
    RMFPOptions options;
    RMFPStreamType stream_type;
} g;

// The end of the stream, from inside RMFPMain: ask the player to stop.
RMstatus eos_callback(void *context, void *)
{
    RMFPCommand command{};
    command.command = RMFP_COMMAND_STOP;
    return RMFPSendCommand(static_cast<RMFPCallbackContext *>(context)->player, &command);
}

void set_option(uint32_t byte_offset, uint32_t value)
{
    g.options.words[byte_offset / 4] = value;
}

// The main video scaler as the player wants it: no surface of ours (the
// player attaches its decoder's), 6023 at 128.
RMstatus init_scaler(RUA *instance)
{
    RMstatus status = display_set_word(instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, 0);
    if (status == RM_STATUS_OK)
        status = display_set_window(instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_WINDOW);
    if (status == RM_STATUS_OK)
        status = display_set_word(instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_ALPHA, 128);
    if (status == RM_STATUS_OK)
        status = display_validate_and_enable(instance, SOC_MODULE_VIDEO_SCALER);
    return status;
}

// Closes in the reverse order: the stream information and the URL handle
// when they exist, the player, the decoder-control handle and the instance
// whether or not they were opened (those calls take 0 as "none").
void close_handles(RUA *instance, DCC *dcc, RMFPHandle *player, RMFPURLHandle *url_handle, RMFPStreamInfo *info)
{
    if (info != nullptr)
        RMFPReleaseStreamInfo(player, info);
    if (url_handle != nullptr)
        RMFPCloseURL(player, url_handle);
    RMFPCloseHandle(player);
    DCCClose(dcc);
    RUADestroyInstance(instance);
}

} // namespace

int main(int argc, char **argv)
{
    const char *url = argc > 1 ? argv[1] : "";
    RUA *instance = nullptr;
    DCC *dcc = nullptr;
    RMFPHandle *player = nullptr;
    RMFPURLHandle *url_handle = nullptr;
    RMFPStreamInfo *info = nullptr;

    g.profile.version = RMFP_PROFILE_VERSION;
    bool ok = RMFPInitProfile(&g.profile) == RM_STATUS_OK && RMFPInitOptions(&g.options) == RM_STATUS_OK &&
              RMFPInitStreamType(&g.stream_type) == RM_STATUS_OK;
    if (ok) {
        g.profile.eos_callback = eos_callback;
        ok = RUACreateInstance(&instance, 0) == RM_STATUS_OK && DCCOpen(instance, &dcc) == RM_STATUS_OK;
    }
    if (ok) {
        g.profile.rua = instance;
        g.profile.dcc = dcc;
        g.profile.rua_address = &instance;
        ok = RMFPOpenHandle(&g.profile, &player) == RM_STATUS_OK;
    }
    if (ok) {
        // A URL that cannot be opened or probed ends the program with 255
        // before any display set; what was opened so far is closed all the
        // same, so that no instance outlives the program.
        url_handle = RMFPOpenURL(player, url);
        if (url_handle == nullptr ||
            RMFPGetStreamInfo(player, url_handle, url, probe_size, 0, &g.stream_type, &info) != RM_STATUS_OK ||
            RMFPApplyStreamInfoToOptions(player, url_handle, &g.stream_type, info, &g.options) != RM_STATUS_OK) {
            close_handles(instance, dcc, player, url_handle, info);
            return exit_cannot_play;
        }
        uint32_t words[6];
        for (int i = 0; i < 6; ++i)
            words[i] = audio_engine_words[i];
        ok = RUASetProperty(instance, SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_OUTPUT, words, sizeof words,
                            0) == RM_STATUS_OK;
    }
    if (ok) {
        set_option(RMFP_OPTION_DISPLAY_MODE, 6);
        set_option(RMFP_OPTION_START_PAUSED, 0);
        ok = init_scaler(instance) == RM_STATUS_OK && init_main_mixer(&instance) == RM_STATUS_OK &&
             init_display_routing(&instance) == RM_STATUS_OK && init_main_analog_out(&instance) == RM_STATUS_OK;
    }
    if (ok)
        RMFPMain(player, url_handle, &g.stream_type, &g.options);

    // Whatever happened: the surface goes (when there is an instance to
    // set it on), then the handles.
    if (instance != nullptr)
        display_set_word(instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, 0);
    close_handles(instance, dcc, player, url_handle, info);
    return 0;
}
