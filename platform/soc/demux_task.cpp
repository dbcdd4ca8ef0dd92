// The demux task's properties and its outputs' (demux_task.h). The section
// path (demux_sections.cpp) sees every call first.
#include <cstring>

#include "instance.h"

using namespace socsim;

// Answers the property calls of the demux task and its outputs: opening and closing, commands, PID
// filter slots, connections to decoders and the task's time. Here and in get, output_set and
// output_exchange the section path is asked first, and the code goes on only when it returns
// nothing; exchange answers by itself. The memory query leaves its answer in stored_, where the
// open checks it, so the query has to come first. A PID slot is reserved through get, then given a
// PID and then enabled through set. A close clears the set-up but leaves stored_ and the counters.
RMstatus DemuxTask::set(RUA &rua, const PropertySet &p)
{
    auto store = [&] {
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    };
    if (auto handled = section_set(rua, p))
        return *handled;
    switch (p.property) {
    case SOC_PROP_DEMUX_OPEN: {
        if (!p.sized())
            return p.bad_size();
        if (opened_)
            return p.refuse("demux task already open");
        const uint32_t address = word(p.v, 9);
        const uint32_t length = word(p.v, 10);
        const auto needed = stored_.find(property_key(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_MEMORY_QUERY));
        // Word 1 of the remembered answer is the size needed. A larger block is accepted, a
        // smaller one or one outside allocated memory is not.
        if (needed == stored_.end() || length < word(needed->second.data(), 1) || !rua.memory.holds(address, length))
            return p.refuse("memory is not an allocated block of the size asked for by 4440");
        opened_ = true;
        memory_address_ = address;
        memory_size_ = length;
        rua.memory.attach(address, "demux task");
        return store();
    }
    case SOC_PROP_DEMUX_CLOSE:
        if (!p.sized())
            return p.bad_size();
        // Closing a task that is not open succeeds too, but then there is no block to detach.
        if (opened_)
            rua.memory.detach(memory_address_);
        section_close(rua);
        // Has to run before forget_setup, which empties the input queue.
        drop_queue(rua.events);
        forget_setup();
        return RM_STATUS_OK;
    case SOC_PROP_DEMUX_COMMAND: {
        if (!p.sized())
            return p.bad_size();
        if (!opened_)
            return p.refuse("demux task not open");
        const uint32_t command = word(p.v, 0);
        if (command == SOC_DEMUX_COMMAND_RUN) {
            running_ = true;
        } else if (command == SOC_DEMUX_COMMAND_STOP) {
            running_ = false;
            drop_queue(rua.events);
            // A PES packet cut off by the stop must not be continued with data sent after the next
            // run.
            for (auto &[m, out] : outputs_)
                out.in_pes = false;
        } else if (command != SOC_DEMUX_COMMAND_PAUSE) {
            return p.refuse("unknown command");
        }
        // An accepted command is reported done within the same call; a refused one raises no
        // event.
        rua.events.raise(SOC_MODULE_DEMUX_TASK, SOC_EVENT_COMMAND_DONE);
        return RM_STATUS_OK;
    }
    case SOC_PROP_DEMUX_INPUT: case SOC_PROP_DEMUX_RATE: return p.sized() ? store() : p.bad_size();
    case SOC_PROP_DEMUX_CLOCK: return p.sized() ? store() : p.bad_size();
    case SOC_PROP_DEMUX_PID_FILTER: {
        if (!p.sized())
            return p.bad_size();
        const auto record = p.record<soc::PidFilter>();
        const uint32_t slot = record.slot;
        if (!opened_ || slot >= slots || !filters_[slot].reserved)
            return p.refuse("not a reserved filter slot");
        // A PID has 13 bits: 0x1FFF is the highest accepted, 0x2000 is refused.
        if (record.pid > media::ts::pid_mask)
            return p.refuse("PID out of range");
        PidFilter &f = filters_[slot];
        f.pid = record.pid;
        f.kind = record.kind;
        // Outputs and the enabled state are left alone, so a running filter can be moved to
        // another PID without being enabled again.
        f.configured = true;
        return RM_STATUS_OK;
    }
    case SOC_PROP_DEMUX_PID_OUTPUTS: case SOC_PROP_DEMUX_PID_ENABLE: case SOC_PROP_DEMUX_PID_DISABLE:
    case SOC_PROP_DEMUX_PID_FREE: {
        if (!p.sized())
            return p.bad_size();
        const uint32_t slot = word(p.v, 0);
        if (!opened_ || slot >= slots || !filters_[slot].reserved)
            return p.refuse("not a reserved filter slot");
        PidFilter &f = filters_[slot];
        if (p.property == SOC_PROP_DEMUX_PID_OUTPUTS) {
            f.outputs = word(p.v, 1);
        } else if (p.property == SOC_PROP_DEMUX_PID_ENABLE) {
            if (!f.configured)
                return p.refuse("filter has no PID");
            f.enabled = true;
        } else if (p.property == SOC_PROP_DEMUX_PID_DISABLE) {
            f.enabled = false;
        } else {
            // Clears the reservation along with the rest, so get can give the slot out again.
            f = PidFilter{};
        }
        return RM_STATUS_OK;
    }
    case SOC_PROP_DEMUX_END_MARK: {
        if (!p.sized())
            return p.bad_size();
        if (!opened_)
            return p.refuse("demux task not open");
        InputItem marker;
        marker.eos = true;
        marker.eos_output = p.record<soc::EndMark>().output & 0xFFFF;
        // Queued behind the data already sent, so the end of stream keeps its place after that
        // data.
        input_.push_back(marker);
        rua.advance_to(rua.sim_now);
        return RM_STATUS_OK;
    }
    default:
        return p.refuse("unknown property");
    }
}

RMstatus DemuxTask::get(RUA &rua, const PropertyGet &p)
{
    if (auto handled = section_get(rua, p))
        return *handled;
    if (p.property != SOC_PROP_DEMUX_PID_SLOT)
        return p.refuse("unknown property");
    if (!p.sized())
        return p.bad_size();
    if (!opened_)
        return p.refuse("demux task not open");
    // The lowest free slot is taken and stays reserved until it is freed or the task is closed.
    for (uint32_t s = 0; s < slots; ++s)
        if (!filters_[s].reserved) {
            filters_[s].reserved = true;
            put_words(p.v, p.size, {s});
            return RM_STATUS_OK;
        }
    return p.refuse("no free filter slot");
}

RMstatus DemuxTask::exchange(RUA &rua, const PropertyExchange &p)
{
    if (p.property == SOC_PROP_DEMUX_TIME)
        return time(rua, p);
    if (p.property != SOC_PROP_DEMUX_MEMORY_QUERY)
        return p.refuse("unknown property");
    if (!p.sized())
        return p.bad_size();
    const uint32_t buffer = word(p.in, 1);
    const uint32_t outputs = word(p.in, 2);
    const uint32_t sections = word(p.in, 3);
    // With no buffer or no outputs the call still succeeds, but the answer is 1 and size 0, and
    // nothing is remembered for the open.
    if (buffer == 0 || outputs == 0) {
        put_words(p.out, p.out_size, {1, 0});
        return RM_STATUS_OK;
    }
    // For example, a buffer of 65536 bytes with 2 outputs of 16 sections needs 65536 + 2 * 16 * 64
    // = 67584 bytes.
    const uint32_t need = buffer + outputs * sections * 64;
    // Remembered for the check of the open (4441).
    std::vector<uint8_t> &s = stored_[property_key(p.module, p.property)];
    s.assign(8, 0);
    // Same layout as the answer, so the open finds the size in word 1.
    put_words(s.data(), 8, {0, need});
    put_words(p.out, p.out_size, {0, need});
    return RM_STATUS_OK;
}

RMstatus DemuxTask::output_set(RUA &rua, const PropertySet &p)
{
    if (auto handled = section_set(rua, p))
        return *handled;
    DemuxOutput &out = outputs_[p.module];
    switch (p.property) {
    case SOC_PROP_OUTPUT_CONNECT: {
        if (!p.sized())
            return p.bad_size();
        // The decoder has to be open already; when it closes, disconnect cuts the link again.
        Decoder *d = rua.decoder(word(p.v, 1));
        if (word(p.v, 0) != SOC_MODULE_DEMUX_TASK || d == nullptr || !d->opened)
            return p.refuse("connects only the demux task to an open decoder");
        out.connected = true;
        out.destination = word(p.v, 1);
        // Whatever PES packet was in progress belonged to the former connection.
        out.in_pes = false;
        return RM_STATUS_OK;
    }
    case SOC_PROP_OUTPUT_DISCONNECT:
        if (!p.sized())
            return p.bad_size();
        // The pair must match the connection as made. An output already cut off because its
        // decoder closed is refused as well.
        if (!out.connected || word(p.v, 0) != SOC_MODULE_DEMUX_TASK || word(p.v, 1) != out.destination)
            return p.refuse("not connected so");
        out.connected = false;
        return RM_STATUS_OK;
    case SOC_PROP_OUTPUT_TYPE:
        if (!p.sized())
            return p.bad_size();
        // For the section type, section_set has by now checked buffers, filter and ready bit.
        out.type = word(p.v, 0);
        return RM_STATUS_OK;
    case SOC_PROP_OUTPUT_FILTER:
        if (!p.sized())
            return p.bad_size();
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    case SOC_PROP_OUTPUT_FLUSH:
        if (!p.sized())
            return p.bad_size();
        // Drops both the packet in progress and the header bytes still to skip, which would
        // otherwise be taken off the next data.
        out.in_pes = false;
        out.header_skip = 0;
        return RM_STATUS_OK;
    default:
        return p.refuse("unknown property");
    }
}

RMstatus DemuxTask::output_exchange(const PropertyExchange &p)
{
    if (auto handled = section_exchange(p))
        return *handled;
    return p.refuse("unknown property");
}

RMstatus DemuxTask::time(RUA &rua, const PropertyExchange &p)
{
    if (!p.sized())
        return p.bad_size();
    if (!opened_)
        return p.refuse("demux task not open");
    const uint32_t hz = word(p.in, 0);
    if (hz == 0)
        return p.refuse("a time in units of 0 Hz");
    // Calculated in long double because ticks times frequency could overflow 64 bits; the cast
    // then cuts off the fraction. A clock at 2.5 seconds gives 2500 for 1000 Hz and 2 for 1 Hz.
    const uint64_t t = static_cast<uint64_t>(static_cast<long double>(rua.stc.value(rua.sim_now)) * hz / ticks_per_second);
    // The time goes out as two words, low half first, followed by the frequency it is counted in.
    const uint32_t answer[4] = {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32), hz, 0};
    std::memcpy(p.out, answer, sizeof answer);
    return RM_STATUS_OK;
}

void DemuxTask::disconnect(uint32_t decoder_module)
{
    // Goes through all outputs, since more than one may feed the same decoder. Their types and
    // other settings stay.
    for (auto &[m, out] : outputs_)
        if (out.connected && out.destination == decoder_module)
            out.connected = false;
}

// Resets the task's own fields; the section state is not touched here, which is why the close
// calls section_close as well.
void DemuxTask::forget_setup()
{
    opened_ = false;
    running_ = false;
    memory_address_ = 0;
    memory_size_ = 0;
    filters_ = {};
    outputs_.clear();
    input_.clear();
    std::memset(carry_, 0, sizeof carry_);
    // Part of a packet left from earlier data must not be joined to what is sent after the task is
    // opened again.
    carry_have_ = 0;
}
