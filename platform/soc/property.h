// One property call on its way to the module that answers it: the module and
// property numbers, the value, and the replies every module gives alike (a
// refusal noted in the trace as "module/property: why", a value of the
// wrong size). A module's handler reads its arguments from here so that
// each module file holds only what is its own.
#ifndef SOC_SIM_PROPERTY_H
#define SOC_SIM_PROPERTY_H

#include <cstdint>
#include <string>

#include "media/soc_names.h"
#include "sim.h"
#include "soc_rua.h"

namespace socsim {

struct PropertyCall {
    Call &call;
    uint32_t module;
    uint32_t property;

    RMstatus refuse(const std::string &why) const
    {
        call.note(std::to_string(module) + "/" + std::to_string(property) + ": " + why);
        return RM_STATUS_ERROR;
    }
};

// RUASetProperty: the value the program gives.
struct PropertySet : PropertyCall {
    const uint8_t *v;
    uint32_t size;

    // A value of exactly n bytes (none, for a property without payload).
    bool sized(uint32_t n) const { return size == n && (n == 0 || v != nullptr); }
    RMstatus bad_size() const { return refuse("wrong value size " + std::to_string(size)); }
};

// RUAGetProperty: where the answer goes.
struct PropertyGet : PropertyCall {
    uint8_t *v;
    uint32_t size;

    bool sized(uint32_t n) const { return size == n && v != nullptr; }
    RMstatus bad_size() const { return refuse("wrong value size " + std::to_string(size)); }
};

// RUAExchangeProperty: a question and where its answer goes.
struct PropertyExchange : PropertyCall {
    const uint8_t *in;
    uint32_t in_size;
    uint8_t *out;
    uint32_t out_size;

    bool sized(uint32_t in_n, uint32_t out_n) const
    {
        return in_size == in_n && out_size == out_n && in != nullptr && out != nullptr;
    }
    RMstatus bad_size() const { return refuse("wrong value sizes"); }
};

// The module kinds whose numbers carry an index: display modules (a mixer
// input is (n << 16) | 12) and the demux outputs ((s << 8) | 45).
inline bool is_display_module(uint32_t module)
{
    return module == SOC_MODULE_VIDEO_SCALER || module == SOC_MODULE_MIXER || module == SOC_MODULE_DISPLAY_ROUTING ||
           module == SOC_MODULE_ANALOG_OUT || (module & 0xFFFF) == SOC_MODULE_MIXER;
}

inline bool is_demux_output(uint32_t module)
{
    return (module & 0xFF) == SOC_MODULE_DEMUX_OUTPUT && (module >> 8) < SOC_DEMUX_OUTPUTS && (module >> 16) == 0;
}

} // namespace socsim

#endif
