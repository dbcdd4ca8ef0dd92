// The feeding loop of the transport stream players as tables of calls: one
// block sent to the demux task, the read at the end of the file, and the
// clock stopped and run again by a pause.
//
// Captured names: pool_status and send_status (the last answers of
// RUAGetBuffer and RUASendData), read (bytes read), buf (the buffer sent).
#ifndef TESTS_FEED_TABLES_H
#define TESTS_FEED_TABLES_H

#include <cstdint>
#include <functional>
#include <string>

#include "call_table.h"

namespace tstables {

// Any status, remembered as name; the row succeeds when ok(status).
calltable::Expect status_as(const std::string &name, const std::string &text, std::function<bool(uint64_t)> ok);

// A pool buffer, asked for again while the pool answers 7; a read of up to
// `size` bytes into it; sending what was read, again after each refusal
// and a wait for room; the buffer given back.
calltable::Table feed_block(uint32_t size = 32768);

// The read that finds the end of the file (49): the buffer goes back.
calltable::Table end_of_file(uint32_t size = 32768);

// A pause: the system time clock stops. A resume: it runs again.
calltable::Table clock_stop();
calltable::Table clock_run();

} // namespace tstables

#endif
