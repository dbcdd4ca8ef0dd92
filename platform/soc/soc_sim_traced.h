// One traced call of another stand-in library of the SoC (soc_sim.h), as
// an owner: the call is written into the trace when it is done, and a call
// left without a result (an early return) is written with 9. Notes carry
// the library's name.
#ifndef SOC_SIM_TRACED_H
#define SOC_SIM_TRACED_H

#include <cstdint>
#include <string>

#include "soc_base.h"
#include "soc_sim.h"

namespace socsim {

class TracedCall {
public:
    TracedCall(const char *name, const char *library)
        : c_(soc_sim_call_begin(name)), library_(library)
    {
    }
    ~TracedCall()
    {
        if (c_ != nullptr)
            soc_sim_call_done(c_, RM_STATUS_ERROR);
    }
    TracedCall(const TracedCall &) = delete;
    TracedCall &operator=(const TracedCall &) = delete;

    TracedCall &arg(const char *key, const std::string &value)
    {
        soc_sim_call_arg(c_, key, value.c_str());
        return *this;
    }
    TracedCall &arg(const char *key, uint64_t value) { return arg(key, std::to_string(value)); }
    TracedCall &arg_text(const char *key, const char *text)
    {
        soc_sim_call_arg_text(c_, key, text);
        return *this;
    }
    TracedCall &out(const char *key, const std::string &value)
    {
        soc_sim_call_out(c_, key, value.c_str());
        return *this;
    }
    TracedCall &out(const char *key, uint64_t value) { return out(key, std::to_string(value)); }
    void note(const std::string &text) { soc_sim_call_note(c_, (library_ + ": " + text).c_str()); }
    // A handle or record of the library that is null or does not live
    // (soc_sim_call_handle_fault).
    void handle_fault(const char *kind, const void *handle) { soc_sim_call_handle_fault(c_, kind, handle); }
    bool faulted(RMstatus &status) { return soc_sim_call_fault(c_, &status) != 0; }
    RMstatus done(RMstatus status)
    {
        soc_sim_call_done(c_, status);
        c_ = nullptr;
        return status;
    }
    RMstatus refuse(const std::string &why)
    {
        note(why);
        return done(RM_STATUS_ERROR);
    }

private:
    soc_sim_call *c_;
    std::string library_;
};

} // namespace socsim

#endif
