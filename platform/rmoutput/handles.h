// The output-configuration stand-in's two handles and the records they
// were given: made together by rmoutput_init_display_context, numbered for
// the trace, looked up on every call, let go together by
// rmoutput_display_close.
#ifndef RMOUTPUT_HANDLES_H
#define RMOUTPUT_HANDLES_H

#include <cstdint>
#include <string>

#include "rmoutput.h"
#include "standin_rua.h"

// Handle A: what the library works with.
struct rmoutput_handle {
    uint32_t id = 0;
    rmoutput_display_context *context = nullptr;
    rmoutput_display_settings *settings = nullptr;
    // The instance and the resource-access calls, as the program's
    // library hands them over (no instance until then).
    socsim::StandinRua rua;
};

// Handle B: the display outputs.
struct rmoutput_outputs {
    uint32_t id = 0;
    rmoutput_handle *owner = nullptr;
    bool applied = false;
    uint64_t updates = 0;
};

namespace rmout {

struct Pair {
    rmoutput_handle *a;
    rmoutput_outputs *b;
};

// A new live pair for the records, numbered A then B.
Pair make_pair(rmoutput_display_context *context, rmoutput_display_settings *settings);
// Lets both handles go.
void let_go(rmoutput_handle *a, rmoutput_outputs *b);

// The handles as the trace names them (0: not a live one of ours).
uint32_t handle_id(const rmoutput_handle *a);
uint32_t outputs_id(const rmoutput_outputs *b);

// Whether a record was given to a live pair: the only ones the library
// may read.
bool known_context(const rmoutput_display_context *context);
bool known_settings(const rmoutput_display_settings *settings);

// Why handles and records of a call on the outputs are refused, or empty.
std::string check_pair(const rmoutput_handle *a, const rmoutput_outputs *b, const rmoutput_display_context *context,
                       const rmoutput_display_settings *settings);

} // namespace rmout

#endif
