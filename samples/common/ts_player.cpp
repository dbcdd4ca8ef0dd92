/*
 * Plays a transport stream by feeding blocks to the demux task, which filters two PIDs and passes
 * them on to the video and the audio decoder. Set-up opens the send pool, gives the modules their
 * memory, links them and starts them. Blocks are then taken, filled and sent one at a time, with
 * p.held naming the buffer in hand. Teardown works from what set-up recorded in the player and its
 * context, so it also serves after a set-up that stopped half-way. The two keyboard functions at
 * the end stand apart and use only standard input.
 */
#include "ts_player.h"

#include "media/soc_records.h"
#include "waits.h"

#include <cerrno>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

namespace samples {

namespace {

constexpr uint32_t dram_kind = 57;

// Each step returns 6 or the status that stops the set-up.
class Setup {
public:
    // Binds to the player's own context, not to a copy: the addresses and slots a step stores are
    // there for the teardown even when a later step fails.
    explicit Setup(ts_player &p) : ctx_(*p.ctx) {}

    RMstatus set(uint32_t module, uint32_t property, void *value, uint32_t size)
    {
        return RUASetProperty(ctx_.instance, module, property, value, size, 0);
    }
    RMstatus set_word(uint32_t module, uint32_t property, uint32_t value)
    {
        return set(module, property, &value, sizeof value);
    }
    RMstatus get(uint32_t module, uint32_t property, void *value, uint32_t size)
    {
        return RUAGetProperty(ctx_.instance, module, property, value, size);
    }
    RMstatus exchange(uint32_t module, uint32_t property, void *in, uint32_t in_size, void *out,
                      uint32_t out_size)
    {
        return RUAExchangeProperty(ctx_.instance, module, property, in, in_size, out, out_size);
    }
    // 0 when the memory cannot be had.
    uint32_t allocate(uint32_t size) { return RUAMalloc(ctx_.instance, 0, dram_kind, size); }

    // Word 0 of the region is the address and word 1 the size. The module first reports the size
    // it needs with address 0; an address already set, or a size of 0, is an error. The same pair
    // then goes back with the address filled in.
    RMstatus module25_memory()
    {
        uint32_t region[2] = {0, 0};
        RMstatus status = get(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, region, sizeof region);
        if (status != RM_STATUS_OK)
            return status;
        if (region[0] != 0 || region[1] == 0)
            return RM_STATUS_ERROR;
        // Stored in the context before the module is told of it, so that the teardown can find the
        // memory if the set below is refused.
        ctx_.module25_memory = allocate(region[1]);
        if (ctx_.module25_memory == 0)
            return RM_STATUS_ERROR;
        region[0] = ctx_.module25_memory;
        return set(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, region, sizeof region);
    }

    // Here the size comes from a query of its own, and a size of 0 is valid: the module then gets
    // no memory and the step goes straight on to the optional flag. A region that already has an
    // address is refused before anything is allocated.
    RMstatus module27_memory(const ts_player_options &options)
    {
        uint32_t request[2] = {0, 0};
        uint32_t size = 0;
        RMstatus status = exchange(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY, request, sizeof request,
                                   &size, sizeof size);
        if (status != RM_STATUS_OK)
            return status;
        uint32_t region[2] = {0, 0};
        status = get(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, region, sizeof region);
        if (status != RM_STATUS_OK)
            return status;
        if (region[0] != 0)
            return RM_STATUS_ERROR;
        region[1] = size;
        if (size != 0) {
            ctx_.module27_memory = allocate(size);
            if (ctx_.module27_memory == 0)
                return RM_STATUS_ERROR;
            region[0] = ctx_.module27_memory;
            status = set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, region, sizeof region);
            if (status != RM_STATUS_OK)
                return status;
        }
        if (!options.audio_engine_flag)
            return RM_STATUS_OK;
        uint8_t flag = 1;
        return set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_FLAG, &flag, sizeof flag);
    }

    RMstatus clock()
    {
        uint32_t record[9] = {0, 0, 90000, 1, 90000, 0, 2, 90000, 0};
        return set(SOC_MODULE_STC, SOC_PROP_STC_OPEN, record, sizeof record);
    }

    // Asks how much memory the task needs, allocates it and opens the task with it. The values
    // 0x80000, 4 and 512 stand in both the query and the open record, at different positions for
    // the last one; change them together, since the answer was sized for the query's values.
    RMstatus demux_task()
    {
        uint32_t request[6] = {0, 0x80000, 4, 512, 0, 0};
        uint32_t answer[2] = {0, 0};
        RMstatus status = exchange(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_MEMORY_QUERY, request, sizeof request, answer,
                                   sizeof answer);
        if (status != RM_STATUS_OK)
            return status;
        // Word 0 of the answer must be 0, as this step has only one allocation to offer; word 1 is
        // the size of that allocation.
        if (answer[0] != 0 || answer[1] == 0)
            return RM_STATUS_ERROR;
        ctx_.demux_memory = allocate(answer[1]);
        if (ctx_.demux_memory == 0)
            return RM_STATUS_ERROR;
        // The allocated address and its size go in words 9 and 10.
        uint32_t open[14] = {0, 0x80000, 4, 0, 0, 3, 512, 0, 0, ctx_.demux_memory, answer[1], 0, 0, 0};
        status = set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_OPEN, open, sizeof open);
        if (status != RM_STATUS_OK)
            return status;
        uint32_t mode[2] = {0, 4};
        status = set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_INPUT, mode, sizeof mode);
        if (status != RM_STATUS_OK)
            return status;
        return set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOCK, 1);
    }

    // A PID filter to the demux outputs in mask (1: video, 2: audio).
    RMstatus pid_filter(uint16_t pid, uint32_t outputs, uint32_t &slot)
    {
        // The task hands out the slot, and it is written through the reference into the context,
        // where the teardown reads it to disable and free the filter. For the video PID, a slot of
        // 5 would give the route {5, 1} and then an enable of slot 5.
        RMstatus status = get(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_SLOT, &slot, sizeof slot);
        if (status != RM_STATUS_OK)
            return status;
        soc::PidFilter filter{};
        filter.slot = slot;
        filter.pid = pid;
        filter.kind = SOC_PID_FILTER_KIND;
        status = set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FILTER, &filter, sizeof filter);
        if (status != RM_STATUS_OK)
            return status;
        uint32_t route[2] = {slot, outputs};
        status = set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_OUTPUTS, route, sizeof route);
        if (status != RM_STATUS_OK)
            return status;
        // Enabled last, when the slot has both its PID and its outputs.
        return set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_ENABLE, slot);
    }

    // Works in two queries, each feeding the next call. The profile gives x: x[0] goes into the
    // memory query and the open record, x[1] into the open record only, and x[2] must be 0. The
    // memory query gives y: only y[2] may be nonzero, and it is the size to allocate.
    RMstatus video_decoder(const ts_player_options &options)
    {
        // The options are const and the exchange takes a plain pointer, hence the copy.
        uint32_t profile[6];
        for (int i = 0; i < 6; ++i)
            profile[i] = options.video_profile[i];
        uint32_t x[3] = {0, 0, 0};
        RMstatus status = exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_PROFILE, profile, sizeof profile, x,
                                   sizeof x);
        if (status != RM_STATUS_OK)
            return status;
        if (x[2] != 0)
            return RM_STATUS_ERROR;
        uint32_t request[8] = {0, 1835008, 4096, x[0], 0, 128, 64, 0};
        uint32_t y[3] = {0, 0, 0};
        status = exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_MEMORY_QUERY, request, sizeof request, y, sizeof y);
        if (status != RM_STATUS_OK)
            return status;
        if (y[0] != 0 || y[1] != 0 || y[2] == 0)
            return RM_STATUS_ERROR;
        ctx_.video_memory = allocate(y[2]);
        if (ctx_.video_memory == 0)
            return RM_STATUS_ERROR;
        // Repeats the values of the memory query (1835008, 4096, x[0], 128, 64), so a change to
        // one record belongs in the other as well. Words 16 and 17 carry the memory's address and
        // size.
        uint32_t open[18] = {0, 1835008, 4096, x[0], x[1], 0, 0, 128, 64, 0,
                             0, 0, 0, 0, 0, 0, ctx_.video_memory, y[2]};
        return set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_OPEN, open, sizeof open);
    }

    // Follows the same pattern as the demux task: query, check, allocate, open. The first three
    // words are equal in both records and must stay so; the address and size go in words 6 and 7
    // of the open record.
    RMstatus audio_decoder()
    {
        uint32_t request[4] = {10, 0x800, 0x40000, 0};
        uint32_t answer[2] = {0, 0};
        RMstatus status = exchange(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MEMORY_QUERY, request, sizeof request,
                                   answer, sizeof answer);
        if (status != RM_STATUS_OK)
            return status;
        if (answer[0] != 0 || answer[1] == 0)
            return RM_STATUS_ERROR;
        ctx_.audio_memory = allocate(answer[1]);
        if (ctx_.audio_memory == 0)
            return RM_STATUS_ERROR;
        uint32_t open[10] = {10, 0x800, 0x40000, 0, 0, 0, ctx_.audio_memory, answer[1], 0, 0};
        return set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OPEN, open, sizeof open);
    }

    RMstatus demux_outputs()
    {
        const uint32_t outputs[2][2] = {{SOC_MODULE_DEMUX_OUTPUT_VIDEO, SOC_MODULE_VIDEO_DECODER},
                                        {SOC_MODULE_DEMUX_OUTPUT_AUDIO, SOC_MODULE_AUDIO_DECODER}};
        const uint32_t kinds[2] = {SOC_OUTPUT_TYPE_VIDEO, SOC_OUTPUT_TYPE_AUDIO};
        for (int i = 0; i < 2; ++i) {
            // The pair names the source and the sink of the link. The teardown passes the same two
            // pairs to take the links down, so a change here has to be made there too.
            uint32_t connect[2] = {SOC_MODULE_DEMUX_TASK, outputs[i][1]};
            RMstatus status = set(outputs[i][0], SOC_PROP_OUTPUT_CONNECT, connect, sizeof connect);
            if (status == RM_STATUS_OK)
                status = set_word(outputs[i][0], SOC_PROP_OUTPUT_TYPE, kinds[i]);
            if (status == RM_STATUS_OK)
                status = set_word(outputs[i][0], SOC_PROP_OUTPUT_FILTER, 0);
            if (status != RM_STATUS_OK)
                return status;
        }
        return RM_STATUS_OK;
    }

    // Each later step runs only while the status is still good, so the first failure falls through
    // to the return. The codec and the time base are set between the init and the configure
    // command, and each command is waited for before the next step.
    RMstatus start_video(const ts_player_options &options)
    {
        RMstatus status = issue_video_decoder_command(ctx_.instance, SOC_VIDEO_COMMAND_INIT);
        if (status == RM_STATUS_OK)
            status = set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CODEC, options.video_codec);
        if (status == RM_STATUS_OK && options.set_time_base) {
            uint32_t time_base[2] = {options.time_base[0], options.time_base[1]};
            status = set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_TIME_BASE, time_base, sizeof time_base);
        }
        if (status == RM_STATUS_OK)
            status = issue_video_decoder_command(ctx_.instance, SOC_VIDEO_COMMAND_CONFIGURE);
        if (status == RM_STATUS_OK)
            status = issue_video_decoder_command(ctx_.instance, SOC_VIDEO_COMMAND_PLAY);
        return status;
    }

    RMstatus start_audio()
    {
        RMstatus status = issue_audio_decoder_command(ctx_.instance, SOC_AUDIO_COMMAND_INIT);
        if (status == RM_STATUS_OK)
            status = set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_FORMAT, SOC_AUDIO_FORMAT_MPEG);
        if (status == RM_STATUS_OK) {
            // The braces zero the whole record, so the fields not named here are sent as 0.
            soc::MpegAudioParams format{};
            format.word8 = 2;
            format.word20 = 3;
            status = set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MPEG_PARAMS, &format, sizeof format);
        }
        if (status == RM_STATUS_OK)
            status = set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, SOC_AUDIO_OUTPUT_MPEG);
        if (status == RM_STATUS_OK)
            status = issue_audio_decoder_command(ctx_.instance, SOC_AUDIO_COMMAND_CONFIGURE);
        if (status == RM_STATUS_OK)
            status = issue_audio_decoder_command(ctx_.instance, SOC_AUDIO_COMMAND_PLAY);
        return status;
    }

private:
    ts_player_context &ctx_;
};

} // namespace

// For a program that has no instance yet; one that has its own puts it in the context and calls
// ts_player_setup_with_instance directly. On a failure nothing is undone here: what was made stays
// recorded for ts_player_teardown.
RMstatus ts_player_setup(ts_player &p, const ts_player_options &options)
{
    const RMstatus status = RUACreateInstance(&p.ctx->instance, 0);
    if (status != RM_STATUS_OK)
        return status;
    return ts_player_setup_with_instance(p, options);
}

RMstatus ts_player_setup_with_instance(ts_player &p, const ts_player_options &options)
{
    // The context must already hold the instance and both PIDs.
    ts_player_context &ctx = *p.ctx;
    Setup s(p);
    RMstatus status = RUAOpenPool(ctx.instance, SOC_MODULE_DEMUX_TASK, send_buffer_count, send_buffer_log2, RUA_POOL_SEND,
                         &p.pool);
    if (status != RM_STATUS_OK)
        return status;
    // The chain stops at the first step that fails and keeps its status. The order matters: the
    // PID filters need the opened demux task, and the outputs are linked to the decoders only
    // after both have been opened.
    if ((status = s.module25_memory()) != RM_STATUS_OK || (status = s.module27_memory(options)) != RM_STATUS_OK ||
        (status = s.clock()) != RM_STATUS_OK || (status = s.demux_task()) != RM_STATUS_OK ||
        (status = s.pid_filter(ctx.video_pid, 1, ctx.video_slot)) != RM_STATUS_OK ||
        (status = s.pid_filter(ctx.audio_pid, 2, ctx.audio_slot)) != RM_STATUS_OK ||
        (status = s.video_decoder(options)) != RM_STATUS_OK || (status = s.audio_decoder()) != RM_STATUS_OK ||
        (status = s.demux_outputs()) != RM_STATUS_OK)
        return status;
    // Without the main display only the decoder's surface is attached to the video scaler;
    // placement and mixing are left as they are. Otherwise the scaler and the mixer are set up in
    // full. The routing below is a separate choice and can go with either.
    if (!options.main_display) {
        uint32_t surface = 0;
        if ((status = s.get(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SURFACE, &surface,
                            sizeof surface)) != RM_STATUS_OK ||
            (status = display_set_word(ctx.instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE,
                                       surface)) != RM_STATUS_OK)
            return status;
    } else if ((status = init_main_video_scaler(&ctx.instance)) != RM_STATUS_OK ||
               (status = init_main_mixer(&ctx.instance)) != RM_STATUS_OK)
        return status;
    if (options.route_outputs && ((status = init_display_routing(&ctx.instance)) != RM_STATUS_OK ||
                                  (status = init_main_analog_out(&ctx.instance)) != RM_STATUS_OK))
        return status;
    if ((status = s.start_video(options)) != RM_STATUS_OK || (status = s.start_audio()) != RM_STATUS_OK)
        return status;
    // The demux task runs last, when both decoders have completed their play command and can take
    // what it delivers.
    return issue_demux_task_command(ctx.instance, SOC_DEMUX_COMMAND_RUN);
}

uint8_t *ts_player_take_buffer(ts_player &p)
{
    // Any status but success gives null and leaves p.held alone. Call this only when no buffer is
    // held: the new pointer replaces the old one, which could then no longer be given back.
    uint8_t *buffer = nullptr;
    if (take_buffer(p.pool, &buffer, get_buffer_timeout_us) != RM_STATUS_OK)
        return nullptr;
    p.held = buffer;
    return buffer;
}

bool ts_player_send_held(ts_player &p, uint32_t count)
{
    const RUAEvent room{SOC_MODULE_DEMUX_TASK, event_room_to_send};
    if (send_until_taken(p.ctx->instance, SOC_MODULE_DEMUX_TASK, p.pool, p.held, count, nullptr, 0, room,
                         send_retry_wait_us) != RM_STATUS_OK)
        return false;   // the buffer stays held: the teardown gives it back
    // Once the send has been accepted the player gives up its own hold. Clearing p.held keeps the
    // end of the stream and the teardown from releasing the buffer a second time.
    RUAReleaseBuffer(p.pool, p.held);
    p.held = nullptr;
    return true;
}

block_result ts_player_feed_block(ts_player &p, uint32_t max_read, uint32_t *read)
{
    // The read goes straight into the pool buffer, so max_read must not exceed the size of one.
    // The caller's read count is written only after a successful read; at the end of the file or
    // on a failure it keeps its old value.
    uint8_t *buffer = ts_player_take_buffer(p);
    if (buffer == nullptr)
        return block_result::failed;
    uint32_t count = 0;
    const RMstatus status = RMReadFile(p.file, buffer, max_read, &count);
    if (status == RM_STATUS_EOF) {
        // Nothing was read into the buffer, so it goes back to the pool at once; after any other
        // read failure it stays held for the teardown.
        RUAReleaseBuffer(p.pool, p.held);
        p.held = nullptr;
        return block_result::end_of_file;
    }
    if (status != RM_STATUS_OK)
        return block_result::failed;
    *read = count;
    return ts_player_send_held(p, count) ? block_result::sent : block_result::failed;
}

void ts_player_wait_displayed(ts_player &p)
{
    wait_until_displayed(p.ctx->instance);
}

namespace {

// The end-of-stream marker of a demux output (44/4115): four words set,
// the rest of the 64 bytes left as zero.
constexpr uint32_t event_end_of_stream = SOC_EVENT_END_OF_STREAM;
constexpr uint32_t end_wait_us = 100000;

} // namespace

void ts_player_end_of_stream(ts_player &p)
{
    RUA *instance = p.ctx->instance;
    // A buffer taken but never sent is dropped; its content does not reach the demux task.
    if (p.held != nullptr) {
        RUAReleaseBuffer(p.pool, p.held);
        p.held = nullptr;
    }
    // Both events are reset before the markers go out. A reset after them could erase the very
    // event the wait is for.
    RUAEvent events[2] = {{SOC_MODULE_VIDEO_DECODER, event_end_of_stream},
                          {SOC_MODULE_AUDIO_DECODER, event_end_of_stream}};
    // A reset that fails leaves at worst an old event standing; the wait
    // below is what decides.
    RUAResetEvent(instance, &events[0]);
    RUAResetEvent(instance, &events[1]);

    const uint32_t marks[2][2] = {{SOC_END_MARK_VIDEO, SOC_MODULE_DEMUX_OUTPUT_VIDEO},
                                  {SOC_END_MARK_AUDIO, SOC_MODULE_DEMUX_OUTPUT_AUDIO}};
    // The video marker goes first. If either one is refused the function returns without waiting.
    for (const auto &m : marks) {
        soc::EndMark marker{};
        marker.marker = m[0];
        marker.output = m[1];
        if (RUASetProperty(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_END_MARK, &marker, sizeof marker,
                           0) != RM_STATUS_OK)
            return;
    }

    // Only the first entry, the video decoder's, is waited for. Its count
    // is read to acknowledge the event.
    wait_each_event(instance, events, 1, end_wait_us, true, [&](const RUAEvent &e) {
        uint64_t count = 0;
        RUAGetProperty(instance, e.module_id, SOC_PROP_DECODER_END_MARK, &count, sizeof count);
    });
}

namespace {

// The input goes last: the file, or what the program reads instead.
void close_input(ts_player &p)
{
    // A close routine set by the program replaces the closing of the file altogether: p.file is
    // then neither closed nor cleared.
    if (p.close_input != nullptr) {
        p.close_input(p.close_input_arg);
        return;
    }
    if (p.file != nullptr)
        RMCloseFile(p.file);
    p.file = nullptr;
}

} // namespace

// Goes on past failures so that as much as possible is given back, but frees a module's memory
// only when that module has accepted the call that takes the memory from it. Links go before the
// decoders they lead to, the modules before the pool, and the instance after everything that is
// called through it.
void ts_player_teardown(ts_player &p)
{
    ts_player_context &ctx = *p.ctx;
    RUA *instance = ctx.instance;
    auto set = [&](uint32_t module, uint32_t property, uint32_t *value, uint32_t size) {
        return RUASetProperty(instance, module, property, value, size, 0);
    };
    auto set_word = [&](uint32_t module, uint32_t property, uint32_t value) {
        return set(module, property, &value, sizeof value);
    };

    // Without an instance nothing of the set-up was made: there is nothing
    // to call the platform on but what lives outside it.
    if (instance == nullptr) {
        // This hook and the closing of the input run even without an instance, in the same order
        // as in the full teardown.
        if (p.after_pool_closed != nullptr)
            p.after_pool_closed(p.after_pool_closed_arg);
        close_input(p);
        return;
    }
    // Has to happen while the pool is still open.
    if (p.held != nullptr) {
        RUAReleaseBuffer(p.pool, p.held);
        p.held = nullptr;
    }
    issue_audio_decoder_command(instance, SOC_AUDIO_COMMAND_STOP);
    issue_video_decoder_command(instance, SOC_VIDEO_COMMAND_STOP);
    issue_demux_task_command(instance, SOC_DEMUX_COMMAND_STOP);
    // Detaches the decoder's surface from the scaler before the decoder is closed and its memory
    // freed.
    display_set_word(instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, 0);

    uint32_t video_link[2] = {SOC_MODULE_DEMUX_TASK, SOC_MODULE_VIDEO_DECODER};
    // The audio link is taken down only if the video link was.
    if (set(SOC_MODULE_DEMUX_OUTPUT_VIDEO, SOC_PROP_OUTPUT_DISCONNECT, video_link, sizeof video_link) == RM_STATUS_OK) {
        uint32_t audio_link[2] = {SOC_MODULE_DEMUX_TASK, SOC_MODULE_AUDIO_DECODER};
        set(SOC_MODULE_DEMUX_OUTPUT_AUDIO, SOC_PROP_OUTPUT_DISCONNECT, audio_link, sizeof audio_link);
    }
    // The conditions run from left to right: the output is set to 0, then the decoder closed, and
    // only if both were accepted is the memory freed. After a refusal it stays allocated, since
    // the decoder may still be using it.
    if (set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, 0) == RM_STATUS_OK &&
        set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_CLOSE, 0) == RM_STATUS_OK && ctx.audio_memory != 0)
        RUAFree(instance, ctx.audio_memory);
    if (set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CLOSE, 0) == RM_STATUS_OK && ctx.video_memory != 0)
        RUAFree(instance, ctx.video_memory);
    // Each slot is disabled before it is freed, and the first refusal ends the chain; a refused
    // video step therefore leaves the audio slot untouched. This must precede the close of the
    // demux task, which owns the slots.
    if (set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE, ctx.video_slot) == RM_STATUS_OK &&
        set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FREE, ctx.video_slot) == RM_STATUS_OK &&
        set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE, ctx.audio_slot) == RM_STATUS_OK)
        set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FREE, ctx.audio_slot);
    if (set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOSE, 0) == RM_STATUS_OK && ctx.demux_memory != 0)
        RUAFree(instance, ctx.demux_memory);
    if (p.clock_generator)
        set_word(SOC_MODULE_CLOCK_GENERATOR, SOC_PROP_CLOCK_GENERATOR_DRIVES, 0);
    set_word(SOC_MODULE_STC, SOC_PROP_STC_CLOSE, 0);
    if (ctx.module27_memory != 0) {
        // An address and size of 0 take the region away from the module; only then may the memory
        // be freed.
        uint32_t none[2] = {0, 0};
        if (set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, none, sizeof none) == RM_STATUS_OK)
            RUAFree(instance, ctx.module27_memory);
    }
    if (ctx.module25_memory != 0) {
        uint32_t none[2] = {0, 0};
        if (set(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, none, sizeof none) == RM_STATUS_OK)
            RUAFree(instance, ctx.module25_memory);
    }
    if (p.pool != nullptr) {
        RUAClosePool(p.pool);
        p.pool = nullptr;
    }
    // Runs after the pool is closed but before the instance is destroyed, so what it releases may
    // have been in use by the pool and may still need the instance.
    if (p.after_pool_closed != nullptr)
        p.after_pool_closed(p.after_pool_closed_arg);
    // With keep_instance set, the instance outlives the player and its pointer stays in the
    // context.
    if (!p.keep_instance) {
        RUADestroyInstance(instance);
        ctx.instance = nullptr;
    }
    close_input(p);
}

bool key_pressed()
{
    // A poll that never blocks: the zero time-out makes select return at once, and its first
    // argument is the highest descriptor plus one, here 0 + 1.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    timeval zero{0, 0};
    if (select(1, &readable, nullptr, nullptr, &zero) <= 0 || !FD_ISSET(0, &readable))
        return false;
    char byte = 0;
    // Takes the byte out of the input, so one key is reported once. At the end of input select
    // also says readable, but read gives 0 and the answer is false.
    return read(0, &byte, 1) == 1;
}

// Blocks until one byte has been read, and consumes it.
void wait_for_key()
{
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, -1) < 0)
            continue;   // a signal came
        char byte = 0;
        const ssize_t n = read(0, &byte, 1);
        if (n == 1)
            return;
        // An interrupted read, or a descriptor in non-blocking mode that has nothing after all,
        // goes back to the poll.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of input. At a terminal that only means an end-of-file key
        // was typed, and more keys may follow; anywhere else it stays so.
        if (isatty(0) && (input.revents & POLLHUP) == 0)
            continue;
        // Polling an input that has ended would return at once each time and spin. The thread
        // sleeps instead; pause returns after a handled signal, hence the loop, and the function
        // does not return from here.
        for (;;)
            pause();
    }
}

} // namespace samples
