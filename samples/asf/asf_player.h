// The player core of the three ASF players (play_wmv_wmapro, play_asf,
// play_wmapro): the header, the set-up of the decoders that take the
// payloads straight from the program (no demux task), the packet loop, the
// end of the stream and the teardown. What the players differ in is the
// asf_player_form each main passes.
#ifndef SAMPLES_ASF_PLAYER_H
#define SAMPLES_ASF_PLAYER_H

#include <cstdint>

#include "asf_header.h"
#include "decoder_helpers.h"
#include "soc_base.h"
#include "soc_rua.h"

namespace asf {

// The player's context: the instance handle first, then what the header
// reader fills in.
struct player_context {
    RUA *instance;
    AsfHeaderInfo header;
};

inline constexpr uint32_t pool_buffer_count = 64;
inline constexpr uint32_t pool_buffer_log2 = 16;
inline constexpr uint32_t pool_buffer_size = 1U << pool_buffer_log2;
inline constexpr uint32_t get_buffer_timeout_us = 10000;
inline constexpr uint32_t send_retry_wait_us = 10000;
inline constexpr uint32_t event_room = SOC_EVENT_ROOM;
inline constexpr uint32_t event_end_of_stream = SOC_EVENT_END_OF_STREAM;
// Send flags of a payload that starts a media object once a key frame was seen.
inline constexpr uint32_t send_flags_key = SOC_SEND_FLAGS_KEY;

enum class player_kind { wmv_wmapro, asf, wmapro };

// Everything the three players differ in.
struct player_form {
    player_kind kind;
    asf_header_form header;
    uint32_t pool_module;             // 0, or the audio decoder
    bool video;                       // video decoder and display set-up
    uint32_t clock[9];                // 42/4386
    uint32_t video_profile[6];        // 26/4133
    uint32_t video_open[8];           // 26/4134
    uint32_t audio_open[8];           // 28/4222 (WMA Pro)
    uint32_t mixer_last_source;       // 12/6066
    uint32_t audio_format;            // 28/4196
    uint32_t video_codec = SOC_VIDEO_CODEC_WMV;         // 26/4136 (WMV3)
};

const player_form &wmv_wmapro_form();
const player_form &asf_form();
const player_form &wmapro_form();

// What main keeps besides the context.
struct player {
    const player_form *form = nullptr;
    player_context ctx{};
    RMfile file = nullptr;
    RUABufferPool *pool = nullptr;
    uint8_t *held = nullptr;          // the pool buffer held, null when none
    uint32_t memory_4102 = 0;         // module 25 / 4102
    uint32_t memory_4101 = 0;         // module 25 / 4101, kept for the teardown
    uint32_t memory_27 = 0;
    uint32_t video_memory = 0;
    uint32_t audio_memory = 0;
    uint32_t video_bytes = 0;         // video payload bytes sent
    // A player inside another program (the file-player library) works on
    // that program's instance (set in ctx, neither created nor destroyed
    // here), leaves the display path to it (the video decoder's surface is
    // only attached to the main video scaler, 6/6019) and takes the
    // packets from input (when set) instead of the file.
    bool keep_instance = false;
    bool program_display = false;
    AsfByteReader input{};
};

// The whole program: 255 when the file cannot be opened or is refused
// (not the accepted kind, or a maximum packet size outside 1 to 65536),
// else 0.
int play_file(const player_form &form, const char *name);

// The steps, for the tests.
enum class start_result { ok, refused, seek_failed };
start_result start(player &p);     // header read, file at the first packet
RMstatus setup(player &p);
// How the packet loop ended: at the end of the stream (the end of the input
// or the counted packets), at a packet that fails a check, or at a platform
// call that refused (the pool, the read, a decoder's send; only 7 is asked
// again). The last two go to the teardown; a buffer still held is given
// back there.
enum class feed_end { end_of_stream, failed, refused };
feed_end feed(player &p);
void end_of_stream(player &p);
void teardown(player &p);

// A maximum packet size the packet loop can work with.
bool packet_size_fits(uint32_t size);

} // namespace asf

#endif
