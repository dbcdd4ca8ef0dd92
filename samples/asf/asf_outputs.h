// Display output set-up of the ASF players that differs from the common
// helpers.
#ifndef SAMPLES_ASF_OUTPUTS_H
#define SAMPLES_ASF_OUTPUTS_H

#include "decoder_helpers.h"

namespace asf {

// The main analog output: source, signal {13, 0}, the display format of
// standard 123 asked of the display (3/6262) and set unchanged (19/6263),
// validate, enable.
RMstatus main_analog_out_with_format(RUA **instance);
// The main mixer with the source list {SOC_MIXER_SOURCES_BEFORE_LAST, last_source}.
RMstatus main_mixer(RUA **instance, uint32_t last_source);

} // namespace asf

#endif
