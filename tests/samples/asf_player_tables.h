// The numbered sequences of the three ASF players as tables of calls: the
// set-up (one column per player), the packet loop of a file whose payloads
// the test knows, the end of the stream and the teardown.
//
// Captured names: instance, m25 / m25_size, m27 / m27_size, x1, x2, x3,
// m4101, vmem / vmem_size, amem / amem_size, surface, input; marks: pool,
// down4102; held (set by the caller: a pool buffer is held).
#ifndef TESTS_ASF_PLAYER_TABLES_H
#define TESTS_ASF_PLAYER_TABLES_H

#include <cstdint>
#include <vector>

#include "call_table.h"

namespace asftables {

enum class player { wmv_wmapro, asf, wmapro };

const char *program(player p);

// What the file's header says, as the decoders get it.
struct stream_info {
    uint16_t tag = 0x0162;
    uint32_t rate = 44100;
    uint8_t channels = 2;
    uint32_t bytes_per_second = 16000;
    uint16_t block_align = 2973;
    uint16_t options = 0;
    uint8_t bits = 16;
    uint16_t word1 = 0;
    uint32_t word2 = 0;
    uint32_t sequence = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

calltable::Table setup(player p, const stream_info &s);

// One payload as the loop must send it.
struct send {
    uint32_t module;
    uint32_t size;
    bool timed;
    uint64_t time;      // presentation time minus preroll
    uint32_t flags;
};
// One buffer: the packets read into it and what they send; end: the read
// that reports the end of the file (the buffer is then given back).
struct buffer {
    uint32_t read_size;
    uint32_t count;               // bytes the read gives
    std::vector<send> sends;
    bool released = true;         // false: the stream stops inside it
};
calltable::Table feed(player p, const std::vector<buffer> &buffers, bool end_of_file);

// From the reset of the events to the last wait (and 28/4114 in play_asf);
// a wait that times out is made again, five minutes of time-outs in a row
// at most. v_minus_p: the video bytes sent minus the maximum packet size.
calltable::Table end_of_stream(player p, uint32_t v_minus_p = 0);

// The teardown, with the instance created; without one only the file is
// closed.
calltable::Table teardown(player p);
calltable::Table teardown_without_instance();

} // namespace asftables

#endif
