// The demux task's section path: the properties that set it up (section
// filter slots, the table filter of PID 0, demux outputs of type 1 with
// their buffers), the packets of the section PIDs put together into
// sections, and the sections handed to the receive pools of their outputs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "instance.h"
#include "media/crc32.h"
#include "media/ts.h"
#include "values.h"

using namespace socsim;

namespace {

// Sets up section filtering for the demux task, puts sections together from the packets of the
// PIDs concerned and copies those that pass into receive buffers. The set, get and exchange
// handlers return an empty optional when the rest of the task should go on with the property. The
// state is in sections_, apart from the remembered buffer query in stored_ and the output types in
// outputs_. An output's section type comes last in the set-up, after its buffers, a configured
// filter and its ready bit. From then on packets go from section_route through an assembler to
// deliver_section, and section_signal keeps the event up while sections wait.
bool is_output(uint32_t module)
{
    return is_demux_output(module);
}

// The low byte that all output modules share: output s is module (s << 8) | first_output, so
// output 2 is 512 + 45 = 557.
constexpr uint32_t first_output = SOC_MODULE_DEMUX_OUTPUT;
// The buffer record of M/4540 holds words 1 to 4 as asked for with M/4539,
// then the demux task, the clock, and the two blocks with their sizes.
constexpr uint32_t index_entry_bytes = 16;

} // namespace

// Looks up with find, so that asking about an output never creates a record for it. The type
// compared here is the one output_set stored.
bool DemuxTask::is_section_output(uint32_t module) const
{
    const auto it = outputs_.find(module);
    return it != outputs_.end() && it->second.type == section_output_type;
}

// A status ends the call; nothing lets set or output_set carry on. Some cases do their own part
// first and still return nothing, so the same property is then handled a second time by the
// caller.
std::optional<RMstatus> DemuxTask::section_set(RUA &rua, const PropertySet &p)
{
    const uint32_t module = p.module;
    const uint8_t *v = p.v;
    auto refuse = [&](const std::string &why) -> std::optional<RMstatus> { return p.refuse(why); };
    auto bad_size = [&]() -> std::optional<RMstatus> { return p.bad_size(); };
    SectionState &sec = sections_;
    // The bound is tested before the index, so a slot number from the program can be passed in
    // unchecked.
    auto section_slot = [&](uint32_t slot) { return slot < section_filter_slots && sec.filters[slot].reserved; };

    if (module == SOC_MODULE_DEMUX_TASK) {
        switch (p.property) {
        case SOC_PROP_DEMUX_SECTION_FILTER: {
            if (!p.sized())
                return bad_size();
            const auto record = p.record<soc::SectionFilter>();
            const uint32_t slot = record.slot;
            if (!opened_ || !section_slot(slot))
                return refuse("not a reserved section filter slot");
            SectionFilter &f = sec.filters[slot];
            static_assert(filter_depth == soc::section_filter_depth);
            // The whole record is checked before the first byte is copied, so a refused record
            // leaves the filter as it was.
            for (std::size_t i = 0; i < filter_depth; ++i) {
                const uint8_t mode = record.mode[i];
                // The mode counts only where the mask has bits: a byte with mask 0 may carry any
                // mode.
                if (record.mask[i] != 0 && mode != filter_mode_equal && mode != filter_mode_differ)
                    return refuse("unknown filter mode " + std::to_string(mode));
            }
            std::memcpy(f.value.data(), record.value, filter_depth);
            std::memcpy(f.mask.data(), record.mask, filter_depth);
            std::memcpy(f.mode.data(), record.mode, filter_depth);
            // Until this is set, the slot can't be given to the table filter or back a section
            // output, and deliver_section lets nothing through it.
            f.configured = true;
            return RM_STATUS_OK;
        }
        case SOC_PROP_DEMUX_SECTION_FREE: {
            // Freeing a slot that is free succeeds, so that a teardown after
            // a half-done set-up goes on to close the demux task.
            if (!p.sized())
                return bad_size();
            const uint32_t slot = word(v, 0);
            if (slot >= section_filter_slots)
                return refuse("no such section filter slot");
            // Clears reserved and configured together. An output or table filter that still names
            // the slot gets no sections until the slot is reserved and configured again.
            sec.filters[slot] = SectionFilter{};
            return RM_STATUS_OK;
        }
        case SOC_PROP_DEMUX_TABLE_PID: {
            if (!p.sized())
                return bad_size();
            if (!opened_)
                return refuse("demux task not open");
            if (word(v, 0) > media::ts::pid_mask)
                return refuse("PID out of range");
            sec.table.set = true;
            sec.table.pid = static_cast<uint16_t>(word(v, 0));
            sec.table.kind = word(v, 1);
            // Bytes gathered from the former PID must not be continued with packets of the new
            // one.
            sec.table.assembler.reset();
            return RM_STATUS_OK;
        }
        case SOC_PROP_DEMUX_TABLE_ENABLE:
            if (!p.sized())
                return bad_size();
            // Applies to switching off as well: without a PID even a 0 is refused here, while
            // SOC_PROP_DEMUX_TABLE_OFF works in any state.
            if (!sec.table.set)
                return refuse("table filter has no PID (4470)");
            sec.table.enabled = word(v, 0) != 0;
            // Whichever way the switch goes, a half-gathered section is given up, so none spans a
            // time in which packets were not seen.
            sec.table.assembler.reset();
            return RM_STATUS_OK;
        case SOC_PROP_DEMUX_TABLE_SECTION: {
            if (!p.sized())
                return bad_size();
            const uint32_t slot = word(v, 0);
            if (!section_slot(slot) || !sec.filters[slot].configured)
                return refuse("not a configured section filter slot");
            // Sections from the table filter then have to pass this slot and also the output's own
            // filter.
            sec.table.filter = slot;
            return RM_STATUS_OK;
        }
        case SOC_PROP_DEMUX_TABLE_OFF:
            // The table filter off; succeeds also when it was never on.
            if (!p.sized())
                return bad_size();
            sec.table.enabled = false;
            return RM_STATUS_OK;
        case SOC_PROP_DEMUX_PID_ENABLE:
        case SOC_PROP_DEMUX_PID_FREE:
            // A PID filter switched on or freed starts its sections afresh;
            // the filter itself is the PID filters' business.
            if (p.sized() && word(v, 0) < sec.pid_assemblers.size())
                sec.pid_assemblers[word(v, 0)].reset();
            // DemuxTask::set still has to check the slot and change the PID filter itself.
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    // Calls for the demux task never get this far, since each case above returns.
    if (!is_output(module))
        return std::nullopt;
    // Creates the record on first use, for any demux output, whether or not it ever becomes a
    // section output.
    SectionOutput &out = sec.outputs[module];
    switch (p.property) {
    case SOC_PROP_OUTPUT_BUFFERS: {
        if (!p.sized())
            return bad_size();
        if (!opened_)
            return refuse("demux task not open");
        // Blocks already held must be let go first; writing over them would lose the addresses
        // that the later detach needs.
        if (out.buffers_set)
            return refuse("the output has its buffers");
        // The record that section_exchange left: words 0 to 4 are the request, words 5 and 6 the
        // two sizes it answered.
        const auto asked = stored_.find(property_key(module, SOC_PROP_OUTPUT_BUFFER_QUERY));
        if (asked == stored_.end())
            return refuse("buffers not asked for (4539)");
        // Word 0 is not compared; the other four must repeat the request, since the sizes were
        // worked out from it.
        for (uint32_t i = 1; i <= 4; ++i)
            if (word(v, i) != word(asked->second.data(), i))
                return refuse("word " + std::to_string(i) + " is not as asked for with 4539");
        if (word(v, 5) != SOC_MODULE_DEMUX_TASK)
            return refuse("the source of an output is the demux task (44)");
        // Block 1 is described by words 7 and 8 and measured against remembered word 5; block 2 by
        // words 9 and 10 against word 6.
        for (uint32_t b = 0; b < 2; ++b) {
            const uint32_t address = word(v, 7 + 2 * b);
            const uint32_t length = word(v, 8 + 2 * b);
            const uint32_t need = word(asked->second.data(), 5 + b);
            // A block for which no bytes are needed must come as address 0 and length 0. With 0
            // index entries asked for, for example, block 2 needs 0 bytes, so a real address there
            // is refused. Otherwise the length may exceed the need but not fall short of it.
            if (need == 0 ? (address != 0 || length != 0) : (length < need || !rua.memory.holds(address, length)))
                return refuse("block " + std::to_string(b + 1) + " is not an allocated block of the size 4539 gave");
        }
        // A second loop, so that nothing is attached unless both blocks were accepted.
        for (uint32_t b = 0; b < 2; ++b) {
            out.block[b] = word(v, 7 + 2 * b);
            out.block_size[b] = word(v, 8 + 2 * b);
            if (out.block[b] != 0)
                rua.memory.attach(out.block[b], "demux output " + std::to_string(module));
        }
        out.buffers_set = true;
        return RM_STATUS_OK;
    }
    case SOC_PROP_OUTPUT_BUFFERS_FREE: {
        // The output lets its buffers go; succeeds on an output that has none.
        if (!p.sized())
            return bad_size();
        // Tested before anything is released. An output that was never given a filter takes any
        // number here.
        if (out.filter && word(v, 0) != *out.filter)
            return refuse("not the output's section filter");
        for (uint32_t b = 0; b < 2; ++b)
            if (out.block[b] != 0)
                rua.memory.detach(out.block[b]);
        // With the addresses zeroed, a repeated free or a later section_close finds nothing to
        // detach twice.
        out.block = {};
        out.block_size = {};
        out.buffers_set = false;
        return RM_STATUS_OK;
    }
    case SOC_PROP_OUTPUT_READY_BIT: {
        if (!p.sized())
            return bad_size();
        const uint32_t bit = word(v, 0);
        // Taking 1 away clears the lowest set bit and fills those below it: 8 & 7 is 0 and passes,
        // 12 & 11 is 8 and is refused.
        if (bit == 0 || (bit & (bit - 1)) != 0)
            return refuse("the ready mask bit must be one bit");
        out.ready_bit = bit;
        return RM_STATUS_OK;
    }
    case SOC_PROP_OUTPUT_CRC:
        if (!p.sized())
            return bad_size();
        // Only the lowest bit of the first byte decides.
        out.check_crc = (v[0] & 1) != 0;
        return RM_STATUS_OK;
    case SOC_PROP_OUTPUT_FILTER:
        // The slot is noted without a check, so the filter may be named before it is configured;
        // setting the section type is what demands a configured one.
        if (p.sized())
            out.filter = word(v, 0);
        return std::nullopt;  // stored as for any output
    case SOC_PROP_OUTPUT_TYPE:
        // Other types, and records of the wrong size, go on to output_set without these checks.
        if (p.sized() && word(v, 0) == section_output_type) {
            if (!out.buffers_set)
                return refuse("a section output needs its buffers (4540) first");
            if (!out.filter || !section_slot(*out.filter) || !sec.filters[*out.filter].configured)
                return refuse("a section output needs a configured section filter (4546) first");
            if (out.ready_bit == 0)
                return refuse("a section output needs its ready mask bit (4549) first");
        }
        return std::nullopt;
    case SOC_PROP_OUTPUT_FLUSH:
        if (p.sized() && is_section_output(module) && out.filter && word(v, 0) != *out.filter)
            return refuse("not the output's section filter");
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<RMstatus> DemuxTask::section_get(RUA &rua, const PropertyGet &p)
{
    const uint32_t property = p.property;
    if (p.module != SOC_MODULE_DEMUX_TASK ||
        (property != SOC_PROP_DEMUX_SECTION_SLOT && property != SOC_PROP_DEMUX_SECTIONS_READY))
        return std::nullopt;
    uint8_t *v = p.v;
    auto refuse = [&](const std::string &why) -> std::optional<RMstatus> { return p.refuse(why); };
    if (!p.sized())
        return p.bad_size();
    SectionState &sec = sections_;
    if (property == SOC_PROP_DEMUX_SECTIONS_READY) {
        uint32_t mask = 0;
        // Ready bits of the outputs with waiting sections are combined: outputs with bits 1 and 4
        // give mask 5. The task need not be open for this query.
        for (const auto &[m, out] : sec.outputs) {
            const RUABufferPool *pool = rua.pools.receive_pool(m);
            if (pool != nullptr && !pool->ready.empty())
                mask |= out.ready_bit;
        }
        put_words(v, p.size, {mask});
        return RM_STATUS_OK;
    }
    if (!opened_)
        return refuse("demux task not open");
    // Slots are given out lowest number first and wiped before use, so a new owner finds no filter
    // left from an earlier one.
    for (uint32_t s = 0; s < section_filter_slots; ++s)
        if (!sec.filters[s].reserved) {
            sec.filters[s] = SectionFilter{};
            sec.filters[s].reserved = true;
            put_words(v, p.size, {s});
            return RM_STATUS_OK;
        }
    return refuse("no free section filter slot");
}

// Works out how much memory an output needs before its buffers are set. Asking again replaces the
// remembered request, and the buffers are then checked against the newer one.
std::optional<RMstatus> DemuxTask::section_exchange(const PropertyExchange &p)
{
    const uint32_t module = p.module;
    if (!is_output(module) || p.property != SOC_PROP_OUTPUT_BUFFER_QUERY)
        return std::nullopt;
    if (!p.sized())
        return p.bad_size();
    const uint8_t *in = p.in;
    auto refuse = [&](const std::string &why) -> std::optional<RMstatus> { return p.refuse(why); };
    const uint32_t buffer = word(in, 1);
    const uint32_t count = word(in, 2);
    const uint32_t entries = word(in, 4);
    // These limits also keep the products below within 32 bits: at most 0x100000 * 64 = 0x4000000
    // data bytes and 4096 * 16 = 65536 index bytes.
    if (buffer == 0 || count == 0 || buffer > 0x100000 || count > 64 || entries > 4096)
        return refuse("unsupported buffers");
    // For example, 4 buffers of 4096 bytes need 16384 data bytes, and 8 entries need 128 index
    // bytes.
    const uint32_t data_bytes = buffer * count;
    const uint32_t index_bytes = entries * index_entry_bytes;
    // Remembered for the check of M/4540: the words asked for, the answer.
    std::vector<uint8_t> &s = stored_[property_key(module, SOC_PROP_OUTPUT_BUFFER_QUERY)];
    // Seven words: the request is copied to the front, then the two sizes go to byte offsets 20
    // and 24, which are words 5 and 6 when read back.
    s.assign(7 * 4, 0);
    std::memcpy(s.data(), in, p.in_size);
    std::memcpy(s.data() + 20, &data_bytes, 4);
    std::memcpy(s.data() + 24, &index_bytes, 4);
    put_words(p.out, p.out_size, {data_bytes, index_bytes});
    return RM_STATUS_OK;
}

// Takes a section through its tests in order: filters, CRC, pool, size, free buffer. The first one
// that fails decides which counter of the output goes up, and the section is counted once in the
// totals, as dropped or, for a full pool, as lost.
void DemuxTask::deliver_section(RUA &rua, uint32_t module, std::span<const uint8_t> section, std::optional<uint32_t> table_filter)
{
    // A PID filter may name section outputs and others together, and section_route calls for each
    // bit; the others end here uncounted.
    if (!is_section_output(module))
        return;
    SectionState &sec = sections_;
    SectionOutput &out = sec.outputs[module];
    auto passes = [&](std::optional<uint32_t> slot) {
        // No slot at all also fails, so an output without a filter receives nothing.
        return slot && *slot < section_filter_slots && sec.filters[*slot].configured &&
               sec.filters[*slot].matches(section);
    };
    // Sections from PID filters come without a table filter and need to pass the output's own
    // filter alone.
    if (!passes(out.filter) || (table_filter && !passes(table_filter))) {
        ++out.filtered;
        ++sec.totals.dropped;
        return;
    }
    // In MPEG sections the top bit of the second byte marks the long form, which ends in a CRC.
    // Run over the whole section with that CRC included, the sum is 0 when the data is intact.
    // Sections without the bit go through unchecked.
    if (out.check_crc && (section[1] & 0x80) != 0 && media::section_crc32(section.data(), section.size()) != 0) {
        ++out.crc_errors;
        ++sec.totals.dropped;
        return;
    }
    RUABufferPool *pool = rua.pools.receive_pool(module);
    if (pool == nullptr) {
        // Nowhere to put it: the output has no receive pool.
        ++out.no_pool;
        ++sec.totals.dropped;
        return;
    }
    // A section is never split over buffers: one of 1025 bytes is dropped by a pool with buffers
    // of 1024.
    if (section.size() > pool->size) {
        ++out.too_large;
        ++sec.totals.dropped;
        return;
    }
    uint32_t i = 0;
    // Stops at the first free buffer, or at the buffer count when all are taken.
    while (i < pool->buffers.size() && !pool->is_free(i))
        ++i;
    if (i == pool->buffers.size()) {
        // The demux task does not wait for the program: a section that
        // finds every buffer of its output taken is lost, and the task goes
        // on with the stream.
        ++out.lost;
        ++sec.totals.lost;
        char table[8];
        std::snprintf(table, sizeof table, "0x%02x", section[0]);
        Soc::get().note("demux output " + std::to_string(module) + ": receive pool full, section lost table=" +
                        table + " size=" + std::to_string(section.size()));
        return;
    }
    std::memcpy(pool->start(i), section.data(), section.size());
    pool->buffers[i].filled = static_cast<uint32_t>(section.size());
    // The buffer is filled and queued before the event goes up, so whoever reacts to the event
    // finds the section there.
    pool->ready.push_back(i);
    ++out.delivered;
    ++sec.totals.delivered;
    rua.events.raise(SOC_MODULE_DEMUX_TASK, event_section_ready);
}

// Offers one packet's payload to the assemblers that want its PID. The offset must not lie beyond
// the packet's end, because the payload length is an unsigned difference.
bool DemuxTask::section_route(RUA &rua, const uint8_t *packet, uint32_t offset, uint16_t pid, bool unit_start)
{
    SectionState &sec = sections_;
    // The continuity counter, the low four bits of the fourth header byte.
    const uint8_t cc = packet[3] & 0x0F;
    const uint8_t *payload = packet + offset;
    const std::size_t n = media::ts::packet_size - offset;
    bool took = false;
    // The search goes on after a match, as several slots may carry the same PID; each has its own
    // assembler and so its own progress.
    for (uint32_t slot = 0; slot < filters_.size(); ++slot) {
        const PidFilter &f = filters_[slot];
        if (!f.enabled || f.pid != pid)
            continue;
        bool to_sections = false;
        // Bit s stands for output s: a mask of 5 names modules 45 and 557. One section output
        // among them is enough to gather sections in this slot.
        for (uint32_t s = 0; s < 8; ++s)
            to_sections = to_sections || (((f.outputs >> s) & 1) != 0 && is_section_output((s << 8) | first_output));
        if (!to_sections)
            continue;
        // Says that the packet was taken up, not that a section came of it; the filters may still
        // refuse what it completes.
        took = true;
        const uint32_t outputs = f.outputs;
        sec.pid_assemblers[slot].feed(payload, n, unit_start, cc, [&](std::span<const uint8_t> section) {
            for (uint32_t s = 0; s < 8; ++s)
                if (((outputs >> s) & 1) != 0)
                    deliver_section(rua, (s << 8) | first_output, section, std::nullopt);
        });
    }
    // The table filter always delivers to output 0. It works beside the PID filters, so one packet
    // can feed both.
    if (sec.table.enabled && sec.table.pid == pid && is_section_output(first_output)) {
        took = true;
        sec.table.assembler.feed(payload, n, unit_start, cc, [&](std::span<const uint8_t> section) {
            deliver_section(rua, first_output, section, sec.table.filter);
        });
    }
    // Counted once per packet, however many assemblers it went to.
    if (took)
        ++sec.totals.packets;
    return took;
}

void DemuxTask::section_signal(const Pools &pools, Events &events)
{
    // The event stays up while any section waits to be received: a reset
    // while sections are still there is undone at once.
    for (const auto &[module, out] : sections_.outputs) {
        const RUABufferPool *pool = pools.receive_pool(module);
        // One waiting output is enough to raise the event. An output without a ready bit does not
        // hold it up, since the ready mask could not show it.
        if (pool != nullptr && !pool->ready.empty() && out.ready_bit != 0) {
            events.raise(SOC_MODULE_DEMUX_TASK, event_section_ready);
            return;
        }
    }
}

namespace {
uint64_t broken_sections(const SectionState &sec)
{
    // Covers the assemblers as they stand now; what earlier ones counted before a close is already
    // in the totals.
    uint64_t n = sec.table.assembler.counters().broken + sec.table.assembler.counters().invalid;
    for (const SectionAssembler &a : sec.pid_assemblers)
        n += a.counters().broken + a.counters().invalid;
    return n;
}
} // namespace

void DemuxTask::section_close(RUA &rua)
{
    // Closing the demux task lets go of its outputs' memory and forgets the
    // section set-up; what was done stays counted.
    for (auto &[module, out] : sections_.outputs)
        for (uint32_t b = 0; b < 2; ++b)
            if (out.block[b] != 0)
                rua.memory.detach(out.block[b]);
    // The assemblers' counts are added before the state is replaced, since they go with it.
    SectionTotals totals = sections_.totals;
    totals.broken += broken_sections(sections_);
    // Filters, outputs and table filter are forgotten in one step, so the detaching above has to
    // come first: the block addresses vanish here.
    sections_ = SectionState{};
    sections_.totals = totals;
}

std::string DemuxTask::section_summary() const
{
    // Broken sections are the sum of finished and current use: 3 from before a close and 2 since
    // are shown as 5.
    const SectionTotals &t = sections_.totals;
    return " section_packets=" + std::to_string(t.packets) + " sections=" + std::to_string(t.delivered) +
           " sections_dropped=" + std::to_string(t.dropped) + " sections_lost=" + std::to_string(t.lost) +
           " sections_broken=" + std::to_string(t.broken + broken_sections(sections_));
}
