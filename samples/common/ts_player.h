// The set-up, feeding, end-of-stream wait and teardown that the players of
// MPEG transport stream files share: the demux task gets the file in 32 KB
// blocks and hands the video and audio PIDs to the decoders, whose picture
// goes to the main display path.
#ifndef SAMPLES_TS_PLAYER_H
#define SAMPLES_TS_PLAYER_H

#include <cstddef>
#include <cstdint>

#include "decoder_helpers.h"
#include "soc_base.h"
#include "soc_rua.h"

namespace samples {

// The head of every transport stream player's context. Its layout is the
// players' own, fixed on the box (44 bytes on the 32-bit target).
struct ts_player_context {
    RUA *instance;
    uint16_t video_pid;
    uint16_t audio_pid;
    uint32_t video_slot;
    uint32_t audio_slot;
    uint32_t reserved[2];
    uint32_t module25_memory;
    uint32_t module27_memory;
    uint32_t demux_memory;
    uint32_t video_memory;
    uint32_t audio_memory;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ts_player_context) == 44);
static_assert(offsetof(ts_player_context, instance) == 0);
static_assert(offsetof(ts_player_context, video_pid) == 4);
static_assert(offsetof(ts_player_context, video_slot) == 8);
static_assert(offsetof(ts_player_context, module25_memory) == 24);
static_assert(offsetof(ts_player_context, audio_memory) == 40);
#endif

inline constexpr uint32_t send_block_size = 32768;
inline constexpr uint32_t send_buffer_count = 16;
inline constexpr uint32_t send_buffer_log2 = 15;
inline constexpr uint32_t get_buffer_timeout_us = 10000;
inline constexpr uint32_t send_retry_wait_us = 10000;
inline constexpr uint32_t event_room_to_send = SOC_EVENT_ROOM;

// What the players built on this one change in the set-up.
struct ts_player_options {
    uint32_t video_profile[6] = {SOC_VIDEO_CODEC_MPEG, 0, 0, 0, 1920, 1080};  // 26/4133
    uint32_t video_codec = SOC_VIDEO_CODEC_MPEG;                              // 26/4136
    bool set_time_base = false;                            // 26/4113 after 4136
    uint32_t time_base[2] = {1, 90000};
    bool audio_engine_flag = true;                         // 27/4159
    // Display routing and the main analog output; off when an output
    // library configures the outputs instead.
    bool route_outputs = true;
    // The main video scaler and main mixer. Off for a player inside a
    // library whose program sets up the display path itself: the decoder's
    // surface is then only attached to the main video scaler (6/6019).
    bool main_display = true;
};

struct ts_player {
    ts_player_context *ctx = nullptr;
    RMfile file = nullptr;
    RUABufferPool *pool = nullptr;
    uint8_t *held = nullptr;      // the pool buffer the program holds
    // Called by the teardown once the pool is closed, before the instance
    // goes (a library that drives the outputs closes them there).
    void (*after_pool_closed)(void *arg) = nullptr;
    void *after_pool_closed_arg = nullptr;
    // A player whose clock generator (module 54) drives the system time
    // clock: the teardown lets the clock go (54/4590 to 0) before it
    // stops the clock.
    bool clock_generator = false;
    // What the teardown closes last in place of the file (a player whose
    // input is not a file).
    void (*close_input)(void *arg) = nullptr;
    void *close_input_arg = nullptr;
    // The instance belongs to someone else (a program that hands it to a
    // library): the teardown leaves it.
    bool keep_instance = false;
};

// The whole set-up, from the instance to the start of the demux task;
// stops at the first failing call or check and returns its status (or 9).
RMstatus ts_player_setup(ts_player &p, const ts_player_options &options = {});
// The same from the send pool on, for a program that creates the instance
// itself (and hands it to a library first).
RMstatus ts_player_setup_with_instance(ts_player &p, const ts_player_options &options = {});

enum class block_result { sent, end_of_file, failed };

// Takes a pool buffer (waiting while none is free) and holds it; null when
// the pool fails.
uint8_t *ts_player_take_buffer(ts_player &p);
// Sends count bytes of the held buffer to the demux task, waiting for room
// after each 7, and gives the buffer back. False when the demux task
// refused it otherwise; the buffer is then still held.
bool ts_player_send_held(ts_player &p, uint32_t count);

// Takes a pool buffer, reads up to max_read bytes of the file into it and
// sends them to the demux task; *read gets the count.
block_result ts_player_feed_block(ts_player &p, uint32_t max_read, uint32_t *read);

// Returns once the last decoded picture is on display, a get fails, or the
// display has stood still for samples::display_stall_limit_us.
void ts_player_wait_displayed(ts_player &p);

// The end of a stream played straight through (a buffer still held is
// given back first): marks the end on both demux
// outputs (44/4115) and waits for the video decoder's end-of-stream event
// only. The audio decoder's event is reset but not awaited, so audio that
// outlasts the video is cut by the teardown. Both events are reset before
// the markers go out: a decoder with nothing left to show raises its event
// as soon as the marker reaches it, and a reset after that would wait for
// ever. Returns when the event came, a marker was refused, a wait failed or
// the waits timed out for samples::end_wait_limit_us in a row.
void ts_player_end_of_stream(ts_player &p);

// Undoes the set-up as far as it got; every step is tried once and its
// failure is not reported. Closes the pool, the instance and the file.
void ts_player_teardown(ts_player &p);

// True when a byte could be read from standard input without waiting.
bool key_pressed();

// Waits for a byte on standard input and reads it, without using the
// processor meanwhile. When the input has ended for good (a pipe or file at
// its end, a terminal hung up) no key can come any more: it then waits
// until a signal ends the program.
void wait_for_key();

} // namespace samples

#endif
