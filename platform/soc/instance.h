// An instance of the resource-access library: the SoC's memory, events,
// buffer pools and the simulated modules behind the numbered properties.
// Each module keeps its own state in its own header; the instance holds
// them, routes each property call to the module that answers it, and runs
// the hardware in time (instance.cpp).
#ifndef SOC_SIM_INSTANCE_H
#define SOC_SIM_INSTANCE_H

#include <cstdint>
#include <string>

#include "clock_generator.h"
#include "decoders.h"
#include "demux_task.h"
#include "display.h"
#include "events.h"
#include "memory.h"
#include "pools.h"
#include "property.h"
#include "sim.h"
#include "soc_rua.h"
#include "system_time_clock.h"

struct RUA {
    uint32_t id = 0;
    // The hardware's time: how far it has run (advance_to).
    uint64_t sim_now = 0;

    socsim::Memory memory;                     // RUAMalloc blocks; modules 25 and 27
    socsim::Events events;
    socsim::Pools pools;
    socsim::Display display;                   // modules 6, 12 and its inputs, 15, 19; 3
    socsim::SystemTimeClock stc;               // module 42
    socsim::ClockGenerator clock_generator;    // module 54
    socsim::VideoDecoder video;                // module 26
    socsim::AudioDecoder audio;                // module 28
    socsim::DemuxTask demux;                   // module 44 and its outputs

    // The property calls: the instance only routes each to the module that
    // answers it; a module it does not know answers nothing.
    RMstatus set_property(socsim::Call &call, uint32_t module, uint32_t property, const uint8_t *value,
                          uint32_t size);
    RMstatus get_property(socsim::Call &call, uint32_t module, uint32_t property, uint8_t *value, uint32_t size);
    RMstatus exchange_property(socsim::Call &call, uint32_t module, uint32_t property, const uint8_t *in,
                               uint32_t in_size, uint8_t *out, uint32_t out_size);
    // RUASendData: to the demux task, or straight to a decoder.
    RMstatus send(socsim::Call &call, uint32_t module, RUABufferPool *pool, uint32_t buffer,
                  const uint8_t *data, uint32_t size, const void *info = nullptr, uint32_t flags = 0);
    // A pool closes: the demux task forgets what it queued of it.
    void close_pool(RUABufferPool *pool);

    socsim::DecoderModule *decoder(uint32_t module);

    // Runs the hardware up to t; then the earliest moment anything changes.
    void advance_to(uint64_t t);
    uint64_t next_event() const;
    // Virtual clock: the program has nothing to do until the next event.
    void idle();
    // Virtual clock: the program polls the display's time, which changes
    // at a vertical sync at the soonest: it has nothing to do until the
    // next event, or the next vertical sync when no event is due (a clock
    // that stands still shows nothing new, but the display still syncs).
    void idle_until_vsync();

    std::string summary() const;

private:
    void process_at(uint64_t t);
};

#endif
