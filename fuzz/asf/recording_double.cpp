#include "recording_double.h"

#include <cstdlib>
#include <vector>

#include "file_double.h"

namespace {

constexpr uint32_t buffer_size = 65536;

struct State {
    uint8_t *buffer = nullptr;     // the buffer the loop holds, if any
    uint32_t filled = 0;           // bytes the last read put into it
    uint64_t calls = 0;
    uint64_t sends = 0;
};

State state;
// Stand-ins for handles: never dereferenced by the loop.
int instance_tag;
int pool_tag;

[[noreturn]] void fail()
{
    __builtin_trap();
}

} // namespace

namespace recording {

void reset()
{
    std::free(state.buffer);
    state = State{};
}

RUA *instance()
{
    return reinterpret_cast<RUA *>(&instance_tag);
}

RUABufferPool *pool()
{
    return reinterpret_cast<RUABufferPool *>(&pool_tag);
}

void release_held(uint8_t *buffer)
{
    RUAReleaseBuffer(pool(), buffer);
}

void check_done()
{
    if (state.buffer != nullptr)
        fail();
}

} // namespace recording

extern "C" {

RMstatus RUAGetBuffer(RUABufferPool *p, uint8_t **buffer, uint32_t)
{
    ++state.calls;
    if (p != recording::pool() || state.buffer != nullptr)
        fail();   // one buffer at a time: the loop gives each back before the next
    // Now and then no buffer is free yet.
    if (state.calls % 7 == 0)
        return RM_STATUS_PENDING;
    state.buffer = static_cast<uint8_t *>(std::malloc(buffer_size));
    state.filled = 0;
    *buffer = state.buffer;
    return RM_STATUS_OK;
}

RMstatus RUAReleaseBuffer(RUABufferPool *p, uint8_t *buffer)
{
    ++state.calls;
    if (p != recording::pool() || buffer == nullptr || buffer != state.buffer)
        fail();
    std::free(state.buffer);
    state.buffer = nullptr;
    return RM_STATUS_OK;
}

RMstatus RUASendData(RUA *instance, uint32_t module, RUABufferPool *p, uint8_t *data, uint32_t size, void *info,
                     uint32_t flags)
{
    ++state.calls;
    if (instance != recording::instance() || p != recording::pool() || state.buffer == nullptr)
        fail();
    if (module != 26 && module != 28)
        fail();   // payloads of other streams are dropped
    if (flags != 0 && flags != 24)
        fail();
    if (data < state.buffer || data > state.buffer + state.filled || size > state.filled ||
        data + size > state.buffer + state.filled)
        fail();
    if (info != nullptr && *static_cast<const uint32_t *>(info) != 1)
        fail();
    // The decoder is busy now and then: the loop waits and sends again.
    if (++state.sends % 5 == 0)
        return RM_STATUS_PENDING;
    return RM_STATUS_OK;
}

RMstatus RUAWaitForMultipleEvents(RUA *instance, RUAEvent *events, uint32_t count, uint32_t, uint32_t *)
{
    ++state.calls;
    if (instance != recording::instance() || events == nullptr || count == 0)
        fail();
    return RM_STATUS_OK;
}

RMstatus RUAResetEvent(RUA *instance, RUAEvent *event)
{
    ++state.calls;
    if (instance != recording::instance() || event == nullptr)
        fail();
    return RM_STATUS_OK;
}

// The samples' shared waits also read the display and the clock at the end
// of a stream; the packet loop never does.
RMstatus RUAGetProperty(RUA *, uint32_t, uint32_t, void *, uint32_t)
{
    fail();
}

uint64_t RMGetTimeInMicroSeconds(void)
{
    fail();
}

} // extern "C"

// The loop reads into the buffer it holds: what the read put there is what
// a send may take.
extern "C" RMstatus RMReadFile(RMfile file, void *buffer, uint32_t size, uint32_t *count)
{
    if (state.buffer != nullptr && buffer == state.buffer && size > buffer_size)
        fail();
    const std::size_t left = file->size - file->pos;
    const std::size_t n = size < left ? size : left;
    for (std::size_t i = 0; i < n; ++i)
        static_cast<uint8_t *>(buffer)[i] = file->data[file->pos + i];
    file->pos += n;
    *count = static_cast<uint32_t>(n);
    if (buffer == state.buffer)
        state.filled = static_cast<uint32_t>(n);
    return n > 0 || size == 0 ? RM_STATUS_OK : RM_STATUS_EOF;
}
