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

#include "call_table.h"

namespace tstables {

// Steps 1 to 17 of the set-up, for these PIDs.
calltable::Table setup(uint16_t video_pid, uint16_t audio_pid);

// One toggle: into scan at this speed numerator, or back to normal play.
calltable::Table toggle(bool into_scan, uint32_t speed_numerator = 1000000);

// The end-of-stream wait: decoder time and display time read until the
// display has caught up.
calltable::Table end_of_stream();

// The teardown; what it undoes depends on what the set-up captured, and
// "held" says that the program holds a pool buffer.
calltable::Table teardown();

} // namespace tstables

#endif
