// The decoder-control stand-in's decoder sources: the video decoder
// (module 26) and the audio decoder (module 28), opened with their memory,
// set up and started and stopped through their commands. The entry points
// at the end only decode, trace and check their arguments; the model
// functions before them do the work on the SoC.
#include "media/soc_records.h"
#include "objects.h"

using namespace dcc;

namespace {

// ---- The video decoder -------------------------------------------------

// The decoder's memory, asked for with the source's profile (words 6, 8,
// 9, 10, 14 and 15 of the record), and the decoder opened with it.
Outcome open_video(DCC &h, const DCCVideoSourceProfile &profile, DCCVideoSource *&made)
{
    // One video source per handle. A source counts until close_video forgets it, so a close that
    // failed keeps a second open refused here.
    if (find_if<DCCVideoSource>([&h](const DCCVideoSource &v) { return v.dcc == &h; }) != nullptr)
        return refusal("the video decoder is open");
    const uint32_t *w = profile.word;
    // Checked before anything is sent to the decoder. Words 8 and 9 are not checked: zeros there
    // go on to the decoder as they are.
    if (w[14] == 0 || w[15] == 0 || w[6] == 0 || w[10] == 0)
        return refusal("a source needs a bitstream size, a profile and a picture size");
    const auto r = rua(&h);
    // Words 10, 14 and 15 take places 0, 4 and 5. Of the answer, x[0] goes into both the memory
    // query and the open record, x[1] into the open record alone, and a non-zero x[2] means the
    // profile is turned down.
    uint32_t decoder_profile[6] = {w[10], 0, 0, 0, w[14], w[15]};
    uint32_t x[3] = {0, 0, 0};
    RMstatus status = r.exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_PROFILE, decoder_profile,
                                 sizeof decoder_profile, x, sizeof x);
    if (status != RM_STATUS_OK)
        return {status, {}};
    if (x[2] != 0)
        return refusal("the decoder does not take this profile");
    // With w[6] = 1000, w[8] = 2, w[9] = 3 and x[0] = 7 the query is {0, 1000, 4096, 7, 0, 2, 3,
    // 0}. In the answer the first two words must be 0 and y[2] is the size to allocate, so a size
    // of 0 is refused too.
    uint32_t request[8] = {0, w[6], 4096, x[0], 0, w[8], w[9], 0};
    uint32_t y[3] = {0, 0, 0};
    status = r.exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_MEMORY_QUERY, request, sizeof request, y, sizeof y);
    if (status != RM_STATUS_OK)
        return {status, {}};
    if (y[0] != 0 || y[1] != 0 || y[2] == 0)
        return refusal("the decoder's memory cannot be had");
    // Nothing is held before this point, so the returns above have nothing to undo; a failure
    // after it has to give the memory back.
    uint32_t memory = r.allocate(y[2]);
    if (memory == 0)
        return {RM_STATUS_ERROR, {}};
    // Repeats the values of the query, so that the size answered there fits what is opened. With
    // the numbers above and x[1] = 5, places 1 to 4 hold 1000, 4096, 7, 5 and places 7 and 8 hold
    // 2, 3. The memory and its size go last, at 16 and 17.
    uint32_t open[18] = {0, w[6], 4096, x[0], x[1], 0, 0, w[8], w[9], 0, 0, 0, 0, 0, 0, 0, memory, y[2]};
    status = r.set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_OPEN, open, sizeof open);
    if (status != RM_STATUS_OK) {
        // No source object exists yet to own the memory, so it has to be freed here.
        r.free(memory);
        return {status, {}};
    }
    // Made after the decoder has accepted the open, so `made` stays null on each failure path and
    // open_source can tell by it whether there is a handle to give out. From here the source owns
    // the memory until close_video frees it.
    made = make<DCCVideoSource>();
    made->dcc = &h;
    made->memory = memory;
    return {};
}

// Init, the codec, configure: the decoder is then ready to play.
Outcome set_video_codec(DCCVideoSource &v, uint32_t codec)
{
    const auto r = rua(v.dcc);
    // Each step runs if the one before it succeeded, and the first failing status is what the
    // caller gets. The source is marked as having a codec after all three, which is what
    // play_video asks for.
    RMstatus status = r.command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, SOC_VIDEO_COMMAND_INIT);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CODEC, codec);
    if (status == RM_STATUS_OK)
        status = r.command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, SOC_VIDEO_COMMAND_CONFIGURE);
    if (status == RM_STATUS_OK)
        v.codec = true;
    return {status, {}};
}

Outcome play_video(DCCVideoSource &v, uint32_t mode)
{
    if (!v.codec)
        return refusal("no codec set");
    // The mode is itself sent as the decoder's command below, so it must be limited to these two;
    // otherwise a caller could send init, configure or stop through the play call.
    if (mode != SOC_VIDEO_COMMAND_PLAY && mode != SOC_VIDEO_COMMAND_SCAN)
        return refusal("unknown play mode");
    const RMstatus status = rua(v.dcc).command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, mode);
    if (status == RM_STATUS_OK)
        v.playing = true;
    return {status, {}};
}

// Needs neither a codec nor a running decoder: a source that was opened but not played still gets
// the stop command.
Outcome stop_video(DCCVideoSource &v, uint32_t mode)
{
    if (mode != 0)
        return refusal("unknown stop mode");
    const RMstatus status =
        rua(v.dcc).command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, SOC_VIDEO_COMMAND_STOP);
    if (status == RM_STATUS_OK)
        v.playing = false;
    return {status, {}};
}

// The surface off the scaler first (if it was put there), then the
// decoder closed and its memory let go.
Outcome close_video(DCCVideoSource &v)
{
    const auto r = rua(v.dcc);
    RMstatus status = RM_STATUS_OK;
    // The flag belongs to the DCC handle, not to the source. It is cleared as soon as the scaler
    // has let go, so if the decoder's close then fails, a second close_video skips this step and
    // goes straight on to the decoder.
    if (v.dcc->surface) {
        status = r.display_word(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, 0, SOC_DISPLAY_EVENT_VIDEO_SCALER);
        if (status != RM_STATUS_OK)
            return {status, {}};
        v.dcc->surface = false;
    }
    status = r.set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CLOSE, 0);
    // On failure the memory and the source are both kept: the decoder may still be using the
    // memory, and the caller can close again with the same handle.
    if (status != RM_STATUS_OK)
        return {status, {}};
    r.free(v.memory);
    // Last, because the memory's address is read from the source. Once it is forgotten, open_video
    // can open a new one and close_dcc is no longer held up by it.
    forget(&v);
    return {};
}

// ---- The audio decoder -------------------------------------------------

// The decoder's memory, asked for with the bitstream size (word 4 of the
// record), and the decoder opened with it; the audio engines come first.
Outcome open_audio(DCC &h, const DCCAudioSourceProfile &profile, DCCAudioSource *&made)
{
    if (find_if<DCCAudioSource>([&h](const DCCAudioSource &a) { return a.dcc == &h; }) != nullptr)
        return refusal("the audio decoder is open");
    // So the order for audio is DCCInitMicroCodeEx, DCCOpenAudioEngines, then the audio source,
    // because the engines are in turn refused without microcode.
    if (find_if<DCCAudioEngines>([&h](const DCCAudioEngines &e) { return e.dcc == &h; }) == nullptr)
        return refusal("the audio engines are not open");
    const uint32_t *w = profile.word;
    if (w[4] == 0)
        return refusal("a source needs a bitstream size");
    const auto r = rua(&h);
    // The first three words are repeated in the open record below and must stay the same in both,
    // since the size answered is for these values. answer[0] must be 0, and answer[1] is the size
    // to allocate.
    uint32_t request[4] = {10, 0x800, w[4], 0};
    uint32_t answer[2] = {0, 0};
    RMstatus status =
        r.exchange(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MEMORY_QUERY, request, sizeof request, answer, sizeof answer);
    if (status != RM_STATUS_OK)
        return {status, {}};
    if (answer[0] != 0 || answer[1] == 0)
        return refusal("the decoder's memory cannot be had");
    uint32_t memory = r.allocate(answer[1]);
    if (memory == 0)
        return {RM_STATUS_ERROR, {}};
    // The memory and its size stand at places 6 and 7, not at the end as in the video decoder's
    // record.
    uint32_t open[10] = {10, 0x800, w[4], 0, 0, 0, memory, answer[1], 0, 0};
    status = r.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OPEN, open, sizeof open);
    if (status != RM_STATUS_OK) {
        // As with video, no source owns the memory yet.
        r.free(memory);
        return {status, {}};
    }
    made = make<DCCAudioSource>();
    made->dcc = &h;
    made->memory = memory;
    return {};
}

Outcome set_audio_format(DCCAudioSource &a, uint32_t format)
{
    const auto r = rua(a.dcc);
    // Init comes before the format, and the flag is set when both succeeded. The format value is
    // not checked here; the SoC's answer decides.
    RMstatus status = r.command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_INIT);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_FORMAT, format);
    if (status == RM_STATUS_OK)
        a.format = true;
    return {status, {}};
}

// The MPEG parameters, the output on, configure: ready to play.
static_assert(sizeof(DCCAudioMpegFormat) == sizeof(soc::MpegAudioParams));
Outcome set_audio_mpeg(DCCAudioSource &a, const DCCAudioMpegFormat &format)
{
    if (!a.format)
        return refusal("the decoder's format is not set");
    const auto r = rua(a.dcc);
    // The caller's record goes to the SoC byte for byte, which is why the assertion above ties its
    // size to that of the SoC's own record.
    RMstatus status = r.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MPEG_PARAMS, &format, sizeof format);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, SOC_AUDIO_OUTPUT_MPEG);
    if (status == RM_STATUS_OK)
        status = r.command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_CONFIGURE);
    if (status == RM_STATUS_OK)
        a.mpeg = true;
    return {status, {}};
}

Outcome play_audio(DCCAudioSource &a)
{
    // set_audio_mpeg sets this flag after its last step and itself requires the format, so this
    // one check covers the whole setup.
    if (!a.mpeg)
        return refusal("no format set");
    const RMstatus status =
        rua(a.dcc).command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_PLAY);
    if (status == RM_STATUS_OK)
        a.playing = true;
    return {status, {}};
}

// Leaves the format and MPEG flags as they are, so play_audio accepts the source again without a
// new setup.
Outcome stop_audio(DCCAudioSource &a)
{
    const RMstatus status =
        rua(a.dcc).command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, SOC_AUDIO_COMMAND_STOP);
    if (status == RM_STATUS_OK)
        a.playing = false;
    return {status, {}};
}

// The output off, the decoder closed, its memory let go.
Outcome close_audio(DCCAudioSource &a)
{
    const auto r = rua(a.dcc);
    // If the output cannot be turned off, the close is not sent. Either failure leaves the source
    // and its memory in place for another try.
    RMstatus status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, 0);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_CLOSE, 0);
    if (status != RM_STATUS_OK)
        return {status, {}};
    r.free(a.memory);
    forget(&a);
    return {};
}

// Both decoder sources open alike: the profile record traced whole, the
// source handed back once it is made (also when a later step failed).
template <typename Source, typename Profile>
RMstatus open_source(const char *name, DCC *handle, Profile *profile, Source **source,
                     Outcome (*open)(DCC &, const Profile &, Source *&))
{
    Traced t(name);
    DCC *h = t.handle("handle", handle, "no such handle");
    // sizeof does not read through the pointer, so a null profile does no harm in this expression;
    // it is refused further down, after the trace has it.
    t.arg_bytes("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    // When the call ends here, status holds the answer to return. `h` may be used only past this
    // point, because a bad handle ends the call here.
    if (t.ends(status))
        return status;
    if (profile == nullptr || source == nullptr)
        return t.refuse("needs the record and the address of the source");
    Source *made = nullptr;
    const Outcome o = open(*h, *profile, made);
    // On a refusal the caller's pointer is left untouched, so it must not be read unless the call
    // gave a source.
    if (made != nullptr) {
        *source = made;
        t.out("source", made->id);
    }
    return finish(t, o);
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCXOpenVideoDecoderSource(DCC *handle, DCCVideoSourceProfile *profile, DCCVideoSource **source)
{
    // The template takes its source and profile types from these arguments; the name is passed in
    // so that the trace shows the entry point and not the shared helper.
    return open_source("DCCXOpenVideoDecoderSource", handle, profile, source, open_video);
}

RMstatus DCCXOpenAudioDecoderSource(DCC *handle, DCCAudioSourceProfile *profile, DCCAudioSource **source)
{
    return open_source("DCCXOpenAudioDecoderSource", handle, profile, source, open_audio);
}

RMstatus DCCXSetVideoDecoderSourceCodec(DCCVideoSource *source, uint32_t codec)
{
    Traced t("DCCXSetVideoDecoderSourceCodec");
    DCCVideoSource *v = t.handle("source", source, "no such video source");
    t.arg("codec", codec);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, set_video_codec(*v, codec));
}

RMstatus DCCPlayVideoSource(DCCVideoSource *source, uint32_t mode)
{
    Traced t("DCCPlayVideoSource");
    DCCVideoSource *v = t.handle("source", source, "no such video source");
    t.arg("mode", mode);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, play_video(*v, mode));
}

RMstatus DCCStopVideoSource(DCCVideoSource *source, uint32_t mode)
{
    Traced t("DCCStopVideoSource");
    // The stop and close calls look the handle up this way because they accept 0, unlike the setup
    // and play calls. A 0 ends the call below, before `v` is dereferenced.
    DCCVideoSource *v = t.handle_or_none("source", source, "no such video source");
    t.arg("mode", mode);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, stop_video(*v, mode));
}

RMstatus DCCCloseVideoSource(DCCVideoSource *source)
{
    Traced t("DCCCloseVideoSource");
    DCCVideoSource *v = t.handle_or_none("source", source, "no such video source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_video(*v));
}

RMstatus DCCSetAudioDecoderSourceFormat(DCCAudioSource *source, uint32_t *format)
{
    Traced t("DCCSetAudioDecoderSourceFormat");
    DCCAudioSource *a = t.handle("source", source, "no such audio source");
    // A null address is traced as 0, the same as a format of 0; the two part below, where null is
    // refused and the value 0 goes on to the decoder.
    t.arg("format", format != nullptr ? *format : 0);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (format == nullptr)
        return t.refuse("needs the address of the format");
    return finish(t, set_audio_format(*a, *format));
}

RMstatus DCCSetAudioMpegFormat(DCCAudioSource *source, DCCAudioMpegFormat *format)
{
    Traced t("DCCSetAudioMpegFormat");
    DCCAudioSource *a = t.handle("source", source, "no such audio source");
    t.arg_bytes("record", format, 28);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    // Checked after the handle, so a call with both a bad handle and no record is answered for the
    // handle.
    if (format == nullptr)
        return t.refuse("needs the format record");
    return finish(t, set_audio_mpeg(*a, *format));
}

RMstatus DCCPlayAudioSource(DCCAudioSource *source)
{
    Traced t("DCCPlayAudioSource");
    DCCAudioSource *a = t.handle("source", source, "no such audio source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, play_audio(*a));
}

RMstatus DCCStopAudioSource(DCCAudioSource *source)
{
    Traced t("DCCStopAudioSource");
    DCCAudioSource *a = t.handle_or_none("source", source, "no such audio source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, stop_audio(*a));
}

RMstatus DCCXCloseAudioSource(DCCAudioSource *source)
{
    Traced t("DCCXCloseAudioSource");
    DCCAudioSource *a = t.handle_or_none("source", source, "no such audio source");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    // The source must not be used after a successful close. After a failed one it is still open
    // and DCCClose keeps refusing its handle.
    return finish(t, close_audio(*a));
}

} // extern "C"
#pragma GCC visibility pop
