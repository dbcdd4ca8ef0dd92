// What the decoder-control stand-in keeps of each thing it opened, the
// registry that makes, finds and forgets them, and the traced call every
// entry point starts with. Every handle the library hands out is one of
// these objects; its kind is checked on each call.
#ifndef DCC_OBJECTS_H
#define DCC_OBJECTS_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "dcc.h"
#include "media/soc_names.h"
#include "soc_sim_traced.h"
#include "standin_rua.h"

namespace dcc {

enum class Kind { dcc, engines, clock, task, pid_entry, section_entry, output, video, audio };

struct Object {
    Kind kind = Kind::dcc;
    uint32_t id = 0;
};

} // namespace dcc

struct DCC : dcc::Object {
    RUA *instance = nullptr;
    uint32_t microcode_memory = 0;
    bool microcode = false;
    bool surface = false;
};
struct DCCAudioEngines : dcc::Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
};
struct DCCSTCSource : dcc::Object {
    DCC *dcc = nullptr;
};
struct DCCDemuxTask : dcc::Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
    uint32_t table_slot = 0;     // the pass-all section filter of the table filter
    uint32_t outputs = 0;        // bit s: output index s in use
};
struct DCCPidEntry : dcc::Object {
    DCCDemuxTask *task = nullptr;
    uint32_t slot = 0;           // the entry's slot, as the program numbers it
    uint32_t soc_slot = 0;       // the demux task's PID filter
    uint16_t pid = 0;
    uint32_t outputs = 0;        // bit s: connected to output s
};
struct DCCSectionEntry : dcc::Object {
    DCCDemuxTask *task = nullptr;
    uint32_t soc_slot = 0;       // the demux task's section filter
    DCCDemuxOutput *output = nullptr;
};
struct DCCDemuxOutput : dcc::Object {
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
struct DCCVideoSource : dcc::Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
    bool codec = false;
    bool playing = false;
};
struct DCCAudioSource : dcc::Object {
    DCC *dcc = nullptr;
    uint32_t memory = 0;
    bool format = false;
    bool mpeg = false;
    bool playing = false;
};

namespace dcc {

// Every object the library has handed out and not yet closed, by handle.
std::map<const void *, Object *> &live();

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

// The live object of p's type that p is, or null.
template <typename T>
T *find(const T *p)
{
    const auto it = live().find(p);
    if (it == live().end() || it->second->kind != kind_of(p))
        return nullptr;
    return static_cast<T *>(it->second);
}

// The first live object of type T for which match holds, or null.
template <typename T, typename Match>
T *find_if(Match match)
{
    for (const auto &[p, o] : live())
        if (o->kind == kind_of(static_cast<const T *>(nullptr)) && match(*static_cast<T *>(o)))
            return static_cast<T *>(o);
    return nullptr;
}

// The trace's number of a handle (0: not a live one).
uint32_t id_of(const void *p);

// The number the next object gets: handles are numbered from 1 in the
// order they are opened, whatever their kind.
uint32_t next_id();

// A new object with the next number, registered.
template <typename T>
T *make()
{
    T *t = new T;
    t->kind = kind_of(t);
    t->id = next_id();
    live()[t] = t;
    return t;
}

template <typename T>
void forget(T *t)
{
    live().erase(t);
    delete t;
}

// One traced call of the library (soc_sim_traced.h), with the library's
// handles looked up in its registry.
class Traced : public socsim::TracedCall {
public:
    explicit Traced(const char *name) : TracedCall(name, "dcc") {}

    // A handle the call needs: refused with why unless it lives.
    template <typename T>
    T *handle(const char *key, T *p, const char *why = nullptr)
    {
        T *found = TracedCall::handle(key, p, id_of(p), find(p));
        if (found == nullptr && why != nullptr)
            refuse_later(why);
        return found;
    }
    // A handle the stop and close calls take or not: with null the call
    // does nothing and answers 6 (after the fault rules had their say).
    template <typename T>
    T *handle_or_null(const char *key, T *p, const char *why)
    {
        T *found = TracedCall::handle(key, p, id_of(p), find(p));
        if (found == nullptr && p != nullptr)
            refuse_later(why);
        nothing_to_do_ = p == nullptr;
        return found;
    }
    // The same for the calls to which a teardown may hand a handle it never
    // opened (a set-up that failed before it): there 0 is taken as "none",
    // without a note, and the call does nothing. Anywhere else 0 is noted.
    template <typename T>
    T *handle_or_none(const char *key, T *p, const char *why)
    {
        if (p != nullptr)
            return handle_or_null(key, p, why);
        arg(key, uint64_t{0});
        nothing_to_do_ = true;
        return nullptr;
    }
    bool ends(RMstatus &status)
    {
        if (!nothing_to_do_ || faulted(status))
            return nothing_to_do_ || TracedCall::ends(status);
        status = done(RM_STATUS_OK);
        return true;
    }

private:
    bool nothing_to_do_ = false;
};

// What a model function made of a call's work: a status, or a refusal
// with why (the entry point writes it as the call's note).
struct Outcome {
    RMstatus status = RM_STATUS_OK;
    std::string refused;
};
inline Outcome refusal(std::string why)
{
    return {RM_STATUS_ERROR, std::move(why)};
}
// Ends a traced call with what the model function made of it.
inline RMstatus finish(Traced &t, const Outcome &o)
{
    return o.refused.empty() ? t.done(o.status) : t.refuse(o.refused);
}

inline uint32_t get_word(const void *record, uint32_t at)
{
    uint32_t w = 0;
    std::memcpy(&w, static_cast<const uint8_t *>(record) + at, 4);
    return w;
}

inline void put_word(void *record, uint32_t at, uint32_t w)
{
    std::memcpy(static_cast<uint8_t *>(record) + at, &w, 4);
}

// The resource-access calls on a handle's instance.
inline socsim::StandinRua rua(const DCC *d)
{
    return socsim::StandinRua{d->instance};
}
inline socsim::StandinRua rua(const DCCDemuxTask *t)
{
    return rua(t->dcc);
}

} // namespace dcc

#endif
