// play_h264 VIDEO_PID AUDIO_PID FILE
//
// Plays a transport stream file of H.264 video and MPEG audio through the
// SoC from its start to its end, then waits until the video decoder has
// shown the end of the stream. No keys, no index. Prints nothing; exit
// status 255 when the file cannot be opened, else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rm_runtime.h"
#include "ts_player.h"

using namespace samples;

namespace {

// The H.264 profile of the video decoder, and the 90 kHz time base of the
// transport stream's time stamps.
ts_player_options h264_options()
{
    ts_player_options o;
    const uint32_t profile[6] = {SOC_VIDEO_CODEC_H264, 0, 10, 0, 1920, 1080};
    std::memcpy(o.video_profile, profile, sizeof profile);
    o.video_codec = SOC_VIDEO_CODEC_H264;
    o.set_time_base = true;
    o.time_base[0] = 1;
    o.time_base[1] = 90000;
    return o;
}

// Feeds the whole file; true at its end, false when a call failed.
bool feed_to_end(ts_player &player)
{
    for (;;) {
        uint32_t read = 0;
        switch (ts_player_feed_block(player, send_block_size, &read)) {
        case block_result::sent:
            break;
        case block_result::end_of_file:
            return true;
        case block_result::failed:
            return false;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: play_h264 VIDEO_PID AUDIO_PID FILE\n", stderr);
        return 255;
    }
    ts_player_context ctx;
    RMMemset(&ctx, 0, sizeof ctx);
    ctx.video_pid = static_cast<uint16_t>(std::strtol(argv[1], nullptr, 10));
    ctx.audio_pid = static_cast<uint16_t>(std::strtol(argv[2], nullptr, 10));

    ts_player player;
    player.ctx = &ctx;
    player.file = RMOpenFile(argv[3], RM_FILE_READ);
    if (player.file == nullptr)
        return 255;

    if (ts_player_setup(player, h264_options()) == RM_STATUS_OK && feed_to_end(player))
        ts_player_end_of_stream(player);
    ts_player_teardown(player);
    return 0;
}
