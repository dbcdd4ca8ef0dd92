// The trace vocabulary (trace_vocabulary.def) as a table: which calls the
// SoC stand-in's trace may hold and which argument and output keys each
// may write. Read by the stand-ins that write into the trace from outside
// the SoC model and by the tests' trace reader.
#ifndef TRACE_VOCABULARY_H
#define TRACE_VOCABULARY_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "media/soc_interface.h"

namespace tracevocab {

struct Entry {
    std::string_view name;
    std::string_view args;   // blank-separated keys
    std::string_view outs;
};

inline constexpr Entry calls[] = {
#define TRACE_CALL(name, args, outs) {#name, args, outs},
#include "trace_vocabulary.def"
};

inline constexpr std::string_view common_outs[] = {
#define TRACE_COMMON_OUT(key) #key,
#include "trace_vocabulary.def"
};

// The declaration of a call, or null.
inline const Entry *find(std::string_view name)
{
    for (const Entry &e : calls)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Whether key is one of the blank-separated words of list.
inline bool listed(std::string_view list, std::string_view key)
{
    while (!list.empty()) {
        const auto blank = list.find(' ');
        if (list.substr(0, blank) == key)
            return true;
        if (blank == std::string_view::npos)
            break;
        list.remove_prefix(blank + 1);
    }
    return false;
}

inline bool declares_arg(const Entry &e, std::string_view key) { return listed(e.args, key); }

inline bool declares_out(const Entry &e, std::string_view key)
{
    for (std::string_view common : common_outs)
        if (common == key)
            return true;
    return listed(e.outs, key);
}

// Stops a stand-in (library: "soc", "dcc", ...) that was about to write a
// call or key (what: "call", "argument key", "output key") the vocabulary
// does not declare: the tests' trace reader would refuse its row.
[[noreturn]] inline void stop_undeclared(const char *library, const char *what, const char *word, const char *call)
{
    std::fprintf(stderr, "%s: %s %s of %s is not in trace_vocabulary.def\n", library, what, word, call);
    std::abort();
}

// The property calls' rows come from the SoC's interface (soc_interface.def):
// a set, get or exchange the SoC took names a property described there for
// that module, reached so and with values of its sizes. The problem with
// such a row, or empty.
inline std::string_view property_problem(std::string_view call, uint32_t module, uint32_t property,
                                         uint32_t in_size, uint32_t out_size)
{
    const soc::Access access = call == "RUASetProperty"   ? soc::Access::SET
                               : call == "RUAGetProperty" ? soc::Access::GET
                                                          : soc::Access::EXCHANGE;
    const soc::Property *row = soc::find_property(module, property, access);
    if (row == nullptr)
        return "a property soc_interface.def does not describe for this module and access";
    if (!soc::sizes_fit(*row, access, in_size, out_size))
        return "values of sizes soc_interface.def does not give the property";
    return {};
}

inline bool is_property_call(std::string_view call)
{
    return call == "RUASetProperty" || call == "RUAGetProperty" || call == "RUAExchangeProperty";
}

} // namespace tracevocab

#endif
