// The resource-access entry points: each checks its handles, traces itself,
// lets a fault rule answer in its place, and lets the simulated hardware run
// up to the present before it acts.
#include <algorithm>
#include <cstring>
#include <optional>

#include "instance.h"
#include "soc_runtime.h"

using namespace socsim;

namespace {

// The instance or pool a call names, or null when it is none that lives:
// the program then used what it never created or already let go, and the
// call says so in the trace.
RUA *live_instance(Call &call, RUA *instance)
{
    // The lookup compares the pointer value alone, so a handle to an instance already deleted can
    // be tested without reading its memory. Null gets no exception here; a caller that accepts it
    // has to test for it first.
    if (call.soc().live.instances.count(instance) != 0)
        return instance;
    call.handle_fault("instance", instance);
    return nullptr;
}

RUABufferPool *live_pool(Call &call, RUABufferPool *pool)
{
    if (call.soc().live.pools.count(pool) != 0)
        return pool;
    call.handle_fault("pool", pool);
    return nullptr;
}

// Brings the instance's hardware up to the present.
void catch_up(Soc &soc, RUA *instance)
{
    // Callers may pass null and need no check of their own. Running this before the call acts lets
    // the call see events, buffers and properties as they stand now, not as the previous call left
    // them.
    if (instance != nullptr)
        instance->advance_to(soc.clock.now());
}

// Notes the reason in the trace, then ends the call with RM_STATUS_ERROR. Callers return its
// result directly, so the note and the status belong to one call record.
RMstatus refuse(Call &call, const char *why)
{
    call.note(why);
    return call.done(RM_STATUS_ERROR);
}

// The start of a call on a pool: its module goes in the trace and serves
// the fault rules. Returns the status to give back at once (a fault, or a
// pool that does not exist), or nothing when the call may go on with *p.
std::optional<RMstatus> pool_call(Call &call, RUABufferPool *pool, RUABufferPool *&p)
{
    // The pool is looked up before the fault rules are asked, because its module is what they may
    // match on. For an unknown pool no module is traced and no target set.
    p = live_pool(call, pool);
    if (p != nullptr)
        call.arg("module", p->module).target(p->module);
    // A fault rule answers ahead of the missing-pool refusal, so an injected status is returned
    // even for a handle that names no pool.
    if (auto f = call.fault())
        return call.done(*f);
    if (p == nullptr)
        return refuse(call, "no such pool");
    return std::nullopt;
}

// Ends a pool for RUAClosePool, RUADestroyInstance and release_all. The owner is told first, while
// the pool and its memory still exist; only then does the pool leave the live set and get freed.
// The pointer is dead afterwards.
void close_pool(Soc &soc, RUABufferPool *pool)
{
    if (pool->owner != nullptr)
        pool->owner->close_pool(pool);
    soc.live.pools.erase(pool);
    RMFree(pool->memory);
    delete pool;
}

} // namespace

namespace socsim {

// One line of what is still open, so it has to be built before release_all empties the sets. DRAM
// blocks are added up over the live instances, and the socket count appears only if sockets were
// used in the run.
std::string exit_summary(Soc &soc)
{
    uint64_t blocks = 0;
    for (const void *p : soc.live.instances)
        blocks += static_cast<const RUA *>(p)->memory.dram.size();
    return "# exit-summary instances=" + std::to_string(soc.live.instances.size()) +
           " pools=" + std::to_string(soc.live.pools.size()) + " files=" + std::to_string(soc.live.files.size()) +
           (soc.live.sockets_used ? " sockets=" + std::to_string(soc.live.sockets.size()) : std::string()) +
           " dram_blocks=" + std::to_string(blocks);
}

// What the program left open goes with the process, as on the box.
void release_all(Soc &soc)
{
    // Walks a copy, since close_pool erases each pool from the live set and would invalidate the
    // iterator. Pools go before instances because close_pool calls through pool->owner, which must
    // still exist.
    for (const void *p : std::vector<const void *>(soc.live.pools.begin(), soc.live.pools.end()))
        close_pool(soc, static_cast<RUABufferPool *>(const_cast<void *>(p)));
    for (const void *p : soc.live.instances)
        delete static_cast<const RUA *>(p);
    soc.live.instances.clear();
}

} // namespace socsim

#pragma GCC visibility push(default)
extern "C" {

RMstatus RUACreateInstance(RUA **instance, uint32_t chip)
{
    Call call("RUACreateInstance");
    call.arg("chip", chip);
    if (auto f = call.fault())
        return call.done(*f);
    if (instance == nullptr || chip != 0)
        return refuse(call, "needs a handle address and chip 0");
    // The instance is filled in and entered in the live set before the caller gets its handle, so
    // the next call that names it passes live_instance.
    RUA *created = new RUA;
    created->id = call.soc().next_instance_id++;
    // The simulated hardware starts at the present time, so the first catch_up covers only what
    // passed since creation and not the whole run before it.
    created->sim_now = call.soc().clock.now();
    created->stc.lead = call.soc().stc_lead;
    call.soc().live.instances.insert(created);
    *instance = created;
    call.out("instance", created->id);
    return call.done(RM_STATUS_OK);
}

RMstatus RUADestroyInstance(RUA *instance)
{
    Call call("RUADestroyInstance");
    Soc &soc = call.soc();
    // A teardown may destroy the instance whether or not it was created:
    // 0 is taken as "none", the one call where it is not a fault.
    RUA *rua = instance != nullptr ? live_instance(call, instance) : nullptr;
    call.arg("instance", rua != nullptr ? rua->id : 0);
    if (auto f = call.fault())
        return call.done(*f);
    // Tested after the fault rules, so a rule can still make the destroy of a null handle fail. A
    // handle that is not null but unknown goes on to the refusal below.
    if (instance == nullptr) {
        call.note("no instance: nothing to destroy");
        return call.done(RM_STATUS_OK);
    }
    if (rua == nullptr)
        return refuse(call, "no such instance");
    // The hardware is brought up to date first so that both summaries cover the time up to this
    // call.
    catch_up(soc, rua);
    call.note(rua->summary());
    call.note(rua->stc.summary());
    // A copy again, as closing a pool goes through its owner, which holds this list. This has to
    // happen before the instance is deleted.
    for (RUABufferPool *pool : std::vector<RUABufferPool *>(rua->pools.open)) {
        call.note("pool of module " + std::to_string(pool->module) + " left open, closed now");
        close_pool(soc, pool);
    }
    soc.live.instances.erase(rua);
    delete rua;
    return call.done(RM_STATUS_OK);
}

RMstatus RUASetProperty(RUA *instance, uint32_t module, uint32_t property, void *value, uint32_t size,
                        uint32_t timeout)
{
    Call call("RUASetProperty");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    call.arg("module", module).arg("property", property).arg("size", size).arg_bytes("data", value, size);
    if (timeout != 0)
        call.arg("timeout", timeout);
    // The target is set before fault() is called, so that a rule can be tied to this module and
    // property.
    call.target(module, property);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr)
        return refuse(call, "no such instance");
    catch_up(soc, rua);
    return call.done(rua->set_property(call, module, property, static_cast<const uint8_t *>(value), size));
}

RMstatus RUAGetProperty(RUA *instance, uint32_t module, uint32_t property, void *value, uint32_t size)
{
    Call call("RUAGetProperty");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    call.arg("module", module).arg("property", property).arg("size", size);
    call.target(module, property);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr)
        return refuse(call, "no such instance");
    catch_up(soc, rua);
    const RMstatus status = rua->get_property(call, module, property, static_cast<uint8_t *>(value), size);
    // The answer is traced only on success; after a refusal the caller's memory may hold nothing
    // the module wrote.
    if (status == RM_STATUS_OK)
        call.out_bytes("data", value, size);
    return call.done(status);
}

RMstatus RUAExchangeProperty(RUA *instance, uint32_t module, uint32_t property, void *in, uint32_t in_size,
                             void *out, uint32_t out_size)
{
    Call call("RUAExchangeProperty");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    call.arg("module", module).arg("property", property).arg_bytes("in", in, in_size).arg("outsize", out_size);
    call.target(module, property);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr)
        return refuse(call, "no such instance");
    catch_up(soc, rua);
    const RMstatus status = rua->exchange_property(call, module, property, static_cast<const uint8_t *>(in),
                                                   in_size, static_cast<uint8_t *>(out), out_size);
    if (status == RM_STATUS_OK)
        call.out_bytes("out", out, out_size);
    return call.done(status);
}

RMstatus RUAResetEvent(RUA *instance, RUAEvent *event)
{
    Call call("RUAResetEvent");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    // A null event is allowed up to the refusal below, so that a fault rule can answer first; the
    // event is only read here when there is one.
    if (event != nullptr)
        call.arg("module", event->module_id).arg_hex("mask", event->mask).target(event->module_id);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr || event == nullptr)
        return refuse(call, "no such instance, or no event");
    catch_up(soc, rua);
    rua->events.reset(event->module_id, event->mask);
    return call.done(RM_STATUS_OK);
}

RMstatus RUAWaitForMultipleEvents(RUA *instance, RUAEvent *list, uint32_t count, uint32_t timeout_us,
                                  uint32_t *index)
{
    Call call("RUAWaitForMultipleEvents");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    // The event list is put into text only when tracing is on, and at most its first 64 entries
    // are shown. The wait itself goes over all count entries.
    if (soc.trace.on()) {
        std::string events;
        for (uint32_t i = 0; list != nullptr && i < count && i < 64; ++i) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%s%u:0x%x", i == 0 ? "" : ",", list[i].module_id, list[i].mask);
            events += buf;
        }
        call.arg("count", count).arg_raw("events", events.empty() ? "-" : events).arg("timeout", timeout_us);
        if (index == nullptr)
            call.arg_raw("index", "null");
    }
    // Fault rules see only the module of the first event in the list, whichever event would later
    // end the wait.
    if (list != nullptr && count > 0)
        call.target(list[0].module_id);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr || list == nullptr || count == 0)
        return refuse(call, "no such instance, or no events");
    const uint64_t start = soc.clock.now();
    // The sum is made in 64 bits, so a large 32-bit time-out does not wrap.
    const uint64_t deadline = start + timeout_us;
    for (;;) {
        catch_up(soc, rua);
        // The list order is the priority: if entries 1 and 3 are both signalled, index 1 is
        // returned.
        for (uint32_t i = 0; i < count; ++i)
            if (rua->events.signalled(list[i])) {
                if (index != nullptr)
                    *index = i;
                call.out("index", i);
                return call.done(RM_STATUS_OK);
            }
        const uint64_t now = soc.clock.now();
        // Tested after the scan, so an event that falls exactly on the deadline still counts. With
        // time-out 0 the deadline equals the start, and the list is scanned once.
        if (now >= deadline) {
            // A wait without time-out polls: on a virtual clock the program
            // is taken to have been busy until the hardware changed.
            if (timeout_us == 0)
                rua->idle();
            return call.done(RM_STATUS_PENDING);
        }
        // Moves the clock to the next hardware event or the deadline, whichever is first. From
        // 1000 with time-out 500 and an event due at 1200, it passes to 1200 and scans again; if
        // nothing else is due before 1800, it stops at 1500 for a last scan and returns PENDING.
        soc.clock.pass_until(std::min(rua->next_event(), deadline));
    }
}

uint32_t RUAMalloc(RUA *instance, uint32_t dram, uint32_t kind, uint32_t size)
{
    Call call("RUAMalloc");
    RUA *rua = live_instance(call, instance);
    call.arg("dram", dram).arg("kind", kind).arg("size", size);
    // The result is an address, not a status, so whatever status a fault rule gives, the program
    // sees 0. An unknown instance gives 0 too.
    if (call.fault()) {
        call.done_value("0x0");
        return 0;
    }
    const uint32_t address = rua != nullptr ? rua->memory.alloc(size) : 0;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", address);
    call.done_value(buf);
    return address;
}

RMstatus RUAFree(RUA *instance, uint32_t address)
{
    Call call("RUAFree");
    RUA *rua = live_instance(call, instance);
    call.arg_hex("address", address);
    if (auto f = call.fault())
        return call.done(*f);
    // Blocks are looked up by the address they were allocated at, so an address inside a block is
    // refused.
    if (rua == nullptr || rua->memory.dram.count(address) == 0)
        return refuse(call, "not an allocated block");
    // A block that something still uses stays allocated, and the call may be repeated once it is
    // detached. The note is built at run time, so this refusal does not go through refuse().
    if (auto it = rua->memory.attached.find(address); it != rua->memory.attached.end()) {
        call.note("block still in use by the " + it->second);
        return call.done(RM_STATUS_ERROR);
    }
    rua->memory.dram.erase(address);
    return call.done(RM_STATUS_OK);
}

RMstatus RUAOpenPool(RUA *instance, uint32_t module, uint32_t count, uint32_t log2_size, uint32_t kind,
                     RUABufferPool **pool)
{
    Call call("RUAOpenPool");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    call.arg("module", module).arg("count", count).arg("log2size", log2_size).arg("kind", kind).target(module);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr || pool == nullptr)
        return refuse(call, "no such instance, or no handle address");
    // These limits give buffers of 256 bytes to 1 MiB. They also keep the 32-bit stride * count
    // below from overflowing: at most 1048640 * 256 = 268451840 bytes.
    if (count == 0 || count > 256 || log2_size < 8 || log2_size > 20 ||
        (kind != RUA_POOL_SEND && kind != RUA_POOL_RECEIVE))
        return refuse(call, "unsupported pool");
    auto *p = new RUABufferPool;
    p->owner = rua;
    p->module = module;
    p->kind = kind;
    p->size = 1u << log2_size;
    // With log2_size 11 a buffer has 2048 bytes and the stride is 2112: buffer 0 ends at offset
    // 2048 and buffer 1 starts at 2112. Without the gap, the end of one would be the start of the
    // next.
    p->stride = p->size + 64;
    p->memory = static_cast<uint8_t *>(RMMalloc(p->stride * count));
    // The memory is obtained before the pool is entered in any list, so on failure there is only
    // the bare object to delete.
    if (p->memory == nullptr) {
        delete p;
        return refuse(call, "out of memory");
    }
    p->buffers.resize(count);
    rua->pools.open.push_back(p);
    soc.live.pools.insert(p);
    *pool = p;
    return call.done(RM_STATUS_OK);
}

RMstatus RUAClosePool(RUABufferPool *pool)
{
    Call call("RUAClosePool");
    RUABufferPool *p = nullptr;
    if (auto status = pool_call(call, pool, p))
        return *status;
    close_pool(call.soc(), p);
    return call.done(RM_STATUS_OK);
}

RMstatus RUAGetBuffer(RUABufferPool *pool, uint8_t **buffer, uint32_t timeout_us)
{
    Call call("RUAGetBuffer");
    Soc &soc = call.soc();
    RUABufferPool *p = live_pool(call, pool);
    // Done here and not through pool_call, because the time-out has to be in the trace before a
    // fault rule may end the call.
    if (p != nullptr)
        call.arg("module", p->module).target(p->module);
    call.arg("timeout", timeout_us);
    if (auto f = call.fault())
        return call.done(*f);
    if (p == nullptr || buffer == nullptr || p->kind != RUA_POOL_SEND)
        return refuse(call, "no such send pool, or no address");
    const uint64_t deadline = soc.clock.now() + timeout_us;
    for (;;) {
        catch_up(soc, p->owner);
        // On the box the call would answer 7 for ever and the program hang;
        // here it says why and fails.
        if (p->dried_up())
            return refuse(call, "no buffer can come back: those missing were dropped by a module stop and the "
                                "pool was not prepared (RUAPreparePoolForReceiveData)");
        // Tried after catch_up, so a buffer that the module has let go by now can be handed out in
        // the same pass.
        if (auto i = p->take_free()) {
            *buffer = p->start(*i);
            call.out("buffer", *i);
            return call.done(RM_STATUS_OK);
        }
        const uint64_t now = soc.clock.now();
        if (now >= deadline) {
            if (timeout_us == 0)
                p->owner->idle();
            return call.done(RM_STATUS_PENDING);
        }
        // The same stepping as in RUAWaitForMultipleEvents: each pass stops at the next hardware
        // event, since that is when a module may give a buffer back.
        soc.clock.pass_until(std::min(p->owner->next_event(), deadline));
    }
}

RMstatus RUAReleaseBuffer(RUABufferPool *pool, uint8_t *buffer)
{
    Call call("RUAReleaseBuffer");
    RUABufferPool *p = live_pool(call, pool);
    std::optional<uint32_t> i;
    if (p != nullptr) {
        call.arg("module", p->module).target(p->module);
        i = p->find(buffer);
        if (i)
            call.arg("buffer", *i);
    }
    if (auto f = call.fault())
        return call.done(*f);
    // An unknown pool leaves i empty, so it is refused here before p is used. A second release of
    // the same buffer is refused as well, because the first one cleared app.
    if (!i || !p->buffers[*i].app)
        return refuse(call, "not a buffer the program holds");
    // Only the program's hold ends. A buffer still queued to a module keeps its hw count and is
    // not free until that is gone too.
    p->buffers[*i].app = false;
    p->buffers[*i].filled = 0;
    return call.done(RM_STATUS_OK);
}

RMstatus RUASendData(RUA *instance, uint32_t module, RUABufferPool *pool, uint8_t *data, uint32_t size,
                     void *info, uint32_t flags)
{
    Call call("RUASendData");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    RUABufferPool *p = live_pool(call, pool);
    call.arg("module", module).arg("size", size).target(module);
    std::optional<uint32_t> i;
    if (p != nullptr && data != nullptr) {
        // The data may begin anywhere inside a buffer, not just at its start, so the buffer is
        // found from the address.
        i = p->find(data);
        if (i)
            call.arg("buffer", *i);
    }
    // The info block is taken to be 16 bytes whenever it is given; its size is not passed in.
    if (info != nullptr)
        call.arg_bytes("info", info, 16);
    if (flags != 0)
        call.arg("flags", flags);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr || p == nullptr || p->owner != rua || !i || !p->buffers[*i].app || p->kind != RUA_POOL_SEND)
        return refuse(call, "not a buffer of a send pool of this instance that the program holds");
    // Measured against size and not stride, so the gap between buffers cannot be sent. In a buffer
    // of 2048 bytes, data that begins 100 bytes in may be at most 1948 bytes long.
    if (data + size > p->start(*i) + p->size)
        return refuse(call, "data runs past the buffer");
    catch_up(soc, rua);
    return call.done(rua->send(call, module, p, *i, data, size, info, flags));
}

RMstatus RUAReceiveData(RUA *instance, uint32_t module, RUABufferPool *pool, uint8_t **data, uint32_t *size,
                        void *, uint32_t *)
{
    Call call("RUAReceiveData");
    Soc &soc = call.soc();
    RUA *rua = live_instance(call, instance);
    RUABufferPool *p = live_pool(call, pool);
    call.arg("module", module).target(module);
    if (auto f = call.fault())
        return call.done(*f);
    if (rua == nullptr || p == nullptr || p->owner != rua || p->kind != RUA_POOL_RECEIVE || data == nullptr ||
        size == nullptr)
        return refuse(call, "not a receive pool of this instance");
    catch_up(soc, rua);
    // This call does not wait; with nothing filled it answers PENDING at once, and a program that
    // wants to block uses RUAWaitForMultipleEvents.
    if (p->ready.empty())
        return call.done(RM_STATUS_PENDING);
    const uint32_t i = p->ready.front();
    p->ready.pop_front();
    // Marks the buffer as held by the program, which RUAReleaseBuffer requires before it takes it
    // back.
    p->buffers[i].app = true;
    *data = p->start(i);
    *size = p->buffers[i].filled;
    call.out("buffer", i).out("size", *size);
    return call.done(RM_STATUS_OK);
}

RMstatus RUAPreparePoolForReceiveData(RUABufferPool *pool)
{
    Call call("RUAPreparePoolForReceiveData");
    RUABufferPool *p = nullptr;
    if (auto status = pool_call(call, pool, p))
        return *status;
    // Has to come before the clean-up, so that data due up to now is already in the ready list and
    // is dropped with the rest, not delivered after the prepare.
    catch_up(call.soc(), p->owner);
    // Buffers a module stop dropped come back (until then the pool lacks
    // them, as on the box); for a receive pool whatever the module filled
    // and nobody took is dropped.
    const uint32_t reclaimed = p->reclaim_dropped();
    // The byte counts are reset while the list still names the buffers. Buffers the program has
    // already received are no longer in it and keep their data and their hold.
    for (uint32_t i : p->ready)
        p->buffers[i].filled = 0;
    p->ready.clear();
    call.out("reclaimed", reclaimed);
    return call.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
