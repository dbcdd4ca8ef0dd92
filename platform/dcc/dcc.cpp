// Stand-in for the SoC's decoder-control library (DCC*). Every call goes
// into the SoC stand-in's trace (soc_sim.h) with the handles it was given,
// as numbers the trace can follow, and the same fault and hold rules answer
// it. Handles are checked as the hardware would need them: a handle that
// was not opened, or was closed, is refused; 0 is accepted by the stop and
// close calls, which then do nothing. README.md documents the model.
#include <cstdint>
#include <map>
#include <string>

#include "dcc.h"
#include "soc_sim.h"

namespace {

// One traced call of the library.
class Traced {
public:
    explicit Traced(const char *name) : c_(soc_sim_call_begin(name)) {}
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
    RMstatus refuse(const std::string &why)
    {
        soc_sim_call_note(c_, ("dcc: " + why).c_str());
        return done(RM_STATUS_ERROR);
    }

private:
    soc_sim_call *c_;
};

} // namespace

struct DCC {
    uint32_t id = 0;
    RUA *instance = nullptr;
};

namespace {

std::map<const DCC *, uint32_t> live_handles;
uint32_t next_id = 1;

uint32_t handle_id(const DCC *h)
{
    const auto it = live_handles.find(h);
    return it == live_handles.end() ? 0 : it->second;
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCOpen(RUA *instance, DCC **handle)
{
    Traced t("DCCOpen");
    const uint32_t instance_id = soc_sim_instance_id(instance);
    t.arg("instance", instance_id);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (instance_id == 0)
        return t.refuse("no such instance");
    if (handle == nullptr)
        return t.refuse("needs the address of the handle");
    auto *h = new DCC;
    h->id = next_id++;
    h->instance = instance;
    live_handles[h] = h->id;
    *handle = h;
    t.out("handle", h->id);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCClose(DCC *handle)
{
    Traced t("DCCClose");
    t.arg("handle", handle_id(handle));
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (handle == nullptr)
        return t.done(RM_STATUS_OK);
    if (handle_id(handle) == 0)
        return t.refuse("no such handle");
    live_handles.erase(handle);
    delete handle;
    return t.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
