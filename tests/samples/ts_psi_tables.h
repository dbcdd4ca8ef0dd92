// The numbered sequences of play_ts_psi as tables of calls: the set-up, the
// two section callbacks (inside DCCReceiveDataFromDemuxOutput), the end of
// the stream and the teardown of a run that got through its set-up.
//
// Captured names: file, instance, dcc, engines, clock, task, video_entry,
// audio_entry, pmt_entry, pat_section, pmt_section, pat_output, pmt_output,
// video_output, audio_output, video, audio; vindex and aindex (the outputs'
// indexes at the end of the stream).
#ifndef TESTS_TS_PSI_TABLES_H
#define TESTS_TS_PSI_TABLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "call_table.h"
#include "soc_trace.h"

namespace psitables {

// The calls the program made itself (no caller=SEQ).
std::vector<soctrace::Call> program_calls(const soctrace::Trace &t);

// Set-up steps 1 to 15, from opening the file to starting the demux task.
calltable::Table setup();
// The PAT callback of a PAT whose first programme has this PMT PID (not 0),
// the first time: the PMT entry is pointed at it.
calltable::Table pat_acted(uint16_t pmt_pid);
// The PMT callback of a PMT listing these streams (type, PID), the first time.
struct Stream {
    uint8_t type;
    uint16_t pid;
};
calltable::Table pmt_acted(const std::vector<Stream> &streams);
// The three starts after the second rewind.
calltable::Table start();
// From the read that reports the end of the file: the markers and, when
// the decoders were started, the wait for the video decoder's end.
calltable::Table end_of_stream(bool started);
// The teardown of a run whose set-up was complete.
calltable::Table teardown();

} // namespace psitables

#endif
