// The system time clock (module 42): opened with its time base, run,
// stopped, sped up or slowed down, closed. The clock itself (socsim::Stc,
// media.h) is what the decoders show their pictures by; this module adds
// its properties and what a stop and a run do besides (clock_stops.cpp).
#ifndef SOC_SIM_SYSTEM_TIME_CLOCK_H
#define SOC_SIM_SYSTEM_TIME_CLOCK_H

#include <cstdint>
#include <string>

#include "media.h"
#include "property.h"
#include "values.h"

struct RUA;

namespace socsim {

// The clock standing still (after 42/4398, until it runs again): how
// often, for how long, and what was sent to the demux task and shown
// meanwhile, so that a pause can be seen in the trace.
struct ClockStops {
    uint64_t stops = 0;
    uint64_t runs = 0;
    uint64_t stood_us = 0;        // between a stop and the run after it
    uint64_t sent = 0;            // blocks the demux task took
    uint64_t shown = 0;           // pictures and audio frames
    uint64_t since = never;       // the stop that is still in force
    uint64_t sent_at_stop = 0;
    uint64_t shown_at_stop = 0;
};

class SystemTimeClock : public Stc {
public:
    RMstatus set(RUA &rua, const PropertySet &p);

    // Set up and stopped: what is sent or shown now counts as meanwhile.
    bool stands() const { return configured && !running; }
    std::string summary() const;

    // 42/4386: clock ticks per second (the unit of the payloads' time records).
    uint32_t clock_base = static_cast<uint32_t>(ticks_per_second);
    ClockStops stops;

private:
    // The clock stops (4398) and runs again (4397), with a note on each.
    void stopped(RUA &rua, Call &call);
    void runs(RUA &rua, Call &call);

    Stored stored_;
};

} // namespace socsim

#endif
