// play_ts_psi FILE
//
// Plays an MPEG transport stream file without being told its PIDs, through
// the SoC's decoder-control library: the demux task gets the file in 32 KB
// blocks; the PAT, parsed in PATCallback, points a PID entry at the first
// programme's PMT and has the file read again from the start; the PMT,
// parsed in PMTCallback, points the video and audio PID entries at its
// MPEG streams and has the file read again with the decoders started. At
// the end of the file both elementary streams are marked ended, the video
// decoder's end is awaited, and everything is closed.
// Exit status 255 when the file cannot be opened, else 0. Prints nothing.
#include <cstddef>
#include <cstring>

#include "box_abi.h"
#include "dcc.h"
#include "decoder_helpers.h"
#include "media/soc_records.h"
#include "media/stream_types.h"
#include "rm_runtime.h"
#include "soc_base.h"
#include "soc_rua.h"
#include "soc_runtime.h"
#include "waits.h"

namespace {

// The program's context (68 bytes on the box), handed to both callbacks.
struct context {
    // Sixteen pointers, then four flag bytes. A handle stays null until its open call in setup
    // fills it in, and teardown reads null as "nothing to close", so the whole struct has to be
    // zero before setup runs.
    RUA *instance;
    DCC *dcc;
    DCCSTCSource *clock;
    DCCDemuxTask *task;
    DCCPidEntry *audio_entry;
    DCCPidEntry *video_entry;
    DCCPidEntry *pmt_entry;
    DCCSectionEntry *pat_section;
    DCCSectionEntry *pmt_section;
    DCCDemuxOutput *audio_output;
    DCCDemuxOutput *video_output;
    DCCDemuxOutput *pat_output;
    DCCDemuxOutput *pmt_output;
    DCCVideoSource *video;
    DCCAudioEngines *engines;
    DCCAudioSource *audio;
    // Set by PATCallback as its last step before the final flush, once every call has succeeded. A
    // callback that failed earlier leaves it 0, and the next PAT section is parsed afresh.
    uint8_t pat_done;
    // The same for the PMT: while it is 0 PMTCallback parses what arrives, afterwards it just
    // flushes its output.
    uint8_t pmt_done;
    // Raised by PMTCallback and answered in feed, which starts both decoders and the demux task
    // and then clears it.
    uint8_t start_request;
    // Raised by either callback; feed seeks the file to its start and clears it. The callbacks
    // have no access to the file, which lives in program and not here.
    uint8_t rewind_request;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// With 4-byte pointers the sixteen handles take 64 bytes and the flags 4, which gives 68. A field
// added, removed or moved breaks these checks on a 32-bit build.
static_assert(sizeof(context) == 68);
static_assert(offsetof(context, task) == 12);
static_assert(offsetof(context, pmt_entry) == 24);
static_assert(offsetof(context, pat_output) == 44);
static_assert(offsetof(context, engines) == 56);
static_assert(offsetof(context, pat_done) == 64);
static_assert(offsetof(context, rewind_request) == 67);
static_assert(sizeof(DCCPidEntryProfile) == 28 && offsetof(DCCPidEntryProfile, slot) == 24);
static_assert(sizeof(DCCSectionEntryProfile) == 44 && offsetof(DCCSectionEntryProfile, mode) == 30);
static_assert(sizeof(DCCDemuxOutputProfile) == 72 && offsetof(DCCDemuxOutputProfile, callback) == 60 &&
              offsetof(DCCDemuxOutputProfile, word68) == 68);
static_assert(sizeof(DCCVideoSourceProfile) == 116 && sizeof(DCCAudioMpegFormat) == 28);
#endif
// These two stand outside the pointer-size condition, so the parser results must keep their
// offsets on a 64-bit build too.
static_assert(offsetof(DCCPATResult, pmt_pid) == 64 && offsetof(DCCPATResult, filter_mode) == 124);
static_assert(offsetof(DCCPMTResult, pid) == 204 && offsetof(DCCPMTResult, filter_mode) == 29016);

constexpr uint32_t block_size = 32768;
constexpr uint32_t send_buffer_count = 16;
constexpr uint32_t send_buffer_log2 = 15;
constexpr uint32_t get_buffer_timeout_us = 10000;
constexpr uint32_t end_wait_us = 100000;
// How long one wait for room lasts while a block waits to be sent, as in
// the other players.
constexpr uint32_t room_wait_us = 10000;
constexpr uint32_t event_sections_ready = SOC_EVENT_SECTION_READY;
constexpr uint32_t event_room_to_send = SOC_EVENT_ROOM;
constexpr uint32_t event_end_of_stream = SOC_EVENT_END_OF_STREAM;
constexpr uint32_t main_scaler_surface = SOC_MODULE_VIDEO_SCALER;

// PID entry slots.
constexpr uint32_t slot_pmt = 124;
constexpr uint32_t slot_video = 125;
constexpr uint32_t slot_audio = 126;

// The PAT and PMT filters are built alike except for this value in mode[0]; it is kept when the
// filter is rebuilt after parsing.
constexpr uint8_t mode_pat = 0;
constexpr uint8_t mode_pmt = 2;

// Every property this program sets goes through here, with the last argument of RUASetProperty
// fixed at 0.
RMstatus set(RUA *instance, uint32_t module, uint32_t property, void *value, uint32_t size)
{
    return RUASetProperty(instance, module, property, value, size, 0);
}

// Sends the address of its own by-value parameter, so callers can pass constants.
RMstatus set_word(RUA *instance, uint32_t module, uint32_t property, uint32_t value)
{
    return set(instance, module, property, &value, sizeof value);
}

// Sends both words as one 8-byte value, a first.
RMstatus set_words(RUA *instance, uint32_t module, uint32_t property, uint32_t a, uint32_t b)
{
    uint32_t v[2] = {a, b};
    return set(instance, module, property, v, sizeof v);
}

// The section entry record: the table id byte matched against 0xFF; after
// a table has been parsed also byte 5 as the parser reports.
void section_record(DCCSectionEntryProfile &r, uint8_t mode0)
{
    // Clearing comes first so that every byte not named below is 0, whatever an earlier use of the
    // record left in it.
    std::memset(&r, 0, sizeof r);
    r.byte4 = 0xFF;
    r.byte5 = 0xFF;
    r.value[0] = 0xFF;
    r.mask[0] = 0xFF;
    r.mode[0] = mode0;
}

// Starts from the plain record and then adds byte 5. The order matters: section_record clears the
// whole record and would wipe the byte 5 settings if it ran last.
void parsed_section_record(DCCSectionEntryProfile &r, uint8_t mode0, uint8_t mode5)
{
    section_record(r, mode0);
    r.value[5] = 0x3F;
    r.mask[5] = 0xC0;
    r.mode[5] = mode5;
}

// The demux output record's columns.
void section_output_record(DCCDemuxOutputProfile &r, DCCSectionCallback callback, context *ctx)
{
    // Setup passes the same record for the PAT output and then for the PMT output; the clearing
    // keeps anything from the first out of the second.
    RMMemset(&r, 0, sizeof r);
    r.word8 = 0x20000;
    r.word12 = 4;
    r.word40 = 2;
    r.word44 = 4;
    r.word48 = 15;
    r.byte52 = 1;
    r.callback = callback;
    // Comes back to the callback as its last argument, so the context must stay at this address
    // for as long as the output exists.
    r.context = ctx;
    r.word68 = 1;
}

// Unlike section_output_record this does not clear the record: the caller does so once before the
// video output. The audio call then overwrites the same four fields, so nothing of the video
// settings remains.
void stream_output_record(DCCDemuxOutputProfile &r, uint32_t decoder, uint32_t kind)
{
    r.type = 2;
    r.target = decoder;
    r.word8 = 1;
    r.word68 = kind;
}

// A PMT entry's stream type is one the decoder of that kind, set to that
// codec or format, plays.
bool plays_with(uint16_t type, media::ts::stream_kind kind, uint32_t codec)
{
    const media::ts::stream_type_info *s = media::ts::find_stream_type(type);
    return s != nullptr && s->kind == kind && s->codec == codec;
}

} // namespace

// Called back by the decoder-control library: exported (callbacks.abi).
BOX_ABI_BEGIN
extern "C" {

// Takes the first programme's PMT PID from the PAT, moves the PMT's PID entry to it and asks feed
// for a rewind, since PMT sections may have gone by before the entry had the right PID. A failing
// call ends it at once, with that status as the result.
RMstatus PATCallback(uint8_t *section, uint32_t size, uint32_t pid, uint32_t flags, void *arg)
{
    (void)pid;
    context *ctx = static_cast<context *>(arg);
    // Reading the file again brings the PAT round again. Once it has been handled its sections are
    // just discarded, and the callback reports success whatever the flush returns.
    if (ctx->pat_done != 0) {
        DCCFlushDemuxOutput(ctx->pat_output);
        return RM_STATUS_OK;
    }
    DCCPATResult pat;
    RMstatus status = DCCParsePAT(section, size, &pat, flags);
    if (status != RM_STATUS_OK)
        return status;
    // A PAT without a programme, or with PID 0 in its first place, is dropped without being
    // counted as done, so a later PAT can still serve.
    if (pat.program_count == 0 || pat.pmt_pid[0] == 0)
        return DCCFlushDemuxOutput(ctx->pat_output);
    // The PID entry is changed while the task and the clock are stopped, and the task runs again
    // afterwards. The chain stops at the first call that fails, and status then holds that call's
    // result.
    if ((status = DCCStopDemuxTask(ctx->task)) != RM_STATUS_OK || (status = DCCSTCStop(ctx->clock)) != RM_STATUS_OK ||
        (status = DCCSetPidEntryPid(ctx->pmt_entry, pat.pmt_pid[0])) != RM_STATUS_OK ||
        (status = DCCPlayDemuxTask(ctx->task)) != RM_STATUS_OK)
        return status;
    DCCSectionEntryProfile filter;
    parsed_section_record(filter, mode_pat, pat.filter_mode);
    status = DCCSetSectionEntry(ctx->pat_section, &filter, -1);
    if (status != RM_STATUS_OK)
        return status;
    // Both flags are raised only after the filter has been replaced, so feed does not rewind for a
    // PAT that was handled half-way.
    ctx->rewind_request = 1;
    ctx->pat_done = 1;
    return DCCFlushDemuxOutput(ctx->pat_output);
}

RMstatus PMTCallback(uint8_t *section, uint32_t size, uint32_t pid, uint32_t flags, void *arg)
{
    (void)pid;
    context *ctx = static_cast<context *>(arg);
    if (ctx->pmt_done != 0)
        return DCCFlushDemuxOutput(ctx->pmt_output);
    // About 29 KB: kept off the stack of whoever calls back.
    static DCCPMTResult pmt;
    RMstatus status = DCCParsePMT(section, size, &pmt, flags);
    if (status != RM_STATUS_OK)
        return status;
    if (pmt.stream_count != 0) {
        DCCStopDemuxTask(ctx->task);
        if ((status = DCCSTCStop(ctx->clock)) != RM_STATUS_OK)
            return status;
        for (uint32_t i = 0; i < pmt.stream_count && i < DCC_PMT_STREAMS; ++i) {
            const uint16_t type = pmt.stream_type[i];
            if (plays_with(type, media::ts::stream_kind::video, SOC_VIDEO_CODEC_MPEG))
                status = DCCSetPidEntryPid(ctx->video_entry, pmt.pid[i]);
            else if (plays_with(type, media::ts::stream_kind::audio, SOC_AUDIO_FORMAT_MPEG))
                status = DCCSetPidEntryPid(ctx->audio_entry, pmt.pid[i]);
            if (status != RM_STATUS_OK)
                return status;
        }
        DCCSectionEntryProfile filter;
        parsed_section_record(filter, mode_pmt, pmt.filter_mode);
        if ((status = DCCSetSectionEntry(ctx->pmt_section, &filter, -1)) != RM_STATUS_OK)
            return status;
        ctx->rewind_request = 1;
        ctx->pmt_done = 1;
        ctx->start_request = 1;
    }
    status = DCCFlushDemuxOutput(ctx->pmt_output);
    if (status == RM_STATUS_OK)
        status = DCCFlushDemuxOutput(ctx->pat_output);
    return status;
}

} // extern "C"
BOX_ABI_END

namespace {

struct program {
    // The part the callbacks can see; the members after it are used by setup, feed, end_of_stream
    // and teardown. Setup hands out its address, so a program must not be moved or copied once set
    // up.
    context ctx;
    // Opened by main and closed by teardown on both of its ways out.
    RMfile file = nullptr;
    RUABufferPool *pool = nullptr;
    uint8_t *held = nullptr;     // the pool buffer held, not yet sent
    // Kept together with held from one round of feed to the next, so a block that was refused is
    // sent again with the same length.
    uint32_t read = 0;           // bytes in it
    uint32_t table_word = 0;     // 44/4472 and 44/4473: not filled
    // What set-up connected: the teardown disconnects only that, so that
    // an output opened but not yet connected when set-up failed is still
    // closed.
    bool pat_section_connected = false;
    // The PMT output has two connections, to its section entry and to its PID entry, hence two
    // flags; the PAT output is connected to a section entry alone.
    bool pmt_section_connected = false;
    bool pmt_entry_connected = false;
    bool video_entry_connected = false;
    bool audio_entry_connected = false;
};

RMstatus setup(program &p)
{
    context &c = p.ctx;
    RMstatus status = RUACreateInstance(&c.instance, 0);
    if (status == RM_STATUS_OK)
        status = DCCOpen(c.instance, &c.dcc);
    if (status == RM_STATUS_OK)
        status = RUAOpenPool(c.instance, SOC_MODULE_DEMUX_TASK, send_buffer_count, send_buffer_log2, RUA_POOL_SEND,
                             &p.pool);
    if (status == RM_STATUS_OK)
        status = DCCInitMicroCodeEx(c.dcc, 0);
    uint32_t engine = 0;
    if (status == RM_STATUS_OK)
        status = DCCOpenAudioEngines(c.dcc, &engine, 1, &c.engines);
    if (status == RM_STATUS_OK) {
        uint8_t one = 1;
        status = set(c.instance, SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_FLAG, &one, sizeof one);
    }
    if (status == RM_STATUS_OK) {
        DCCSTCProfile clock = {{0, 0, 0, 90000, 1, 90000, 0, 2, 90000, 0}};
        status = DCCSTCOpen(c.dcc, &clock, &c.clock);
    }
    if (status == RM_STATUS_OK) {
        DCCDemuxTaskProfile task = {{0, 0, 0, 0x80000, 4, 512, 0, 0, 3, 0, 0, 0}};
        status = DCCOpenDemuxTask(c.dcc, &task, &c.task);
    }
    if (status == RM_STATUS_OK)
        status = set_words(c.instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_INPUT, 0, 4);
    if (status == RM_STATUS_OK)
        status = set_word(c.instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOCK, 1);

    DCCPidEntryProfile entry;
    std::memset(&entry, 0, sizeof entry);
    entry.kind = 6;
    entry.enable = 1;
    const struct {
        uint32_t slot;
        DCCPidEntry **entry;
    } entries[3] = {{slot_video, &c.video_entry}, {slot_audio, &c.audio_entry}, {slot_pmt, &c.pmt_entry}};
    for (const auto &e : entries) {
        if (status != RM_STATUS_OK)
            break;
        entry.slot = e.slot;
        status = DCCOpenPidEntry(c.task, &entry, e.entry);
    }

    if (status == RM_STATUS_OK)
        status = set_words(c.instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_PID, 0, 6);
    if (status == RM_STATUS_OK)
        status = set_word(c.instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_ENABLE, 1);
    if (status == RM_STATUS_OK)
        status = set(c.instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_SECTION, &p.table_word,
                     sizeof p.table_word);

    DCCSectionEntryProfile filter;
    if (status == RM_STATUS_OK) {
        section_record(filter, mode_pat);
        status = DCCOpenSectionEntry(c.task, &filter, &c.pat_section);
    }
    if (status == RM_STATUS_OK) {
        section_record(filter, mode_pmt);
        status = DCCOpenSectionEntry(c.task, &filter, &c.pmt_section);
    }

    if (status == RM_STATUS_OK) {
        DCCVideoSourceProfile video;
        std::memset(&video, 0, sizeof video);
        video.word[6] = 1835008;
        video.word[8] = 128;
        video.word[9] = 64;
        video.word[10] = 1;
        video.word[14] = 1920;
        video.word[15] = 1080;
        status = DCCXOpenVideoDecoderSource(c.dcc, &video, &c.video);
    }
    if (status == RM_STATUS_OK) {
        DCCAudioSourceProfile audio = {{0, 0, 0, 0, 0x40000, 0, 128, 64}};
        status = DCCXOpenAudioDecoderSource(c.dcc, &audio, &c.audio);
    }

    DCCDemuxOutputProfile output;
    if (status == RM_STATUS_OK) {
        section_output_record(output, PATCallback, &c);
        status = DCCOpenDemuxOutput(c.task, &output, &c.pat_output);
        if (status == RM_STATUS_OK)
            status = DCCConnectSectionEntryToOutput(c.pat_section, c.pat_output);
        p.pat_section_connected = status == RM_STATUS_OK;
        if (status == RM_STATUS_OK)
            status = DCCEnableDemuxOutput(c.pat_output);
    }
    if (status == RM_STATUS_OK) {
        section_output_record(output, PMTCallback, &c);
        status = DCCOpenDemuxOutput(c.task, &output, &c.pmt_output);
        if (status == RM_STATUS_OK)
            status = DCCConnectSectionEntryToOutput(c.pmt_section, c.pmt_output);
        p.pmt_section_connected = status == RM_STATUS_OK;
        if (status == RM_STATUS_OK)
            status = DCCConnectOutputToPIDEntry(c.pmt_output, c.pmt_entry);
        p.pmt_entry_connected = p.pmt_section_connected && status == RM_STATUS_OK;
        if (status == RM_STATUS_OK)
            status = DCCEnableDemuxOutput(c.pmt_output);
    }
    if (status == RM_STATUS_OK) {
        RMMemset(&output, 0, sizeof output);
        stream_output_record(output, SOC_MODULE_VIDEO_DECODER, 7);
        status = DCCOpenDemuxOutput(c.task, &output, &c.video_output);
        if (status == RM_STATUS_OK)
            status = DCCConnectOutputToPIDEntry(c.video_output, c.video_entry);
        p.video_entry_connected = c.video_output != nullptr && status == RM_STATUS_OK;
        if (status == RM_STATUS_OK)
            status = DCCEnableDemuxOutput(c.video_output);
    }
    if (status == RM_STATUS_OK) {
        stream_output_record(output, SOC_MODULE_AUDIO_DECODER, 8);
        status = DCCOpenDemuxOutput(c.task, &output, &c.audio_output);
        if (status == RM_STATUS_OK)
            status = DCCConnectOutputToPIDEntry(c.audio_output, c.audio_entry);
        p.audio_entry_connected = c.audio_output != nullptr && status == RM_STATUS_OK;
        if (status == RM_STATUS_OK)
            status = DCCEnableDemuxOutput(c.audio_output);
    }

    if (status == RM_STATUS_OK)
        status = DCCSetSurfaceSource(c.dcc, main_scaler_surface, c.video);
    if (status == RM_STATUS_OK) {
        static DCCOutportsConfig outports;
        status = DCCInitOutportsConfigStructure(c.dcc, &outports);
        uint32_t format = 123;
        uint8_t description[120];
        if (status == RM_STATUS_OK)
            status = RUAExchangeProperty(c.instance, SOC_MODULE_DISPLAY_EVENTS, SOC_PROP_OUTPORT_FORMAT, &format,
                                         sizeof format, description, sizeof description);
        if (status == RM_STATUS_OK) {
            const uint32_t enable = 1;
            const uint32_t flags = 0;
            std::memcpy(outports.bytes + 136, &enable, 4);
            std::memcpy(outports.bytes + 140, &flags, 4);
            std::memcpy(outports.bytes + 144, description, sizeof description);
            status = DCCSetOutports(c.dcc, &outports, 0);
        }
    }

    if (status == RM_STATUS_OK)
        status = DCCXSetVideoDecoderSourceCodec(c.video, SOC_VIDEO_CODEC_MPEG);
    uint32_t audio_format = SOC_AUDIO_FORMAT_MPEG;
    if (status == RM_STATUS_OK)
        status = DCCSetAudioDecoderSourceFormat(c.audio, &audio_format);
    if (status == RM_STATUS_OK) {
        DCCAudioMpegFormat mpeg;
        std::memset(&mpeg, 0, sizeof mpeg);
        mpeg.word8 = 2;
        mpeg.word20 = 3;
        status = DCCSetAudioMpegFormat(c.audio, &mpeg);
    }
    if (status == RM_STATUS_OK)
        status = DCCPlayDemuxTask(c.task);
    return status;
}

// The video decoder's end, after the end of both streams was marked.
void end_of_stream(program &p)
{
    context &c = p.ctx;
    if (p.held != nullptr) {
        RUAReleaseBuffer(p.pool, p.held);
        p.held = nullptr;
    }
    // The decoders' end events are reset before the markers go out: a
    // decoder with nothing left to show raises its event at once, and a
    // reset after the marker would lose it.
    RUAEvent video_end{SOC_MODULE_VIDEO_DECODER, event_end_of_stream};
    RUAEvent audio_end{SOC_MODULE_AUDIO_DECODER, event_end_of_stream};
    RUAResetEvent(c.instance, &video_end);
    RUAResetEvent(c.instance, &audio_end);
    const struct {
        DCCDemuxOutput *output;
        uint32_t kind;
    } marks[2] = {{c.video_output, SOC_END_MARK_VIDEO}, {c.audio_output, SOC_END_MARK_AUDIO}};
    for (const auto &m : marks) {
        uint32_t index = 0;
        if (DCCGetDemuxOutputIndex(m.output, &index) != RM_STATUS_OK)
            return;
        // The last 48 bytes are the implementer's: zero.
        soc::EndMark marker;
        std::memset(&marker, 0, sizeof marker);
        marker.marker = m.kind;
        marker.output = ((index * 256) & 0xFFFF) | SOC_MODULE_DEMUX_OUTPUT;
        if (set(c.instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_END_MARK, &marker, sizeof marker) != RM_STATUS_OK)
            return;
    }

    // Only the video decoder's end is awaited; a wait that keeps timing out
    // gives up after samples::end_wait_limit_us.
    RUAEvent list[1] = {video_end};
    samples::wait_each_event(c.instance, list, 1, end_wait_us, true, [&](const RUAEvent &e) {
        if ((e.mask & event_end_of_stream) != 0) {
            uint8_t value[8];
            RUAGetProperty(c.instance, e.module_id, SOC_PROP_DECODER_END_MARK, value, sizeof value);
        }
    });
}

// The feeding loop, until the end of the file (then the end of stream) or
// a failure. Only "not yet" (7) is tried again: a pool that has no buffer
// yet, a block the demux task cannot take yet (kept, and room to send
// waited for too), a wait that found nothing; any other answer ends it.
// While a block waits for room the wait sleeps (up to room_wait_us, woken
// by sections or room), and room that does not come for
// samples::no_room_limit_us of such waits in a row ends the loop; with no
// block waiting the wait only looks for sections.
void feed(program &p)
{
    context &c = p.ctx;
    RUAEvent events[2] = {{SOC_MODULE_DEMUX_TASK, event_sections_ready}, {SOC_MODULE_DEMUX_TASK, event_room_to_send}};
    samples::sections_or_room waits(room_wait_us);
    for (;;) {
        if (p.held == nullptr) {
            if (samples::take_buffer(p.pool, &p.held, get_buffer_timeout_us) != RM_STATUS_OK) {
                p.held = nullptr;
                return;
            }
            const RMstatus status = RMReadFile(p.file, p.held, block_size, &p.read);
            if (status == RM_STATUS_EOF) {
                end_of_stream(p);
                return;
            }
            if (status != RM_STATUS_OK)
                return;
        }
        uint32_t count = 1;
        const RMstatus sent = RUASendData(c.instance, SOC_MODULE_DEMUX_TASK, p.pool, p.held, p.read, nullptr, 0);
        if (sent == RM_STATUS_OK) {
            RUAReleaseBuffer(p.pool, p.held);
            p.held = nullptr;
        } else if (samples::not_yet(sent)) {
            count = 2;
        } else {
            return;
        }
        uint32_t index = 0;
        const RMstatus waited = RUAWaitForMultipleEvents(c.instance, events, count, waits.timeout(count == 2), &index);
        if (!waits.go_on(count == 2, waited))
            return;
        if (samples::not_yet(waited))
            continue;
        if (waited != RM_STATUS_OK)
            return;
        if (index == 0) {
            DCCReceiveDataFromDemuxOutput(c.task);
            if (c.rewind_request != 0) {
                RMSeekFile(p.file, 0, 0);
                c.rewind_request = 0;
            }
            if (c.start_request != 0) {
                if (DCCPlayVideoSource(c.video, 3) != RM_STATUS_OK || DCCPlayAudioSource(c.audio) != RM_STATUS_OK ||
                    DCCPlayDemuxTask(c.task) != RM_STATUS_OK)
                    return;
                c.start_request = 0;
            }
            RUAResetEvent(c.instance, &events[0]);
        } else if (index == 1) {
            RUAResetEvent(c.instance, &events[1]);
        }
    }
}

// The decoder sources, the demux task's stop, the clock and the audio
// engines are stopped and closed whether or not they were opened (a set-up
// that failed half-way left them 0, which those calls take as "none");
// everything else only when it was made, and nothing of the resource-access
// library without an instance.
void teardown(program &p)
{
    context &c = p.ctx;
    if (p.held != nullptr) {
        RUAReleaseBuffer(p.pool, p.held);
        p.held = nullptr;
    }
    DCCStopAudioSource(c.audio);
    DCCStopVideoSource(c.video, 0);
    DCCStopDemuxTask(c.task);

    // Outputs, up to the first failure.
    do {
        if (c.pat_output != nullptr &&
            ((p.pat_section_connected &&
              DCCDisconnectSectionEntryFromOutput(c.pat_section, c.pat_output) != RM_STATUS_OK) ||
             DCCCloseDemuxOutput(c.pat_output) != RM_STATUS_OK))
            break;
        if (c.pmt_output != nullptr &&
            ((p.pmt_entry_connected && DCCDisconnectOutputFromPIDEntry(c.pmt_output, c.pmt_entry) != RM_STATUS_OK) ||
             (p.pmt_section_connected &&
              DCCDisconnectSectionEntryFromOutput(c.pmt_section, c.pmt_output) != RM_STATUS_OK) ||
             DCCCloseDemuxOutput(c.pmt_output) != RM_STATUS_OK))
            break;
        if (c.video_output != nullptr &&
            ((p.video_entry_connected &&
              DCCDisconnectOutputFromPIDEntry(c.video_output, c.video_entry) != RM_STATUS_OK) ||
             DCCCloseDemuxOutput(c.video_output) != RM_STATUS_OK))
            break;
        if (c.audio_output != nullptr && p.audio_entry_connected &&
            DCCDisconnectOutputFromPIDEntry(c.audio_output, c.audio_entry) != RM_STATUS_OK)
            break;
        if (c.audio_output != nullptr)
            DCCCloseDemuxOutput(c.audio_output);
    } while (false);

    DCCXCloseAudioSource(c.audio);
    DCCCloseVideoSource(c.video);

    // Entries, up to the first failure.
    do {
        DCCSectionEntry *sections[2] = {c.pat_section, c.pmt_section};
        bool failed = false;
        for (DCCSectionEntry *e : sections)
            if (!failed && e != nullptr)
                failed = DCCCloseSectionEntry(e) != RM_STATUS_OK;
        DCCPidEntry *pids[3] = {c.video_entry, c.audio_entry, c.pmt_entry};
        for (DCCPidEntry *e : pids)
            if (!failed && e != nullptr)
                failed = DCCClosePidEntry(e) != RM_STATUS_OK;
        if (failed || c.instance == nullptr ||
            set(c.instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_OFF, &p.table_word, sizeof p.table_word) !=
                RM_STATUS_OK)
            break;
        if (c.task != nullptr)
            DCCCloseDemuxTask(c.task);
    } while (false);

    DCCSTCClose(c.clock);
    DCCCloseAudioEngines(c.engines);
    if (p.pool != nullptr)
        RUAClosePool(p.pool);
    if (c.dcc != nullptr)
        DCCClose(c.dcc);
    if (c.instance != nullptr)
        RUADestroyInstance(c.instance);
    RMCloseFile(p.file);
}

} // namespace

int main(int argc, char **argv)
{
    // Static storage keeps the context at one address for the whole run, as the callbacks need.
    static program p;
    std::memset(&p.ctx, 0, sizeof p.ctx);
    RMMemset(&p.ctx, 0, sizeof p.ctx);
    // Without a file name there is nothing to open.
    p.file = argc > 1 ? RMOpenFile(argv[1], 0) : nullptr;
    // Nothing has been set up yet, so there is nothing to tear down.
    if (p.file == nullptr)
        return -1;
    // A failed setup skips the feeding but not the teardown. Neither its status nor the way feed
    // ended reaches the exit status, which is 0 from here on.
    if (setup(p) == RM_STATUS_OK)
        feed(p);
    teardown(p);
    return 0;
}
