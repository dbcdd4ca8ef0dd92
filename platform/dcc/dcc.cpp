// Stand-in for the SoC's decoder-control library (DCC*). Every call goes
// into the SoC stand-in's trace (soc_sim.h) with the handles it was given,
// as numbers the trace can follow, and the same fault and hold rules answer
// it. Handles are checked as the hardware would need them: a handle that
// was not opened, or was closed, is refused; 0 is accepted by the stop and
// close calls, which then do nothing. Every call on a handle that is null or
// does not live is noted in the trace as the SoC stand-in notes its own
// ("handle-fault NAME KEY=null|unknown"): on the box such a call may crash,
// so a program must never make it. README.md documents the model and the
// file map; this file holds the calls on the library's handle (microcode,
// audio engines, the clock) and the table parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "objects.h"

using namespace dcc;

namespace {

// The CRC-32 of MPEG-2 sections: over a whole section with its CRC field
// it gives 0.
uint32_t section_crc(const uint8_t *p, std::size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The checks both tables share: the table id, the syntax bit, a length
// that is exactly what was delivered and leaves room for the header and
// the CRC, and the CRC. Why the section is refused, or empty.
std::string check_table(const uint8_t *d, uint32_t size, uint8_t table_id, uint32_t least_length)
{
    if (d == nullptr || size < 3)
        return "no section";
    if (d[0] != table_id)
        return "table id " + std::to_string(d[0]);
    if ((d[1] & 0x80) == 0)
        return "not a long section";
    const uint32_t length = ((d[1] & 0x0F) << 8) | d[2];
    if (length > 1021 || length + 3 != size)
        return "length " + std::to_string(length) + " does not fit " + std::to_string(size) + " bytes";
    if (length < least_length)
        return "too short";
    if (section_crc(d, size) != 0)
        return "wrong CRC";
    return {};
}

// Bit 0 of the mode byte the parsers report for the entry's filter byte 5:
// the masked bits as given (README.md).
constexpr uint8_t parsed_filter_mode = 1;

} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCOpen(RUA *instance, DCC **handle)
{
    Traced t("DCCOpen");
    const uint32_t instance_id = soc_sim_instance_id(instance);
    t.arg("instance", instance_id);
    if (!t.lives("instance", instance, instance_id != 0))
        t.refuse_later("no such instance");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (handle == nullptr)
        return t.refuse("needs the address of the handle");
    DCC *h = make<DCC>();
    h->instance = instance;
    *handle = h;
    t.out("handle", h->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCClose(DCC *handle)
{
    Traced t("DCCClose");
    DCC *h = t.handle_or_null("handle", handle, "no such handle");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    const auto mine = [h](const auto &o) { return o.dcc == h; };
    if (find_if<DCCAudioEngines>(mine) != nullptr || find_if<DCCSTCSource>(mine) != nullptr ||
        find_if<DCCDemuxTask>(mine) != nullptr || find_if<DCCVideoSource>(mine) != nullptr ||
        find_if<DCCAudioSource>(mine) != nullptr)
        return t.refuse("something opened through the handle is still open");
    status = rua(h).release_region(module_memory_a, 4102, h->microcode_memory);
    if (status != RM_STATUS_OK)
        return t.done(status);
    forget(h);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCInitMicroCodeEx(DCC *handle, uint32_t flags)
{
    Traced t("DCCInitMicroCodeEx");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg("flags", flags);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (flags != 0)
        return t.refuse("unknown flags");
    if (h->microcode)
        return t.refuse("microcode already loaded");
    status = rua(h).region(module_memory_a, 4102, h->microcode_memory);
    if (status == RM_STATUS_OK)
        h->microcode = true;
    return t.done(status);
}

RMstatus DCCOpenAudioEngines(DCC *handle, uint32_t *engine, uint32_t count, DCCAudioEngines **engines)
{
    Traced t("DCCOpenAudioEngines");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg("engine", engine != nullptr ? *engine : 0).arg("count", count);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (!h->microcode)
        return t.refuse("microcode not loaded");
    if (engine == nullptr || engines == nullptr || *engine != 0 || count != 1)
        return t.refuse("the board has one audio engine, 0");
    const auto r = rua(h);
    uint32_t request[2] = {0, 0};
    uint32_t size = 0;
    status = r.exchange(module_engine, 4175, request, sizeof request, &size, sizeof size);
    uint32_t memory = 0;
    if (status == RM_STATUS_OK) {
        uint32_t region[2] = {0, 0};
        status = r.get(module_engine, 4176, region, sizeof region);
        if (status == RM_STATUS_OK && region[0] != 0)
            status = RM_STATUS_ERROR;
        if (status == RM_STATUS_OK && size != 0) {
            memory = r.allocate(size);
            region[0] = memory;
            region[1] = size;
            status = memory == 0 ? RM_STATUS_ERROR : r.set(module_engine, 4176, region, sizeof region);
            if (status != RM_STATUS_OK)
                r.free(memory);
        }
    }
    if (status != RM_STATUS_OK)
        return t.done(status);
    DCCAudioEngines *e = make<DCCAudioEngines>();
    e->dcc = h;
    e->memory = memory;
    *engines = e;
    t.out("engines", e->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCCloseAudioEngines(DCCAudioEngines *engines)
{
    Traced t("DCCCloseAudioEngines");
    DCCAudioEngines *e = t.handle_or_null("engines", engines, "no such audio engines");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    status = rua(e->dcc).release_region(module_engine, 4176, e->memory);
    if (status == RM_STATUS_OK)
        forget(e);
    return t.done(status);
}

RMstatus DCCSTCOpen(DCC *handle, DCCSTCProfile *profile, DCCSTCSource **clock)
{
    Traced t("DCCSTCOpen");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg_bytes("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (profile == nullptr || clock == nullptr)
        return t.refuse("needs the record and the address of the clock");
    if (profile->word[0] != 0)
        return t.refuse("the board has one clock, 0");
    if (find_if<DCCSTCSource>([h](const DCCSTCSource &c) { return c.dcc == h; }) != nullptr)
        return t.refuse("the clock is open");
    status = rua(h).set(module_stc, 4386, &profile->word[1], 9 * 4);
    if (status != RM_STATUS_OK)
        return t.done(status);
    DCCSTCSource *c = make<DCCSTCSource>();
    c->dcc = h;
    *clock = c;
    t.out("clock", c->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSTCStop(DCCSTCSource *clock)
{
    Traced t("DCCSTCStop");
    DCCSTCSource *c = t.handle_or_null("clock", clock, "no such clock");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return t.done(rua(c->dcc).set(module_stc, 4398, nullptr, 0));
}

RMstatus DCCSTCClose(DCCSTCSource *clock)
{
    Traced t("DCCSTCClose");
    DCCSTCSource *c = t.handle_or_null("clock", clock, "no such clock");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    status = rua(c->dcc).set_word(module_stc, 4389, 0);
    if (status == RM_STATUS_OK)
        forget(c);
    return t.done(status);
}

RMstatus DCCParsePAT(uint8_t *section, uint32_t size, DCCPATResult *result, uint32_t flags)
{
    Traced t("DCCParsePAT");
    t.arg("size", size).arg("flags", flags);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (result == nullptr)
        return t.refuse("needs the result record");
    // A refused section leaves a result without programmes.
    std::memset(result, 0, sizeof *result);
    std::string wrong = check_table(section, size, 0x00, 9);
    const uint32_t length = size >= 3 ? ((section[1] & 0x0F) << 8 | section[2]) : 0;
    if (wrong.empty() && (length - 9) % 4 != 0)
        wrong = "programme list cut";
    if (!wrong.empty())
        return t.refuse("PAT refused: " + wrong);
    DCCPATResult r{};
    for (uint32_t at = 8; at + 4 <= size - 4; at += 4) {
        const uint16_t number = static_cast<uint16_t>(section[at] << 8 | section[at + 1]);
        const uint16_t pid = static_cast<uint16_t>((section[at + 2] & 0x1F) << 8 | section[at + 3]);
        if (number == 0)
            continue;   // the network information table, no programme
        if (r.program_count == DCC_PAT_PROGRAMS)
            return t.refuse("PAT refused: more than 30 programmes");
        r.program_number[r.program_count] = number;
        r.pmt_pid[r.program_count] = pid;
        ++r.program_count;
    }
    r.transport_stream_id = static_cast<uint16_t>(section[3] << 8 | section[4]);
    r.version = (section[5] >> 1) & 0x1F;
    r.filter_mode = parsed_filter_mode;
    *result = r;
    t.out("programs", r.program_count).out("pmt_pid", r.program_count != 0 ? r.pmt_pid[0] : 0);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCParsePMT(uint8_t *section, uint32_t size, DCCPMTResult *result, uint32_t flags)
{
    Traced t("DCCParsePMT");
    t.arg("size", size).arg("flags", flags);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (result == nullptr)
        return t.refuse("needs the result record");
    // The result is big: built in place. A refused section leaves it
    // without streams.
    std::memset(result, 0, sizeof *result);
    const std::string wrong = check_table(section, size, 0x02, 13);
    if (!wrong.empty())
        return t.refuse("PMT refused: " + wrong);
    const uint32_t end = size - 4;   // the CRC
    const uint32_t info = (section[10] & 0x0F) << 8 | section[11];
    if (12 + info > end)
        return t.refuse("PMT refused: programme information beyond the section");
    uint32_t at = 12 + info;
    while (at < end) {
        if (at + 5 > end) {
            std::memset(result, 0, sizeof *result);
            return t.refuse("PMT refused: stream entry cut");
        }
        const uint32_t es_info = (section[at + 3] & 0x0F) << 8 | section[at + 4];
        if (at + 5 + es_info > end || result->stream_count == DCC_PMT_STREAMS) {
            std::memset(result, 0, sizeof *result);
            return t.refuse("PMT refused: stream entry beyond the section or more than 100 streams");
        }
        result->stream_type[result->stream_count] = section[at];
        result->pid[result->stream_count] = static_cast<uint16_t>((section[at + 1] & 0x1F) << 8 | section[at + 2]);
        ++result->stream_count;
        at += 5 + es_info;
    }
    result->program_number = static_cast<uint16_t>(section[3] << 8 | section[4]);
    result->pcr_pid = static_cast<uint16_t>((section[8] & 0x1F) << 8 | section[9]);
    result->version = (section[5] >> 1) & 0x1F;
    result->filter_mode = parsed_filter_mode;
    t.out("streams", result->stream_count);
    return t.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
