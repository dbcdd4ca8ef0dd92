// Property values as the modules read and write them: little-endian 32-bit
// words at word offsets, and the key under which a module's property is
// remembered.
#ifndef SOC_SIM_VALUES_H
#define SOC_SIM_VALUES_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

namespace socsim {

inline uint32_t word(const uint8_t *v, uint32_t i)
{
    uint32_t w = 0;
    std::memcpy(&w, v + 4 * i, 4);
    return w;
}

// Writes the words in order, as many as out_size holds.
inline void put_words(uint8_t *out, uint32_t out_size, std::initializer_list<uint32_t> words)
{
    uint32_t i = 0;
    for (uint32_t w : words) {
        if (4 * i + 4 > out_size)
            break;
        std::memcpy(out + 4 * i, &w, 4);
        ++i;
    }
}

inline uint64_t property_key(uint32_t module, uint32_t property)
{
    return (static_cast<uint64_t>(module) << 32) | property;
}

// Property values a module keeps as they were last set (or as its memory
// query answered), by property_key: what nothing else looks at is only
// kept, and an open checks its block against the answer kept here.
using Stored = std::map<uint64_t, std::vector<uint8_t>>;

} // namespace socsim

#endif
