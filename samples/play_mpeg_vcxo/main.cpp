// play_mpeg_vcxo VIDEO_PID AUDIO_PID GROUP PORT
//
// Plays a live MPEG-1/2 transport stream that arrives as UDP datagrams from
// a multicast group, set up like play_mpeg_scan. Since the stream comes at
// the sender's pace, the box's clock is kept in step with it: every 15
// seconds regulate_vcxo() nudges the clock generator by one step. Any key
// on standard input ends playback, also while the program waits for a
// sender that fell silent (a silence is waited out for as long as it
// lasts). Prints nothing; exit status 255 when the port cannot be opened,
// the status of a failed regulation (which ends the program after its
// teardown), else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder_helpers.h"
#include "key_watch.h"
#include "rm_runtime.h"
#include "soc_socket.h"
#include "ts_player.h"
#include "vcxo_regulation.h"

using namespace samples;

namespace {

vcxo_context g_context;

// A block is sent once less than this is left in it, so that every
// receive has room for a whole datagram.
constexpr uint32_t least_room = 3000;

void close_socket(void *socket)
{
    RMSocketClose(static_cast<RMsocket>(socket));
}

// Steps 18 to 21 of the set-up: the clock generator at its nominal
// frequency drives the system time clock, which runs at normal speed.
RMstatus start_regulation(vcxo_context &ctx)
{
    RUA *instance = ctx.player.instance;
    vcxo::clock_generator_record record{vcxo::nominal_frequency, vcxo::nominal_frequency};
    RMstatus status = RUASetProperty(instance, SOC_MODULE_CLOCK_GENERATOR, SOC_PROP_CLOCK_GENERATOR_FREQUENCY, &record,
                                     sizeof record, 0);
    if (status != RM_STATUS_OK)
        return status;
    uint32_t speed[6] = {vcxo::nominal_frequency, vcxo::nominal_frequency, 0, 0, 0, 0};
    status = RUASetProperty(instance, SOC_MODULE_STC, SOC_PROP_STC_SPEED, speed, sizeof speed, 0);
    if (status != RM_STATUS_OK)
        return status;
    uint32_t time_base = SOC_MODULE_STC;
    status = RUASetProperty(instance, SOC_MODULE_CLOCK_GENERATOR, SOC_PROP_CLOCK_GENERATOR_DRIVES, &time_base,
                            sizeof time_base, 0);
    if (status != RM_STATUS_OK)
        return status;
    vcxo::start(ctx, RMGetTimeInMicroSeconds() / 1000);
    return RM_STATUS_OK;
}

// One block: received straight into a pool buffer and sent to the demux
// task. False when a call failed, or a key interrupted a receive.
bool receive_block(ts_player &p, RMsocket socket, vcxo::key_watch &keys)
{
    uint8_t *buffer = ts_player_take_buffer(p);
    if (buffer == nullptr)
        return false;
    uint32_t have = 0;
    while (have + least_room < send_block_size) {
        keys.entering_receive();
        const uint32_t n = RMSocketRecv(socket, buffer + have, send_block_size - have);
        keys.left_receive();
        if (n == 0)
            return false;
        have += n;
    }
    return ts_player_send_held(p, have);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fputs("usage: play_mpeg_vcxo VIDEO_PID AUDIO_PID GROUP PORT\n", stderr);
        return 255;
    }
    vcxo_context &ctx = g_context;
    std::memset(&ctx, 0, sizeof ctx);
    RMMemset(&ctx, 0, sizeof ctx);
    ctx.player.video_pid = static_cast<uint16_t>(std::strtol(argv[1], nullptr, 10));
    ctx.player.audio_pid = static_cast<uint16_t>(std::strtol(argv[2], nullptr, 10));
    const char *group = argv[3];
    const auto port = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));

    RMsocket socket = RMSocketOpenDgram(0, port);
    if (socket == nullptr)
        return 255;

    ts_player p;
    p.ctx = &ctx.player;
    p.clock_generator = true;
    p.close_input = close_socket;
    p.close_input_arg = socket;

    vcxo::key_watch keys;
    keys.start();
    if (RMSocketJoinMulticastSession(socket, group, 0) == RM_STATUS_OK && ts_player_setup(p) == RM_STATUS_OK &&
        start_regulation(ctx) == RM_STATUS_OK) {
        for (;;) {
            if (!receive_block(p, socket, keys))
                break;
            // The clock is no longer regulated: nothing sensible can go on,
            // and the status says why. The hardware is let go first, so that
            // no instance, memory or clock generator outlives the program.
            const RMstatus status = regulate_vcxo(&ctx);
            if (status != RM_STATUS_OK) {
                keys.stop();
                ts_player_teardown(p);
                return status;
            }
            if (key_pressed())
                break;
        }
    }
    keys.stop();
    ts_player_teardown(p);
    return 0;
}
