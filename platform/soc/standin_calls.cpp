// The trace, fault and hold rules of the SoC stand-in offered to the other
// stand-in libraries of the SoC (soc_sim.h), so that their calls appear in
// the one trace of the process like the resource-access calls.
#include "instance.h"
#include "soc_sim.h"

using namespace socsim;

struct soc_sim_call {
    explicit soc_sim_call(const char *name) : call(name) {}
    Call call;
};

#pragma GCC visibility push(default)
extern "C" {

soc_sim_call *soc_sim_call_begin(const char *name)
{
    return new soc_sim_call(name);
}

void soc_sim_call_arg(soc_sim_call *c, const char *key, const char *value)
{
    c->call.arg_raw(key, value);
}

void soc_sim_call_arg_text(soc_sim_call *c, const char *key, const char *text)
{
    c->call.arg_text(key, text);
}

int soc_sim_call_fault(soc_sim_call *c, int32_t *status)
{
    const auto f = c->call.fault();
    if (!f)
        return 0;
    *status = *f;
    return 1;
}

void soc_sim_call_out(soc_sim_call *c, const char *key, const char *value)
{
    c->call.out_raw(key, value);
}

void soc_sim_call_note(soc_sim_call *c, const char *text)
{
    c->call.note(text);
}

void soc_sim_call_handle_fault(soc_sim_call *c, const char *kind, const void *handle)
{
    c->call.handle_fault(kind, handle);
}

int32_t soc_sim_call_done(soc_sim_call *c, int32_t status)
{
    c->call.done(status);
    delete c;
    return status;
}

uint32_t soc_sim_instance_id(const RUA *instance)
{
    Soc &soc = Soc::get();
    std::lock_guard<RecursiveLock> lock(soc.mutex);
    return soc.live.instances.count(instance) != 0 ? instance->id : 0;
}

} // extern "C"
#pragma GCC visibility pop
