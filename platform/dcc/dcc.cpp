// Stand-in for the SoC's decoder-control library (DCC*). Every call goes
// into the SoC stand-in's trace (soc_sim.h) with the handles it was given,
// as numbers the trace can follow, and the same fault and hold rules answer
// it. Handles are checked as the hardware would need them: a handle that
// was not opened, or was closed, is refused; 0 is accepted by the stop and
// close calls, which then do nothing. Every call on a handle that is null or
// does not live is noted in the trace as the SoC stand-in notes its own
// ("handle-fault NAME KEY=null|unknown"): on the box such a call may crash,
// so a program must never make it. README.md documents the model.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "dcc.h"
#include "psi.h"
#include "soc_sim.h"

namespace {

// What the library keeps of each thing it opened. Every handle it hands out
// is one of these; the kind is checked on each call.
enum class Kind { dcc, engines, clock, task, pid_entry, section_entry, output, video, audio };

// One traced call of the library.
class Traced {
public:
    explicit Traced(const char *name) : name_(name), c_(soc_sim_call_begin(name)) {}
    ~Traced()
    {
        if (c_ != nullptr)
            soc_sim_call_done(c_, RM_STATUS_ERROR);
    }
    Traced(const Traced &) = delete;
    Traced &operator=(const Traced &) = delete;

    Traced &arg(const char *key, uint64_t value)
    {
        soc_sim_call_arg(c_, key, std::to_string(value).c_str());
        return *this;
    }
    Traced &arg_text(const char *key, const std::string &value)
    {
        soc_sim_call_arg(c_, key, value.c_str());
        return *this;
    }
    Traced &arg_hex(const char *key, const void *data, std::size_t size);
    // A handle argument: written as its number (0 when it is null or not a
    // live handle), and noted as a handle fault when it is not a live
    // handle of the kind the call takes.
    template <typename T>
    Traced &handle(const char *key, T *p);
    // The note of a handle that is null or does not live.
    void handle_fault(const char *key, const void *p)
    {
        const std::string text =
            "handle-fault " + std::string(name_) + " " + key + (p == nullptr ? "=null" : "=unknown");
        soc_sim_call_note(c_, text.c_str());
    }
    Traced &out(const char *key, uint64_t value)
    {
        soc_sim_call_out(c_, key, std::to_string(value).c_str());
        return *this;
    }
    // True, with the call done, when a fault rule answers it.
    bool faulted(RMstatus &status)
    {
        if (soc_sim_call_fault(c_, &status) == 0)
            return false;
        done(status);
        return true;
    }
    RMstatus done(RMstatus status)
    {
        soc_sim_call_done(c_, status);
        c_ = nullptr;
        return status;
    }
    void note(const std::string &text) { soc_sim_call_note(c_, ("dcc: " + text).c_str()); }
    RMstatus refuse(const std::string &why)
    {
        soc_sim_call_note(c_, ("dcc: " + why).c_str());
        return done(RM_STATUS_ERROR);
    }

private:
    const char *name_;
    soc_sim_call *c_;
};


struct Object {
    Kind kind = Kind::dcc;
    uint32_t id = 0;
};

} // namespace

struct DCC : Object {
    RUA *instance = nullptr;
    uint32_t microcode_memory = 0;
    bool microcode = false;
    bool surface = false;
};
struct DCCAudioEngines : Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
};
struct DCCSTCSource : Object {
    DCC *dcc = nullptr;
};
struct DCCDemuxTask : Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
    uint32_t table_slot = 0;     // the pass-all section filter of the table filter
    uint32_t outputs = 0;        // bit s: output index s in use
};
struct DCCPidEntry : Object {
    DCCDemuxTask *task = nullptr;
    uint32_t slot = 0;           // the entry's slot, as the program numbers it
    uint32_t soc_slot = 0;       // the demux task's PID filter
    uint16_t pid = 0;
    uint32_t outputs = 0;        // bit s: connected to output s
};
struct DCCSectionEntry : Object {
    DCCDemuxTask *task = nullptr;
    uint32_t soc_slot = 0;       // the demux task's section filter
    DCCDemuxOutput *output = nullptr;
};
struct DCCDemuxOutput : Object {
    DCCDemuxTask *task = nullptr;
    uint32_t index = 0;
    bool sections = false;       // else an elementary stream to a decoder
    uint32_t target = 0;         // decoder module
    uint32_t stream_kind = 0;    // M/4551
    bool check_crc = false;
    DCCSectionCallback callback = nullptr;
    void *context = nullptr;
    RUABufferPool *pool = nullptr;
    uint32_t block[2] = {0, 0};
    DCCPidEntry *pid_entry = nullptr;
    DCCSectionEntry *section_entry = nullptr;
    uint32_t filter_slot = 0;    // M/4546 of a section output, once connected
    bool enabled = false;
    bool receiving = false;      // its callback runs
};
struct DCCVideoSource : Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
    bool codec = false;
    bool playing = false;
};
struct DCCAudioSource : Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
    bool format = false;
    bool mpeg = false;
    bool playing = false;
};

namespace {

constexpr uint32_t module_display_events = 3;
constexpr uint32_t module_scaler = 6;
constexpr uint32_t module_mixer = 12;
constexpr uint32_t module_routing = 15;
constexpr uint32_t module_analog_out = 19;
constexpr uint32_t module_memory_a = 25;
constexpr uint32_t module_video = 26;
constexpr uint32_t module_engine = 27;
constexpr uint32_t module_audio = 28;
constexpr uint32_t module_stc = 42;
constexpr uint32_t module_demux = 44;
constexpr uint32_t module_first_output = 45;
constexpr uint32_t output_slots = 8;
constexpr uint32_t dram_kind = 57;
constexpr uint32_t command_wait_us = 1000000;
constexpr uint32_t display_wait_us = 1000000;
constexpr int display_attempts = 5;
constexpr uint32_t outports_magic = 0x4F434344;   // "DCCO"
constexpr uint32_t outports_format_at = 8;
constexpr uint32_t outports_enable_at = 136;
constexpr uint32_t outports_flags_at = 140;
constexpr uint32_t outports_description_at = 144;
constexpr uint32_t default_format = 123;
constexpr uint16_t max_pid = 0x1FFF;
constexpr uint32_t max_entry_slot = 127;

std::map<const void *, Object *> live;
uint32_t next_id = 1;

template <typename T>
T *find(const void *p, Kind kind)
{
    const auto it = live.find(p);
    if (it == live.end() || it->second->kind != kind)
        return nullptr;
    return static_cast<T *>(it->second);
}

uint32_t id_of(const void *p)
{
    const auto it = live.find(p);
    return it == live.end() ? 0 : it->second->id;
}

// The kind of handle each handle type is.
constexpr Kind kind_of(const DCC *) { return Kind::dcc; }
constexpr Kind kind_of(const DCCAudioEngines *) { return Kind::engines; }
constexpr Kind kind_of(const DCCSTCSource *) { return Kind::clock; }
constexpr Kind kind_of(const DCCDemuxTask *) { return Kind::task; }
constexpr Kind kind_of(const DCCPidEntry *) { return Kind::pid_entry; }
constexpr Kind kind_of(const DCCSectionEntry *) { return Kind::section_entry; }
constexpr Kind kind_of(const DCCDemuxOutput *) { return Kind::output; }
constexpr Kind kind_of(const DCCVideoSource *) { return Kind::video; }
constexpr Kind kind_of(const DCCAudioSource *) { return Kind::audio; }

} // namespace

template <typename T>
Traced &Traced::handle(const char *key, T *p)
{
    arg(key, id_of(p));
    if (find<T>(p, kind_of(p)) == nullptr)
        handle_fault(key, p);
    return *this;
}

namespace {

template <typename T>
T *make(Kind kind)
{
    T *t = new T;
    t->kind = kind;
    t->id = next_id++;
    live[t] = t;
    return t;
}

template <typename T>
void forget(T *t)
{
    live.erase(t);
    delete t;
}

uint32_t get_word(const void *record, uint32_t at)
{
    uint32_t w = 0;
    std::memcpy(&w, static_cast<const uint8_t *>(record) + at, 4);
    return w;
}

void put_word(void *record, uint32_t at, uint32_t w)
{
    std::memcpy(static_cast<uint8_t *>(record) + at, &w, 4);
}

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

// The resource-access calls the library makes on one instance.
struct Rua {
    RUA *instance;

    RMstatus set(uint32_t module, uint32_t property, const void *value, uint32_t size) const
    {
        return RUASetProperty(instance, module, property, const_cast<void *>(value), size, 0);
    }
    RMstatus set_word(uint32_t module, uint32_t property, uint32_t w) const { return set(module, property, &w, 4); }
    RMstatus get(uint32_t module, uint32_t property, void *value, uint32_t size) const
    {
        return RUAGetProperty(instance, module, property, value, size);
    }
    RMstatus exchange(uint32_t module, uint32_t property, void *in, uint32_t in_size, void *out,
                      uint32_t out_size) const
    {
        return RUAExchangeProperty(instance, module, property, in, in_size, out, out_size);
    }
    uint32_t allocate(uint32_t size) const { return RUAMalloc(instance, 0, dram_kind, size); }
    void free(uint32_t &address) const
    {
        if (address != 0)
            RUAFree(instance, address);
        address = 0;
    }
    // A command to a decoder or the demux task, and the wait for its
    // completion event.
    RMstatus command(uint32_t module, uint32_t property, uint32_t value) const
    {
        RUAEvent event{module, 1};
        RMstatus status = RUAResetEvent(instance, &event);
        if (status == RM_STATUS_OK)
            status = set_word(module, property, value);
        if (status != RM_STATUS_OK)
            return status;
        uint32_t index = 0;
        return RUAWaitForMultipleEvents(instance, &event, 1, command_wait_us, &index);
    }
    // A property of a display module: while it answers 7 (busy until its
    // next vertical sync), wait for its event and set again.
    RMstatus display(uint32_t module, uint32_t property, const void *value, uint32_t size, uint32_t mask) const
    {
        RMstatus status = RM_STATUS_PENDING;
        for (int attempt = 0; attempt < display_attempts && status == RM_STATUS_PENDING; ++attempt) {
            RUAEvent event{module_display_events, mask};
            status = RUAResetEvent(instance, &event);
            if (status != RM_STATUS_OK)
                return status;
            status = set(module, property, value, size);
            if (status != RM_STATUS_PENDING)
                break;
            uint32_t index = 0;
            const RMstatus waited = RUAWaitForMultipleEvents(instance, &event, 1, display_wait_us, &index);
            if (waited != RM_STATUS_OK && waited != RM_STATUS_PENDING)
                return waited;
            status = set(module, property, value, size);
        }
        return status;
    }
    RMstatus display_word(uint32_t module, uint32_t property, uint32_t w, uint32_t mask) const
    {
        return display(module, property, &w, 4, mask);
    }
    RMstatus display_byte(uint32_t module, uint32_t property, uint8_t b, uint32_t mask) const
    {
        return display(module, property, &b, 1, mask);
    }
    RMstatus display_on(uint32_t module, uint32_t mask) const
    {
        RMstatus status = display(module, 6018, nullptr, 0, mask);
        return status == RM_STATUS_OK ? display_byte(module, 6016, 1, mask) : status;
    }
    // A memory region the module asks for (get M/P: {0, size}), allocated
    // and handed over.
    RMstatus region(uint32_t module, uint32_t property, uint32_t &memory) const
    {
        uint32_t r[2] = {0, 0};
        RMstatus status = get(module, property, r, sizeof r);
        if (status != RM_STATUS_OK)
            return status;
        if (r[0] != 0)
            return RM_STATUS_ERROR;
        if (r[1] == 0)
            return RM_STATUS_OK;
        memory = allocate(r[1]);
        if (memory == 0)
            return RM_STATUS_ERROR;
        r[0] = memory;
        status = set(module, property, r, sizeof r);
        if (status != RM_STATUS_OK)
            free(memory);
        return status;
    }
    RMstatus release_region(uint32_t module, uint32_t property, uint32_t &memory) const
    {
        if (memory == 0)
            return RM_STATUS_OK;
        const uint32_t none[2] = {0, 0};
        const RMstatus status = set(module, property, none, sizeof none);
        if (status == RM_STATUS_OK)
            free(memory);
        return status;
    }
};

} // namespace

Traced &Traced::arg_hex(const char *key, const void *data, std::size_t size)
{
    return arg_text(key, data == nullptr ? std::string("-") : hex(data, size));
}

namespace {

Rua rua(const DCC *d)
{
    return Rua{d->instance};
}
Rua rua(const DCCDemuxTask *t)
{
    return rua(t->dcc);
}

uint32_t output_module(uint32_t index)
{
    return (index << 8) | module_first_output;
}

// The demux task's section filter for a section entry: the entry's bytes
// with their modes turned into the task's (bit 0 of a mode byte: the
// masked bits must be as given; clear: they must not all be).
void soc_filter(uint32_t slot, const DCCSectionEntryProfile &p, uint8_t (&record)[44])
{
    std::memset(record, 0, sizeof record);
    put_word(record, 0, slot);
    record[4] = p.byte4;
    record[5] = p.byte5;
    for (int i = 0; i < 12; ++i) {
        record[6 + i] = p.value[i];
        record[18 + i] = p.mask[i];
        record[30 + i] = (p.mode[i] & 1) != 0 ? 0 : 2;
    }
}

// Why a section entry record cannot be taken, or empty.
std::string check_section_profile(const DCCSectionEntryProfile *p)
{
    if (p == nullptr)
        return "needs the section entry record";
    for (int i = 0; i < 12; ++i)
        if (p->mode[i] > 3)
            return "unknown mode " + std::to_string(p->mode[i]) + " of filter byte " + std::to_string(i);
    return {};
}

std::string section_args(const DCCSectionEntryProfile *p)
{
    if (p == nullptr)
        return "-";
    return hex(p->value, 12) + "/" + hex(p->mask, 12) + "/" + hex(p->mode, 12);
}

// Hands back every section an output holds, without its callback.
RMstatus drain(DCCDemuxOutput *o)
{
    const Rua r = rua(o->task);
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
            const RMstatus released = RUAReleaseBuffer(o->pool, data);
            if (released != RM_STATUS_OK)
                return released;
        }
    }
}

// The sections of one output to its callback, each given back after it.
RMstatus receive(DCCDemuxOutput *o, Traced &t)
{
    const Rua r = rua(o->task);
    const uint32_t module = output_module(o->index);
    for (;;) {
        uint8_t *data = nullptr;
        uint32_t size = 0;
        RMstatus status = RUAReceiveData(r.instance, module, o->pool, &data, &size, nullptr, nullptr);
        if (status == RM_STATUS_PENDING)
            return RM_STATUS_OK;
        if (status != RM_STATUS_OK)
            return status;
        if (data == nullptr)
            return RM_STATUS_ERROR;
        if (size != 0 && o->callback != nullptr) {
            const uint32_t pid = o->pid_entry != nullptr ? o->pid_entry->pid : 0;
            const uint32_t flags = o->check_crc ? 1 : 0;
            o->receiving = true;
            const RMstatus answer = o->callback(data, size, pid, flags, o->context);
            o->receiving = false;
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


} // namespace

namespace {
} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCOpen(RUA *instance, DCC **handle)
{
    Traced t("DCCOpen");
    const uint32_t instance_id = soc_sim_instance_id(instance);
    t.arg("instance", instance_id);
    if (instance_id == 0)
        t.handle_fault("instance", instance);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (instance_id == 0)
        return t.refuse("no such instance");
    if (handle == nullptr)
        return t.refuse("needs the address of the handle");
    DCC *h = make<DCC>(Kind::dcc);
    h->instance = instance;
    *handle = h;
    t.out("handle", h->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCClose(DCC *handle)
{
    Traced t("DCCClose");
    t.handle("handle", handle);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (handle == nullptr)
        return t.done(RM_STATUS_OK);
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
    for (const auto &[p, o] : live)
        if (o->kind == Kind::engines || o->kind == Kind::clock || o->kind == Kind::task || o->kind == Kind::video ||
            o->kind == Kind::audio) {
            const DCC *owner = o->kind == Kind::engines ? static_cast<DCCAudioEngines *>(o)->dcc
                               : o->kind == Kind::clock ? static_cast<DCCSTCSource *>(o)->dcc
                               : o->kind == Kind::task  ? static_cast<DCCDemuxTask *>(o)->dcc
                               : o->kind == Kind::video ? static_cast<DCCVideoSource *>(o)->dcc
                                                        : static_cast<DCCAudioSource *>(o)->dcc;
            if (owner == h)
                return t.refuse("something opened through the handle is still open");
        }
    status = rua(h).release_region(module_memory_a, 4102, h->microcode_memory);
    if (status != RM_STATUS_OK)
        return t.done(status);
    forget(h);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCInitMicroCodeEx(DCC *handle, uint32_t flags)
{
    Traced t("DCCInitMicroCodeEx");
    t.handle("handle", handle).arg("flags", flags);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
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
    t.handle("handle", handle).arg("engine", engine != nullptr ? *engine : 0).arg("count", count);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
    if (!h->microcode)
        return t.refuse("microcode not loaded");
    if (engine == nullptr || engines == nullptr || *engine != 0 || count != 1)
        return t.refuse("the board has one audio engine, 0");
    const Rua r = rua(h);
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
    DCCAudioEngines *e = make<DCCAudioEngines>(Kind::engines);
    e->dcc = h;
    e->memory = memory;
    *engines = e;
    t.out("engines", e->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCCloseAudioEngines(DCCAudioEngines *engines)
{
    Traced t("DCCCloseAudioEngines");
    t.handle("engines", engines);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (engines == nullptr)
        return t.done(RM_STATUS_OK);
    DCCAudioEngines *e = find<DCCAudioEngines>(engines, Kind::engines);
    if (e == nullptr)
        return t.refuse("no such audio engines");
    status = rua(e->dcc).release_region(module_engine, 4176, e->memory);
    if (status == RM_STATUS_OK)
        forget(e);
    return t.done(status);
}

RMstatus DCCSTCOpen(DCC *handle, DCCSTCProfile *profile, DCCSTCSource **clock)
{
    Traced t("DCCSTCOpen");
    t.handle("handle", handle).arg_hex("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
    if (profile == nullptr || clock == nullptr)
        return t.refuse("needs the record and the address of the clock");
    if (profile->word[0] != 0)
        return t.refuse("the board has one clock, 0");
    for (const auto &[p, o] : live)
        if (o->kind == Kind::clock && static_cast<DCCSTCSource *>(o)->dcc == h)
            return t.refuse("the clock is open");
    status = rua(h).set(module_stc, 4386, &profile->word[1], 9 * 4);
    if (status != RM_STATUS_OK)
        return t.done(status);
    DCCSTCSource *c = make<DCCSTCSource>(Kind::clock);
    c->dcc = h;
    *clock = c;
    t.out("clock", c->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSTCStop(DCCSTCSource *clock)
{
    Traced t("DCCSTCStop");
    t.handle("clock", clock);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (clock == nullptr)
        return t.done(RM_STATUS_OK);
    DCCSTCSource *c = find<DCCSTCSource>(clock, Kind::clock);
    if (c == nullptr)
        return t.refuse("no such clock");
    return t.done(rua(c->dcc).set(module_stc, 4398, nullptr, 0));
}

RMstatus DCCSTCClose(DCCSTCSource *clock)
{
    Traced t("DCCSTCClose");
    t.handle("clock", clock);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (clock == nullptr)
        return t.done(RM_STATUS_OK);
    DCCSTCSource *c = find<DCCSTCSource>(clock, Kind::clock);
    if (c == nullptr)
        return t.refuse("no such clock");
    status = rua(c->dcc).set_word(module_stc, 4389, 0);
    if (status == RM_STATUS_OK)
        forget(c);
    return t.done(status);
}

RMstatus DCCOpenDemuxTask(DCC *handle, DCCDemuxTaskProfile *profile, DCCDemuxTask **task)
{
    Traced t("DCCOpenDemuxTask");
    t.handle("handle", handle).arg_hex("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
    if (profile == nullptr || task == nullptr)
        return t.refuse("needs the record and the address of the task");
    if (!h->microcode)
        return t.refuse("microcode not loaded");
    for (const auto &[p, o] : live)
        if (o->kind == Kind::task && static_cast<DCCDemuxTask *>(o)->dcc == h)
            return t.refuse("the demux task is open");
    const uint32_t *w = profile->word;
    if (w[0] != 0)
        return t.refuse("the board has one demux task, 0");
    const Rua r = rua(h);
    uint32_t request[6] = {w[2], w[3], w[4], w[5], w[6], w[7]};
    uint32_t answer[2] = {0, 0};
    status = r.exchange(module_demux, 4440, request, sizeof request, answer, sizeof answer);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (answer[0] != 0 || answer[1] == 0)
        return t.refuse("the demux task cannot be had with this record");
    uint32_t memory = r.allocate(answer[1]);
    if (memory == 0)
        return t.done(RM_STATUS_ERROR);
    uint32_t open[14] = {w[2], w[3], w[4], w[1], w[6], w[8], w[5], w[7], w[9], memory, answer[1], w[10], w[11], 0};
    status = r.set(module_demux, 4441, open, sizeof open);
    if (status != RM_STATUS_OK) {
        r.free(memory);
        return t.done(status);
    }
    // The table filter of PID 0 has a section filter of its own that lets
    // every table through; the section entry of its output decides.
    uint32_t slot = 0;
    status = r.get(module_demux, 4455, &slot, sizeof slot);
    if (status == RM_STATUS_OK) {
        DCCSectionEntryProfile all{};
        all.value[0] = 0xFF;
        all.mask[0] = 0xFF;
        uint8_t record[44];
        soc_filter(slot, all, record);
        status = r.set(module_demux, 4457, record, sizeof record);
    }
    if (status != RM_STATUS_OK) {
        if (r.set_word(module_demux, 4442, 0) == RM_STATUS_OK)
            r.free(memory);
        return t.done(status);
    }
    DCCDemuxTask *d = make<DCCDemuxTask>(Kind::task);
    d->dcc = h;
    d->memory = memory;
    d->table_slot = slot;
    *task = d;
    t.out("task", d->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCPlayDemuxTask(DCCDemuxTask *task)
{
    Traced t("DCCPlayDemuxTask");
    t.handle("task", task);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxTask *d = find<DCCDemuxTask>(task, Kind::task);
    if (d == nullptr)
        return t.refuse("no such demux task");
    return t.done(rua(d).command(module_demux, 4444, 0));
}

RMstatus DCCStopDemuxTask(DCCDemuxTask *task)
{
    Traced t("DCCStopDemuxTask");
    t.handle("task", task);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (task == nullptr)
        return t.done(RM_STATUS_OK);
    DCCDemuxTask *d = find<DCCDemuxTask>(task, Kind::task);
    if (d == nullptr)
        return t.refuse("no such demux task");
    return t.done(rua(d).command(module_demux, 4444, 2));
}

RMstatus DCCCloseDemuxTask(DCCDemuxTask *task)
{
    Traced t("DCCCloseDemuxTask");
    t.handle("task", task);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (task == nullptr)
        return t.done(RM_STATUS_OK);
    DCCDemuxTask *d = find<DCCDemuxTask>(task, Kind::task);
    if (d == nullptr)
        return t.refuse("no such demux task");
    for (const auto &[p, o] : live) {
        const bool mine = (o->kind == Kind::pid_entry && static_cast<DCCPidEntry *>(o)->task == d) ||
                          (o->kind == Kind::section_entry && static_cast<DCCSectionEntry *>(o)->task == d) ||
                          (o->kind == Kind::output && static_cast<DCCDemuxOutput *>(o)->task == d);
        if (mine)
            return t.refuse("an entry or output of the task is still open");
    }
    const Rua r = rua(d);
    status = r.set_word(module_demux, 4456, d->table_slot);
    if (status == RM_STATUS_OK)
        status = r.set_word(module_demux, 4442, 0);
    if (status != RM_STATUS_OK)
        return t.done(status);
    r.free(d->memory);
    forget(d);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCOpenPidEntry(DCCDemuxTask *task, DCCPidEntryProfile *profile, DCCPidEntry **entry)
{
    Traced t("DCCOpenPidEntry");
    t.handle("task", task).arg_hex("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxTask *d = find<DCCDemuxTask>(task, Kind::task);
    if (d == nullptr)
        return t.refuse("no such demux task");
    if (profile == nullptr || entry == nullptr)
        return t.refuse("needs the record and the address of the entry");
    if (profile->pid > max_pid)
        return t.refuse("PID out of range");
    if (profile->slot > max_entry_slot)
        return t.refuse("slot out of range");
    if (profile->kind != 6 || profile->enable != 1)
        return t.refuse("only enabled transport-stream entries (kind 6) are modelled");
    for (const auto &[p, o] : live)
        if (o->kind == Kind::pid_entry && static_cast<DCCPidEntry *>(o)->task == d &&
            static_cast<DCCPidEntry *>(o)->slot == profile->slot)
            return t.refuse("slot " + std::to_string(profile->slot) + " is in use");
    const Rua r = rua(d);
    uint32_t slot = 0;
    status = r.get(module_demux, 4459, &slot, sizeof slot);
    if (status != RM_STATUS_OK)
        return t.done(status);
    uint8_t filter[16] = {};
    put_word(filter, 0, slot);
    std::memcpy(filter + 4, &profile->pid, 2);
    put_word(filter, 12, profile->kind);
    status = r.set(module_demux, 4462, filter, sizeof filter);
    if (status != RM_STATUS_OK) {
        r.set_word(module_demux, 4461, slot);
        return t.done(status);
    }
    DCCPidEntry *e = make<DCCPidEntry>(Kind::pid_entry);
    e->task = d;
    e->slot = profile->slot;
    e->soc_slot = slot;
    e->pid = profile->pid;
    *entry = e;
    t.out("entry", e->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSetPidEntryPid(DCCPidEntry *entry, uint16_t pid)
{
    Traced t("DCCSetPidEntryPid");
    t.handle("entry", entry).arg("pid", pid);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCPidEntry *e = find<DCCPidEntry>(entry, Kind::pid_entry);
    if (e == nullptr)
        return t.refuse("no such PID entry");
    if (pid > max_pid)
        return t.refuse("PID out of range");
    const Rua r = rua(e->task);
    uint8_t filter[16] = {};
    put_word(filter, 0, e->soc_slot);
    std::memcpy(filter + 4, &pid, 2);
    put_word(filter, 12, 6);
    status = r.set(module_demux, 4462, filter, sizeof filter);
    if (status == RM_STATUS_OK && e->outputs != 0)
        status = r.set_word(module_demux, 4464, e->soc_slot);
    if (status == RM_STATUS_OK)
        e->pid = pid;
    return t.done(status);
}

RMstatus DCCClosePidEntry(DCCPidEntry *entry)
{
    Traced t("DCCClosePidEntry");
    t.handle("entry", entry);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (entry == nullptr)
        return t.done(RM_STATUS_OK);
    DCCPidEntry *e = find<DCCPidEntry>(entry, Kind::pid_entry);
    if (e == nullptr)
        return t.refuse("no such PID entry");
    if (e->outputs != 0)
        return t.refuse("still connected to an output");
    const Rua r = rua(e->task);
    status = r.set_word(module_demux, 4465, e->soc_slot);
    if (status == RM_STATUS_OK)
        status = r.set_word(module_demux, 4461, e->soc_slot);
    if (status == RM_STATUS_OK)
        forget(e);
    return t.done(status);
}

RMstatus DCCOpenSectionEntry(DCCDemuxTask *task, DCCSectionEntryProfile *profile, DCCSectionEntry **entry)
{
    Traced t("DCCOpenSectionEntry");
    t.handle("task", task).arg_text("filter", section_args(profile));
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxTask *d = find<DCCDemuxTask>(task, Kind::task);
    if (d == nullptr)
        return t.refuse("no such demux task");
    if (entry == nullptr)
        return t.refuse("needs the address of the entry");
    const std::string wrong = check_section_profile(profile);
    if (!wrong.empty())
        return t.refuse(wrong);
    const Rua r = rua(d);
    uint32_t slot = 0;
    status = r.get(module_demux, 4455, &slot, sizeof slot);
    if (status != RM_STATUS_OK)
        return t.done(status);
    uint8_t record[44];
    soc_filter(slot, *profile, record);
    status = r.set(module_demux, 4457, record, sizeof record);
    if (status != RM_STATUS_OK) {
        r.set_word(module_demux, 4456, slot);
        return t.done(status);
    }
    DCCSectionEntry *e = make<DCCSectionEntry>(Kind::section_entry);
    e->task = d;
    e->soc_slot = slot;
    *entry = e;
    t.out("entry", e->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSetSectionEntry(DCCSectionEntry *entry, DCCSectionEntryProfile *profile, int32_t index)
{
    Traced t("DCCSetSectionEntry");
    t.handle("entry", entry).arg_text("filter", section_args(profile)).arg_text("index", std::to_string(index));
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCSectionEntry *e = find<DCCSectionEntry>(entry, Kind::section_entry);
    if (e == nullptr)
        return t.refuse("no such section entry");
    if (index != -1)
        return t.refuse("only the whole filter (-1) is modelled");
    const std::string wrong = check_section_profile(profile);
    if (!wrong.empty())
        return t.refuse(wrong);
    uint8_t record[44];
    soc_filter(e->soc_slot, *profile, record);
    return t.done(rua(e->task).set(module_demux, 4457, record, sizeof record));
}

RMstatus DCCCloseSectionEntry(DCCSectionEntry *entry)
{
    Traced t("DCCCloseSectionEntry");
    t.handle("entry", entry);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (entry == nullptr)
        return t.done(RM_STATUS_OK);
    DCCSectionEntry *e = find<DCCSectionEntry>(entry, Kind::section_entry);
    if (e == nullptr)
        return t.refuse("no such section entry");
    if (e->output != nullptr)
        return t.refuse("still connected to an output");
    status = rua(e->task).set_word(module_demux, 4456, e->soc_slot);
    if (status == RM_STATUS_OK)
        forget(e);
    return t.done(status);
}

RMstatus DCCOpenDemuxOutput(DCCDemuxTask *task, DCCDemuxOutputProfile *profile, DCCDemuxOutput **output)
{
    Traced t("DCCOpenDemuxOutput");
    t.handle("task", task);
    // The record up to its byte 52 as bytes; the addresses as whether they
    // are set, since they differ from run to run.
    t.arg_hex("record", profile, offsetof(DCCDemuxOutputProfile, unused53));
    if (profile != nullptr)
        t.arg("callback", profile->callback != nullptr ? 1 : 0)
            .arg("context", profile->context != nullptr ? 1 : 0)
            .arg("kind", profile->word68);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxTask *d = find<DCCDemuxTask>(task, Kind::task);
    if (d == nullptr)
        return t.refuse("no such demux task");
    if (profile == nullptr || output == nullptr)
        return t.refuse("needs the record and the address of the output");
    uint32_t index = 0;
    while (index < output_slots && (d->outputs & (1u << index)) != 0)
        ++index;
    if (index == output_slots)
        return t.refuse("no free demux output");
    const Rua r = rua(d);
    const uint32_t module = output_module(index);
    DCCDemuxOutput o;
    o.task = d;
    o.index = index;
    if (profile->type == 0) {
        const uint32_t buffer = profile->word8;
        if (buffer == 0 || (buffer & (buffer - 1)) != 0 || profile->word12 == 0 || profile->word68 != 1 ||
            profile->callback == nullptr || profile->word44 == 0 || profile->word48 < 12 || profile->word48 > 16)
            return t.refuse("not a section output this library makes");
        o.sections = true;
        o.stream_kind = 1;
        o.check_crc = (profile->byte52 & 1) != 0;
        o.callback = profile->callback;
        o.context = profile->context;
        uint32_t query[5] = {0, buffer, profile->word12, 0, 64};
        uint32_t sizes[2] = {0, 0};
        status = r.exchange(module, 4539, query, sizeof query, sizes, sizeof sizes);
        for (uint32_t b = 0; b < 2 && status == RM_STATUS_OK; ++b)
            if (sizes[b] != 0 && (o.block[b] = r.allocate(sizes[b])) == 0)
                status = RM_STATUS_ERROR;
        if (status == RM_STATUS_OK) {
            uint32_t record[11] = {0, buffer, profile->word12, 0, 64, module_demux, module_stc,
                                   o.block[0], sizes[0], o.block[1], sizes[1]};
            status = r.set(module, 4540, record, sizeof record);
        }
        if (status == RM_STATUS_OK)
            status = RUAOpenPool(r.instance, module, profile->word44, profile->word48, RUA_POOL_RECEIVE, &o.pool);
        if (status == RM_STATUS_OK)
            status = r.set_word(module, 4549, 1u << index);
        if (status == RM_STATUS_OK) {
            uint8_t crc[8] = {static_cast<uint8_t>(o.check_crc ? 1 : 0), 0, 0, 0, 0, 0, 0, 0};
            status = r.set(module, 4550, crc, sizeof crc);
        }
        if (status != RM_STATUS_OK) {
            if (o.pool != nullptr)
                RUAClosePool(o.pool);
            if (r.set_word(module, 4543, 0) == RM_STATUS_OK)
                for (uint32_t &b : o.block)
                    r.free(b);
            return t.done(status);
        }
    } else if (profile->type == 2) {
        const bool video = profile->target == module_video && profile->word68 == 7;
        const bool audio = profile->target == module_audio && profile->word68 == 8;
        if ((!video && !audio) || profile->word8 != 1 || profile->callback != nullptr)
            return t.refuse("not a stream output this library makes");
        bool source = false;
        for (const auto &[p, obj] : live)
            source = source || (video && obj->kind == Kind::video && static_cast<DCCVideoSource *>(obj)->dcc == d->dcc) ||
                     (audio && obj->kind == Kind::audio && static_cast<DCCAudioSource *>(obj)->dcc == d->dcc);
        if (!source)
            return t.refuse("its decoder source is not open");
        o.target = profile->target;
        o.stream_kind = profile->word68;
    } else {
        return t.refuse("unknown output type");
    }
    DCCDemuxOutput *made = make<DCCDemuxOutput>(Kind::output);
    const Object base = *made;
    *made = o;
    static_cast<Object &>(*made) = base;
    d->outputs |= 1u << index;
    *output = made;
    t.out("output", made->id).out("index", index);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCConnectSectionEntryToOutput(DCCSectionEntry *entry, DCCDemuxOutput *output)
{
    Traced t("DCCConnectSectionEntryToOutput");
    t.handle("entry", entry).handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCSectionEntry *e = find<DCCSectionEntry>(entry, Kind::section_entry);
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (e == nullptr || o == nullptr || e->task != o->task)
        return t.refuse("not a section entry and an output of one demux task");
    if (!o->sections)
        return t.refuse("not a section output");
    if (e->output != nullptr || o->section_entry != nullptr)
        return t.refuse("already connected");
    status = rua(o->task).set_word(output_module(o->index), 4546, e->soc_slot);
    if (status != RM_STATUS_OK)
        return t.done(status);
    e->output = o;
    o->section_entry = e;
    o->filter_slot = e->soc_slot;
    return t.done(RM_STATUS_OK);
}

RMstatus DCCDisconnectSectionEntryFromOutput(DCCSectionEntry *entry, DCCDemuxOutput *output)
{
    Traced t("DCCDisconnectSectionEntryFromOutput");
    t.handle("entry", entry).handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCSectionEntry *e = find<DCCSectionEntry>(entry, Kind::section_entry);
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (e == nullptr || o == nullptr || e->output != o)
        return t.refuse("not connected");
    e->output = nullptr;
    o->section_entry = nullptr;
    return t.done(RM_STATUS_OK);
}

RMstatus DCCConnectOutputToPIDEntry(DCCDemuxOutput *output, DCCPidEntry *entry)
{
    Traced t("DCCConnectOutputToPIDEntry");
    t.handle("output", output).handle("entry", entry);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCPidEntry *e = find<DCCPidEntry>(entry, Kind::pid_entry);
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (e == nullptr || o == nullptr || e->task != o->task)
        return t.refuse("not an output and a PID entry of one demux task");
    if (o->pid_entry != nullptr)
        return t.refuse("the output has a PID entry");
    const Rua r = rua(o->task);
    uint32_t route[2] = {e->soc_slot, e->outputs | (1u << o->index)};
    status = r.set(module_demux, 4466, route, sizeof route);
    if (status == RM_STATUS_OK)
        status = r.set_word(module_demux, 4464, e->soc_slot);
    if (status != RM_STATUS_OK)
        return t.done(status);
    e->outputs = route[1];
    o->pid_entry = e;
    return t.done(RM_STATUS_OK);
}

RMstatus DCCDisconnectOutputFromPIDEntry(DCCDemuxOutput *output, DCCPidEntry *entry)
{
    Traced t("DCCDisconnectOutputFromPIDEntry");
    t.handle("output", output).handle("entry", entry);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCPidEntry *e = find<DCCPidEntry>(entry, Kind::pid_entry);
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (e == nullptr || o == nullptr || o->pid_entry != e)
        return t.refuse("not connected");
    const Rua r = rua(o->task);
    uint32_t route[2] = {e->soc_slot, e->outputs & ~(1u << o->index)};
    status = r.set(module_demux, 4466, route, sizeof route);
    if (status == RM_STATUS_OK && route[1] == 0)
        status = r.set_word(module_demux, 4465, e->soc_slot);
    if (status != RM_STATUS_OK)
        return t.done(status);
    e->outputs = route[1];
    o->pid_entry = nullptr;
    return t.done(RM_STATUS_OK);
}

RMstatus DCCEnableDemuxOutput(DCCDemuxOutput *output)
{
    Traced t("DCCEnableDemuxOutput");
    t.handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (o == nullptr)
        return t.refuse("no such output");
    if (o->enabled)
        return t.refuse("already enabled");
    const Rua r = rua(o->task);
    const uint32_t module = output_module(o->index);
    if (o->sections) {
        if (o->section_entry == nullptr)
            return t.refuse("a section output needs its section entry first");
        status = r.set_word(module, 4551, o->stream_kind);
    } else {
        uint32_t connect[2] = {module_demux, o->target};
        status = r.set(module, 4544, connect, sizeof connect);
        if (status == RM_STATUS_OK)
            status = r.set_word(module, 4551, o->stream_kind);
        if (status == RM_STATUS_OK)
            status = r.set_word(module, 4546, 0);
        if (status != RM_STATUS_OK)
            r.set(module, 4545, connect, sizeof connect);
    }
    if (status == RM_STATUS_OK)
        o->enabled = true;
    return t.done(status);
}

RMstatus DCCFlushDemuxOutput(DCCDemuxOutput *output)
{
    Traced t("DCCFlushDemuxOutput");
    t.handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (o == nullptr)
        return t.refuse("no such output");
    if (!o->sections)
        return t.done(rua(o->task).set_word(output_module(o->index), 4548, 0));
    return t.done(drain(o));
}

RMstatus DCCGetDemuxOutputIndex(DCCDemuxOutput *output, uint32_t *index)
{
    Traced t("DCCGetDemuxOutputIndex");
    t.handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (o == nullptr)
        return t.refuse("no such output");
    if (index == nullptr)
        return t.refuse("needs the address of the index");
    *index = o->index;
    t.out("index", o->index);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCCloseDemuxOutput(DCCDemuxOutput *output)
{
    Traced t("DCCCloseDemuxOutput");
    t.handle("output", output);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (output == nullptr)
        return t.done(RM_STATUS_OK);
    DCCDemuxOutput *o = find<DCCDemuxOutput>(output, Kind::output);
    if (o == nullptr)
        return t.refuse("no such output");
    if (o->pid_entry != nullptr || o->section_entry != nullptr)
        return t.refuse("still connected");
    if (o->receiving)
        return t.refuse("its callback runs");
    const Rua r = rua(o->task);
    const uint32_t module = output_module(o->index);
    if (o->sections) {
        status = r.set_word(module, 4543, o->filter_slot);
        if (status != RM_STATUS_OK)
            return t.done(status);
        for (uint32_t &b : o->block)
            r.free(b);
        if (o->pool != nullptr && (status = RUAClosePool(o->pool)) != RM_STATUS_OK)
            return t.done(status);
        o->pool = nullptr;
    } else if (o->enabled) {
        uint32_t link[2] = {module_demux, o->target};
        status = r.set(module, 4545, link, sizeof link);
        if (status != RM_STATUS_OK)
            return t.done(status);
    }
    o->task->outputs &= ~(1u << o->index);
    forget(o);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCReceiveDataFromDemuxOutput(DCCDemuxTask *task)
{
    Traced t("DCCReceiveDataFromDemuxOutput");
    t.handle("task", task);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCDemuxTask *d = find<DCCDemuxTask>(task, Kind::task);
    if (d == nullptr)
        return t.refuse("no such demux task");
    uint32_t ready = 0;
    status = rua(d).get(module_demux, 4449, &ready, sizeof ready);
    if (status != RM_STATUS_OK)
        return t.done(status);
    t.out("ready", ready);
    // The outputs in the order of their index; a callback may close or
    // open things, so each is looked up again before its turn.
    for (uint32_t index = 0; index < output_slots; ++index) {
        if ((ready & (1u << index)) == 0)
            continue;
        DCCDemuxOutput *o = nullptr;
        for (const auto &[p, obj] : live)
            if (obj->kind == Kind::output && static_cast<DCCDemuxOutput *>(obj)->task == d &&
                static_cast<DCCDemuxOutput *>(obj)->index == index)
                o = static_cast<DCCDemuxOutput *>(obj);
        if (o == nullptr || !o->sections || o->pool == nullptr)
            continue;
        status = receive(o, t);
        if (status != RM_STATUS_OK)
            return t.done(status);
    }
    return t.done(RM_STATUS_OK);
}

RMstatus DCCXOpenVideoDecoderSource(DCC *handle, DCCVideoSourceProfile *profile, DCCVideoSource **source)
{
    Traced t("DCCXOpenVideoDecoderSource");
    t.handle("handle", handle).arg_hex("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
    if (profile == nullptr || source == nullptr)
        return t.refuse("needs the record and the address of the source");
    for (const auto &[p, o] : live)
        if (o->kind == Kind::video && static_cast<DCCVideoSource *>(o)->dcc == h)
            return t.refuse("the video decoder is open");
    const uint32_t *w = profile->word;
    if (w[14] == 0 || w[15] == 0 || w[6] == 0 || w[10] == 0)
        return t.refuse("a source needs a bitstream size, a profile and a picture size");
    const Rua r = rua(h);
    uint32_t decoder_profile[6] = {w[10], 0, 0, 0, w[14], w[15]};
    uint32_t x[3] = {0, 0, 0};
    status = r.exchange(module_video, 4133, decoder_profile, sizeof decoder_profile, x, sizeof x);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (x[2] != 0)
        return t.refuse("the decoder does not take this profile");
    uint32_t request[8] = {0, w[6], 4096, x[0], 0, w[8], w[9], 0};
    uint32_t y[3] = {0, 0, 0};
    status = r.exchange(module_video, 4134, request, sizeof request, y, sizeof y);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (y[0] != 0 || y[1] != 0 || y[2] == 0)
        return t.refuse("the decoder's memory cannot be had");
    uint32_t memory = r.allocate(y[2]);
    if (memory == 0)
        return t.done(RM_STATUS_ERROR);
    uint32_t open[18] = {0, w[6], 4096, x[0], x[1], 0, 0, w[8], w[9], 0, 0, 0, 0, 0, 0, 0, memory, y[2]};
    status = r.set(module_video, 4135, open, sizeof open);
    if (status != RM_STATUS_OK) {
        r.free(memory);
        return t.done(status);
    }
    DCCVideoSource *v = make<DCCVideoSource>(Kind::video);
    v->dcc = h;
    v->memory = memory;
    *source = v;
    t.out("source", v->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCXOpenAudioDecoderSource(DCC *handle, DCCAudioSourceProfile *profile, DCCAudioSource **source)
{
    Traced t("DCCXOpenAudioDecoderSource");
    t.handle("handle", handle).arg_hex("record", profile, sizeof *profile);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
    if (profile == nullptr || source == nullptr)
        return t.refuse("needs the record and the address of the source");
    for (const auto &[p, o] : live)
        if (o->kind == Kind::audio && static_cast<DCCAudioSource *>(o)->dcc == h)
            return t.refuse("the audio decoder is open");
    bool engines = false;
    for (const auto &[p, o] : live)
        engines = engines || (o->kind == Kind::engines && static_cast<DCCAudioEngines *>(o)->dcc == h);
    if (!engines)
        return t.refuse("the audio engines are not open");
    const uint32_t *w = profile->word;
    if (w[4] == 0)
        return t.refuse("a source needs a bitstream size");
    const Rua r = rua(h);
    uint32_t request[4] = {10, 0x800, w[4], 0};
    uint32_t answer[2] = {0, 0};
    status = r.exchange(module_audio, 4187, request, sizeof request, answer, sizeof answer);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (answer[0] != 0 || answer[1] == 0)
        return t.refuse("the decoder's memory cannot be had");
    uint32_t memory = r.allocate(answer[1]);
    if (memory == 0)
        return t.done(RM_STATUS_ERROR);
    uint32_t open[10] = {10, 0x800, w[4], 0, 0, 0, memory, answer[1], 0, 0};
    status = r.set(module_audio, 4188, open, sizeof open);
    if (status != RM_STATUS_OK) {
        r.free(memory);
        return t.done(status);
    }
    DCCAudioSource *a = make<DCCAudioSource>(Kind::audio);
    a->dcc = h;
    a->memory = memory;
    *source = a;
    t.out("source", a->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCXSetVideoDecoderSourceCodec(DCCVideoSource *source, uint32_t codec)
{
    Traced t("DCCXSetVideoDecoderSourceCodec");
    t.handle("source", source).arg("codec", codec);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCVideoSource *v = find<DCCVideoSource>(source, Kind::video);
    if (v == nullptr)
        return t.refuse("no such video source");
    const Rua r = rua(v->dcc);
    status = r.command(module_video, 4108, 0);
    if (status == RM_STATUS_OK)
        status = r.set_word(module_video, 4136, codec);
    if (status == RM_STATUS_OK)
        status = r.command(module_video, 4108, 1);
    if (status == RM_STATUS_OK)
        v->codec = true;
    return t.done(status);
}

RMstatus DCCPlayVideoSource(DCCVideoSource *source, uint32_t mode)
{
    Traced t("DCCPlayVideoSource");
    t.handle("source", source).arg("mode", mode);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCVideoSource *v = find<DCCVideoSource>(source, Kind::video);
    if (v == nullptr)
        return t.refuse("no such video source");
    if (!v->codec)
        return t.refuse("no codec set");
    if (mode != 3 && mode != 5)
        return t.refuse("unknown play mode");
    status = rua(v->dcc).command(module_video, 4108, mode);
    if (status == RM_STATUS_OK)
        v->playing = true;
    return t.done(status);
}

RMstatus DCCStopVideoSource(DCCVideoSource *source, uint32_t mode)
{
    Traced t("DCCStopVideoSource");
    t.handle("source", source).arg("mode", mode);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (source == nullptr)
        return t.done(RM_STATUS_OK);
    DCCVideoSource *v = find<DCCVideoSource>(source, Kind::video);
    if (v == nullptr)
        return t.refuse("no such video source");
    if (mode != 0)
        return t.refuse("unknown stop mode");
    status = rua(v->dcc).command(module_video, 4108, 2);
    if (status == RM_STATUS_OK)
        v->playing = false;
    return t.done(status);
}

RMstatus DCCCloseVideoSource(DCCVideoSource *source)
{
    Traced t("DCCCloseVideoSource");
    t.handle("source", source);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (source == nullptr)
        return t.done(RM_STATUS_OK);
    DCCVideoSource *v = find<DCCVideoSource>(source, Kind::video);
    if (v == nullptr)
        return t.refuse("no such video source");
    const Rua r = rua(v->dcc);
    if (v->dcc->surface) {
        status = r.display_word(module_scaler, 6019, 0, 0x400);
        if (status != RM_STATUS_OK)
            return t.done(status);
        v->dcc->surface = false;
    }
    status = r.set_word(module_video, 4106, 0);
    if (status != RM_STATUS_OK)
        return t.done(status);
    r.free(v->memory);
    forget(v);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSetAudioDecoderSourceFormat(DCCAudioSource *source, uint32_t *format)
{
    Traced t("DCCSetAudioDecoderSourceFormat");
    t.handle("source", source).arg("format", format != nullptr ? *format : 0);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCAudioSource *a = find<DCCAudioSource>(source, Kind::audio);
    if (a == nullptr)
        return t.refuse("no such audio source");
    if (format == nullptr)
        return t.refuse("needs the address of the format");
    const Rua r = rua(a->dcc);
    status = r.command(module_audio, 4193, 7);
    if (status == RM_STATUS_OK)
        status = r.set_word(module_audio, 4196, *format);
    if (status == RM_STATUS_OK)
        a->format = true;
    return t.done(status);
}

RMstatus DCCSetAudioMpegFormat(DCCAudioSource *source, DCCAudioMpegFormat *format)
{
    Traced t("DCCSetAudioMpegFormat");
    t.handle("source", source).arg_hex("record", format, 28);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCAudioSource *a = find<DCCAudioSource>(source, Kind::audio);
    if (a == nullptr)
        return t.refuse("no such audio source");
    if (format == nullptr)
        return t.refuse("needs the format record");
    if (!a->format)
        return t.refuse("the decoder's format is not set");
    const Rua r = rua(a->dcc);
    status = r.set(module_audio, 4212, format, 28);
    if (status == RM_STATUS_OK)
        status = r.set_word(module_audio, 4197, 0x200);
    if (status == RM_STATUS_OK)
        status = r.command(module_audio, 4193, 6);
    if (status == RM_STATUS_OK)
        a->mpeg = true;
    return t.done(status);
}

RMstatus DCCPlayAudioSource(DCCAudioSource *source)
{
    Traced t("DCCPlayAudioSource");
    t.handle("source", source);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCCAudioSource *a = find<DCCAudioSource>(source, Kind::audio);
    if (a == nullptr)
        return t.refuse("no such audio source");
    if (!a->mpeg)
        return t.refuse("no format set");
    status = rua(a->dcc).command(module_audio, 4193, 1);
    if (status == RM_STATUS_OK)
        a->playing = true;
    return t.done(status);
}

RMstatus DCCStopAudioSource(DCCAudioSource *source)
{
    Traced t("DCCStopAudioSource");
    t.handle("source", source);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (source == nullptr)
        return t.done(RM_STATUS_OK);
    DCCAudioSource *a = find<DCCAudioSource>(source, Kind::audio);
    if (a == nullptr)
        return t.refuse("no such audio source");
    status = rua(a->dcc).command(module_audio, 4193, 3);
    if (status == RM_STATUS_OK)
        a->playing = false;
    return t.done(status);
}

RMstatus DCCXCloseAudioSource(DCCAudioSource *source)
{
    Traced t("DCCXCloseAudioSource");
    t.handle("source", source);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (source == nullptr)
        return t.done(RM_STATUS_OK);
    DCCAudioSource *a = find<DCCAudioSource>(source, Kind::audio);
    if (a == nullptr)
        return t.refuse("no such audio source");
    const Rua r = rua(a->dcc);
    status = r.set_word(module_audio, 4197, 0);
    if (status == RM_STATUS_OK)
        status = r.set_word(module_audio, 4191, 0);
    if (status != RM_STATUS_OK)
        return t.done(status);
    r.free(a->memory);
    forget(a);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSetSurfaceSource(DCC *handle, uint32_t surface, DCCVideoSource *source)
{
    Traced t("DCCSetSurfaceSource");
    t.handle("handle", handle).arg("surface", surface).handle("source", source);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    DCCVideoSource *v = find<DCCVideoSource>(source, Kind::video);
    if (h == nullptr || v == nullptr || v->dcc != h)
        return t.refuse("not a handle and a video source of it");
    if (surface != module_scaler)
        return t.refuse("the board shows video on the main video scaler (6) only");
    const Rua r = rua(h);
    uint32_t picture = 0;
    status = r.get(module_video, 6019, &picture, sizeof picture);
    if (status != RM_STATUS_OK)
        return t.done(status);
    if (picture == 0)
        return t.refuse("the decoder has no output surface");
    const uint32_t window[10] = {0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2};
    constexpr uint32_t scaler_mask = 0x400;
    constexpr uint32_t mixer_mask = 0x40;
    status = r.display_word(module_scaler, 6019, picture, scaler_mask);
    if (status == RM_STATUS_OK)
        h->surface = true;
    if (status == RM_STATUS_OK)
        status = r.display_byte(module_scaler, 6021, 0, scaler_mask);
    if (status == RM_STATUS_OK)
        status = r.display(module_scaler, 6038, window, sizeof window, scaler_mask);
    if (status == RM_STATUS_OK)
        status = r.display_word(module_scaler, 6023, 255, scaler_mask);
    if (status == RM_STATUS_OK)
        status = r.display_on(module_scaler, scaler_mask);
    // The scaler is the mixer's video source.
    const uint32_t sources[7] = {17, 7, 4, 10, 6, 8, 9};
    if (status == RM_STATUS_OK)
        status = r.display(module_mixer, 6066, sources, sizeof sources, mixer_mask);
    uint32_t in = module_scaler;
    uint32_t n = 0;
    if (status == RM_STATUS_OK)
        status = r.exchange(module_mixer, 6067, &in, sizeof in, &n, sizeof n);
    const uint32_t input = n * 65536 + module_mixer;
    if (status == RM_STATUS_OK)
        status = r.display(input, 6068, window, sizeof window, mixer_mask);
    if (status == RM_STATUS_OK)
        status = r.display_word(input, 6069, 2, mixer_mask);
    if (status == RM_STATUS_OK)
        status = r.display_on(input, mixer_mask);
    return t.done(status);
}

RMstatus DCCInitOutportsConfigStructure(DCC *handle, DCCOutportsConfig *config)
{
    Traced t("DCCInitOutportsConfigStructure");
    t.handle("handle", handle);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (find<DCC>(handle, Kind::dcc) == nullptr)
        return t.refuse("no such handle");
    if (config == nullptr)
        return t.refuse("needs the structure");
    std::memset(config, 0, sizeof *config);
    put_word(config->bytes, 0, outports_magic);
    put_word(config->bytes, 4, module_analog_out);
    put_word(config->bytes, outports_format_at, default_format);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCSetOutports(DCC *handle, DCCOutportsConfig *config, uint32_t flags)
{
    Traced t("DCCSetOutports");
    t.handle("handle", handle).arg("flags", flags);
    if (config != nullptr)
        t.arg("enable", get_word(config->bytes, outports_enable_at))
            .arg_hex("description", config->bytes + outports_description_at, 16);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    DCC *h = find<DCC>(handle, Kind::dcc);
    if (h == nullptr)
        return t.refuse("no such handle");
    if (config == nullptr || get_word(config->bytes, 0) != outports_magic)
        return t.refuse("not a structure of DCCInitOutportsConfigStructure");
    if (flags != 0)
        return t.refuse("unknown flags");
    const uint32_t enable = get_word(config->bytes, outports_enable_at);
    const uint32_t format = get_word(config->bytes, outports_format_at);
    if (enable > 1 || get_word(config->bytes, outports_flags_at) != 0)
        return t.refuse("unknown output settings");
    if (enable == 1 && get_word(config->bytes, outports_description_at) != format)
        return t.refuse("the output's description is not that of its format (3/1033)");
    if (enable == 0)
        return t.done(RM_STATUS_OK);
    const Rua r = rua(h);
    constexpr uint32_t routing_mask = 0x20;
    constexpr uint32_t analog_mask = 0x2;
    const uint32_t route[3] = {module_mixer, module_analog_out, 1};
    status = r.display(module_routing, 4051, route, sizeof route, routing_mask);
    if (status == RM_STATUS_OK)
        status = r.display_on(module_routing, routing_mask);
    if (status == RM_STATUS_OK)
        status = r.display_word(module_analog_out, 6101, module_analog_out, analog_mask);
    if (status == RM_STATUS_OK)
        status = r.display_word(module_analog_out, 6090, format, analog_mask);
    if (status == RM_STATUS_OK)
        status = r.display_on(module_analog_out, analog_mask);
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
    const std::string wrong = dccsim::parse_pat(section, size, *result);
    if (!wrong.empty())
        return t.refuse("PAT refused: " + wrong);
    t.out("programs", result->program_count).out("pmt_pid", result->program_count != 0 ? result->pmt_pid[0] : 0);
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
    // A refused section leaves a result without streams.
    const std::string wrong = dccsim::parse_pmt(section, size, *result);
    if (!wrong.empty())
        return t.refuse("PMT refused: " + wrong);
    t.out("streams", result->stream_count);
    return t.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
