// The resource-access calls another stand-in library of the SoC makes on
// one instance (decoder control, output configuration): properties set,
// read and exchanged, memory, the commands a decoder or the demux task
// confirms with an event, and the display properties that must wait for
// a vertical sync. The calls go through the pointers below, the box's own
// calls unless a program's library handed over others.
#ifndef STANDIN_RUA_H
#define STANDIN_RUA_H

#include <cstdint>

#include "media/soc_names.h"
#include "soc_base.h"
#include "soc_rua.h"

namespace socsim {

struct StandinRua {
    RUA *instance = nullptr;
    RMstatus (*set_property)(RUA *, uint32_t, uint32_t, void *, uint32_t, uint32_t) = RUASetProperty;
    RMstatus (*reset_event)(RUA *, RUAEvent *) = RUAResetEvent;
    RMstatus (*wait_events)(RUA *, RUAEvent *, uint32_t, uint32_t, uint32_t *) = RUAWaitForMultipleEvents;

    static constexpr uint32_t dram_kind = 57;
    static constexpr uint32_t command_wait_us = 1000000;
    static constexpr uint32_t display_wait_us = 1000000;
    static constexpr int display_attempts = 5;

    RMstatus set(uint32_t module, uint32_t property, const void *value, uint32_t size) const
    {
        return set_property(instance, module, property, const_cast<void *>(value), size, 0);
    }
    RMstatus set_word(uint32_t module, uint32_t property, uint32_t w) const { return set(module, property, &w, 4); }
    RMstatus get(uint32_t module, uint32_t property, void *value, uint32_t size) const
    {
        return RUAGetProperty(instance, module, property, value, size);
    }
    RMstatus exchange(uint32_t module, uint32_t property, void *in, uint32_t in_size, void *out,
                      uint32_t out_size) const
    {
        return RUAExchangeProperty(instance, module, property, in, in_size, out, out_size);
    }
    uint32_t allocate(uint32_t size) const { return RUAMalloc(instance, 0, dram_kind, size); }
    void free(uint32_t &address) const
    {
        if (address != 0)
            RUAFree(instance, address);
        address = 0;
    }
    // A command to a decoder or the demux task, and the wait for its
    // completion event.
    RMstatus command(uint32_t module, uint32_t property, uint32_t value) const
    {
        RUAEvent event{module, SOC_EVENT_COMMAND_DONE};
        RMstatus status = reset_event(instance, &event);
        if (status == RM_STATUS_OK)
            status = set_word(module, property, value);
        if (status != RM_STATUS_OK)
            return status;
        uint32_t index = 0;
        return wait_events(instance, &event, 1, command_wait_us, &index);
    }
    // A property of a display module: while it answers 7 (busy until its
    // next vertical sync), wait for its event on module 3 and set again;
    // five attempts in all.
    RMstatus display(uint32_t module, uint32_t property, const void *value, uint32_t size, uint32_t mask) const
    {
        RMstatus status = RM_STATUS_PENDING;
        for (int attempt = 0; attempt < display_attempts && status == RM_STATUS_PENDING; ++attempt) {
            RUAEvent event{SOC_MODULE_DISPLAY_EVENTS, mask};
            status = reset_event(instance, &event);
            if (status != RM_STATUS_OK)
                return status;
            status = set(module, property, value, size);
            if (status != RM_STATUS_PENDING)
                break;
            uint32_t index = 0;
            const RMstatus waited = wait_events(instance, &event, 1, display_wait_us, &index);
            if (waited != RM_STATUS_OK && waited != RM_STATUS_PENDING)
                return waited;
            status = set(module, property, value, size);
        }
        return status;
    }
    RMstatus display_word(uint32_t module, uint32_t property, uint32_t w, uint32_t mask) const
    {
        return display(module, property, &w, 4, mask);
    }
    RMstatus display_byte(uint32_t module, uint32_t property, uint8_t b, uint32_t mask) const
    {
        return display(module, property, &b, 1, mask);
    }
    // A display module switched on: its settings validated, then
    // enabled (6016).
    RMstatus display_on(uint32_t module, uint32_t mask) const
    {
        RMstatus status = display(module, SOC_PROP_DISPLAY_VALIDATE, nullptr, 0, mask);
        return status == RM_STATUS_OK ? display_byte(module, 6016, 1, mask) : status;
    }
    // A memory region the module asks for (get M/P: {0, size}), allocated
    // and handed over.
    RMstatus region(uint32_t module, uint32_t property, uint32_t &memory) const
    {
        uint32_t r[2] = {0, 0};
        RMstatus status = get(module, property, r, sizeof r);
        if (status != RM_STATUS_OK)
            return status;
        if (r[0] != 0)
            return RM_STATUS_ERROR;
        if (r[1] == 0)
            return RM_STATUS_OK;
        memory = allocate(r[1]);
        if (memory == 0)
            return RM_STATUS_ERROR;
        r[0] = memory;
        status = set(module, property, r, sizeof r);
        if (status != RM_STATUS_OK)
            free(memory);
        return status;
    }
    RMstatus release_region(uint32_t module, uint32_t property, uint32_t &memory) const
    {
        if (memory == 0)
            return RM_STATUS_OK;
        const uint32_t none[2] = {0, 0};
        const RMstatus status = set(module, property, none, sizeof none);
        if (status == RM_STATUS_OK)
            free(memory);
        return status;
    }
};

} // namespace socsim

#endif
