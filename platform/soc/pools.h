// Buffer pools (RUAOpenPool): send pools whose buffers the program fills
// and hands to a module, receive pools a module fills for the program.
// A buffer comes back only when both the program and the module let it go.
#ifndef SOC_SIM_POOLS_H
#define SOC_SIM_POOLS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "soc_rua.h"

struct RUABufferPool {
    RUA *owner = nullptr;
    uint32_t module = 0;
    uint32_t kind = 0;
    uint32_t size = 0;            // bytes per buffer
    uint32_t stride = 0;          // buffers lie apart, so an end address names one buffer
    uint8_t *memory = nullptr;

    struct Buffer {
        bool app = false;         // held by the program
        uint32_t hw = 0;          // queued to a module
        uint32_t dropped = 0;     // let go by a module stop, back only once the pool is prepared
        uint32_t filled = 0;      // receive pools: bytes the module wrote
    };
    std::vector<Buffer> buffers;
    std::deque<uint32_t> ready;   // receive pools: filled buffers, oldest first

    uint8_t *start(uint32_t i) const { return memory + static_cast<std::size_t>(i) * stride; }
    // The buffer an address inside it (or just past its end) names.
    std::optional<uint32_t> find(const uint8_t *p) const;
    std::optional<uint32_t> take_free();
    bool is_free(uint32_t i) const;
    uint32_t free_count() const;
    // No buffer is free and none can come back: every one the pool lacks
    // was dropped by a module stop, and the pool was never prepared.
    bool dried_up() const;
    // Takes back the dropped buffers; how many.
    uint32_t reclaim_dropped();
};

namespace socsim {

// The pools an instance has open, in the order they were opened.
struct Pools {
    std::vector<RUABufferPool *> open;

    // The receive pool of a module (a demux output), null when it has none.
    RUABufferPool *receive_pool(uint32_t module) const;
};

} // namespace socsim

#endif
