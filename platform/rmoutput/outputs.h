// The board's display outputs as the output-configuration stand-in drives
// them: display routing (module 15) from a mixer to the main analog output
// (module 19), set up through the resource-access calls the program
// handed over and switched off at the end.
#ifndef RMOUTPUT_OUTPUTS_H
#define RMOUTPUT_OUTPUTS_H

#include <cstdint>

#include "handles.h"
#include "options.h"

namespace rmout {

// Routes source to the analog output and sets the chosen options on it,
// each set through the display's retry; the first status that is not 6
// ends it. On 6 the settings record what was applied.
RMstatus apply(rmoutput_handle &a, rmoutput_outputs &b, const Chosen &options, uint32_t source);

// Switches off outputs that were applied, each step tried once; the first
// failure is the result.
RMstatus switch_off(rmoutput_handle &a, rmoutput_outputs &b);

} // namespace rmout

#endif
