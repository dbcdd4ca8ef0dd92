/*
 * Turns trace text into Call and Trace records and fails the running test on rows that break the
 * trace's rules. read builds on read_unchecked, which loads the file, hands the text to the
 * archive step and then to parse; read then adds a failure for each handle-fault note. Rule
 * breaches are recorded as test failures, not thrown, so the caller still gets the whole trace to
 * look at.
 */
#include "soc_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "test_support.h"
#include "trace_vocabulary.h"

namespace soctrace {

// A missing key and a key with an empty value both give an empty string; look in args itself to
// tell them apart.
std::string Call::arg(const std::string &key) const
{
    auto it = args.find(key);
    return it == args.end() ? std::string() : it->second;
}

std::string Call::out(const std::string &key) const
{
    auto it = outs.find(key);
    return it == outs.end() ? std::string() : it->second;
}

uint64_t Call::arg_u(const std::string &key) const
{
    const std::string v = arg(key);
    if (v.empty())
        throw std::runtime_error("no argument " + key + " in " + name);
    // Base 0 lets the prefix choose the base: "16" gives 16, "0x10" gives 16 and "010" gives 8.
    return std::stoull(v, nullptr, 0);
}

bool Call::is(const std::string &call, uint32_t module, uint32_t property) const
{
    if (name != call)
        return false;
    // Compared as decimal text, so a module written in hex in the trace would not match.
    if (module != 0 && arg("module") != std::to_string(module))
        return false;
    return property == 0 || arg("property") == std::to_string(property);
}

namespace {

// Reads words up to and including "->", or to the end of the row, so the next read from the same
// stream gets the result. fault is only ever set here, never cleared, which lets both halves of a
// row share one flag. A word splits at its first '=' ("a=b=c" gives a the value "b=c"), a word
// without one is dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> key_values(std::istringstream &in, bool &fault)
{
    std::map<std::string, std::string> kv;
    std::string word;
    while (in >> word) {
        if (word == "->")
            break;
        if (word == "!fault") {
            fault = true;
            continue;
        }
        const auto eq = word.find('=');
        if (eq != std::string::npos)
            kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return kv;
}

// A row must hold a call and keys the trace vocabulary declares
// (trace_vocabulary.def): a stand-in that writes something else has
// changed what the trace says without saying so there.
void check_vocabulary(const Call &c, bool properties)
{
    const tracevocab::Entry *e = tracevocab::find(c.name);
    if (e == nullptr) {
        ADD_FAILURE() << "trace row of a call not in trace_vocabulary.def: " << c.line;
        return;
    }
    for (const auto &[key, value] : c.args)
        if (!tracevocab::declares_arg(*e, key))
            ADD_FAILURE() << "trace row with argument key " << key << " not declared for " << c.name
                          << " in trace_vocabulary.def: " << c.line;
    for (const auto &[key, value] : c.outs)
        if (!tracevocab::declares_out(*e, key))
            ADD_FAILURE() << "trace row with output key " << key << " not declared for " << c.name
                          << " in trace_vocabulary.def: " << c.line;
    // A property the SoC took is one its interface describes, with values
    // of the sizes given there.
    if (properties && tracevocab::is_property_call(c.name) && c.result == "6") {
        // A value with trailing text is reported but its leading digits are still used ("12x"
        // gives 12), so the size check below runs anyway. The empty check is needed because
        // strtoul leaves end at the terminator for an empty string.
        const auto number = [&](const char *key) {
            const std::string v = c.arg(key);
            char *end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0')
                ADD_FAILURE() << "trace row of a property call without a number " << key << ": " << c.line;
            return static_cast<uint32_t>(n);
        };
        const bool exchange = c.name == "RUAExchangeProperty";
        const std::string in = exchange ? c.arg("in") : std::string();
        // The input of an exchange is hex, two digits a byte: "01000000" is 4 bytes, and "-" means
        // none.
        const uint32_t in_size = exchange ? (in == "-" ? 0 : static_cast<uint32_t>(in.size() / 2))
                                          : c.name == "RUASetProperty" ? number("size") : 0;
        const uint32_t out_size = exchange ? number("outsize") : c.name == "RUAGetProperty" ? number("size") : 0;
        const std::string_view problem =
            tracevocab::property_problem(c.name, number("module"), number("property"), in_size, out_size);
        if (!problem.empty())
            ADD_FAILURE() << "trace row of " << problem << ": " << c.line;
    }
}

} // namespace

Trace parse(const std::string &text, bool properties)
{
    Trace t;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            // Drops the "# " in front; a bare "#" becomes an empty note.
            t.notes.push_back(line.size() > 2 ? line.substr(2) : std::string());
            continue;
        }
        std::istringstream in(line);
        Call c;
        c.line = line;
        in >> c.seq >> c.time >> c.name;
        // These three reads must stay in this order, as they share the stream's position. In a row
        // without "->" the first one takes everything, and result and outs stay empty.
        c.args = key_values(in, c.fault);
        in >> c.result;
        c.outs = key_values(in, c.fault);
        check_vocabulary(c, properties);
        t.calls.push_back(c);
    }
    return t;
}

namespace {

// With BOX_TRACE_ARCHIVE set, every trace a test reads is kept there as
// SUITE.TEST.N.trace (N counting the traces of that test), with the
// tests' scratch folders written as $TMP: two runs of the suite can then be
// compared trace by trace (scripts/trace-archive).
void archive(const std::string &path, const std::string &text)
{
    const char *dir = std::getenv("BOX_TRACE_ARCHIVE");
    if (dir == nullptr || *dir == '\0')
        return;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test the trace's path serves as the name; the loop below turns its
    // slashes, and those of parameterised test names, into '_' so that it stays one file name.
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : path;
    for (char &c : name)
        if (c == '/' || c == ' ')
            c = '_';
    static std::map<std::string, int> counts;
    name += "." + std::to_string(++counts[name]) + ".trace";
    // The match reaches back to the nearest quote or blank before the folder name. In the
    // replacement, "$$" is regex syntax for one literal dollar sign.
    static const std::regex scratch("[^\"\\s]*boxtest\\.[A-Za-z0-9]{6}");
    boxtest::write_file(std::string(dir) + "/" + name, std::regex_replace(text, scratch, "$$TMP"));
}

} // namespace

// Only the handle-fault check is left out; parse still checks the vocabulary and properties.
// Archiving comes first, so the copy is written even if parse throws.
Trace read_unchecked(const std::string &path)
{
    const std::string text = boxtest::read_file(path);
    archive(path, text);
    return parse(text);
}

std::vector<std::string> handle_faults(const Trace &t)
{
    std::vector<std::string> r;
    for (const std::string &n : t.notes)
        if (n.rfind("handle-fault ", 0) == 0)
            r.push_back(n);
    return r;
}

Trace read(const std::string &path)
{
    Trace t = read_unchecked(path);
    for (const std::string &n : handle_faults(t))
        ADD_FAILURE() << "a call on a handle that was never created or is already closed (" << path << "): " << n;
    return t;
}

// The first matching note wins. An empty map means the note is there but holds no pairs, while
// nullopt means there is no such note.
std::optional<std::map<std::string, std::string>> Trace::summary(const std::string &prefix) const
{
    for (const std::string &n : notes) {
        if (n.rfind(prefix, 0) != 0)
            continue;
        std::istringstream in(n.substr(prefix.size()));
        bool unused = false;
        return key_values(in, unused);
    }
    return std::nullopt;
}

std::vector<Call> Trace::named(const std::string &name) const
{
    std::vector<Call> r;
    for (const Call &c : calls)
        if (c.name == name)
            r.push_back(c);
    return r;
}

// Lowest byte first: 0x01020304 becomes "04030201".
std::string words(std::initializer_list<uint32_t> w)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t v : w)
        for (int b = 0; b < 4; ++b) {
            const uint8_t byte = static_cast<uint8_t>(v >> (8 * b));
            s += digits[byte >> 4];
            s += digits[byte & 0xF];
        }
    return s;
}

// The reverse of words. Fewer than 8 digits left at the end are ignored, so 10 digits give one
// word and "-" gives none.
std::vector<uint32_t> to_words(const std::string &hex)
{
    std::vector<uint32_t> w;
    for (std::size_t i = 0; i + 8 <= hex.size(); i += 8) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= static_cast<uint32_t>(std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16)) << (8 * b);
        w.push_back(v);
    }
    return w;
}

} // namespace soctrace
