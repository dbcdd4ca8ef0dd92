// The clock generator (module 54), clock_generator.h. The demux task's
// time (44/4518), read against it, is the demux task's (demux_task.cpp).
#include "clock_generator.h"

#include <cstring>

#include "media.h"
#include "values.h"

using namespace socsim;

RMstatus ClockGenerator::set(const PropertySet &p, Stc &stc, uint64_t now)
{
    if (p.property == SOC_PROP_CLOCK_GENERATOR_FREQUENCY) {
        if (!p.sized())
            return p.bad_size();
        if (word(p.v, 0) == 0 || word(p.v, 1) == 0)
            return p.refuse("a frequency and its nominal value are not 0");
        frequency_[0] = word(p.v, 0);
        frequency_[1] = word(p.v, 1);
    } else if (p.property == SOC_PROP_CLOCK_GENERATOR_DRIVES) {
        if (!p.sized())
            return p.bad_size();
        if (word(p.v, 0) != 0 && word(p.v, 0) != SOC_MODULE_STC)
            return p.refuse("drives no time base but the system time clock (42)");
        drives_ = word(p.v, 0);
    } else {
        return p.refuse("unknown property");
    }
    const double rate = drives_ == SOC_MODULE_STC
                            ? static_cast<double>(frequency_[0]) / static_cast<double>(frequency_[1])
                            : 1.0;
    if (rate != stc.rate) {
        stc.set_rate(rate, now);
        p.call.note("clock-rate ppm=" + std::to_string((rate - 1.0) * 1e6));
    }
    return RM_STATUS_OK;
}

RMstatus ClockGenerator::get(const PropertyGet &p)
{
    if (p.property != SOC_PROP_CLOCK_GENERATOR_FREQUENCY)
        return p.refuse("unknown property");
    if (!p.sized())
        return p.bad_size();
    std::memcpy(p.v, frequency_, sizeof frequency_);
    return RM_STATUS_OK;
}
