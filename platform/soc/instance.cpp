#include "instance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "soc_runtime.h"

using namespace socsim;

// ---------------------------------------------------------------- properties

void socsim::no_row(uint32_t module, uint32_t property, const char *access)
{
    std::fprintf(stderr, "soc: a handler serves the %s of %u/%u, which soc_interface.def does not describe\n",
                 access, module, property);
    std::abort();
}

// Each property call goes to the module that answers it; the section path
// of the demux task sees its module's calls first (demux_task.cpp).
RMstatus RUA::set_property(Call &call, uint32_t module, uint32_t property, const uint8_t *v, uint32_t size)
{
    const PropertySet p{{call, module, property, soc::find_property(module, property, soc::Access::SET)}, v, size};
    if (is_display_module(module))
        return display.set(*this, p);
    if (is_demux_output(module))
        return demux.output_set(*this, p);
    switch (module) {
    case SOC_MODULE_DISPLAY_EVENTS: return display.events_set(*this, p);
    case SOC_MODULE_MEMORY_A: case SOC_MODULE_AUDIO_ENGINE: return memory.set(p);
    case SOC_MODULE_VIDEO_DECODER: return video.set(*this, p);
    case SOC_MODULE_AUDIO_DECODER: return audio.set(*this, p);
    case SOC_MODULE_STC: return stc.set(*this, p);
    case SOC_MODULE_DEMUX_TASK: return demux.set(*this, p);
    case SOC_MODULE_CLOCK_GENERATOR: return clock_generator.set(p, stc, sim_now);
    default: return p.refuse("unknown property");
    }
}

RMstatus RUA::get_property(Call &call, uint32_t module, uint32_t property, uint8_t *v, uint32_t size)
{
    const PropertyGet p{{call, module, property, soc::find_property(module, property, soc::Access::GET)}, v, size};
    switch (module) {
    case SOC_MODULE_VIDEO_SCALER: return display.get(*this, p);
    case SOC_MODULE_MEMORY_A: case SOC_MODULE_AUDIO_ENGINE: return memory.get(p);
    case SOC_MODULE_VIDEO_DECODER: return video.get(*this, p);
    case SOC_MODULE_AUDIO_DECODER: return audio.get(*this, p);
    case SOC_MODULE_DEMUX_TASK: return demux.get(*this, p);
    case SOC_MODULE_CLOCK_GENERATOR: return clock_generator.get(p);
    default: return p.refuse("unknown property");
    }
}

RMstatus RUA::exchange_property(Call &call, uint32_t module, uint32_t property, const uint8_t *in,
                                uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    const PropertyExchange p{
        {call, module, property, soc::find_property(module, property, soc::Access::EXCHANGE)}, in, in_size, out,
        out_size};
    if (is_demux_output(module))
        return demux.output_exchange(p);
    switch (module) {
    case SOC_MODULE_DISPLAY_EVENTS: return display.events_exchange(*this, p);
    case SOC_MODULE_MIXER: return display.exchange(p);
    case SOC_MODULE_AUDIO_ENGINE: return memory.exchange(p);
    case SOC_MODULE_VIDEO_DECODER: return video.exchange(*this, p);
    case SOC_MODULE_AUDIO_DECODER: return audio.exchange(p);
    case SOC_MODULE_DEMUX_TASK: return demux.exchange(*this, p);
    default: return p.refuse("unknown property");
    }
}

// ---------------------------------------------------------------- time

uint64_t RUA::next_event() const
{
    // A source that waits for nothing gives never, so the result is never only when the display
    // and both decoders are at rest.
    uint64_t e = display.next_sync();
    e = std::min(e, video.next_due(stc, sim_now));
    e = std::min(e, audio.next_due(stc, sim_now));
    return e;
}

void RUA::process_at(uint64_t t)
{
    sim_now = std::max(sim_now, t);
    display.sync(sim_now, events);
    for (int round = 0; round < 1000; ++round) {
        const uint64_t shown = video.count.shown + audio.count.shown;
        const bool video_shown = video.show_due(stc, sim_now);
        const bool audio_shown = audio.show_due(stc, sim_now);
        bool changed = video_shown || audio_shown;
        // A decoder fed straight from the program signals room to send.
        if (video_shown && video.direct)
            events.raise(SOC_MODULE_VIDEO_DECODER, SOC_EVENT_ROOM);
        if (audio_shown && audio.direct)
            events.raise(SOC_MODULE_AUDIO_DECODER, SOC_EVENT_ROOM);
        if (stc.stands())
            stc.stops.shown += video.count.shown + audio.count.shown - shown;
        const uint64_t before = demux.progress();
        demux.pump(*this);
        demux.section_signal(pools, events);
        changed = changed || before != demux.progress();
        video.check_eos(events, sim_now);
        audio.check_eos(events, sim_now);
        for (Decoder *d : {static_cast<Decoder *>(&video), static_cast<Decoder *>(&audio)})
            if (d->opened && d->hung() && !d->hang_noted) {
                d->hang_noted = true;
                Soc::get().note("module " + std::to_string(d->module) + ": hangs after " +
                                std::to_string(d->count.shown) + " shown, its bitstream buffer no longer empties");
            }
        if (!changed)
            break;
    }
    if (Viewer *v = socsim::viewer()) {
        v->time(video, stc.value(sim_now), sim_now);
        v->time(audio, stc.value(sim_now), sim_now);
    }
}

void RUA::advance_to(uint64_t t)
{
    // Stops at each event on the way instead of jumping to t. From 0 to 50000 with a display sync
    // waiting at 20000, the sync is processed at 20000 and only then does time go on to 50000.
    for (int guard = 0; guard < 100000; ++guard) {
        const uint64_t e = next_event();
        if (e == never || e > t)
            break;
        process_at(std::max(e, sim_now));
        if (e <= sim_now && next_event() <= sim_now)
            break;  // nothing more can happen at this moment
    }
    // Runs even when no event was due, so sim_now reaches t and the demux task gets its turn.
    process_at(std::max(t, sim_now));
}

void RUA::idle()
{
    Soc &soc = Soc::get();
    if (!soc.clock.is_virtual())
        return;
    const uint64_t e = next_event();
    // With nothing due the clock stays put, so a caller that loops on idle sees no time pass.
    if (e == never)
        return;
    soc.clock.pass_until(e);
    advance_to(soc.clock.now());
}

void RUA::idle_until_vsync()
{
    Soc &soc = Soc::get();
    if (!soc.clock.is_virtual())
        return;
    uint64_t e = next_event();
    // The next multiple of the sync period strictly after now: 45000 gives 60000, and exactly
    // 40000 also gives 60000, so a polling program always moves time forward.
    if (e == never)
        e = (soc.clock.now() / vsync_us + 1) * vsync_us;
    soc.clock.pass_until(e);
    advance_to(soc.clock.now());
}

DecoderModule *RUA::decoder(uint32_t module)
{
    if (module == SOC_MODULE_VIDEO_DECODER)
        return &video;
    if (module == SOC_MODULE_AUDIO_DECODER)
        return &audio;
    return nullptr;
}

// ---------------------------------------------------------------- data

RMstatus RUA::send(Call &call, uint32_t module, RUABufferPool *pool, uint32_t buffer, const uint8_t *data,
                   uint32_t size, const void *info, uint32_t flags)
{
    // A decoder takes the bytes with info and flags and is not told of the pool or buffer; the
    // demux task below gets pool and buffer but not info and flags.
    if (DecoderModule *d = decoder(module))
        return d->send_direct(*this, call, data, size, info, flags);
    if (module != SOC_MODULE_DEMUX_TASK) {
        call.note("data sent straight to module " + std::to_string(module) + " is not simulated");
        return RM_STATUS_ERROR;
    }
    return demux.send(*this, call, pool, buffer, data, size);
}

void RUA::close_pool(RUABufferPool *pool)
{
    // The demux task lets go of the pool's queued data first. The erase only takes the pointer off
    // the open list and does not free the pool.
    demux.drop_pool(pool);
    std::erase(pools.open, pool);
}

// ---------------------------------------------------------------- summary

std::string RUA::summary() const
{
    // Builds one decoder's counters as name_key=value pairs with a leading space, so the parts
    // join into a single line.
    auto dec = [](const char *name, const Decoder &d) {
        const std::string n(name);
        return " " + n + "_bytes=" + std::to_string(d.count.bytes_in) + " " + n +
               "_decoded=" + std::to_string(d.count.decoded) + " " + n + "_shown=" +
               std::to_string(d.count.shown) + " " + n + "_skipped=" + std::to_string(d.count.skipped) +
               " " + n + "_flushed=" + std::to_string(d.count.flushed) + " " + n +
               "_eos=" + std::to_string(d.count.eos) + " " + n + "_last_pts=" + std::to_string(d.shown_pts) + " " + n + "_payloads=" +
               std::to_string(d.count.payloads) + " " + n + "_objects=" + std::to_string(d.count.objects) + " " +
               n + "_keys=" + std::to_string(d.count.keys);
    };
    uint64_t dram_bytes = 0;
    for (const auto &[address, size] : memory.dram)
        dram_bytes += size;
    return "instance-summary id=" + std::to_string(id) + " packets=" + std::to_string(demux.count.packets) +
           " delivered=" + std::to_string(demux.count.delivered) + " unrouted=" +
           std::to_string(demux.count.unrouted) + dec("video", video) + dec("audio", audio) +
           demux.section_summary() + " dram_blocks=" + std::to_string(memory.dram.size()) + " dram_bytes=" + std::to_string(dram_bytes) +
           " pools=" + std::to_string(pools.open.size());
}
