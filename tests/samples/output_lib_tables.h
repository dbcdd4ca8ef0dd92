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

// Set-up steps 1 and 2: the display context, the file, the instance, the
// callbacks, one parse per option and the apply.
calltable::Table opening(const std::vector<Option> &options);
// Set-up steps 3 to 5, for these PIDs.
calltable::Table setup(uint16_t video_pid, uint16_t audio_pid);
// The feeding loop; matched in stop mode it ends at the read that reports
// the end of the file.
calltable::Table feeding();
// The end of the stream after that read.
calltable::Table end_of_stream();
calltable::Table teardown();
// After a refused output-library call: the outputs, the instance and the
// file are given back.
calltable::Table refused();

// Inside rmoutput_apply_display_options: the routing of the mixer to the
// analog output, then the output's signal, standard and aspect.
calltable::Table apply_inside(uint32_t signal, uint32_t standard, uint32_t aspect_w, uint32_t aspect_h);
// Inside rmoutput_display_close after an apply: the outputs go off.
calltable::Table close_inside();

} // namespace outtables

#endif
