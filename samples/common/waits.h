// How every sample retries, waits and gives up. A call is tried again only
// while its answer means "not yet" (7); any other answer goes back to the
// caller, who goes to the teardown. Every wait has a way out: a wait for
// events gives up after end_wait_limit_us of time-outs in a row without
// one of them, and the wait for the display to catch up with the decoder
// gives up once the display has not moved for display_stall_limit_us.
#ifndef SAMPLES_WAITS_H
#define SAMPLES_WAITS_H

#include <cstdint>

#include "soc_base.h"
#include "soc_rua.h"

namespace samples {

// The answer that asks the caller to try again later.
constexpr bool not_yet(RMstatus status)
{
    return status == RM_STATUS_PENDING;
}

// How long a program waits for room that does not come (a pool that gives
// no buffer, a module that takes no data) before it gives up: five
// minutes of time-outs in a row, far beyond what a decoder busy with its
// backlog needs, so a module that stopped for good cannot keep the program.
inline constexpr uint64_t no_room_limit_us = 300'000'000;

// Takes a free buffer of the pool into *buffer; asks again only while the
// pool answers 7, for no_room_limit_us at most, and returns any other
// answer (7 when it gave up).
RMstatus take_buffer(RUABufferPool *pool, uint8_t **buffer, uint32_t timeout_us);

// Sends size bytes to a module until it takes them. After each 7 it waits
// up to wait_us for room (the event `room`), whatever that wait answers,
// resets the event and sends again; any other answer of the send (or of
// the reset) is returned at once. After no_room_limit_us of such waits
// timing out in a row it gives up with 7.
RMstatus send_until_taken(RUA *instance, uint32_t module, RUABufferPool *pool, uint8_t *data, uint32_t size,
                          void *info, uint32_t flags, RUAEvent room, uint32_t wait_us);

// The wait of a feeding loop that takes sections as they come: with no
// block waiting it only looks (time-out 0) before the next block goes; while
// a refused block waits to go again it also waits for room, sleeping up to
// room_wait_us, and room that does not come for no_room_limit_us of such
// waits in a row is given up.
class sections_or_room {
public:
    explicit sections_or_room(uint32_t room_wait_us)
        : wait_us_(room_wait_us), limit_(no_room_limit_us / (room_wait_us == 0 ? 1 : room_wait_us))
    {
    }
    // The time-out of the next wait, with a block waiting for room or not.
    uint32_t timeout(bool block_waits) const { return block_waits ? wait_us_ : 0; }
    // After a wait that answered `status`: false when the loop gives up
    // (room did not come for the whole limit). The count is of one block's
    // waits in a row: a wait with no block waiting (the last one was taken)
    // or one that answered starts it again.
    bool go_on(bool block_waits, RMstatus status)
    {
        if (!block_waits || !not_yet(status)) {
            timeouts_ = 0;
            return true;
        }
        return ++timeouts_ < limit_;
    }

private:
    uint32_t wait_us_;
    uint64_t limit_;
    uint64_t timeouts_ = 0;
};

// How long a wait for an end-of-stream event goes on, time-out after
// time-out, without any event of its list: five minutes, far more than the
// decoders' buffers hold, so a decoder that never reports cannot keep the
// program for ever.
inline constexpr uint64_t end_wait_limit_us = 300'000'000;

// Waits for each event of list[0..count) once: a signalled entry is handed
// to on_event and removed (the entries after it move down). 7 waits again;
// the wait ends when every entry came, when a wait answers anything else
// or names no entry of the list, or after end_wait_limit_us of time-outs in
// a row. With_index false: the wait is made without an index word (the
// list then has one entry).
template <typename OnEvent>
void wait_each_event(RUA *instance, RUAEvent *list, uint32_t count, uint32_t timeout_us, bool with_index,
                     OnEvent &&on_event)
{
    const uint64_t limit = timeout_us == 0 ? 1 : end_wait_limit_us / timeout_us;
    uint64_t timeouts = 0;
    while (count > 0) {
        uint32_t index = 0;
        const RMstatus status =
            RUAWaitForMultipleEvents(instance, list, count, timeout_us, with_index ? &index : nullptr);
        if (not_yet(status)) {
            if (++timeouts >= limit)
                return;
            continue;
        }
        if (status != RM_STATUS_OK || index >= count)
            return;
        timeouts = 0;
        on_event(list[index]);
        for (uint32_t i = index; i + 1 < count; ++i)
            list[i] = list[i + 1];
        --count;
    }
}

// How long the display may stand still on one picture while the decoder
// holds later ones before the wait for it gives up (a picture that never
// comes up, a clock left stopped): ten seconds of the platform clock.
inline constexpr uint64_t display_stall_limit_us = 10'000'000;

// Reads the video decoder's time D (26/4128) and the display's time S
// (6/6060) over and over until S is no longer below D (unsigned 64-bit);
// returns then, when a read fails, or when S has not moved for
// display_stall_limit_us. Between two readings it sleeps until the next
// vertical sync of the main video scaler ({3, 0x400}, reset first), one
// field (20 ms) at most: the display moves no faster.
void wait_until_displayed(RUA *instance);

} // namespace samples

#endif
