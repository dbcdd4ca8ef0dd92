// The numbered sequences of play_url as tables of calls: its set-up (the
// file-player records, the handles, the probe, 27/4186 and the display
// path) and its teardown. Only the program's own calls are compared: the
// calls the file-player library makes inside RMFPMain carry caller= in the
// trace and are left out by program_calls().
//
// Captured names: instance, dcc, player, url, input (mixer input); marks:
// info (the stream information exists), url_open.
#ifndef TESTS_URL_TABLES_H
#define TESTS_URL_TABLES_H

#include <string>
#include <vector>

#include "call_table.h"

namespace urltables {

// Steps 1 to 11 of the set-up and the call of RMFPMain (its result is not
// looked at).
calltable::Table setup(const std::string &url);

// The teardown after playback or a failed set-up: the surface detached
// (its result not looked at), the stream information released and the URL
// closed when they exist, then the player, the decoder-control handle and
// the instance closed whether or not they were opened.
calltable::Table teardown();

// What a URL that cannot be opened or probed leaves: no display set, only
// the closes of the teardown (stream information, URL, player,
// decoder-control handle, instance), each only when it was opened.
calltable::Table closes();

// The calls the program made itself, in order.
std::vector<soctrace::Call> program_calls(const soctrace::Trace &t);

} // namespace urltables

#endif
