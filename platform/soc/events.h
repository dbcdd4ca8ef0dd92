// The instance's events: bits per module, raised by the simulated hardware
// and cleared only by the program (RUAResetEvent).
#ifndef SOC_SIM_EVENTS_H
#define SOC_SIM_EVENTS_H

#include <cstdint>
#include <map>

#include "soc_rua.h"

namespace socsim {

class Events {
public:
    void raise(uint32_t module, uint32_t bits) { bits_[module] |= bits; }
    void reset(uint32_t module, uint32_t mask) { bits_[module] &= ~mask; }
    bool signalled(const RUAEvent &e) const
    {
        const auto it = bits_.find(e.module_id);
        return it != bits_.end() && (it->second & e.mask) != 0;
    }

private:
    std::map<uint32_t, uint32_t> bits_;
};

} // namespace socsim

#endif
