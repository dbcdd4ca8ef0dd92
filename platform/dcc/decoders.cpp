// The decoder-control stand-in's decoder sources: the video decoder
// (module 26) and the audio decoder (module 28), opened with their memory,
// set up and started and stopped through their commands.
#include "objects.h"

using namespace dcc;

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCXOpenVideoDecoderSource(DCC *handle, DCCVideoSourceProfile *profile, DCCVideoSource **source)
{
    Traced t("DCCXOpenVideoDecoderSource");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg_bytes("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (profile == nullptr || source == nullptr)
        return t.refuse("needs the record and the address of the source");
    if (find_if<DCCVideoSource>([h](const DCCVideoSource &v) { return v.dcc == h; }) != nullptr)
        return t.refuse("the video decoder is open");
    const uint32_t *w = profile->word;
    if (w[14] == 0 || w[15] == 0 || w[6] == 0 || w[10] == 0)
        return t.refuse("a source needs a bitstream size, a profile and a picture size");
    const auto r = rua(h);
    uint32_t decoder_profile[6] = {w[10], 0, 0, 0, w[14], w[15]};
    uint32_t x[3] = {0, 0, 0};
    status = r.exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_PROFILE, decoder_profile, sizeof decoder_profile, x, sizeof x);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (x[2] != 0)
        return t.refuse("the decoder does not take this profile");
    uint32_t request[8] = {0, w[6], 4096, x[0], 0, w[8], w[9], 0};
    uint32_t y[3] = {0, 0, 0};
    status = r.exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_MEMORY_QUERY, request, sizeof request, y, sizeof y);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (y[0] != 0 || y[1] != 0 || y[2] == 0)
        return t.refuse("the decoder's memory cannot be had");
    uint32_t memory = r.allocate(y[2]);
    if (memory == 0)
        return t.done(RM_STATUS_ERROR);
    uint32_t open[18] = {0, w[6], 4096, x[0], x[1], 0, 0, w[8], w[9], 0, 0, 0, 0, 0, 0, 0, memory, y[2]};
    status = r.set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_OPEN, open, sizeof open);
    if (status != RM_STATUS_OK) {
        r.free(memory);
        return t.done(status);
    }
    DCCVideoSource *v = make<DCCVideoSource>();
    v->dcc = h;
    v->memory = memory;
    *source = v;
    t.out("source", v->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCXOpenAudioDecoderSource(DCC *handle, DCCAudioSourceProfile *profile, DCCAudioSource **source)
{
    Traced t("DCCXOpenAudioDecoderSource");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg_bytes("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (profile == nullptr || source == nullptr)
        return t.refuse("needs the record and the address of the source");
    if (find_if<DCCAudioSource>([h](const DCCAudioSource &a) { return a.dcc == h; }) != nullptr)
        return t.refuse("the audio decoder is open");
    if (find_if<DCCAudioEngines>([h](const DCCAudioEngines &e) { return e.dcc == h; }) == nullptr)
        return t.refuse("the audio engines are not open");
    const uint32_t *w = profile->word;
    if (w[4] == 0)
        return t.refuse("a source needs a bitstream size");
    const auto r = rua(h);
    uint32_t request[4] = {10, 0x800, w[4], 0};
    uint32_t answer[2] = {0, 0};
    status = r.exchange(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MEMORY_QUERY, request, sizeof request, answer, sizeof answer);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (answer[0] != 0 || answer[1] == 0)
        return t.refuse("the decoder's memory cannot be had");
    uint32_t memory = r.allocate(answer[1]);
    if (memory == 0)
        return t.done(RM_STATUS_ERROR);
    uint32_t open[10] = {10, 0x800, w[4], 0, 0, 0, memory, answer[1], 0, 0};
    status = r.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OPEN, open, sizeof open);
    if (status != RM_STATUS_OK) {
        r.free(memory);
        return t.done(status);
    }
    DCCAudioSource *a = make<DCCAudioSource>();
    a->dcc = h;
    a->memory = memory;
    *source = a;
    t.out("source", a->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCXSetVideoDecoderSourceCodec(DCCVideoSource *source, uint32_t codec)
{
    Traced t("DCCXSetVideoDecoderSourceCodec");
    DCCVideoSource *v = t.handle("source", source, "no such video source");
    t.arg("codec", codec);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    const auto r = rua(v->dcc);
    status = r.command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, SOC_VIDEO_COMMAND_INIT);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CODEC, codec);
    if (status == RM_STATUS_OK)
        status = r.command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, SOC_VIDEO_COMMAND_CONFIGURE);
    if (status == RM_STATUS_OK)
        v->codec = true;
    return t.done(status);
}

RMstatus DCCPlayVideoSource(DCCVideoSource *source, uint32_t mode)
{
    Traced t("DCCPlayVideoSource");
    DCCVideoSource *v = t.handle("source", source, "no such video source");
    t.arg("mode", mode);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (!v->codec)
        return t.refuse("no codec set");
    if (mode != SOC_VIDEO_COMMAND_PLAY && mode != SOC_VIDEO_COMMAND_SCAN)
        return t.refuse("unknown play mode");
    status = rua(v->dcc).command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, mode);
    if (status == RM_STATUS_OK)
        v->playing = true;
    return t.done(status);
}

RMstatus DCCStopVideoSource(DCCVideoSource *source, uint32_t mode)
{
    Traced t("DCCStopVideoSource");
    DCCVideoSource *v = t.handle_or_null("source", source, "no such video source");
    t.arg("mode", mode);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (mode != 0)
        return t.refuse("unknown stop mode");
    status = rua(v->dcc).command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, SOC_VIDEO_COMMAND_STOP);
    if (status == RM_STATUS_OK)
        v->playing = false;
    return t.done(status);
}

RMstatus DCCCloseVideoSource(DCCVideoSource *source)
{
    Traced t("DCCCloseVideoSource");
    DCCVideoSource *v = t.handle_or_null("source", source, "no such video source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    const auto r = rua(v->dcc);
    if (v->dcc->surface) {
        status = r.display_word(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, 0, SOC_DISPLAY_EVENT_VIDEO_SCALER);
        if (status != RM_STATUS_OK)
            return t.done(status);
        v->dcc->surface = false;
    }
    status = r.set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CLOSE, 0);
    if (status != RM_STATUS_OK)
        return t.done(status);
    r.free(v->memory);
    forget(v);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSetAudioDecoderSourceFormat(DCCAudioSource *source, uint32_t *format)
{
    Traced t("DCCSetAudioDecoderSourceFormat");
    DCCAudioSource *a = t.handle("source", source, "no such audio source");
    t.arg("format", format != nullptr ? *format : 0);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (format == nullptr)
        return t.refuse("needs the address of the format");
    const auto r = rua(a->dcc);
    status = r.command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_INIT);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_FORMAT, *format);
    if (status == RM_STATUS_OK)
        a->format = true;
    return t.done(status);
}

RMstatus DCCSetAudioMpegFormat(DCCAudioSource *source, DCCAudioMpegFormat *format)
{
    Traced t("DCCSetAudioMpegFormat");
    DCCAudioSource *a = t.handle("source", source, "no such audio source");
    t.arg_bytes("record", format, 28);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (format == nullptr)
        return t.refuse("needs the format record");
    if (!a->format)
        return t.refuse("the decoder's format is not set");
    const auto r = rua(a->dcc);
    status = r.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MPEG_PARAMS, format, 28);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, 0x200);
    if (status == RM_STATUS_OK)
        status = r.command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_CONFIGURE);
    if (status == RM_STATUS_OK)
        a->mpeg = true;
    return t.done(status);
}

RMstatus DCCPlayAudioSource(DCCAudioSource *source)
{
    Traced t("DCCPlayAudioSource");
    DCCAudioSource *a = t.handle("source", source, "no such audio source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (!a->mpeg)
        return t.refuse("no format set");
    status = rua(a->dcc).command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_PLAY);
    if (status == RM_STATUS_OK)
        a->playing = true;
    return t.done(status);
}

RMstatus DCCStopAudioSource(DCCAudioSource *source)
{
    Traced t("DCCStopAudioSource");
    DCCAudioSource *a = t.handle_or_null("source", source, "no such audio source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    status = rua(a->dcc).command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_STOP);
    if (status == RM_STATUS_OK)
        a->playing = false;
    return t.done(status);
}

RMstatus DCCXCloseAudioSource(DCCAudioSource *source)
{
    Traced t("DCCXCloseAudioSource");
    DCCAudioSource *a = t.handle_or_null("source", source, "no such audio source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    const auto r = rua(a->dcc);
    status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, 0);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_CLOSE, 0);
    if (status != RM_STATUS_OK)
        return t.done(status);
    r.free(a->memory);
    forget(a);
    return t.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
