// play_ts_pids as tables of calls: its set-up, the passes of its feeding
// loop with the section handling, and its teardown.
//
// Captured names: instance, pool (send pool opened), demux / demux_size,
// slotA, slotB (section filters), a0 / b0 and a1 / b1 (sizes of the two
// blocks of each output), blk1_0, blk2_0, blk1_1, blk2_1 (the blocks),
// rpool0, rpool1 (receive pools opened), pmt_slot and pmt_pid (the PMT's
// PID filter, once a PAT named it).
#ifndef TESTS_TS_PIDS_TABLES_H
#define TESTS_TS_PIDS_TABLES_H

#include <cstddef>
#include <string>
#include <vector>

#include "call_table.h"

namespace pidstables {

// Steps 1 to 8 of the set-up, from the instance to the demux task's start.
calltable::Table setup();

// The teardown; what it undoes depends on what was captured. "held" says
// that the program holds a send buffer.
calltable::Table teardown();

// What the feeding loop did, pass by pass.
struct Feeding {
    std::size_t end = 0;          // the first call of the teardown
    unsigned passes = 0;
    unsigned blocks = 0;          // blocks read
    unsigned refused = 0;         // sends the demux task refused (7)
    unsigned room_events = 0;     // waits that found room to send first
    unsigned sections[2] = {};    // sections received per output
    unsigned pat_filters = 0;     // PMT PID filters set from a PAT
    bool held = false;            // a send buffer held when it ended
    bool pmt_ended = false;       // a PMT ended the loop
    std::string diff;             // empty when every pass followed the text
};

// Checks the feeding loop from call `from` (right after the set-up) to the
// start of the teardown, pass by pass: each call's arguments against the
// rows of the text; where the text branches, the platform's answer (a
// refused send, the index a wait gives, the ready mask, a received size)
// chooses the rows that follow.
Feeding check_feeding(const std::vector<soctrace::Call> &calls, std::size_t from, calltable::Vars &vars);

// The set-up, the feeding loop and the teardown of a whole run; "" when
// every call followed the text up to the last one of the trace. fault:
// index of a call a fault rule answered (the trace's size for none).
std::string check_run(const std::vector<soctrace::Call> &calls, std::size_t fault, Feeding *feeding = nullptr,
                      calltable::Vars *vars = nullptr);

// How many SoC memory blocks a run whose call f failed leaves allocated.
unsigned expected_leftover(const soctrace::Call &f);

} // namespace pidstables

#endif
