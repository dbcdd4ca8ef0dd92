// play_mpeg_scan VIDEO_PID AUDIO_PID FILE
//
// Plays an MPEG-1/2 transport stream file through the SoC. Any key on
// standard input toggles between normal play and a forward scan that sends
// only the I-pictures, found by an index pass over the whole file first.
// Prints nothing; exit status 255 when the file cannot be opened, else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder_helpers.h"
#include "mpeg_index.h"
#include "rm_runtime.h"
#include "ts_player.h"

using namespace samples;
using namespace mpeg_scan;

namespace {

// Too large for the stack; zeroed before use like every context.
context g_context;

struct playback {
    ts_player player;
    context &ctx;
    bool scanning = false;
    uint32_t next_entry = 0;
    uint32_t left_to_send = 0;   // of the current entry, in scan mode
};

enum class step { go_on, end_of_stream, failed };

RMstatus set(RUA *instance, uint32_t module, uint32_t property, void *value, uint32_t size)
{
    return RUASetProperty(instance, module, property, value, size, 0);
}

RMstatus set_word(RUA *instance, uint32_t module, uint32_t property, uint32_t value)
{
    return set(instance, module, property, &value, sizeof value);
}

// One block of the feeding loop.
step feed(playback &pb)
{
    uint32_t max_read = send_block_size;
    if (pb.scanning) {
        if (pb.left_to_send == 0) {
            if (pb.next_entry >= pb.ctx.entry_count)
                return step::end_of_stream;
            const index_entry &e = pb.ctx.entries[pb.next_entry];
            if (RMSeekFile(pb.player.file, static_cast<int64_t>(e.start_packet) * packet_size, RM_SEEK_SET) !=
                RM_STATUS_OK)
                return step::failed;
            pb.left_to_send = e.byte_count;
            ++pb.next_entry;
        }
        if (pb.left_to_send <= send_block_size)
            max_read = pb.left_to_send;
    }
    uint32_t read = 0;
    switch (ts_player_feed_block(pb.player, max_read, &read)) {
    case block_result::end_of_file:
        return step::end_of_stream;
    case block_result::failed:
        return step::failed;
    case block_result::sent:
        break;
    }
    if (pb.scanning)
        pb.left_to_send -= read < pb.left_to_send ? read : pb.left_to_send;
    return step::go_on;
}

// Switches between normal play and scan; false when a step failed.
bool toggle(playback &pb)
{
    RUA *instance = pb.ctx.player.instance;
    if (set(instance, SOC_MODULE_STC, SOC_PROP_STC_STOP, nullptr, 0) != RM_STATUS_OK ||
        issue_audio_decoder_command(instance, SOC_AUDIO_COMMAND_STOP) != RM_STATUS_OK ||
        issue_video_decoder_command(instance, SOC_VIDEO_COMMAND_STOP) != RM_STATUS_OK ||
        issue_demux_task_command(instance, SOC_DEMUX_COMMAND_STOP) != RM_STATUS_OK)
        return false;

    uint32_t surface = 0;
    if (RUAGetProperty(instance, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SURFACE, &surface,
                       sizeof surface) != RM_STATUS_OK)
        return false;
    uint32_t freeze[2] = {surface, 3};
    if (set(instance, SOC_MODULE_DISPLAY_EVENTS, SOC_PROP_SURFACE_SCAN, freeze, sizeof freeze) != RM_STATUS_OK ||
        set_word(instance, SOC_MODULE_DEMUX_OUTPUT_VIDEO, SOC_PROP_OUTPUT_FLUSH, 0) != RM_STATUS_OK ||
        set_word(instance, SOC_MODULE_DEMUX_OUTPUT_AUDIO, SOC_PROP_OUTPUT_FLUSH, 0) != RM_STATUS_OK)
        return false;

    // The picture on display, in the index's time unit. The answer is taken
    // as it comes: without one the walk starts from time 0.
    uint32_t shown[2] = {0, 0};
    RUAExchangeProperty(instance, SOC_MODULE_DISPLAY_EVENTS, SOC_PROP_SURFACE_TIME, &surface, sizeof surface, shown,
                        sizeof shown);
    const uint32_t position = shown[0] << 1;
    pb.next_entry = reposition(pb.ctx.entries, pb.ctx.entry_count, pb.next_entry, position);

    pb.scanning = !pb.scanning;
    uint32_t numerator = 1000000;
    if (!pb.scanning) {
        const uint32_t start = pb.next_entry < pb.ctx.entry_count ? pb.ctx.entries[pb.next_entry].start_packet : 0;
        if (RMSeekFile(pb.player.file, static_cast<int64_t>(start) * packet_size, RM_SEEK_SET) != RM_STATUS_OK ||
            set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_ENABLE,
                     pb.ctx.player.audio_slot) != RM_STATUS_OK ||
            issue_audio_decoder_command(instance, SOC_AUDIO_COMMAND_PLAY) != RM_STATUS_OK ||
            issue_video_decoder_command(instance, SOC_VIDEO_COMMAND_PLAY) != RM_STATUS_OK)
            return false;
    } else {
        numerator = scan_speed_numerator(pb.ctx.scan_factor);
        if (set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE,
                     pb.ctx.player.audio_slot) != RM_STATUS_OK ||
            issue_video_decoder_command(instance, SOC_VIDEO_COMMAND_SCAN) != RM_STATUS_OK)
            return false;
    }
    uint32_t speed[6] = {numerator, 1000000, 0, 0, 0, 0};
    return set(instance, SOC_MODULE_STC, SOC_PROP_STC_SPEED, speed, sizeof speed) == RM_STATUS_OK &&
           issue_demux_task_command(instance, SOC_DEMUX_COMMAND_RUN) == RM_STATUS_OK &&
           RUAPreparePoolForReceiveData(pb.player.pool) == RM_STATUS_OK;
}

// Feeds until the end of the stream (true) or a failure (false).
bool play(playback &pb)
{
    for (;;) {
        switch (feed(pb)) {
        case step::end_of_stream:
            return true;
        case step::failed:
            return false;
        case step::go_on:
            break;
        }
        if (key_pressed() && !toggle(pb))
            return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: play_mpeg_scan VIDEO_PID AUDIO_PID FILE\n", stderr);
        return 255;
    }
    context &ctx = g_context;
    std::memset(&ctx, 0, sizeof ctx);
    RMMemset(&ctx, 0, sizeof ctx);
    ctx.player.video_pid = static_cast<uint16_t>(std::strtol(argv[1], nullptr, 10));
    ctx.player.audio_pid = static_cast<uint16_t>(std::strtol(argv[2], nullptr, 10));

    playback pb{{}, ctx};
    pb.player.ctx = &ctx.player;
    pb.player.file = RMOpenFile(argv[3], RM_FILE_READ);
    if (pb.player.file == nullptr)
        return 255;

    if (build_index(pb.player.file, ctx.player.video_pid, ctx.entries, &ctx.entry_count) ==
        index_result::read_error) {
        RMCloseFile(pb.player.file);
        return 0;
    }
    ctx.scan_factor = scan_factor(ctx.entries, ctx.entry_count);
    RMSeekFile(pb.player.file, 0, RM_SEEK_SET);

    if (ts_player_setup(pb.player) == RM_STATUS_OK && play(pb))
        ts_player_wait_displayed(pb.player);
    ts_player_teardown(pb.player);
    return 0;
}
