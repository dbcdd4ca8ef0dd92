// play_ts_psi as tables of calls: the set-up, the two section callbacks
// (inside DCCReceiveDataFromDemuxOutput), the start of the decoders, and a
// check of a whole run (set-up, feeding loop pass by pass with what each
// callback did, end of stream and teardown) that follows the program's
// branches by the platform's answers.
//
// Captured names: file, instance, dcc, engines, clock, task, video_entry,
// audio_entry, pmt_entry, pat_section, pmt_section, pat_output, pmt_output,
// video_output, audio_output (and their _index), video, audio; marks pool
// and the connections made (pat_section_connected, pmt_section_connected,
// pmt_entry_connected, video_entry_connected, audio_entry_connected).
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

// What a whole run did, as far as the check got.
struct Run {
    std::string diff;            // empty when every call followed the text
    unsigned passes = 0;         // of the feeding loop
    unsigned blocks = 0;         // blocks read
    unsigned refused = 0;        // blocks the demux task could not take yet (7)
    unsigned receives = 0;       // DCCReceiveDataFromDemuxOutput calls
    unsigned pat_calls = 0;      // PAT callbacks
    unsigned pmt_calls = 0;      // PMT callbacks
    unsigned pat_acted = 0;      // PAT callbacks that set the rewind request
    unsigned pmt_acted = 0;      // PMT callbacks that set the start request
    unsigned rewinds = 0;
    bool started = false;        // the decoders were started
    bool end_of_stream = false;  // the file's end was reached
    unsigned end_timeouts = 0;   // end-of-stream waits that ran out
    bool video_end = false;      // the video decoder's end came
    bool torn_down = false;      // the teardown was checked to its end
};

// Checks every call of a run against the text: the set-up (which stops
// only at the faulted call, or the library call it was made in), each pass
// of the feeding loop (a retry only after 7, the teardown after any other
// failure), each callback's calls inside each receive, the rewinds and the
// start, the end of the stream and its bounded wait, and a teardown that
// touches only what the set-up made. pmt: the streams of the PMT the run's
// PMT callback parses. fault_seq: the sequence number of the call a fault
// rule answered (0: none). captured: what the tables captured.
Run check_run(const soctrace::Trace &t, const std::vector<Stream> &pmt, uint64_t fault_seq = 0,
              calltable::Vars *captured = nullptr);

} // namespace psitables

#endif
