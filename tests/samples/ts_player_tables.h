// The numbered sequences of play_mpeg_scan as tables of calls: set-up,
// scan toggle, end-of-stream wait and teardown. The players built on it
// share the set-up and teardown.
//
// Captured names: instance, pool, m25 / m25_size, m27 / m27_size, demux /
// demux_size, x1, x2, vmem / vmem_size, amem / amem_size (memory), vslot,
// aslot (filter slots), surface, input (mixer input), X and shown (toggle),
// resume (toggle back: file position), D and S (end of stream).
#ifndef TESTS_TS_PLAYER_TABLES_H
#define TESTS_TS_PLAYER_TABLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "call_table.h"

namespace tstables {

// The display window record (scaler 6038, mixer input 6068).
calltable::Data window();
// A value the set-up may not have reached (a captured handle or address):
// the program's context starts zeroed, so it is 0 then.
calltable::Num or_zero(const std::string &name);

// The main mixer with the source list ending in 9 (with the background
// 12/6072 and 12/6073 after the list when asked for) and its input for the
// main video scaler (captured: input).
calltable::Table main_mixer(bool background = false);
// Display routing and the main analog output, form A.
calltable::Table routing_and_analog_out();

// What a player tells the video decoder about its codec: the profile of
// 26/4133, the codec of 26/4136, and the time base set (26/4113) after it.
struct video_codec {
    uint32_t profile[6] = {1, 0, 0, 0, 1920, 1080};
    uint32_t codec = 1;
    bool time_base = false;
    uint32_t time_base_words[2] = {0, 0};
};
// H.264: profile {7, 0, 10, 0, 1920, 1080}, codec 7, time base {1, 90000}.
video_codec h264();

// Steps 1 to 17 of the set-up, for these PIDs.
calltable::Table setup(uint16_t video_pid, uint16_t audio_pid, const video_codec &video = {});

// The end of a stream that is played straight through: both decoders'
// end-of-stream events reset, the end-of-stream markers of both demux
// outputs, then the wait for the video decoder's event alone, time-out
// after time-out (captured: W, the status of the last wait).
calltable::Table end_markers_and_video_wait();

// What a player built on the same set-up changes in it.
struct setup_form {
    bool create_instance = true;     // step 1 (else the program made it before)
    bool audio_engine_flag = true;   // 27/4159 set to the byte 1
    bool mixer_background = false;   // 12/6072 {128, 16, 128} and 12/6073 after the source list
    bool route_outputs = true;       // step 14: display routing and main analog output
    video_codec video;               // steps 9 and 16: the decoder's profile, codec and time base
};
calltable::Table setup(uint16_t video_pid, uint16_t audio_pid, const setup_form &form);

// One toggle: into scan at this speed numerator, or back to normal play.
calltable::Table toggle(bool into_scan, uint32_t speed_numerator = 1000000);

// The end-of-stream wait: decoder time and display time read until the
// display has caught up, with the platform clock read after each pair that
// finds the display behind (captured: D, S, now).
calltable::Table end_of_stream();

// The teardown; what it undoes depends on what the set-up captured, and
// "held" says that the program holds a pool buffer. after_pool: rows of a
// player that does more once the pool is closed, before the instance goes.
calltable::Table teardown();
calltable::Table teardown(const calltable::Table &after_pool);

// What a player changes in the teardown: a clock generator let go (54/4590
// set to 0) before the clock is stopped with a word of 0 (42/4389), and a
// socket closed last in place of the file.
struct teardown_form {
    bool clock_generator = false;
    bool socket = false;
};
calltable::Table teardown(const teardown_form &form);

// For fault sweeps: whether the program holds a pool buffer at call `at`
// (it took one after call `from` and has not released it since), and how
// many SoC memory blocks a fault at call f leaves allocated (only a fault
// in the step that gives a block back, or clears its owner first, does).
bool holds_buffer(const std::vector<soctrace::Call> &calls, std::size_t from, std::size_t at);
unsigned expected_leftover(const soctrace::Call &f);

} // namespace tstables

#endif
