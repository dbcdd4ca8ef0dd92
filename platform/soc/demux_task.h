// The demux task (module 44) and its outputs ((s << 8) | 45): the task
// opened in its memory, its commands, the PID filter slots, the
// end-of-stream marker, the outputs that connect it to a decoder, and its
// time (44/4518) — demux_task.cpp. The packets sent to it, demultiplexed
// and handed to the decoders as PES payload — demux_packets.cpp. The
// section path (section filters, the table filter, outputs of type 1 and
// their receive pools) — demux_sections.cpp, with the pieces in sections.h.
#ifndef SOC_SIM_DEMUX_TASK_H
#define SOC_SIM_DEMUX_TASK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "events.h"
#include "media/ts.h"
#include "pools.h"
#include "property.h"
#include "sections.h"
#include "values.h"

struct RUA;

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

class DemuxTask {
public:
    static constexpr uint32_t slots = 32;
    static constexpr std::size_t max_queued = 8;

    // Properties of module 44 and of its outputs (demux_task.cpp); the
    // section path sees each call first.
    RMstatus set(RUA &rua, const PropertySet &p);
    RMstatus get(RUA &rua, const PropertyGet &p);
    RMstatus exchange(RUA &rua, const PropertyExchange &p);
    RMstatus output_set(RUA &rua, const PropertySet &p);
    RMstatus output_exchange(const PropertyExchange &p);
    // A decoder closed: no output feeds it any more.
    void disconnect(uint32_t decoder_module);

    // The packets (demux_packets.cpp): a buffer sent to the task, the
    // running of the task over what was sent, the pool closed.
    RMstatus send(RUA &rua, Call &call, RUABufferPool *pool, uint32_t buffer, const uint8_t *data, uint32_t size);
    void pump(RUA &rua);
    // Anything taken or demultiplexed since: a count that only grows.
    uint64_t progress() const { return count.packets + input_.size(); }
    void drop_pool(RUABufferPool *pool);

    // The section path (demux_sections.cpp): sections waiting keep the
    // event up; the summary's part.
    void section_signal(const Pools &pools, Events &events);
    std::string section_summary() const;

    // For the instance summary.
    DemuxCounters count;

private:
    // The demux task's time (44/4518): the system time clock in the units
    // of the frequency asked for.
    RMstatus time(RUA &rua, const PropertyExchange &p);
    // A demux stop or close: what was queued is not demultiplexed, and its
    // buffers stay with the module until their pool is prepared again.
    void drop_queue(Events &events);
    std::size_t queued_data() const;
    bool route_packet(RUA &rua, const uint8_t *packet, bool commit);
    void finish_item(InputItem &item, Events &events);

    // The section path: properties it answers (nothing when it leaves the
    // property to the rest of the task), packets of section PIDs.
    std::optional<RMstatus> section_set(RUA &rua, const PropertySet &p);
    std::optional<RMstatus> section_get(RUA &rua, const PropertyGet &p);
    std::optional<RMstatus> section_exchange(const PropertyExchange &p);
    bool is_section_output(uint32_t module) const;
    // True when the packet went to a section filter.
    bool section_route(RUA &rua, const uint8_t *packet, uint32_t offset, uint16_t pid, bool unit_start);
    // A complete section to its output's receive pool: dropped when a
    // filter or the CRC refuses it, lost (and noted) when the pool is full.
    void deliver_section(RUA &rua, uint32_t module, std::span<const uint8_t> section,
                         std::optional<uint32_t> table_filter);
    void section_close(RUA &rua);
    // A close: the task's set-up goes, what it counted stays.
    void forget_setup();

    bool opened_ = false;
    bool running_ = false;
    uint32_t memory_address_ = 0;
    uint32_t memory_size_ = 0;
    std::array<PidFilter, slots> filters_{};
    std::map<uint32_t, DemuxOutput> outputs_;
    std::deque<InputItem> input_;
    uint8_t carry_[media::ts::packet_size] = {};
    uint32_t carry_have_ = 0;
    SectionState sections_;
    Stored stored_;
};
static_assert(std::tuple_size_v<decltype(SectionState::pid_assemblers)> == DemuxTask::slots);

} // namespace socsim

#endif
