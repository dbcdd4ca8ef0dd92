// The numbered sequences of play_output_lib as tables of calls: the output
// library's part of the set-up, the feeding loop, the end of the stream,
// the teardown, and the way out when the library refuses the options; and
// what the output library itself does inside apply and close.
//
// Captured names beyond those of ts_player_tables.h: a and b (the output
// library's handles), file, buffer and count (a block), wait (the end wait's
// status).
#ifndef TESTS_OUTPUT_LIB_TABLES_H
#define TESTS_OUTPUT_LIB_TABLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "call_table.h"
#include "soc_trace.h"

namespace outtables {

// The calls the program made: the trace without those the output library
// made inside its own calls (marked caller=SEQ).
std::vector<soctrace::Call> program_calls(const soctrace::Trace &t);
// The calls made inside the call with this sequence number.
std::vector<soctrace::Call> calls_inside(const soctrace::Trace &t, uint64_t seq);

// The display options given after the file, as name and value.
struct Option {
    std::string name;
    std::string value;
};

// The words of the display context the program sets, as the output
// library traces them at every call that reads the context (w1284=...).
// opened: after rmoutput_init_display_context only offset 2884 holds 48000,
// the others what that call left (0xFFFFFFFF); set: offset 2884 to 48000,
// offsets 2064 and 1284 to 12, offsets 2876 and 2880 to 0.
enum class Words { opened, set };

// Set-up steps 1 and 2: the display context, the file, the instance, the
// callbacks, one parse per option (the words as opened) and the apply (the
// words set).
calltable::Table opening(const std::vector<Option> &options);
// Set-up steps 3 to 5, for these PIDs.
calltable::Table setup(uint16_t video_pid, uint16_t audio_pid);
// The feeding loop; matched in stop mode it ends at the read that reports
// the end of the file.
calltable::Table feeding();
// The end of the stream after that read.
calltable::Table end_of_stream();
// The words as the output library sees them at its close: set, unless the
// instance could not be created.
calltable::Table teardown(Words words = Words::set);
// After a refused output-library call: the outputs, the instance and the
// file are given back; the words as they were when the refusal came.
calltable::Table refused(Words words);

// Inside rmoutput_apply_display_options: the routing of the mixer to the
// analog output, then the output's signal, standard and aspect.
calltable::Table apply_inside(uint32_t signal, uint32_t standard, uint32_t aspect_w, uint32_t aspect_h);
// Inside rmoutput_display_close after an apply: the outputs go off.
calltable::Table close_inside();

} // namespace outtables

#endif
