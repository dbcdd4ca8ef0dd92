// An instance of the resource-access library: the SoC's memory, events,
// buffer pools and the simulated modules behind the numbered properties.
#ifndef SOC_SIM_INSTANCE_H
#define SOC_SIM_INSTANCE_H

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "media.h"
#include "property.h"
#include "sections.h"
#include "sim.h"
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

// One PID filter slot of the demux task.
struct PidFilter {
    bool reserved = false;
    bool configured = false;
    bool enabled = false;
    uint16_t pid = 0;
    uint32_t kind = 0;
    uint32_t outputs = 0;         // bit s: demux output (s << 8) | 45
};

// A demux output: PES data of its filters go to the connected decoder.
struct DemuxOutput {
    bool connected = false;
    uint32_t destination = 0;
    uint32_t type = 0;
    bool in_pes = false;
    uint32_t header_skip = 0;     // PES header bytes still to skip
    std::optional<uint64_t> pts;  // of the PES packet that just began
    uint64_t bytes = 0;
};

// What was sent to the demux task, in order: data, or an end-of-stream
// marker for one output.
struct InputItem {
    RUABufferPool *pool = nullptr;
    uint32_t buffer = 0;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    bool eos = false;
    uint32_t eos_output = 0;
};

struct DemuxCounters {
    uint64_t packets = 0;
    uint64_t delivered = 0;       // packets that reached a decoder
    uint64_t unrouted = 0;        // no enabled filter, or nothing connected
    uint64_t resync_bytes = 0;
};

class Demux {
public:
    static constexpr uint32_t slots = 32;
    static constexpr std::size_t max_queued = 8;

    bool opened = false;
    bool running = false;
    uint32_t memory_address = 0;
    uint32_t memory_size = 0;
    std::array<PidFilter, slots> filters{};
    std::map<uint32_t, DemuxOutput> outputs;
    std::deque<InputItem> input;
    uint8_t carry[188] = {};
    uint32_t carry_have = 0;
    DemuxCounters count;

    std::size_t queued_data() const;
};
static_assert(std::tuple_size_v<decltype(SectionState::pid_assemblers)> == Demux::slots);

// A display module: a set after a validate waits for the next vertical sync.
struct DisplayModule {
    bool busy = false;
    uint64_t busy_until = 0;
    uint32_t surface = 0;         // scaler: the surface it shows
    std::vector<uint32_t> sources; // mixer: its source list
};

inline constexpr uint64_t vsync_us = 20000;

// The system time clock standing still (after 42/4398, until it runs
// again): how often, for how long, and what was sent to the demux task and
// shown meanwhile, so that a pause can be seen in the trace.
struct ClockStops {
    uint64_t stops = 0;
    uint64_t runs = 0;
    uint64_t stood_us = 0;        // between a stop and the run after it
    uint64_t sent = 0;            // blocks the demux task took
    uint64_t shown = 0;           // pictures and audio frames
    uint64_t since = never;       // the stop that is still in force
    uint64_t sent_at_stop = 0;
    uint64_t shown_at_stop = 0;
};

} // namespace socsim

struct RUA {
    uint32_t id = 0;

    // SoC memory: address -> size, and what holds each block.
    std::map<uint32_t, uint32_t> dram;
    std::map<uint32_t, std::string> attached;

    std::map<uint32_t, uint32_t> events;
    std::vector<RUABufferPool *> pools;

    socsim::Stc stc;
    socsim::ClockStops clock_stops;
    socsim::Demux demux;
    socsim::SectionState sections;
    socsim::Decoder video{SOC_MODULE_VIDEO_DECODER, true};
    socsim::Decoder audio{SOC_MODULE_AUDIO_DECODER, false};
    std::map<uint32_t, socsim::DisplayModule> displays;
    std::map<uint32_t, std::vector<uint8_t>> memory_regions;  // module/property -> {address, size}
    std::map<uint64_t, std::vector<uint8_t>> stored;          // other properties as last set
    uint32_t module25_needed = 0x100000;
    uint32_t module27_needed = 0x20000;
    uint32_t module25_4101_needed = 1;    // WMV asks for more (26/4133)
    uint32_t clock_base = 90000;          // 42/4386: clock ticks per second
    uint64_t sim_now = 0;

    // The clock generator (module 54): its frequency record {frequency,
    // nominal} (4591) and the time base it drives (4590: 42, the system
    // time clock, or 0 for none), which then runs at frequency / nominal.
    uint32_t clock_generator[2] = {1000000000, 1000000000};
    uint32_t clock_generator_drives = 0;
    // The demux task's time (44/4518): the system time clock in the units
    // of the frequency asked for (clock_generator.cpp).
    RMstatus demux_time(const socsim::PropertyExchange &p);

    void raise(uint32_t module, uint32_t bits);
    bool signalled(const RUAEvent &e) const;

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

    uint32_t dram_alloc(uint32_t size);
    bool dram_holds(uint32_t address, uint32_t size) const;
    void attach(uint32_t address, const std::string &holder);
    void detach(uint32_t address);

    // The property calls: the instance only routes each to the module that
    // answers it (instance.cpp); a module it does not know answers nothing.
    RMstatus set_property(socsim::Call &call, uint32_t module, uint32_t property, const uint8_t *value,
                          uint32_t size);
    RMstatus get_property(socsim::Call &call, uint32_t module, uint32_t property, uint8_t *value, uint32_t size);
    RMstatus exchange_property(socsim::Call &call, uint32_t module, uint32_t property, const uint8_t *in,
                               uint32_t in_size, uint8_t *out, uint32_t out_size);

    // Each module's own properties, one file each.
    // display.cpp: the display modules (6, 12 and its inputs, 15, 19) and
    // the display event source (3).
    RMstatus display_set(const socsim::PropertySet &p);
    RMstatus display_get(const socsim::PropertyGet &p);
    RMstatus display_exchange(const socsim::PropertyExchange &p);
    RMstatus display_events_set(const socsim::PropertySet &p);
    RMstatus display_events_exchange(const socsim::PropertyExchange &p);
    // The video decoder's output surface, 0 while it is closed.
    uint32_t video_surface() const;
    // memory.cpp: the regions of modules 25 and 27, and module 27's settings.
    RMstatus memory_set(const socsim::PropertySet &p);
    RMstatus memory_get(const socsim::PropertyGet &p);
    RMstatus memory_exchange(const socsim::PropertyExchange &p);
    RMstatus set_region(const socsim::PropertySet &p, uint32_t needed);
    // system_time_clock.cpp: module 42.
    RMstatus stc_set(const socsim::PropertySet &p);
    // demux_task.cpp: module 44 and its outputs (after the section path).
    RMstatus demux_set(const socsim::PropertySet &p);
    RMstatus demux_get(const socsim::PropertyGet &p);
    RMstatus demux_exchange(const socsim::PropertyExchange &p);
    RMstatus demux_output_set(const socsim::PropertySet &p);
    RMstatus demux_output_exchange(const socsim::PropertyExchange &p);
    // decoders.cpp: what modules 26 and 28 share; video_decoder.cpp and
    // audio_decoder.cpp: the rest of each.
    RMstatus decoder_set(const socsim::PropertySet &p);
    RMstatus decoder_get(const socsim::PropertyGet &p);
    RMstatus decoder_exchange(const socsim::PropertyExchange &p);
    RMstatus video_decoder_set(const socsim::PropertySet &p);
    RMstatus video_decoder_exchange(const socsim::PropertyExchange &p);
    RMstatus audio_decoder_set(const socsim::PropertySet &p);
    RMstatus audio_decoder_exchange(const socsim::PropertyExchange &p);
    void remember_need(const socsim::PropertyCall &p, uint32_t need);
    // clock_generator.cpp: module 54.
    RMstatus clock_generator_set(const socsim::PropertySet &p);
    RMstatus clock_generator_get(const socsim::PropertyGet &p);

    RMstatus send(socsim::Call &call, uint32_t module, RUABufferPool *pool, uint32_t buffer,
                  const uint8_t *data, uint32_t size, const void *info = nullptr, uint32_t flags = 0);
    // A payload sent straight to a decoder (direct.cpp).
    RMstatus send_direct(socsim::Call &call, socsim::Decoder &d, uint32_t size, const void *info, uint32_t flags);
    void pump();
    // A demux stop or close: what was queued is not demultiplexed, and its
    // buffers stay with the module until their pool is prepared again.
    void drop_queue();
    void drop_pool(RUABufferPool *pool);
    std::string summary() const;

    // The clock stops (4398) and runs again (4397), with a note on each.
    void clock_stopped(socsim::Call &call);
    void clock_runs(socsim::Call &call);
    bool clock_stands() const { return stc.configured && !stc.running; }
    std::string clock_summary() const;

    socsim::Decoder *decoder(uint32_t module);

    // The section path (demux_sections.cpp): properties it answers (nothing
    // when it leaves the property to the rest of the model), packets of
    // section PIDs, sections waiting for room in a receive pool.
    std::optional<RMstatus> section_set(socsim::Call &call, uint32_t module, uint32_t property, const uint8_t *value,
                                        uint32_t size);
    std::optional<RMstatus> section_get(socsim::Call &call, uint32_t module, uint32_t property, uint8_t *value,
                                        uint32_t size);
    std::optional<RMstatus> section_exchange(socsim::Call &call, uint32_t module, uint32_t property,
                                             const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size);
    RUABufferPool *receive_pool(uint32_t module) const;
    bool is_section_output(uint32_t module) const;
    // True when the packet went to a section filter.
    bool section_route(const uint8_t *packet, uint32_t offset, uint16_t pid, bool unit_start);
    void section_signal();
    void section_close();
    std::string section_summary() const;

private:
    // A complete section to its output's receive pool: dropped when a
    // filter or the CRC refuses it, lost (and noted) when the pool is full.
    void deliver_section(uint32_t module, std::span<const uint8_t> section, std::optional<uint32_t> table_filter);
    void process_at(uint64_t t);
    bool route_packet(const uint8_t *packet, bool commit);
    void finish_item(socsim::InputItem &item);
    void decoder_command(socsim::Decoder &d, uint32_t command);
    void check_eos(socsim::Decoder &d);
};

#endif
