// The SoC's memory as the programs see it (RUAMalloc blocks and what holds
// each one), and the two modules that only need a working region of it:
// module 25 for the video path and module 27, the audio engine, which also
// keeps a few output settings.
#ifndef SOC_SIM_MEMORY_H
#define SOC_SIM_MEMORY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "property.h"
#include "values.h"

namespace socsim {

class Memory {
public:
    // Blocks: address -> size, and what holds each block.
    std::map<uint32_t, uint32_t> dram;
    std::map<uint32_t, std::string> attached;

    uint32_t alloc(uint32_t size);
    bool holds(uint32_t address, uint32_t size) const;
    void attach(uint32_t address, const std::string &holder);
    void detach(uint32_t address);

    // Modules 25 and 27.
    RMstatus set(const PropertySet &p);
    RMstatus get(const PropertyGet &p);
    RMstatus exchange(const PropertyExchange &p);
    // Whether a region of 25 or 27 ({address, size}) is set, by property.
    bool has_region(uint32_t property);
    // What a WMV profile of the video decoder (26/4133) needs of 25/4101.
    uint32_t module25_4101_needed = 1;

private:
    // {address, size} of a memory region a module works in; {0, 0} gives it back.
    RMstatus set_region(const PropertySet &p, uint32_t needed);

    std::map<uint32_t, std::vector<uint8_t>> regions_;  // by property -> {address, size}
    Stored stored_;                                     // module 27's settings
    uint32_t module25_needed_ = 0x100000;
    uint32_t module27_needed_ = 0x20000;
};

} // namespace socsim

#endif
