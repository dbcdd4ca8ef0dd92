#include "waits.h"

#include "decoder_helpers.h"
#include "soc_runtime.h"

namespace samples {

RMstatus take_buffer(RUABufferPool *pool, uint8_t **buffer, uint32_t timeout_us)
{
    // The limit is a number of tries: 10000 us gives 30000. A zero time-out counts as 1 us, which
    // avoids dividing by zero.
    const uint64_t limit = no_room_limit_us / (timeout_us == 0 ? 1 : timeout_us);
    RMstatus status;
    uint64_t timeouts = 0;
    do
        status = RUAGetBuffer(pool, buffer, timeout_us);
    while (not_yet(status) && ++timeouts < limit);
    return status;
}

RMstatus send_until_taken(RUA *instance, uint32_t module, RUABufferPool *pool, uint8_t *data, uint32_t size,
                          void *info, uint32_t flags, RUAEvent room, uint32_t wait_us)
{
    const uint64_t limit = no_room_limit_us / (wait_us == 0 ? 1 : wait_us);
    uint64_t timeouts = 0;
    RMstatus status = RUASendData(instance, module, pool, data, size, info, flags);
    while (not_yet(status)) {
        RUAEvent wait = room;
        if (not_yet(RUAWaitForMultipleEvents(instance, &wait, 1, wait_us, nullptr))) {
            if (++timeouts >= limit)
                return status;
        } else {
            timeouts = 0;
        }
        // The event stays up until it is reset: reset before the send whose
        // refusal the next wait answers, so that wait sleeps until room is
        // made after it, and room made before it is seen by the send.
        RUAEvent reset = room;
        const RMstatus cleared = RUAResetEvent(instance, &reset);
        if (cleared != RM_STATUS_OK)
            return cleared;
        status = RUASendData(instance, module, pool, data, size, info, flags);
    }
    return status;
}

namespace {

// The display moves at most once a field (20 ms at 50 Hz, less at 60):
// between two readings the program sleeps until the main video scaler's
// next vertical sync, one field at most, instead of reading again at once.
// What the reset and the wait answer does not matter: a wait that does not
// sleep only makes the next reading come sooner.
constexpr uint32_t field_us = 20000;

void wait_for_field(RUA *instance)
{
    RUAEvent sync{SOC_MODULE_DISPLAY_EVENTS, SOC_DISPLAY_EVENT_VIDEO_SCALER};
    RUAResetEvent(instance, &sync);
    RUAWaitForMultipleEvents(instance, &sync, 1, field_us, nullptr);
}

} // namespace

void wait_until_displayed(RUA *instance)
{
    bool seen = false;
    uint64_t last_shown = 0;
    uint64_t since = 0;
    for (;;) {
        uint64_t decoded = 0;
        uint64_t shown = 0;
        if (RUAGetProperty(instance, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_TIME, &decoded,
                           sizeof decoded) != RM_STATUS_OK ||
            RUAGetProperty(instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_TIME, &shown,
                           sizeof shown) != RM_STATUS_OK)
            return;
        if (shown >= decoded)
            return;
        const uint64_t now = RMGetTimeInMicroSeconds();
        if (!seen || shown != last_shown) {
            seen = true;
            last_shown = shown;
            since = now;
        } else if (now - since >= display_stall_limit_us) {
            return;
        }
        wait_for_field(instance);
    }
}

} // namespace samples
