// One property call on its way to the module that answers it: the module and
// property numbers, the value, and the replies every module gives alike (a
// refusal noted in the trace as "module/property: why", a value of the
// wrong size). A module's handler reads its arguments from here so that
// each module file holds only what is its own.
#ifndef SOC_SIM_PROPERTY_H
#define SOC_SIM_PROPERTY_H

#include <cstdint>
#include <string>

#include "media/soc_interface.h"
#include "sim.h"
#include "soc_rua.h"

namespace socsim {

// The row of a call that a handler serves but the interface table lacks:
// the table and the model have gone apart, which no test may pass.
[[noreturn]] void no_row(uint32_t module, uint32_t property, const char *access);

struct PropertyCall {
    Call &call;
    uint32_t module;
    uint32_t property;
    // The call's row of soc_interface.def, or null when the table has none
    // for this module, number and access (the handler refuses the call).
    const soc::Property *row;

    RMstatus refuse(const std::string &why) const
    {
        call.note(std::to_string(module) + "/" + std::to_string(property) + ": " + why);
        return RM_STATUS_ERROR;
    }
    const soc::Property &described(const char *access) const
    {
        if (row == nullptr)
            no_row(module, property, access);
        return *row;
    }
};

// RUASetProperty: the value the program gives.
struct PropertySet : PropertyCall {
    const uint8_t *v;
    uint32_t size;

    // A value of the size the table gives (none, for a property without
    // payload).
    bool sized() const
    {
        const soc::Property &r = described("set");
        return soc::sizes_fit(r, soc::Access::SET, size, 0) && (size == 0 || v != nullptr);
    }
    RMstatus bad_size() const { return refuse("wrong value size " + std::to_string(size)); }
    // The value as its record; only once sized().
    template <typename Record>
    Record record() const
    {
        if (described("set").record_size != sizeof(Record))
            no_row(module, property, "set (record)");
        return soc::record_from<Record>(v);
    }
};

// RUAGetProperty: where the answer goes.
struct PropertyGet : PropertyCall {
    uint8_t *v;
    uint32_t size;

    bool sized() const { return soc::sizes_fit(described("get"), soc::Access::GET, 0, size) && v != nullptr; }
    RMstatus bad_size() const { return refuse("wrong value size " + std::to_string(size)); }
};

// RUAExchangeProperty: a question and where its answer goes.
struct PropertyExchange : PropertyCall {
    const uint8_t *in;
    uint32_t in_size;
    uint8_t *out;
    uint32_t out_size;

    bool sized() const
    {
        return soc::sizes_fit(described("exchange"), soc::Access::EXCHANGE, in_size, out_size) && in != nullptr &&
               out != nullptr;
    }
    RMstatus bad_size() const { return refuse("wrong value sizes"); }
};

using soc::is_demux_output;
using soc::is_display_module;

} // namespace socsim

#endif
