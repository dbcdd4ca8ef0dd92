// One traced call of another stand-in library of the SoC (soc_sim.h), as
// an owner: the call is written into the trace when it is done, and a call
// left without a result (an early return) is written with 9. Notes carry
// the library's name. Every entry point of those libraries starts the same
// way:
//
//   socsim::TracedCall t("DCCPlayVideoSource", "dcc");
//   DCCVideoSource *v = t.handle("source", source, id_of(source), find(source));
//   if (v == nullptr)
//       t.refuse_later("no such video source");
//   t.arg("mode", mode);
//   RMstatus status = RM_STATUS_OK;
//   if (t.ends(status))
//       return status;              // the call is done
//
// The arguments are all written first, then a fault rule may answer the
// call, and only then is a refusal found among the arguments given: the
// trace shows every call with what it was given, and a fault rule answers
// a call whatever its arguments, as on the box.
//
// The call's name and every key it writes must be declared in the trace
// vocabulary (trace_vocabulary.def): a stand-in that writes another is
// stopped at once, since the tests' trace reader would refuse the row.
#ifndef SOC_SIM_TRACED_H
#define SOC_SIM_TRACED_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soc_base.h"
#include "soc_sim.h"
#include "trace_vocabulary.h"

namespace socsim {

class TracedCall {
public:
    TracedCall(const char *name, const char *library)
        : c_(soc_sim_call_begin(name)), name_(name), library_(library), declared_(tracevocab::find(name))
    {
        if (declared_ == nullptr)
            undeclared("call", name);
    }
    ~TracedCall()
    {
        if (c_ != nullptr)
            soc_sim_call_done(c_, RM_STATUS_ERROR);
    }
    TracedCall(const TracedCall &) = delete;
    TracedCall &operator=(const TracedCall &) = delete;

    // An argument already in trace form (no blanks).
    TracedCall &arg(const char *key, const std::string &value)
    {
        check_arg(key);
        soc_sim_call_arg(c_, key, value.c_str());
        return *this;
    }
    TracedCall &arg(const char *key, uint64_t value) { return arg(key, std::to_string(value)); }
    // A text, quoted as the trace writes texts.
    TracedCall &arg_text(const char *key, const char *text)
    {
        check_arg(key);
        soc_sim_call_arg_text(c_, key, text);
        return *this;
    }
    // Bytes as hexadecimal, "-" for none.
    TracedCall &arg_bytes(const char *key, const void *data, std::size_t size)
    {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        const auto *p = static_cast<const uint8_t *>(data);
        for (std::size_t i = 0; p != nullptr && i < size; ++i) {
            s += digits[p[i] >> 4];
            s += digits[p[i] & 15];
        }
        return arg(key, s.empty() ? std::string("-") : s);
    }
    TracedCall &out(const char *key, const std::string &value)
    {
        check_out(key);
        soc_sim_call_out(c_, key, value.c_str());
        return *this;
    }
    TracedCall &out(const char *key, uint64_t value) { return out(key, std::to_string(value)); }
    void note(const std::string &text) { soc_sim_call_note(c_, (library_ + ": " + text).c_str()); }

    // A handle or record the call names that is null or does not live is
    // noted as the SoC's own calls note theirs ("handle-fault NAME KIND=
    // null|unknown"): on the box the library would follow it and may
    // crash, so a program must never make such a call (the tests fail on
    // the note). Returns whether it lives.
    bool lives(const char *kind, const void *handle, bool alive)
    {
        if (!alive)
            soc_sim_call_handle_fault(c_, kind, handle);
        return alive;
    }
    void handle_fault(const char *kind, const void *handle) { lives(kind, handle, false); }
    // A handle argument: written under key as the library's number of it
    // (id, 0 when it is none of the library's), and noted as above unless
    // found, the library's own record of it for this call, is set. Returns
    // found.
    template <typename T>
    T *handle(const char *key, const void *handle, uint32_t id, T *found)
    {
        arg(key, id);
        lives(key, handle, found != nullptr);
        return found;
    }

    // True when a fault rule answers the call: the call is then done with
    // the rule's status, which is in status, and the entry point only
    // returns. A call whose result is not a status passes the result the
    // trace shows for it instead.
    bool faulted(RMstatus &status) { return faulted(status, nullptr); }
    bool faulted(RMstatus &status, int32_t traced_result) { return faulted(status, &traced_result); }

    // A refusal found while the arguments are written (the first one
    // counts), given by ends().
    void refuse_later(const std::string &why)
    {
        if (!refused_)
            why_ = why;
        refused_ = true;
    }
    // True when the call ends before its work: a fault rule answers it, or
    // an argument was refused. The call is then done and status holds its
    // result.
    bool ends(RMstatus &status)
    {
        if (faulted(status))
            return true;
        if (!refused_)
            return false;
        status = refuse(why_);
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
        note(why);
        return done(RM_STATUS_ERROR);
    }

private:
    bool faulted(RMstatus &status, const int32_t *traced_result)
    {
        if (soc_sim_call_fault(c_, &status) == 0)
            return false;
        soc_sim_call_done(c_, traced_result != nullptr ? *traced_result : status);
        c_ = nullptr;
        return true;
    }
    void check_arg(const char *key) const
    {
        if (!tracevocab::declares_arg(*declared_, key))
            undeclared("argument key", key);
    }
    void check_out(const char *key) const
    {
        if (!tracevocab::declares_out(*declared_, key))
            undeclared("output key", key);
    }
    [[noreturn]] void undeclared(const char *what, const char *word) const
    {
        tracevocab::stop_undeclared(library_.c_str(), what, word, name_);
    }

    soc_sim_call *c_;
    const char *name_;
    std::string library_;
    const tracevocab::Entry *declared_;
    bool refused_ = false;
    std::string why_;
};

} // namespace socsim

#endif
