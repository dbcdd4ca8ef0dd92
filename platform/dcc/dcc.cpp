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
// audio engines, the clock): the model functions first, then the entry
// points, which only decode, trace and check their arguments.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "objects.h"

using namespace dcc;

namespace {

// The handle goes once nothing opened through it is open; the microcode's
// memory is let go first.
Outcome close_dcc(DCC &h)
{
    const auto mine = [&h](const auto &o) { return o.dcc == &h; };
    if (find_if<DCCAudioEngines>(mine) != nullptr || find_if<DCCSTCSource>(mine) != nullptr ||
        find_if<DCCDemuxTask>(mine) != nullptr || find_if<DCCVideoSource>(mine) != nullptr ||
        find_if<DCCAudioSource>(mine) != nullptr)
        return refusal("something opened through the handle is still open");
    const RMstatus status = rua(&h).release_region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, h.microcode_memory);
    if (status != RM_STATUS_OK)
        return {status, {}};
    forget(&h);
    return {};
}

Outcome init_microcode(DCC &h, uint32_t flags)
{
    if (flags != 0)
        return refusal("unknown flags");
    if (h.microcode)
        return refusal("microcode already loaded");
    const RMstatus status = rua(&h).region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, h.microcode_memory);
    if (status == RM_STATUS_OK)
        h.microcode = true;
    return {status, {}};
}

// The audio engine's working memory: asked for, checked free, set.
Outcome open_engines(DCC &h, DCCAudioEngines *&made)
{
    const auto r = rua(&h);
    uint32_t request[2] = {0, 0};
    uint32_t size = 0;
    RMstatus status = r.exchange(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY, request,
                                 sizeof request, &size, sizeof size);
    uint32_t memory = 0;
    if (status == RM_STATUS_OK) {
        uint32_t region[2] = {0, 0};
        status = r.get(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, region, sizeof region);
        if (status == RM_STATUS_OK && region[0] != 0)
            status = RM_STATUS_ERROR;
        if (status == RM_STATUS_OK && size != 0) {
            memory = r.allocate(size);
            region[0] = memory;
            region[1] = size;
            status = memory == 0 ? RM_STATUS_ERROR
                                 : r.set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, region, sizeof region);
            if (status != RM_STATUS_OK)
                r.free(memory);
        }
    }
    if (status != RM_STATUS_OK)
        return {status, {}};
    made = make<DCCAudioEngines>();
    made->dcc = &h;
    made->memory = memory;
    return {};
}

Outcome close_engines(DCCAudioEngines &e)
{
    const RMstatus status =
        rua(e.dcc).release_region(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, e.memory);
    if (status == RM_STATUS_OK)
        forget(&e);
    return {status, {}};
}

// The clock opened with words 1 to 9 of the record.
Outcome open_clock(DCC &h, const DCCSTCProfile &profile, DCCSTCSource *&made)
{
    if (profile.word[0] != 0)
        return refusal("the board has one clock, 0");
    if (find_if<DCCSTCSource>([&h](const DCCSTCSource &c) { return c.dcc == &h; }) != nullptr)
        return refusal("the clock is open");
    const RMstatus status = rua(&h).set(SOC_MODULE_STC, SOC_PROP_STC_OPEN, &profile.word[1], 9 * 4);
    if (status != RM_STATUS_OK)
        return {status, {}};
    made = make<DCCSTCSource>();
    made->dcc = &h;
    return {};
}

Outcome stop_clock(DCCSTCSource &c)
{
    return {rua(c.dcc).set(SOC_MODULE_STC, SOC_PROP_STC_STOP, nullptr, 0), {}};
}

Outcome close_clock(DCCSTCSource &c)
{
    const RMstatus status = rua(c.dcc).set_word(SOC_MODULE_STC, SOC_PROP_STC_CLOSE, 0);
    if (status == RM_STATUS_OK)
        forget(&c);
    return {status, {}};
}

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
    DCC *h = t.handle_or_none("handle", handle, "no such handle");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_dcc(*h));
}

RMstatus DCCInitMicroCodeEx(DCC *handle, uint32_t flags)
{
    Traced t("DCCInitMicroCodeEx");
    DCC *h = t.handle("handle", handle, "no such handle");
    t.arg("flags", flags);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, init_microcode(*h, flags));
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
    DCCAudioEngines *made = nullptr;
    const Outcome o = open_engines(*h, made);
    if (made != nullptr) {
        *engines = made;
        t.out("engines", made->id);
    }
    return finish(t, o);
}

RMstatus DCCCloseAudioEngines(DCCAudioEngines *engines)
{
    Traced t("DCCCloseAudioEngines");
    DCCAudioEngines *e = t.handle_or_none("engines", engines, "no such audio engines");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_engines(*e));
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
    DCCSTCSource *made = nullptr;
    const Outcome o = open_clock(*h, *profile, made);
    if (made != nullptr) {
        *clock = made;
        t.out("clock", made->id);
    }
    return finish(t, o);
}

RMstatus DCCSTCStop(DCCSTCSource *clock)
{
    Traced t("DCCSTCStop");
    DCCSTCSource *c = t.handle_or_null("clock", clock, "no such clock");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, stop_clock(*c));
}

RMstatus DCCSTCClose(DCCSTCSource *clock)
{
    Traced t("DCCSTCClose");
    DCCSTCSource *c = t.handle_or_none("clock", clock, "no such clock");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    return finish(t, close_clock(*c));
}

} // extern "C"
#pragma GCC visibility pop
