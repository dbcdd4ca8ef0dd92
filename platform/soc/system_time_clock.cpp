// The system time clock (module 42): opened with its time base, run,
// stopped, sped up or slowed down, closed. The clock itself (socsim::Stc,
// media.h) is what the decoders show their pictures by; what a stop and a
// run do besides is in clock_stops.cpp.
#include "instance.h"
#include "values.h"

using namespace socsim;

RMstatus RUA::stc_set(const PropertySet &p)
{
    if (p.property == SOC_PROP_STC_OPEN) {
        if (!p.sized(36))
            return p.bad_size();
        stc.reset();
        stc.configured = true;
        clock_base = word(p.v, 2) != 0 ? word(p.v, 2) : 90000;
        stored[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    }
    if (!stc.configured &&
        (p.property == SOC_PROP_STC_RUN || p.property == SOC_PROP_STC_STOP || p.property == SOC_PROP_STC_SPEED))
        return p.refuse("clock not set up");
    switch (p.property) {
    case SOC_PROP_STC_RUN:
        if (!p.sized(0))
            return p.bad_size();
        clock_runs(p.call);
        return RM_STATUS_OK;
    case SOC_PROP_STC_STOP:
        if (!p.sized(0))
            return p.bad_size();
        clock_stopped(p.call);
        return RM_STATUS_OK;
    case SOC_PROP_STC_SPEED:
        if (!p.sized(24))
            return p.bad_size();
        if (word(p.v, 1) == 0)
            return p.refuse("speed with denominator 0");
        stc.set_speed(word(p.v, 0), word(p.v, 1), sim_now);
        return RM_STATUS_OK;
    case SOC_PROP_STC_CLOSE:
        if (!p.sized(4))
            return p.bad_size();
        stc.reset();
        return RM_STATUS_OK;
    default:
        return p.refuse("unknown property");
    }
}
