// The clock generator (module 54) and the demux task's time (44/4518):
// what a live-stream player needs to keep the box's clock in step with a
// sender. The generator's frequency really sets the rate of the time base
// it drives, so the pictures of the decoders come sooner or later.
#include <cstring>

#include "instance.h"

using namespace socsim;

namespace {

uint32_t word(const uint8_t *v, uint32_t i)
{
    uint32_t w = 0;
    std::memcpy(&w, v + 4 * i, 4);
    return w;
}

constexpr uint32_t system_time_clock = 42;

} // namespace

RMstatus RUA::clock_generator_set(Call &call, uint32_t property, const uint8_t *v, uint32_t size)
{
    auto refuse = [&](const std::string &why) {
        call.note("54/" + std::to_string(property) + ": " + why);
        return RM_STATUS_ERROR;
    };
    if (property == 4591) {
        if (size != 8 || v == nullptr)
            return refuse("wrong value size " + std::to_string(size));
        if (word(v, 0) == 0 || word(v, 1) == 0)
            return refuse("a frequency and its nominal value are not 0");
        clock_generator[0] = word(v, 0);
        clock_generator[1] = word(v, 1);
    } else if (property == 4590) {
        if (size != 4 || v == nullptr)
            return refuse("wrong value size " + std::to_string(size));
        if (word(v, 0) != 0 && word(v, 0) != system_time_clock)
            return refuse("drives no time base but the system time clock (42)");
        clock_generator_drives = word(v, 0);
    } else {
        return refuse("unknown property");
    }
    const double rate = clock_generator_drives == system_time_clock
                            ? static_cast<double>(clock_generator[0]) / static_cast<double>(clock_generator[1])
                            : 1.0;
    if (rate != stc.rate) {
        stc.set_rate(rate, sim_now);
        call.note("clock-rate ppm=" + std::to_string((rate - 1.0) * 1e6));
    }
    return RM_STATUS_OK;
}

RMstatus RUA::clock_generator_get(Call &call, uint32_t property, uint8_t *v, uint32_t size)
{
    if (property != 4591) {
        call.note("54/" + std::to_string(property) + ": unknown property");
        return RM_STATUS_ERROR;
    }
    if (size != 8 || v == nullptr) {
        call.note("54/4591: wrong value size " + std::to_string(size));
        return RM_STATUS_ERROR;
    }
    std::memcpy(v, clock_generator, 8);
    return RM_STATUS_OK;
}

RMstatus RUA::demux_time(Call &call, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    auto refuse = [&](const std::string &why) {
        call.note("44/4518: " + why);
        return RM_STATUS_ERROR;
    };
    if (in_size != 4 || out_size != 16 || in == nullptr || out == nullptr)
        return refuse("wrong value sizes");
    if (!demux.opened)
        return refuse("demux task not open");
    const uint32_t hz = word(in, 0);
    if (hz == 0)
        return refuse("a time in units of 0 Hz");
    const uint64_t t = static_cast<uint64_t>(static_cast<long double>(stc.value(sim_now)) * hz / ticks_per_second);
    const uint32_t answer[4] = {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32), hz, 0};
    std::memcpy(out, answer, sizeof answer);
    return RM_STATUS_OK;
}
