#include "instance.h"

#include <algorithm>
#include <cstring>

#include "soc_runtime.h"

using namespace socsim;

// ---------------------------------------------------------------- pools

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
    return dropped_any;
}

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

std::size_t Demux::queued_data() const
{
    return static_cast<std::size_t>(
        std::count_if(input.begin(), input.end(), [](const InputItem &i) { return !i.eos; }));
}

// ---------------------------------------------------------------- events

void RUA::raise(uint32_t module, uint32_t bits)
{
    events[module] |= bits;
}

bool RUA::signalled(const RUAEvent &e) const
{
    auto it = events.find(e.module_id);
    return it != events.end() && (it->second & e.mask) != 0;
}

// ---------------------------------------------------------------- properties

// Each property call goes to the module that answers it; the section path
// of the demux task sees its module's calls first (demux_task.cpp).
RMstatus RUA::set_property(Call &call, uint32_t module, uint32_t property, const uint8_t *v, uint32_t size)
{
    const PropertySet p{{call, module, property}, v, size};
    if (is_display_module(module))
        return display_set(p);
    if (is_demux_output(module))
        return demux_output_set(p);
    switch (module) {
    case SOC_MODULE_DISPLAY_EVENTS: return display_events_set(p);
    case SOC_MODULE_MEMORY_A: case SOC_MODULE_AUDIO_ENGINE: return memory_set(p);
    case SOC_MODULE_VIDEO_DECODER: case SOC_MODULE_AUDIO_DECODER: return decoder_set(p);
    case SOC_MODULE_STC: return stc_set(p);
    case SOC_MODULE_DEMUX_TASK: return demux_set(p);
    case SOC_MODULE_CLOCK_GENERATOR: return clock_generator_set(p);
    default: return p.refuse("unknown property");
    }
}

RMstatus RUA::get_property(Call &call, uint32_t module, uint32_t property, uint8_t *v, uint32_t size)
{
    const PropertyGet p{{call, module, property}, v, size};
    switch (module) {
    case SOC_MODULE_VIDEO_SCALER: return display_get(p);
    case SOC_MODULE_MEMORY_A: case SOC_MODULE_AUDIO_ENGINE: return memory_get(p);
    case SOC_MODULE_VIDEO_DECODER: case SOC_MODULE_AUDIO_DECODER: return decoder_get(p);
    case SOC_MODULE_DEMUX_TASK: return demux_get(p);
    case SOC_MODULE_CLOCK_GENERATOR: return clock_generator_get(p);
    default: return p.refuse("unknown property");
    }
}

RMstatus RUA::exchange_property(Call &call, uint32_t module, uint32_t property, const uint8_t *in,
                                uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    const PropertyExchange p{{call, module, property}, in, in_size, out, out_size};
    if (is_demux_output(module))
        return demux_output_exchange(p);
    switch (module) {
    case SOC_MODULE_DISPLAY_EVENTS: return display_events_exchange(p);
    case SOC_MODULE_MIXER: return display_exchange(p);
    case SOC_MODULE_AUDIO_ENGINE: return memory_exchange(p);
    case SOC_MODULE_VIDEO_DECODER: case SOC_MODULE_AUDIO_DECODER: return decoder_exchange(p);
    case SOC_MODULE_DEMUX_TASK: return demux_exchange(p);
    default: return p.refuse("unknown property");
    }
}

// ---------------------------------------------------------------- time

uint64_t RUA::next_event() const
{
    uint64_t e = never;
    for (const auto &[module, d] : displays)
        if (d.busy)
            e = std::min(e, d.busy_until);
    e = std::min(e, video.next_due(stc, sim_now));
    e = std::min(e, audio.next_due(stc, sim_now));
    return e;
}

namespace {
uint32_t display_mask(uint32_t module)
{
    switch (module & 0xFF) {
    case SOC_MODULE_VIDEO_SCALER: return SOC_DISPLAY_EVENT_VIDEO_SCALER;
    case SOC_MODULE_MIXER: return SOC_DISPLAY_EVENT_MIXER;
    case SOC_MODULE_DISPLAY_ROUTING: return SOC_DISPLAY_EVENT_DISPLAY_ROUTING;
    case SOC_MODULE_ANALOG_OUT: return SOC_DISPLAY_EVENT_ANALOG_OUT;
    default: return 0;
    }
}
} // namespace

void RUA::process_at(uint64_t t)
{
    sim_now = std::max(sim_now, t);
    for (auto &[module, d] : displays)
        if (d.busy && d.busy_until <= sim_now) {
            d.busy = false;
            raise(SOC_MODULE_DISPLAY_EVENTS, display_mask(module));
        }
    for (int round = 0; round < 1000; ++round) {
        const uint64_t shown = video.count.shown + audio.count.shown;
        const bool video_shown = video.show_due(stc, sim_now);
        const bool audio_shown = audio.show_due(stc, sim_now);
        bool changed = video_shown || audio_shown;
        // A decoder fed straight from the program signals room to send.
        if (video_shown && video.direct)
            raise(SOC_MODULE_VIDEO_DECODER, SOC_EVENT_ROOM);
        if (audio_shown && audio.direct)
            raise(SOC_MODULE_AUDIO_DECODER, SOC_EVENT_ROOM);
        if (clock_stands())
            clock_stops.shown += video.count.shown + audio.count.shown - shown;
        const uint64_t before = demux.count.packets + demux.input.size();
        pump();
        section_signal();
        changed = changed || before != demux.count.packets + demux.input.size();
        check_eos(video);
        check_eos(audio);
        if (!changed)
            break;
    }
}

void RUA::advance_to(uint64_t t)
{
    for (int guard = 0; guard < 100000; ++guard) {
        const uint64_t e = next_event();
        if (e == never || e > t)
            break;
        process_at(std::max(e, sim_now));
        if (e <= sim_now && next_event() <= sim_now)
            break;  // nothing more can happen at this moment
    }
    process_at(std::max(t, sim_now));
}

void RUA::idle()
{
    Soc &soc = Soc::get();
    if (!soc.clock.is_virtual())
        return;
    const uint64_t e = next_event();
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
    if (e == never)
        e = (soc.clock.now() / vsync_us + 1) * vsync_us;
    soc.clock.pass_until(e);
    advance_to(soc.clock.now());
}

void RUA::check_eos(Decoder &d)
{
    if (!d.eos_ready())
        return;
    d.eos_done = true;
    ++d.count.eos;
    raise(d.module, SOC_EVENT_END_OF_STREAM);
    Soc::get().note("module " + std::to_string(d.module) + ": end of stream shown, event 0x8 raised");
    // The display's own notice that the last picture of a stream fed
    // straight to the video decoder is on screen.
    if (d.video && d.direct) {
        raise(SOC_MODULE_DISPLAY_EVENTS, SOC_EVENT_ROOM);
        Soc::get().note("module 3: last picture shown, event 0x20000 raised");
    }
}

Decoder *RUA::decoder(uint32_t module)
{
    if (module == SOC_MODULE_VIDEO_DECODER)
        return &video;
    if (module == SOC_MODULE_AUDIO_DECODER)
        return &audio;
    return nullptr;
}

// ---------------------------------------------------------------- demux

RMstatus RUA::send(Call &call, uint32_t module, RUABufferPool *pool, uint32_t buffer, const uint8_t *data,
                   uint32_t size, const void *info, uint32_t flags)
{
    if (Decoder *d = decoder(module))
        return send_direct(call, *d, size, info, flags);
    if (module != SOC_MODULE_DEMUX_TASK) {
        call.note("data sent straight to module " + std::to_string(module) + " is not simulated");
        return RM_STATUS_ERROR;
    }
    if (!demux.opened) {
        call.note("demux task not open");
        return RM_STATUS_ERROR;
    }
    if (demux.queued_data() >= Demux::max_queued) {
        idle();
        return RM_STATUS_PENDING;
    }
    InputItem item;
    item.pool = pool;
    item.buffer = buffer;
    item.data = data;
    item.size = size;
    demux.input.push_back(item);
    ++pool->buffers[buffer].hw;
    if (clock_stands())
        ++clock_stops.sent;
    advance_to(sim_now);
    return RM_STATUS_OK;
}

void RUA::finish_item(InputItem &item)
{
    if (item.pool != nullptr && item.pool->buffers[item.buffer].hw > 0)
        --item.pool->buffers[item.buffer].hw;
    raise(SOC_MODULE_DEMUX_TASK, SOC_EVENT_ROOM);
}

void RUA::drop_queue()
{
    bool any = false;
    for (InputItem &item : demux.input) {
        if (item.eos || item.pool == nullptr)
            continue;
        RUABufferPool::Buffer &b = item.pool->buffers[item.buffer];
        if (b.hw > 0) {
            --b.hw;
            ++b.dropped;
            any = true;
        }
    }
    demux.input.clear();
    demux.carry_have = 0;
    if (any)
        Soc::get().note("module 44: queued buffers dropped; their pool gets them back when it is prepared");
    // The queue is empty: there is room to send.
    raise(SOC_MODULE_DEMUX_TASK, SOC_EVENT_ROOM);
}

void RUA::drop_pool(RUABufferPool *pool)
{
    std::erase_if(demux.input, [&](const InputItem &i) { return i.pool == pool; });
    std::erase(pools, pool);
}

namespace {

uint64_t read_pts(const uint8_t *b)
{
    return (static_cast<uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
           (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) | (b[4] >> 1);
}

bool has_pes_extension(uint8_t stream_id)
{
    switch (stream_id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
        return false;
    default:
        return true;
    }
}

// The elementary stream bytes a transport packet payload carries for one
// output, updating the output's PES state only when commit is set.
struct EsPiece {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    std::optional<uint64_t> pts;
};

EsPiece pes_piece(DemuxOutput &out, const uint8_t *payload, uint32_t n, bool unit_start, bool commit)
{
    EsPiece piece;
    DemuxOutput state = out;
    if (unit_start) {
        state.in_pes = false;
        state.header_skip = 0;
        if (n >= 6 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] != 0xBE) {
            state.in_pes = true;
            uint32_t start = 6;
            if (has_pes_extension(payload[3])) {
                start = 9 + (n >= 9 ? payload[8] : 0u);
                if (n >= 14 && (payload[7] & 0x80) != 0)
                    piece.pts = read_pts(payload + 9);
            }
            if (start > n) {
                state.header_skip = start - n;
                start = n;
            }
            piece.data = payload + start;
            piece.size = n - start;
        }
    } else if (state.in_pes) {
        const uint32_t skip = std::min(state.header_skip, n);
        state.header_skip -= skip;
        piece.data = payload + skip;
        piece.size = n - skip;
    }
    if (commit)
        out = state;
    return piece;
}

} // namespace

// Checks (commit false) whether every decoder the packet goes to has room,
// or delivers it (commit true).
bool RUA::route_packet(const uint8_t *p, bool commit)
{
    if (commit)
        ++demux.count.packets;
    const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    const bool unit_start = (p[1] & 0x40) != 0;
    const unsigned afc = (p[3] >> 4) & 3;
    uint32_t offset = 4;
    if (afc == 3)
        offset = 5u + p[4];
    const bool payload = (p[1] & 0x80) == 0 && (afc == 1 || afc == 3) && offset < 188;
    bool reached = false;
    if (payload && commit)
        reached = section_route(p, offset, pid, unit_start);
    if (payload) {
        for (const PidFilter &f : demux.filters) {
            if (!f.enabled || f.pid != pid)
                continue;
            for (uint32_t s = 0; s < SOC_DEMUX_OUTPUTS; ++s) {
                if ((f.outputs & (1u << s)) == 0)
                    continue;
                auto it = demux.outputs.find(SOC_DEMUX_OUTPUT(s));
                if (it == demux.outputs.end() || !it->second.connected)
                    continue;
                Decoder *d = decoder(it->second.destination);
                if (d == nullptr || !d->opened)
                    continue;
                const EsPiece piece = pes_piece(it->second, p + offset, 188 - offset, unit_start, commit);
                if (!commit) {
                    if (!d->has_room(piece.size))
                        return false;
                    continue;
                }
                it->second.bytes += piece.size;
                reached = true;
                // A stopped decoder decodes nothing, but its bitstream
                // buffer still fills until the demux task has to wait.
                if (d->run == Run::stopped)
                    d->held += piece.size;
                else if (piece.size > 0 || piece.pts)
                    d->feed(piece.data, piece.size, piece.pts, stc, sim_now);
            }
        }
    }
    if (commit)
        ++(reached ? demux.count.delivered : demux.count.unrouted);
    return true;
}

void RUA::pump()
{
    if (!demux.opened || !demux.running)
        return;
    while (!demux.input.empty()) {
        InputItem &item = demux.input.front();
        if (item.eos) {
            auto it = demux.outputs.find(item.eos_output);
            if (it != demux.outputs.end() && it->second.connected) {
                if (Decoder *d = decoder(it->second.destination); d != nullptr && d->opened) {
                    d->eos_marked = true;
                    Soc::get().note("demux output " + std::to_string(item.eos_output) +
                                    ": end of stream passed to module " + std::to_string(d->module));
                }
            }
            demux.input.pop_front();
            continue;
        }
        while (item.pos < item.size) {
            if (demux.carry_have == 0 && item.data[item.pos] != 0x47) {
                ++item.pos;
                ++demux.count.resync_bytes;
                continue;
            }
            const uint32_t need = 188 - demux.carry_have;
            const uint32_t avail = item.size - item.pos;
            if (avail < need) {
                std::memcpy(demux.carry + demux.carry_have, item.data + item.pos, avail);
                demux.carry_have += avail;
                item.pos = item.size;
                break;
            }
            uint8_t joined[188];
            const uint8_t *packet = item.data + item.pos;
            if (demux.carry_have > 0) {
                std::memcpy(joined, demux.carry, demux.carry_have);
                std::memcpy(joined + demux.carry_have, item.data + item.pos, need);
                packet = joined;
            }
            if (!route_packet(packet, false))
                return;  // a decoder's buffer is full: go on when it has room
            route_packet(packet, true);
            item.pos += need;
            demux.carry_have = 0;
        }
        finish_item(item);
        demux.input.pop_front();
    }
}

// ---------------------------------------------------------------- summary

std::string RUA::summary() const
{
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
    for (const auto &[address, size] : dram)
        dram_bytes += size;
    return "instance-summary id=" + std::to_string(id) + " packets=" + std::to_string(demux.count.packets) +
           " delivered=" + std::to_string(demux.count.delivered) + " unrouted=" +
           std::to_string(demux.count.unrouted) + dec("video", video) + dec("audio", audio) +
           section_summary() + " dram_blocks=" + std::to_string(dram.size()) + " dram_bytes=" + std::to_string(dram_bytes) +
           " pools=" + std::to_string(pools.size());
}
