// The decoder-control stand-in's demux: the demux task (module 44), its
// PID entries (PID filters) and section entries (section filters), its
// outputs (modules s * 256 + 45) and the sections they hand to their
// callbacks. The model functions come first; the entry points at the end
// only decode, trace and check their arguments.
#include <cstddef>

#include "media/soc_records.h"
#include "media/ts.h"
#include "objects.h"

using namespace dcc;

namespace {

// Highest slot number a caller may give a PID entry, so 0 to 127 are accepted. DCCOpenPidEntry
// tests it; the slot the demux task hands out is a separate number and is not held to this limit.
constexpr uint32_t max_entry_slot = 127;

// Maps an output's index to the module number its properties are addressed to. With the numbering
// given at the top, index 2 becomes 2 * 256 + 45 = 557.
uint32_t output_module(uint32_t index)
{
    return SOC_DEMUX_OUTPUT(index);
}

// Writes bytes as lowercase hex for the trace, high nibble first, so the bytes 0x0A 0xFF become
// "0aff". No bytes at all give "-", which keeps an empty argument visible in the trace line.
std::string hex(const void *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const auto *p = static_cast<const uint8_t *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s.empty() ? "-" : s;
}

// The demux task's section filter for a section entry: the entry's bytes
// with their modes turned into the task's (bit 0 of a mode byte: the
// masked bits must be as given; clear: they must not all be).
soc::SectionFilter soc_filter(uint32_t slot, const DCCSectionEntryProfile &p)
{
    // The braces zero the whole record first, so members not set below go to the demux task as 0
    // and not as stack contents.
    soc::SectionFilter record{};
    record.slot = slot;
    record.ff4 = p.byte4;
    record.ff5 = p.byte5;
    for (std::size_t i = 0; i < soc::section_filter_depth; ++i) {
        record.value[i] = p.value[i];
        record.mask[i] = p.mask[i];
        // Only bit 0 counts here: modes 1 and 3 become EQUAL, modes 0 and 2 become DIFFER. Bit 1
        // passes check_section_profile but has no effect on the record.
        record.mode[i] = (p.mode[i] & 1) != 0 ? SOC_FILTER_MODE_EQUAL : SOC_FILTER_MODE_DIFFER;
    }
    return record;
}

// Why a section entry record cannot be taken, or empty.
std::string check_section_profile(const DCCSectionEntryProfile *p)
{
    // The null test has to come first, since the loop below reads through the pointer. Callers
    // dereference the profile only after this function has returned an empty string.
    if (p == nullptr)
        return "needs the section entry record";
    // Modes 0 to 3 are accepted for each of the 12 bytes. The first larger one ends the search, so
    // the message names the lowest offending byte, for example "unknown mode 4 of filter byte 2".
    for (int i = 0; i < 12; ++i)
        if (p->mode[i] > 3)
            return "unknown mode " + std::to_string(p->mode[i]) + " of filter byte " + std::to_string(i);
    return {};
}

// Renders a filter for the trace as value/mask/mode, 12 bytes or 24 hex digits each. It is called
// before the profile has been checked, so it must cope with a null pointer itself, which it shows
// as "-".
std::string section_args(const DCCSectionEntryProfile *p)
{
    if (p == nullptr)
        return "-";
    return hex(p->value, 12) + "/" + hex(p->mask, 12) + "/" + hex(p->mode, 12);
}

// Hands back every section an output holds, without its callback.
RMstatus drain(DCCDemuxOutput *o)
{
    const auto r = rua(o->task);
    // The loop has no count of its own: it goes on until the pool reports PENDING, meaning nothing
    // is left, which is the normal end and is turned into OK. Any other failure is passed up and
    // leaves the remaining sections where they are.
    for (;;) {
        uint8_t *data = nullptr;
        uint32_t size = 0;
        const RMstatus status = RUAReceiveData(r.instance, output_module(o->index), o->pool, &data, &size, nullptr,
                                               nullptr);
        if (status == RM_STATUS_PENDING)
            return RM_STATUS_OK;
        if (status != RM_STATUS_OK)
            return status;
        if (data != nullptr) {
            // Each received buffer belongs to the receive pool and has to go back to it; one that
            // is kept is lost to later sections.
            const RMstatus released = RUAReleaseBuffer(o->pool, data);
            if (released != RM_STATUS_OK)
                return released;
        }
    }
}

// The sections of one output to its callback, each given back after it.
RMstatus receive(DCCDemuxOutput *o, Traced &t)
{
    const auto r = rua(o->task);
    const uint32_t module = output_module(o->index);
    for (;;) {
        uint8_t *data = nullptr;
        uint32_t size = 0;
        RMstatus status = RUAReceiveData(r.instance, module, o->pool, &data, &size, nullptr, nullptr);
        // PENDING means that the output has no further section, so it is the successful way out of
        // the loop, just as in drain.
        if (status == RM_STATUS_PENDING)
            return RM_STATUS_OK;
        if (status != RM_STATUS_OK)
            return status;
        if (data == nullptr)
            return RM_STATUS_ERROR;
        // An empty buffer does not reach the callback, but it still goes through the release
        // below, so the pool gets it back.
        if (size != 0 && o->callback != nullptr) {
            // The PID is read anew for each section because an earlier callback may have
            // connected, disconnected or retuned the PID entry. An output without a PID entry
            // reports PID 0.
            const uint32_t pid = o->pid_entry != nullptr ? o->pid_entry->pid : 0;
            const uint32_t flags = o->check_crc ? 1 : 0;
            // While this flag is set close_output refuses, so a callback cannot destroy the output
            // whose pointer and pool this loop still uses. It must be cleared straight after the
            // call, or the output could never be closed.
            o->receiving = true;
            const RMstatus answer = o->callback(data, size, pid, flags, o->context);
            o->receiving = false;
            // The callback's answer is only recorded in the trace. It neither stops the loop nor
            // changes the result, so one unhappy callback does not hold up the sections behind it.
            if (answer != RM_STATUS_OK)
                t.note("the callback of output " + std::to_string(module) + " answered " + std::to_string(answer));
        }
        // The callback may have flushed or closed nothing of ours: the
        // buffer is still the output's until it is given back.
        status = RUAReleaseBuffer(o->pool, data);
        if (status != RM_STATUS_OK)
            return status;
    }
}

// A section output's buffers, receive pool, ready bit and CRC check; on a
// failure what was set up is taken down again.
RMstatus open_section_output(const socsim::StandinRua &r, const DCCDemuxOutputProfile &profile, DCCDemuxOutput &o)
{
    // The steps build on each other: ask for the sizes, allocate, hand the blocks to the module,
    // open the pool, then set the ready bit and the CRC check. Each step runs only while status is
    // still OK, so the first failure falls through to the cleanup at the end.
    const uint32_t module = output_module(o.index);
    const uint32_t buffer = profile.word8;
    // These five words must match the first five of the buffer record below, because the sizes
    // answered here are valid for exactly that request.
    uint32_t query[5] = {0, buffer, profile.word12, 0, 64};
    uint32_t sizes[2] = {0, 0};
    RMstatus status = r.exchange(module, SOC_PROP_OUTPUT_BUFFER_QUERY, query, sizeof query, sizes, sizeof sizes);
    // A size of 0 means that block is not needed, so its address stays unallocated and is no
    // error. A needed block that comes back as address 0 is one, and it also ends the loop before
    // the second allocation.
    for (uint32_t b = 0; b < 2 && status == RM_STATUS_OK; ++b)
        if (sizes[b] != 0 && (o.block[b] = r.allocate(sizes[b])) == 0)
            status = RM_STATUS_ERROR;
    if (status == RM_STATUS_OK) {
        // The record repeats the query, names the demux task and STC modules, and ends with
        // address and size of both blocks. The order is fixed by position, so a word added or
        // moved shifts everything after it.
        uint32_t record[11] = {0, buffer, profile.word12, 0, 64, SOC_MODULE_DEMUX_TASK, SOC_MODULE_STC,
                               o.block[0], sizes[0], o.block[1], sizes[1]};
        status = r.set(module, SOC_PROP_OUTPUT_BUFFERS, record, sizeof record);
    }
    if (status == RM_STATUS_OK)
        status = RUAOpenPool(r.instance, module, profile.word44, profile.word48, RUA_POOL_RECEIVE, &o.pool);
    // Each output gets the bit of its own index, so output 3 signals with 1 << 3 = 8.
    // receive_sections tests the same bit to find the outputs that hold sections.
    if (status == RM_STATUS_OK)
        status = r.set_word(module, SOC_PROP_OUTPUT_READY_BIT, 1u << o.index);
    if (status == RM_STATUS_OK) {
        uint8_t crc[8] = {static_cast<uint8_t>(o.check_crc ? 1 : 0), 0, 0, 0, 0, 0, 0, 0};
        status = r.set(module, SOC_PROP_OUTPUT_CRC, crc, sizeof crc);
    }
    // Undoes the steps in reverse. The original error is what gets returned; failures during the
    // cleanup do not replace it.
    if (status != RM_STATUS_OK) {
        if (o.pool != nullptr)
            RUAClosePool(o.pool);
        // The blocks are freed only if the module has agreed to let go of them. Freeing them
        // otherwise would give away memory that the hardware may still write to.
        if (r.set_word(module, SOC_PROP_OUTPUT_BUFFERS_FREE, 0) == RM_STATUS_OK)
            for (uint32_t &b : o.block)
                r.free(b);
    }
    return status;
}

// ---- The demux task ----------------------------------------------------

// The task's memory, asked for and opened with the record's words, and the
// table filter's pass-all section filter; on a failure the task is closed
// again.
Outcome open_task(DCC &h, const DCCDemuxTaskProfile &profile, DCCDemuxTask *&made)
{
    // Opening needs loaded microcode and allows one task per DCC handle. The find_if test enforces
    // the second rule, and other code here relies on it by always addressing the one
    // SOC_MODULE_DEMUX_TASK.
    if (!h.microcode)
        return refusal("microcode not loaded");
    if (find_if<DCCDemuxTask>([&h](const DCCDemuxTask &d) { return d.dcc == &h; }) != nullptr)
        return refusal("the demux task is open");
    const uint32_t *w = profile.word;
    if (w[0] != 0)
        return refusal("the board has one demux task, 0");
    const auto r = rua(&h);
    // The query takes words 2 to 7 in their own order, while the open record further down mixes
    // them with words 1 and 8 to 11. The two arrays must therefore be kept in step by meaning, not
    // by position.
    uint32_t request[6] = {w[2], w[3], w[4], w[5], w[6], w[7]};
    uint32_t answer[2] = {0, 0};
    RMstatus status = r.exchange(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_MEMORY_QUERY, request, sizeof request, answer,
                                 sizeof answer);
    if (status != RM_STATUS_OK)
        return {status, {}};
    // The exchange can succeed and still turn the request down: a nonzero first word or a size of
    // 0 means that no task can be opened with these values.
    if (answer[0] != 0 || answer[1] == 0)
        return refusal("the demux task cannot be had with this record");
    uint32_t memory = r.allocate(answer[1]);
    if (memory == 0)
        return {RM_STATUS_ERROR, {}};
    // The memory's address and size go in as words 9 and 10 of the record. From a successful set
    // onwards the task owns that memory, and it may be freed only after the task has been closed.
    uint32_t open[14] = {w[2], w[3], w[4], w[1], w[6], w[8], w[5], w[7], w[9], memory, answer[1], w[10], w[11], 0};
    status = r.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_OPEN, open, sizeof open);
    if (status != RM_STATUS_OK) {
        // The open did not take effect, so the memory can be returned directly, without a close
        // command.
        r.free(memory);
        return {status, {}};
    }
    // The table filter of PID 0 has a section filter of its own that lets
    // every table through; the section entry of its output decides.
    uint32_t slot = 0;
    status = r.get(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_SLOT, &slot, sizeof slot);
    if (status == RM_STATUS_OK) {
        // Mode 0 becomes DIFFER, so with value and mask 0xFF the first byte of a section only has
        // to be something other than 0xFF. A table id of 0x00 passes; 0xFF is not the id of a real
        // table, so nothing useful is lost.
        DCCSectionEntryProfile all{};
        all.value[0] = 0xFF;
        all.mask[0] = 0xFF;
        soc::SectionFilter record = soc_filter(slot, all);
        status = r.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FILTER, &record, sizeof record);
    }
    if (status != RM_STATUS_OK) {
        // The memory goes back only when the close succeeded, since a task that is still open
        // would go on using it. The error reported is the one from the failed filter setup.
        if (r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOSE, 0) == RM_STATUS_OK)
            r.free(memory);
        return {status, {}};
    }
    // The object is made last, after everything that can fail. Each earlier return thus leaves
    // made null, which is how DCCOpenDemuxTask knows that there is no handle to give out.
    made = make<DCCDemuxTask>();
    made->dcc = &h;
    made->memory = memory;
    made->table_slot = slot;
    return {};
}

// Run and stop share this path and differ only in the command word. No state is kept in the task
// object, so a repeated command is simply sent again.
Outcome task_command(DCCDemuxTask &d, uint32_t command)
{
    return {rua(&d).command(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_COMMAND, command), {}};
}

// The task goes once no entry or output of it is open: the table filter's
// section filter first, then the task and its memory.
Outcome close_task(DCCDemuxTask &d)
{
    // Entries and outputs hold a plain pointer to their task and reach the hardware through it.
    // Closing the task under them would leave those pointers dangling, so one open object of any
    // of the three kinds is enough to refuse.
    if (find_if<DCCPidEntry>([&d](const DCCPidEntry &e) { return e.task == &d; }) != nullptr ||
        find_if<DCCSectionEntry>([&d](const DCCSectionEntry &e) { return e.task == &d; }) != nullptr ||
        find_if<DCCDemuxOutput>([&d](const DCCDemuxOutput &o) { return o.task == &d; }) != nullptr)
        return refusal("an entry or output of the task is still open");
    const auto r = rua(&d);
    RMstatus status = r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FREE, d.table_slot);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOSE, 0);
    if (status != RM_STATUS_OK)
        return {status, {}};
    // Memory and object are given up only after the close has been accepted. On a failure the
    // handle stays valid and the memory stays allocated.
    r.free(d.memory);
    forget(&d);
    return {};
}

// ---- PID entries -------------------------------------------------------

// The task's PID filter record for a slot: the PID and the entry's kind.
soc::PidFilter pid_filter(uint32_t soc_slot, uint16_t pid, uint32_t kind)
{
    // Zeroing the record first means that members not set here reach the task as 0.
    soc::PidFilter filter{};
    filter.slot = soc_slot;
    filter.pid = pid;
    filter.kind = kind;
    return filter;
}

// Two slot numbers are in play: profile.slot is the caller's own and only has to be unique within
// the task, while soc_slot is handed out by the demux task and used in every later command. The
// filter is set here but not switched on; connect_pid_entry does that.
Outcome open_pid_entry(DCCDemuxTask &d, const DCCPidEntryProfile &profile, DCCPidEntry *&made)
{
    if (find_if<DCCPidEntry>([&](const DCCPidEntry &e) { return e.task == &d && e.slot == profile.slot; }) != nullptr)
        return refusal("slot " + std::to_string(profile.slot) + " is in use");
    const auto r = rua(&d);
    uint32_t slot = 0;
    RMstatus status = r.get(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_SLOT, &slot, sizeof slot);
    if (status != RM_STATUS_OK)
        return {status, {}};
    soc::PidFilter filter = pid_filter(slot, profile.pid, profile.kind);
    status = r.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FILTER, &filter, sizeof filter);
    if (status != RM_STATUS_OK) {
        // The slot was already reserved by the get above, so it must be handed back or it would
        // stay taken with no entry to free it.
        r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FREE, slot);
        return {status, {}};
    }
    made = make<DCCPidEntry>();
    made->task = &d;
    made->slot = profile.slot;
    made->soc_slot = slot;
    made->pid = profile.pid;
    return {};
}

// A new PID on the entry's filter; a filter with outputs is switched on
// again.
Outcome set_pid(DCCPidEntry &e, uint16_t pid)
{
    const auto r = rua(e.task);
    soc::PidFilter filter = pid_filter(e.soc_slot, pid, SOC_PID_FILTER_KIND);
    RMstatus status = r.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FILTER, &filter, sizeof filter);
    // Filters without outputs stay off here, because connect_pid_entry enables them when the first
    // output is attached.
    if (status == RM_STATUS_OK && e.outputs != 0)
        status = r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_ENABLE, e.soc_slot);
    // The stored PID changes only once the hardware has taken the new one. receive passes this
    // value to the callbacks, so it must name what the filter really selects.
    if (status == RM_STATUS_OK)
        e.pid = pid;
    return {status, {}};
}

Outcome close_pid_entry(DCCPidEntry &e)
{
    // Outputs point back to their PID entry, so it may go only when its output mask is 0. Callers
    // disconnect each output first.
    if (e.outputs != 0)
        return refusal("still connected to an output");
    const auto r = rua(e.task);
    // The filter is switched off before its slot is released, so a slot handed out again does not
    // start with the old PID still running. The object is forgotten only if both steps succeed.
    RMstatus status = r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE, e.soc_slot);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FREE, e.soc_slot);
    if (status == RM_STATUS_OK)
        forget(&e);
    return {status, {}};
}

// ---- Section entries ---------------------------------------------------

Outcome open_section_entry(DCCDemuxTask &d, const DCCSectionEntryProfile &profile, DCCSectionEntry *&made)
{
    const auto r = rua(&d);
    uint32_t slot = 0;
    // Asking for a slot also reserves it, which is why the failure path below frees it. The same
    // request supplies the table filter's slot in open_task, so both draw on one supply.
    RMstatus status = r.get(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_SLOT, &slot, sizeof slot);
    if (status != RM_STATUS_OK)
        return {status, {}};
    soc::SectionFilter record = soc_filter(slot, profile);
    status = r.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FILTER, &record, sizeof record);
    if (status != RM_STATUS_OK) {
        r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FREE, slot);
        return {status, {}};
    }
    made = make<DCCSectionEntry>();
    made->task = &d;
    made->soc_slot = slot;
    return {};
}

// Overwrites the whole filter in the slot the entry already owns. An output connected to the entry
// refers to it by that slot, so the connection survives and needs no renewal.
Outcome set_section_filter(DCCSectionEntry &e, const DCCSectionEntryProfile &profile)
{
    soc::SectionFilter record = soc_filter(e.soc_slot, profile);
    return {rua(e.task).set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FILTER, &record, sizeof record), {}};
}

Outcome close_section_entry(DCCSectionEntry &e)
{
    // A connected output still filters by this entry's slot. Freeing it now would let the slot
    // pass to another entry while the output goes on using it, so disconnecting comes first.
    if (e.output != nullptr)
        return refusal("still connected to an output");
    const RMstatus status = rua(e.task).set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FREE, e.soc_slot);
    if (status == RM_STATUS_OK)
        forget(&e);
    return {status, {}};
}

// ---- Outputs -----------------------------------------------------------

// An output at the task's lowest free index: a section output with its
// buffers, pool and callback, or a stream output to an open decoder.
Outcome open_output(DCCDemuxTask &d, const DCCDemuxOutputProfile &profile, DCCDemuxOutput *&made)
{
    uint32_t index = 0;
    // The bound is tested before the shift, so no bit beyond the last output is looked at. With
    // outputs 0b1011, indexes 0 and 1 are skipped and 2 is chosen.
    while (index < SOC_DEMUX_OUTPUTS && (d.outputs & (1u << index)) != 0)
        ++index;
    if (index == SOC_DEMUX_OUTPUTS)
        return refusal("no free demux output");
    // The output is built in a local object and copied into a registered one only at the end.
    // Refusals and failures in between therefore leave neither a handle nor a used index behind.
    DCCDemuxOutput o;
    o.task = &d;
    o.index = index;
    if (profile.type == 0) {
        const uint32_t buffer = profile.word8;
        // The buffer size must be a nonzero power of two, which has a single bit set: 4096 & 4095
        // is 0 and passes, while 6144 & 6143 is 4096 and is refused. word48 is accepted from 12 to
        // 16, both included.
        if (buffer == 0 || (buffer & (buffer - 1)) != 0 || profile.word12 == 0 ||
            profile.word68 != SOC_OUTPUT_TYPE_SECTIONS || profile.callback == nullptr || profile.word44 == 0 ||
            profile.word48 < 12 || profile.word48 > 16)
            return refusal("not a section output this library makes");
        o.sections = true;
        o.stream_kind = SOC_OUTPUT_TYPE_SECTIONS;
        o.check_crc = (profile.byte52 & 1) != 0;
        o.callback = profile.callback;
        o.context = profile.context;
        const RMstatus status = open_section_output(rua(&d), profile, o);
        if (status != RM_STATUS_OK)
            return {status, {}};
    } else if (profile.type == 2) {
        // Target module and stream type have to agree, so a video type sent to the audio decoder
        // matches neither flag and is refused.
        const bool video = profile.target == SOC_MODULE_VIDEO_DECODER && profile.word68 == SOC_OUTPUT_TYPE_VIDEO;
        const bool audio = profile.target == SOC_MODULE_AUDIO_DECODER && profile.word68 == SOC_OUTPUT_TYPE_AUDIO;
        if ((!video && !audio) || profile.word8 != 1 || profile.callback != nullptr)
            return refusal("not a stream output this library makes");
        // The decoder source has to belong to the same DCC handle as the task; one opened through
        // another handle does not count. Nothing is sent to the hardware yet, as enable_output
        // makes the connection.
        const bool source =
            (video && find_if<DCCVideoSource>([&d](const DCCVideoSource &v) { return v.dcc == d.dcc; }) != nullptr) ||
            (audio && find_if<DCCAudioSource>([&d](const DCCAudioSource &a) { return a.dcc == d.dcc; }) != nullptr);
        if (!source)
            return refusal("its decoder source is not open");
        o.target = profile.target;
        o.stream_kind = profile.word68;
    } else {
        return refusal("unknown output type");
    }
    made = make<DCCDemuxOutput>();
    // make has given the new object its own Object part, including the id that the trace prints.
    // Assigning o would overwrite it with the one of the local object, so it is saved first and
    // put back afterwards.
    const Object base = *made;
    *made = o;
    static_cast<Object &>(*made) = base;
    // The index counts as used only from here on. close_output clears the same bit, and the search
    // above can then hand the index out again.
    d.outputs |= 1u << index;
    return {};
}

Outcome connect_section_entry(DCCSectionEntry &e, DCCDemuxOutput &o)
{
    if (e.task != o.task)
        return refusal("not a section entry and an output of one demux task");
    if (!o.sections)
        return refusal("not a section output");
    // The link is one to one: an entry serves one output and an output has one section entry. Both
    // sides are tested because either may already be tied to a third object.
    if (e.output != nullptr || o.section_entry != nullptr)
        return refusal("already connected");
    const RMstatus status = rua(o.task).set_word(output_module(o.index), SOC_PROP_OUTPUT_FILTER, e.soc_slot);
    if (status != RM_STATUS_OK)
        return {status, {}};
    // Both pointers are set together, and only after the module has accepted the filter.
    // close_section_entry looks at one side and close_output at the other, so they must always
    // agree.
    e.output = &o;
    o.section_entry = &e;
    // The slot is kept separately because section_entry is null again by the time the output is
    // closed, and close_output still has to pass the slot on.
    o.filter_slot = e.soc_slot;
    return {};
}

// Only the two links are cleared and no command is sent. The module keeps its filter setting, and
// both objects can now be closed or connected afresh.
Outcome disconnect_section_entry(DCCSectionEntry &e, DCCDemuxOutput &o)
{
    if (e.output != &o)
        return refusal("not connected");
    e.output = nullptr;
    o.section_entry = nullptr;
    return {};
}

// The output's bit on the entry's PID filter, and the filter on.
Outcome connect_pid_entry(DCCDemuxOutput &o, DCCPidEntry &e)
{
    if (e.task != o.task)
        return refusal("not an output and a PID entry of one demux task");
    if (o.pid_entry != nullptr)
        return refusal("the output has a PID entry");
    const auto r = rua(o.task);
    // The property takes the full mask and not a change to it, so the bits already set must be
    // sent along. For an entry with mask 0b0001, connecting output 2 sends 0b0101. One entry can
    // feed several outputs this way, while an output has only one PID entry.
    uint32_t route[2] = {e.soc_slot, e.outputs | (1u << o.index)};
    RMstatus status = r.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_OUTPUTS, route, sizeof route);
    if (status == RM_STATUS_OK)
        status = r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_ENABLE, e.soc_slot);
    if (status != RM_STATUS_OK)
        return {status, {}};
    // The mask and the back pointer follow the hardware only after both commands succeeded, so a
    // failed call leaves them as they were.
    e.outputs = route[1];
    o.pid_entry = &e;
    return {};
}

// The output's bit off the entry's PID filter; the filter off when no
// output is left on it.
Outcome disconnect_pid_entry(DCCDemuxOutput &o, DCCPidEntry &e)
{
    if (o.pid_entry != &e)
        return refusal("not connected");
    const auto r = rua(o.task);
    // Clears just this output's bit: with mask 0b0101, removing output 2 leaves 0b0001 and the
    // filter stays on. Removing output 0 after that leaves 0, and only then is the filter
    // disabled.
    uint32_t route[2] = {e.soc_slot, e.outputs & ~(1u << o.index)};
    RMstatus status = r.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_OUTPUTS, route, sizeof route);
    if (status == RM_STATUS_OK && route[1] == 0)
        status = r.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE, e.soc_slot);
    if (status != RM_STATUS_OK)
        return {status, {}};
    e.outputs = route[1];
    o.pid_entry = nullptr;
    return {};
}

// A section output gets its type; a stream output is connected to its
// decoder first (and disconnected again if the rest fails).
Outcome enable_output(DCCDemuxOutput &o)
{
    // The flag also tells close_output whether a stream output has a decoder connection to undo,
    // so it must be set only after a complete success.
    if (o.enabled)
        return refusal("already enabled");
    const auto r = rua(o.task);
    const uint32_t module = output_module(o.index);
    RMstatus status = RM_STATUS_OK;
    if (o.sections) {
        // Without an entry the output would have no section filter chosen for it, so
        // connect_section_entry has to come before this call.
        if (o.section_entry == nullptr)
            return refusal("a section output needs its section entry first");
        status = r.set_word(module, SOC_PROP_OUTPUT_TYPE, o.stream_kind);
    } else {
        uint32_t connect[2] = {SOC_MODULE_DEMUX_TASK, o.target};
        status = r.set(module, SOC_PROP_OUTPUT_CONNECT, connect, sizeof connect);
        if (status == RM_STATUS_OK)
            status = r.set_word(module, SOC_PROP_OUTPUT_TYPE, o.stream_kind);
        if (status == RM_STATUS_OK)
            status = r.set_word(module, SOC_PROP_OUTPUT_FILTER, 0);
        // The disconnect takes the same pair of modules as the connect. Its own result is ignored
        // so that the caller sees the error that caused it.
        if (status != RM_STATUS_OK)
            r.set(module, SOC_PROP_OUTPUT_DISCONNECT, connect, sizeof connect);
    }
    if (status == RM_STATUS_OK)
        o.enabled = true;
    return {status, {}};
}

// A stream output starts afresh at its next PES; a section output hands
// back what it holds, without its callback.
Outcome flush_output(DCCDemuxOutput &o)
{
    if (!o.sections)
        return {rua(o.task).set_word(output_module(o.index), SOC_PROP_OUTPUT_FLUSH, 0), {}};
    // The sections come out of the output's pool and are returned unread. The output stays enabled
    // and connected, so later sections arrive as before.
    return {drain(&o), {}};
}

Outcome close_output(DCCDemuxOutput &o)
{
    // Both links must be gone before the output, because the entries hold its pointer or its bit.
    // The caller disconnects the PID entry and the section entry first, in either order.
    if (o.pid_entry != nullptr || o.section_entry != nullptr)
        return refusal("still connected");
    if (o.receiving)
        return refusal("its callback runs");
    const auto r = rua(o.task);
    const uint32_t module = output_module(o.index);
    RMstatus status = RM_STATUS_OK;
    if (o.sections) {
        // The module has to let go of the buffers before their memory is freed. If it does not,
        // the call ends here with blocks, pool and object untouched.
        status = r.set_word(module, SOC_PROP_OUTPUT_BUFFERS_FREE, o.filter_slot);
        if (status != RM_STATUS_OK)
            return {status, {}};
        for (uint32_t &b : o.block)
            r.free(b);
        if (o.pool != nullptr && (status = RUAClosePool(o.pool)) != RM_STATUS_OK)
            return {status, {}};
        o.pool = nullptr;
    } else if (o.enabled) {
        uint32_t link[2] = {SOC_MODULE_DEMUX_TASK, o.target};
        status = r.set(module, SOC_PROP_OUTPUT_DISCONNECT, link, sizeof link);
        if (status != RM_STATUS_OK)
            return {status, {}};
    }
    // Frees the index for the next open_output. It must come before forget, after which o may no
    // longer be read.
    o.task->outputs &= ~(1u << o.index);
    forget(&o);
    return {};
}

// The outputs holding sections, in the order of their index, each to its
// callback; a callback may close or open things, so each output is looked
// up again before its turn.
Outcome receive_sections(DCCDemuxTask &d, Traced &t)
{
    // A single snapshot of the ready bits governs the whole round: 0b0101 serves output 0 and then
    // output 2. An output that becomes ready later, without its bit in the snapshot, waits for the
    // next call.
    uint32_t ready = 0;
    RMstatus status = rua(&d).get(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTIONS_READY, &ready, sizeof ready);
    if (status != RM_STATUS_OK)
        return {status, {}};
    t.out("ready", ready);
    for (uint32_t index = 0; index < SOC_DEMUX_OUTPUTS; ++index) {
        if ((ready & (1u << index)) == 0)
            continue;
        DCCDemuxOutput *o =
            find_if<DCCDemuxOutput>([&](const DCCDemuxOutput &out) { return out.task == &d && out.index == index; });
        // The output may have been closed by an earlier callback, or its index may now belong to a
        // stream output, which has no receive pool. Either is passed over without an error.
        if (o == nullptr || !o->sections || o->pool == nullptr)
            continue;
        status = receive(o, t);
        // A failure ends the round, so outputs with higher indexes are not served in this call.
        if (status != RM_STATUS_OK)
            return {status, {}};
    }
    return {};
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCOpenDemuxTask(DCC *handle, DCCDemuxTaskProfile *profile, DCCDemuxTask **task)
{
    Traced t("DCCOpenDemuxTask");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg_bytes("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    // The handle check above may already have settled the call. Its result must be returned before
    // h is used, and the other entry points follow the same order.
    if (t.ends(status))
        return status;
    if (profile == nullptr || task == nullptr)
        return t.refuse("needs the record and the address of the task");
    DCCDemuxTask *made = nullptr;
    const Outcome o = open_task(*h, *profile, made);
    // made is set only on success, so after a failure the caller's pointer keeps its old value.
    if (made != nullptr) {
        *task = made;
        t.out("task", made->id);
    }
    return finish(t, o);
}

RMstatus DCCPlayDemuxTask(DCCDemuxTask *task)
{
    Traced t("DCCPlayDemuxTask");
    DCCDemuxTask *d = t.handle("task", task, "no such demux task");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, task_command(*d, SOC_DEMUX_COMMAND_RUN));
}

RMstatus DCCStopDemuxTask(DCCDemuxTask *task)
{
    Traced t("DCCStopDemuxTask");
    DCCDemuxTask *d = t.handle_or_none("task", task, "no such demux task");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, task_command(*d, SOC_DEMUX_COMMAND_STOP));
}

RMstatus DCCCloseDemuxTask(DCCDemuxTask *task)
{
    Traced t("DCCCloseDemuxTask");
    DCCDemuxTask *d = t.handle_or_null("task", task, "no such demux task");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_task(*d));
}

RMstatus DCCOpenPidEntry(DCCDemuxTask *task, DCCPidEntryProfile *profile, DCCPidEntry **entry)
{
    Traced t("DCCOpenPidEntry");
    DCCDemuxTask *d = t.handle("task", task, "no such demux task");
    t.arg_bytes("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (profile == nullptr || entry == nullptr)
        return t.refuse("needs the record and the address of the entry");
    // A transport-stream PID has 13 bits, while the field is wider and could hold values that no
    // packet carries.
    if (profile->pid > media::ts::pid_mask)
        return t.refuse("PID out of range");
    if (profile->slot > max_entry_slot)
        return t.refuse("slot out of range");
    // Both values are fixed, so an entry cannot be opened in a disabled state; it begins to pass
    // packets when an output is connected to it.
    if (profile->kind != 6 || profile->enable != 1)
        return t.refuse("only enabled transport-stream entries (kind 6) are modelled");
    DCCPidEntry *made = nullptr;
    const Outcome o = open_pid_entry(*d, *profile, made);
    if (made != nullptr) {
        *entry = made;
        t.out("entry", made->id);
    }
    return finish(t, o);
}

RMstatus DCCSetPidEntryPid(DCCPidEntry *entry, uint16_t pid)
{
    Traced t("DCCSetPidEntryPid");
    DCCPidEntry *e = t.handle("entry", entry, "no such PID entry");
    t.arg("pid", pid);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    // The same limit as on opening, so that a retuned entry cannot get a PID that a new one would
    // be refused.
    if (pid > media::ts::pid_mask)
        return t.refuse("PID out of range");
    return finish(t, set_pid(*e, pid));
}

RMstatus DCCClosePidEntry(DCCPidEntry *entry)
{
    Traced t("DCCClosePidEntry");
    DCCPidEntry *e = t.handle_or_null("entry", entry, "no such PID entry");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_pid_entry(*e));
}

RMstatus DCCOpenSectionEntry(DCCDemuxTask *task, DCCSectionEntryProfile *profile, DCCSectionEntry **entry)
{
    Traced t("DCCOpenSectionEntry");
    DCCDemuxTask *d = t.handle("task", task, "no such demux task");
    // The filter is traced before it is checked, so that a refused call still shows what it was
    // given.
    t.arg("filter", section_args(profile));
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (entry == nullptr)
        return t.refuse("needs the address of the entry");
    const std::string wrong = check_section_profile(profile);
    if (!wrong.empty())
        return t.refuse(wrong);
    DCCSectionEntry *made = nullptr;
    const Outcome o = open_section_entry(*d, *profile, made);
    if (made != nullptr) {
        *entry = made;
        t.out("entry", made->id);
    }
    return finish(t, o);
}

RMstatus DCCSetSectionEntry(DCCSectionEntry *entry, DCCSectionEntryProfile *profile, int32_t index)
{
    Traced t("DCCSetSectionEntry");
    DCCSectionEntry *e = t.handle("entry", entry, "no such section entry");
    t.arg("filter", section_args(profile)).arg("index", std::to_string(index));
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    // The index -1 selects all filter bytes at once, and any other value, 0 included, is refused
    // before the profile is looked at.
    if (index != -1)
        return t.refuse("only the whole filter (-1) is modelled");
    const std::string wrong = check_section_profile(profile);
    if (!wrong.empty())
        return t.refuse(wrong);
    return finish(t, set_section_filter(*e, *profile));
}

RMstatus DCCCloseSectionEntry(DCCSectionEntry *entry)
{
    Traced t("DCCCloseSectionEntry");
    DCCSectionEntry *e = t.handle_or_null("entry", entry, "no such section entry");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_section_entry(*e));
}

RMstatus DCCOpenDemuxOutput(DCCDemuxTask *task, DCCDemuxOutputProfile *profile, DCCDemuxOutput **output)
{
    Traced t("DCCOpenDemuxOutput");
    DCCDemuxTask *d = t.handle("task", task, "no such demux task");
    // The record up to its byte 52 as bytes; the addresses as whether they
    // are set, since they differ from run to run.
    t.arg_bytes("record", profile, offsetof(DCCDemuxOutputProfile, unused53));
    // The members are read directly here, ahead of the check that refuses a null record, so this
    // guard is needed.
    if (profile != nullptr)
        t.arg("callback", profile->callback != nullptr ? 1 : 0)
            .arg("context", profile->context != nullptr ? 1 : 0)
            .arg("kind", profile->word68);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (profile == nullptr || output == nullptr)
        return t.refuse("needs the record and the address of the output");
    DCCDemuxOutput *made = nullptr;
    const Outcome o = open_output(*d, *profile, made);
    if (made != nullptr) {
        *output = made;
        t.out("output", made->id).out("index", made->index);
    }
    return finish(t, o);
}

RMstatus DCCConnectSectionEntryToOutput(DCCSectionEntry *entry, DCCDemuxOutput *output)
{
    Traced t("DCCConnectSectionEntryToOutput");
    DCCSectionEntry *e = t.handle("entry", entry);
    DCCDemuxOutput *o = t.handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    // These lookups are given no refusal text of their own, so a null result is caught here and
    // gets the same answer as two objects of different tasks.
    if (e == nullptr || o == nullptr)
        return t.refuse("not a section entry and an output of one demux task");
    return finish(t, connect_section_entry(*e, *o));
}

RMstatus DCCDisconnectSectionEntryFromOutput(DCCSectionEntry *entry, DCCDemuxOutput *output)
{
    Traced t("DCCDisconnectSectionEntryFromOutput");
    DCCSectionEntry *e = t.handle("entry", entry);
    DCCDemuxOutput *o = t.handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (e == nullptr || o == nullptr)
        return t.refuse("not connected");
    return finish(t, disconnect_section_entry(*e, *o));
}

RMstatus DCCConnectOutputToPIDEntry(DCCDemuxOutput *output, DCCPidEntry *entry)
{
    Traced t("DCCConnectOutputToPIDEntry");
    DCCDemuxOutput *o = t.handle("output", output);
    DCCPidEntry *e = t.handle("entry", entry);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (e == nullptr || o == nullptr)
        return t.refuse("not an output and a PID entry of one demux task");
    return finish(t, connect_pid_entry(*o, *e));
}

RMstatus DCCDisconnectOutputFromPIDEntry(DCCDemuxOutput *output, DCCPidEntry *entry)
{
    Traced t("DCCDisconnectOutputFromPIDEntry");
    DCCDemuxOutput *o = t.handle("output", output);
    DCCPidEntry *e = t.handle("entry", entry);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    // An unknown handle is answered like a pair that was never connected.
    if (e == nullptr || o == nullptr)
        return t.refuse("not connected");
    return finish(t, disconnect_pid_entry(*o, *e));
}

RMstatus DCCEnableDemuxOutput(DCCDemuxOutput *output)
{
    Traced t("DCCEnableDemuxOutput");
    DCCDemuxOutput *o = t.handle("output", output, "no such output");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, enable_output(*o));
}

RMstatus DCCFlushDemuxOutput(DCCDemuxOutput *output)
{
    Traced t("DCCFlushDemuxOutput");
    DCCDemuxOutput *o = t.handle("output", output, "no such output");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, flush_output(*o));
}

RMstatus DCCGetDemuxOutputIndex(DCCDemuxOutput *output, uint32_t *index)
{
    Traced t("DCCGetDemuxOutputIndex");
    DCCDemuxOutput *o = t.handle("output", output, "no such output");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (index == nullptr)
        return t.refuse("needs the address of the index");
    *index = o->index;
    t.out("index", o->index);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCCloseDemuxOutput(DCCDemuxOutput *output)
{
    Traced t("DCCCloseDemuxOutput");
    DCCDemuxOutput *o = t.handle_or_null("output", output, "no such output");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_output(*o));
}

// Callbacks run inside this call, on the caller's thread, and only when it is made. The trace
// object goes along so that callback answers other than OK are noted under this call.
RMstatus DCCReceiveDataFromDemuxOutput(DCCDemuxTask *task)
{
    Traced t("DCCReceiveDataFromDemuxOutput");
    DCCDemuxTask *d = t.handle("task", task, "no such demux task");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, receive_sections(*d, t));
}

} // extern "C"
#pragma GCC visibility pop
