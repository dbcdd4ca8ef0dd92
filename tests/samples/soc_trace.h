// Reads the SoC stand-in's trace: one line per platform call
//   SEQ TIME NAME key=value ... -> RESULT [key=value ...] [!fault]
// and "# ..." lines with the stand-in's own notes.
#ifndef TESTS_SOC_TRACE_H
#define TESTS_SOC_TRACE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace soctrace {

struct Call {
    uint64_t seq = 0;
    uint64_t time = 0;
    std::string name;
    std::map<std::string, std::string> args;
    std::string result;
    std::map<std::string, std::string> outs;
    bool fault = false;
    std::string line;   // as the trace wrote it

    std::string arg(const std::string &key) const;
    std::string out(const std::string &key) const;
    uint64_t arg_u(const std::string &key) const;
    int64_t status() const { return std::stoll(result); }
    bool ok() const { return result == "6"; }
    // name, module and property match (module/property 0: any).
    bool is(const std::string &call, uint32_t module = 0, uint32_t property = 0) const;
};

struct Trace {
    std::vector<Call> calls;
    std::vector<std::string> notes;

    // The note line that starts with prefix, parsed as key=value words.
    std::optional<std::map<std::string, std::string>> summary(const std::string &prefix) const;
    std::vector<Call> named(const std::string &name) const;
};

// Fails the running test on a row the trace vocabulary does not declare,
// and on a property call the SoC took that its interface does not describe
// (soc_interface.def); properties=false leaves out the second, for rows
// made up by a test of the trace tools themselves.
Trace parse(const std::string &text, bool properties = true);
// Reads a trace and fails the running test for every call the stand-in
// noted as made on a handle that is null or no longer lives ("# handle-
// fault ..."): a program must never make such a call, whatever else the
// test looks at.
Trace read(const std::string &path);
// The same without that check, for a test that makes such calls on purpose.
Trace read_unchecked(const std::string &path);

// The stand-in's notes of calls on handles that were never created or
// already closed.
std::vector<std::string> handle_faults(const Trace &t);

// Hex of little-endian 32-bit words, as the trace writes data.
std::string words(std::initializer_list<uint32_t> w);
std::vector<uint32_t> to_words(const std::string &hex);

} // namespace soctrace

#endif
