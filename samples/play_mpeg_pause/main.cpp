// play_mpeg_pause VIDEO_PID AUDIO_PID FILE
//
// Plays an MPEG-1/2 transport stream file through the SoC, set up like
// play_mpeg_scan. A key on standard input pauses playback (the system time
// clock stops and no more data is sent), the next key resumes it. Prints
// nothing; exit status 255 when the file cannot be opened, else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder_helpers.h"
#include "rm_runtime.h"
#include "ts_player.h"

using namespace samples;

namespace {

// The clock is the only thing a pause stops: the decoders and the demux
// task go on with what they already have, and show nothing new while the
// clock stands still.
RMstatus set_clock(RUA *instance, uint32_t property)
{
    return RUASetProperty(instance, SOC_MODULE_STC, property, nullptr, 0, 0);
}

constexpr uint32_t clock_run = SOC_PROP_STC_RUN;
constexpr uint32_t clock_stop = SOC_PROP_STC_STOP;

// Feeds the file block by block until its end (true) or a failure (false).
// After each block, a key pauses: the clock stops and nothing more is sent
// until the next key runs the clock again.
bool play(ts_player &p)
{
    for (;;) {
        uint32_t read = 0;
        switch (ts_player_feed_block(p, send_block_size, &read)) {
        case block_result::end_of_file:
            return true;
        case block_result::failed:
            return false;
        case block_result::sent:
            break;
        }
        // Keys typed together take effect one after the other before the
        // next block. While paused there is nothing to do but wait for the
        // key, so the wait leaves the processor to others.
        bool paused = false;
        for (;;) {
            if (paused)
                wait_for_key();
            else if (!key_pressed())
                break;
            if (set_clock(p.ctx->instance, paused ? clock_run : clock_stop) != RM_STATUS_OK)
                return false;
            paused = !paused;
            if (!paused)
                break;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: play_mpeg_pause VIDEO_PID AUDIO_PID FILE\n", stderr);
        return 255;
    }
    ts_player_context ctx;
    RMMemset(&ctx, 0, sizeof ctx);
    ctx.video_pid = static_cast<uint16_t>(std::strtol(argv[1], nullptr, 10));
    ctx.audio_pid = static_cast<uint16_t>(std::strtol(argv[2], nullptr, 10));

    ts_player p;
    p.ctx = &ctx;
    p.file = RMOpenFile(argv[3], RM_FILE_READ);
    if (p.file == nullptr)
        return 255;

    if (ts_player_setup(p) == RM_STATUS_OK && play(p))
        ts_player_wait_displayed(p);
    ts_player_teardown(p);
    return 0;
}
