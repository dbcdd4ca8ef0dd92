// The clock generator (module 54) and the demux task's time (44/4518):
// what a live-stream player needs to keep the box's clock in step with a
// sender. The generator's frequency really sets the rate of the time base
// it drives, so the pictures of the decoders come sooner or later.
#include <cstring>

#include "instance.h"
#include "values.h"

using namespace socsim;

RMstatus RUA::clock_generator_set(const PropertySet &p)
{
    if (p.property == SOC_PROP_CLOCK_GENERATOR_FREQUENCY) {
        if (p.size != 8 || p.v == nullptr)
            return p.bad_size();
        if (word(p.v, 0) == 0 || word(p.v, 1) == 0)
            return p.refuse("a frequency and its nominal value are not 0");
        clock_generator[0] = word(p.v, 0);
        clock_generator[1] = word(p.v, 1);
    } else if (p.property == SOC_PROP_CLOCK_GENERATOR_DRIVES) {
        if (p.size != 4 || p.v == nullptr)
            return p.bad_size();
        if (word(p.v, 0) != 0 && word(p.v, 0) != SOC_MODULE_STC)
            return p.refuse("drives no time base but the system time clock (42)");
        clock_generator_drives = word(p.v, 0);
    } else {
        return p.refuse("unknown property");
    }
    const double rate = clock_generator_drives == SOC_MODULE_STC
                            ? static_cast<double>(clock_generator[0]) / static_cast<double>(clock_generator[1])
                            : 1.0;
    if (rate != stc.rate) {
        stc.set_rate(rate, sim_now);
        p.call.note("clock-rate ppm=" + std::to_string((rate - 1.0) * 1e6));
    }
    return RM_STATUS_OK;
}

RMstatus RUA::clock_generator_get(const PropertyGet &p)
{
    if (p.property != SOC_PROP_CLOCK_GENERATOR_FREQUENCY)
        return p.refuse("unknown property");
    if (p.size != 8 || p.v == nullptr)
        return p.bad_size();
    std::memcpy(p.v, clock_generator, 8);
    return RM_STATUS_OK;
}

RMstatus RUA::demux_time(const PropertyExchange &p)
{
    if (p.in_size != 4 || p.out_size != 16 || p.in == nullptr || p.out == nullptr)
        return p.bad_size();
    if (!demux.opened)
        return p.refuse("demux task not open");
    const uint32_t hz = word(p.in, 0);
    if (hz == 0)
        return p.refuse("a time in units of 0 Hz");
    const uint64_t t = static_cast<uint64_t>(static_cast<long double>(stc.value(sim_now)) * hz / ticks_per_second);
    const uint32_t answer[4] = {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32), hz, 0};
    std::memcpy(p.out, answer, sizeof answer);
    return RM_STATUS_OK;
}
