// The decoder-control stand-in's display path: the video decoder's surface
// on the main video scaler and the mixer, and the outputs (routing and the
// main analog output): the model functions first, then the entry points,
// which only decode, trace and check their arguments.
#include "objects.h"

using namespace dcc;

namespace {

// Puts the decoder's picture on screen in two independent stages: one feeds its surface through
// the video scaler into the mixer, the other routes the mixer to the analog output. The entry
// points trace their arguments, check them and pass the work to a model function, whose Outcome
// finish turns into the call's status or a refusal note. Output settings travel in a byte record
// that must be initialised here before it is handed back, because its first word is checked. The
// offsets below locate the record's other words.
constexpr uint32_t outports_magic = 0x4F434344;   // "DCCO"
constexpr uint32_t outports_format_at = 8;
constexpr uint32_t outports_enable_at = 136;
constexpr uint32_t outports_flags_at = 140;
constexpr uint32_t outports_description_at = 144;
constexpr uint32_t default_format = 123;

// The decoder's output surface on the main video scaler, full screen, and
// the scaler on the mixer's input with the same window.
Outcome show_video(DCC &h)
{
    const auto r = rua(&h);
    uint32_t picture = 0;
    RMstatus status = r.get(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SURFACE, &picture, sizeof picture);
    if (status != RM_STATUS_OK)
        return {status, {}};
    // A successful read can still yield 0. That becomes a refusal with a note, while a failed read
    // passes its own status on.
    if (picture == 0)
        return refusal("the decoder has no output surface");
    const uint32_t window[SOC_DISPLAY_WINDOW_WORDS] = {0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2};
    status = r.display_word(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, picture, SOC_DISPLAY_EVENT_VIDEO_SCALER);
    // Set as soon as the scaler has taken the surface, so it stays true even if a later step
    // fails. From here on each step runs only while status is OK, so the first failure skips the
    // rest and is the status returned.
    if (status == RM_STATUS_OK)
        h.surface = true;
    if (status == RM_STATUS_OK)
        status = r.display_byte(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_OPTION, 0, SOC_DISPLAY_EVENT_VIDEO_SCALER);
    if (status == RM_STATUS_OK)
        status = r.display(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_WINDOW, window, sizeof window, SOC_DISPLAY_EVENT_VIDEO_SCALER);
    if (status == RM_STATUS_OK)
        status = r.display_word(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_ALPHA, 255, SOC_DISPLAY_EVENT_VIDEO_SCALER);
    if (status == RM_STATUS_OK)
        status = r.display_on(SOC_MODULE_VIDEO_SCALER, SOC_DISPLAY_EVENT_VIDEO_SCALER);
    // The scaler is the mixer's video source.
    const uint32_t sources[7] = {SOC_MIXER_SOURCES_BEFORE_LAST, SOC_MIXER_LAST_SOURCE};
    if (status == RM_STATUS_OK)
        status = r.display(SOC_MODULE_MIXER, SOC_PROP_MIXER_SOURCES, sources, sizeof sources, SOC_DISPLAY_EVENT_MIXER);
    uint32_t in = SOC_MODULE_VIDEO_SCALER;
    uint32_t n = 0;
    // The mixer is asked which of its inputs the scaler feeds: the module number goes in and the
    // index comes back in n. The input's own module number depends on this answer, so the query
    // must precede the input settings.
    if (status == RM_STATUS_OK)
        status = r.exchange(SOC_MODULE_MIXER, SOC_PROP_MIXER_SOURCE_INDEX, &in, sizeof in, &n, sizeof n);
    // Computed even when the query failed or was skipped, with n still 0; the status checks below
    // keep that value from being used.
    const uint32_t input = SOC_MIXER_INPUT(n);
    if (status == RM_STATUS_OK)
        status = r.display(input, SOC_PROP_MIXER_INPUT_WINDOW, window, sizeof window, SOC_DISPLAY_EVENT_MIXER);
    if (status == RM_STATUS_OK)
        status = r.display_word(input, SOC_PROP_MIXER_INPUT_ALPHA, 2, SOC_DISPLAY_EVENT_MIXER);
    if (status == RM_STATUS_OK)
        status = r.display_on(input, SOC_DISPLAY_EVENT_MIXER);
    return {status, {}};
}

// The main mixer routed to the main analog output, which shows it in the
// standard format of the structure.
Outcome route_outputs(DCC &h, uint32_t format)
{
    const auto r = rua(&h);
    const uint32_t route[3] = {SOC_MODULE_MIXER, SOC_MODULE_ANALOG_OUT, 1};
    RMstatus status = r.display(SOC_MODULE_DISPLAY_ROUTING, SOC_PROP_ROUTING_ROUTE, route, sizeof route, SOC_DISPLAY_EVENT_DISPLAY_ROUTING);
    if (status == RM_STATUS_OK)
        status = r.display_on(SOC_MODULE_DISPLAY_ROUTING, SOC_DISPLAY_EVENT_DISPLAY_ROUTING);
    if (status == RM_STATUS_OK)
        status = r.display_word(SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_SOURCE, SOC_MODULE_ANALOG_OUT, SOC_DISPLAY_EVENT_ANALOG_OUT);
    if (status == RM_STATUS_OK)
        status = r.display_word(SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_FORMAT, format, SOC_DISPLAY_EVENT_ANALOG_OUT);
    // Switched on last, after source and format have been accepted, so a failure in either leaves
    // this step undone.
    if (status == RM_STATUS_OK)
        status = r.display_on(SOC_MODULE_ANALOG_OUT, SOC_DISPLAY_EVENT_ANALOG_OUT);
    return {status, {}};
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCSetSurfaceSource(DCC *handle, uint32_t surface, DCCVideoSource *source)
{
    Traced t("DCCSetSurfaceSource");
    DCC *h = t.handle("handle", handle);
    t.arg("surface", surface);
    DCCVideoSource *v = t.handle("source", source);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    // Both handles were looked up without a refusal text, so a missing one is caught here. The
    // owner comparison also rejects a live video source that was opened under another handle.
    if (h == nullptr || v == nullptr || v->dcc != h)
        return t.refuse("not a handle and a video source of it");
    if (surface != SOC_MODULE_VIDEO_SCALER)
        return t.refuse("the board shows video on the main video scaler (6) only");
    return finish(t, show_video(*h));
}

RMstatus DCCInitOutportsConfigStructure(DCC *handle, DCCOutportsConfig *config)
{
    Traced t("DCCInitOutportsConfigStructure");
    t.handle("handle", handle, "no such handle");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (config == nullptr)
        return t.refuse("needs the structure");
    // Clearing first leaves the enable, flags and description words at 0, so a freshly initialised
    // structure describes a disabled output.
    std::memset(config, 0, sizeof *config);
    put_word(config->bytes, 0, outports_magic);
    put_word(config->bytes, 4, SOC_MODULE_ANALOG_OUT);
    put_word(config->bytes, outports_format_at, default_format);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSetOutports(DCC *handle, DCCOutportsConfig *config, uint32_t flags)
{
    Traced t("DCCSetOutports");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg("flags", flags);
    // The trace reads the structure ahead of the checks below, hence its own null test.
    if (config != nullptr)
        t.arg("enable", get_word(config->bytes, outports_enable_at))
            .arg_bytes("description", config->bytes + outports_description_at, 16);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (config == nullptr || get_word(config->bytes, 0) != outports_magic)
        return t.refuse("not a structure of DCCInitOutportsConfigStructure");
    if (flags != 0)
        return t.refuse("unknown flags");
    const uint32_t enable = get_word(config->bytes, outports_enable_at);
    const uint32_t format = get_word(config->bytes, outports_format_at);
    if (enable > 1 || get_word(config->bytes, outports_flags_at) != 0)
        return t.refuse("unknown output settings");
    // The caller must fill in the description before enabling. Straight after initialisation the
    // format is 123 and the description word 0, so setting only enable to 1 is refused; writing
    // 123 at offset 144 as well lets it pass.
    if (enable == 1 && get_word(config->bytes, outports_description_at) != format)
        return t.refuse("the output's description is not that of its format (3/1033)");
    // A disabled output succeeds without any display call, so existing routing is left as it was.
    if (enable == 0)
        return t.done(RM_STATUS_OK);
    return finish(t, route_outputs(*h, format));
}

} // extern "C"
#pragma GCC visibility pop
