// The system time clock's properties (module 42), system_time_clock.h.
#include "instance.h"

using namespace socsim;

// Opening comes before the switch because it is what makes run, stop and speed acceptable: until
// it has succeeded those three are refused. Each case checks the size before reading, since word()
// copies four bytes without checking bounds.
RMstatus SystemTimeClock::set(RUA &rua, const PropertySet &p)
{
    if (p.property == SOC_PROP_STC_OPEN) {
        if (!p.sized())
            return p.bad_size();
        reset();
        configured = true;
        // Word 2 gives the ticks per second; 0 there selects the default ticks_per_second.
        clock_base = word(p.v, 2) != 0 ? word(p.v, 2) : static_cast<uint32_t>(ticks_per_second);
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    }
    if (!configured &&
        (p.property == SOC_PROP_STC_RUN || p.property == SOC_PROP_STC_STOP || p.property == SOC_PROP_STC_SPEED))
        return p.refuse("clock not set up");
    switch (p.property) {
    case SOC_PROP_STC_RUN:
        if (!p.sized())
            return p.bad_size();
        runs(rua, p.call);
        return RM_STATUS_OK;
    case SOC_PROP_STC_STOP:
        if (!p.sized())
            return p.bad_size();
        stopped(rua, p.call);
        return RM_STATUS_OK;
    case SOC_PROP_STC_SPEED:
        if (!p.sized())
            return p.bad_size();
        // Word 0 over word 1 is the speed, so a zero divisor is refused before set_speed sees it.
        if (word(p.v, 1) == 0)
            return p.refuse("speed with denominator 0");
        set_speed(word(p.v, 0), word(p.v, 1), rua.sim_now);
        return RM_STATUS_OK;
    // Close is not covered by the check above, so it succeeds even on a clock that was never
    // opened.
    case SOC_PROP_STC_CLOSE:
        if (!p.sized())
            return p.bad_size();
        reset();
        return RM_STATUS_OK;
    default:
        return p.refuse("unknown property");
    }
}
