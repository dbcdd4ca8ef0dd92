// The clock generator (module 54): its frequency record {frequency,
// nominal} (4591) and the time base it drives (4590: 42, the system time
// clock, or 0 for none), which then runs at frequency / nominal. What a
// live-stream player needs to keep the box's clock in step with a sender:
// the pictures of the decoders really come sooner or later.
#ifndef SOC_SIM_CLOCK_GENERATOR_H
#define SOC_SIM_CLOCK_GENERATOR_H

#include <cstdint>

#include "property.h"

namespace socsim {

class Stc;

class ClockGenerator {
public:
    // The system time clock's rate follows each change (now: its time).
    RMstatus set(const PropertySet &p, Stc &stc, uint64_t now);
    RMstatus get(const PropertyGet &p);

private:
    uint32_t frequency_[2] = {1000000000, 1000000000};
    uint32_t drives_ = 0;
};

} // namespace socsim

#endif
