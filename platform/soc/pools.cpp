// Buffer pools (pools.h).
#include "pools.h"

// An address exactly size bytes past a start still names that buffer. With size 100 and stride
// 128, offset 100 gives buffer 0, 110 gives none and 128 gives buffer 1.
std::optional<uint32_t> RUABufferPool::find(const uint8_t *p) const
{
    if (p < memory)
        return std::nullopt;
    const auto offset = static_cast<std::size_t>(p - memory);
    const std::size_t i = offset / stride;
    if (i >= buffers.size() || offset - i * stride > size)
        return std::nullopt;
    return static_cast<uint32_t>(i);
}

// All four claims must be gone; any one of them keeps the buffer out of take_free.
bool RUABufferPool::is_free(uint32_t i) const
{
    const Buffer &b = buffers[i];
    return !b.app && b.hw == 0 && b.dropped == 0 && b.filled == 0;
}

bool RUABufferPool::dried_up() const
{
    bool dropped_any = false;
    for (const Buffer &b : buffers) {
        if (b.app || b.hw != 0 || (b.dropped == 0 && b.filled == 0))
            return false;   // held, queued, or free: it comes back or is there
        dropped_any = dropped_any || b.dropped != 0;
    }
    // Buffers that are merely filled do not make a pool dried up; at least one must have been
    // dropped.
    return dropped_any;
}

// Clears only the dropped mark, so a buffer with another claim on it still is not free.
uint32_t RUABufferPool::reclaim_dropped()
{
    uint32_t n = 0;
    for (Buffer &b : buffers)
        if (b.dropped != 0) {
            b.dropped = 0;
            ++n;
        }
    return n;
}

std::optional<uint32_t> RUABufferPool::take_free()
{
    for (uint32_t i = 0; i < buffers.size(); ++i)
        if (is_free(i)) {
            buffers[i].app = true;
            return i;
        }
    return std::nullopt;
}

uint32_t RUABufferPool::free_count() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < buffers.size(); ++i)
        n += is_free(i) ? 1 : 0;
    return n;
}

namespace socsim {

// With several receive pools on one module, the one opened first wins.
RUABufferPool *Pools::receive_pool(uint32_t module) const
{
    for (RUABufferPool *p : open)
        if (p->module == module && p->kind == RUA_POOL_RECEIVE)
            return p;
    return nullptr;
}

} // namespace socsim
