/*
 * Gives the chip tests captured output, expected messages and a clean starting state. Captured
 * text goes through without_lines, which splits it into messages, looks up each reporting function
 * in the library's sources and checks the reported line before blanking it; error, warning and
 * trace build expected text in that same blanked form. The sources are read once and shared by the
 * look-ups. The fixture routes settling delays into the simulated board's log, so they are
 * recorded beside the bus traffic.
 */
#include "chip_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "chipctrl_testing.h"

namespace chiptest {

// Flushing first sends text buffered before the capture to the old destination; otherwise it would
// turn up in the captured output.
Capture::Capture(int fd) : fd_(fd)
{
    std::fflush(fd == 1 ? stdout : stderr);
    char path[] = "/tmp/chiptest-capture-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0)
        throw std::runtime_error("mkstemp failed");
    // With its name removed, the file lasts only until its descriptor is closed, so nothing stays
    // behind in /tmp.
    unlink(path);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

// Puts the descriptor back when text() was not reached, for example because the captured action
// threw.
Capture::~Capture() { text(); }

// A non-negative saved_ means the capture is still running; later calls, the destructor's
// included, find the text already kept.
std::string Capture::text()
{
    if (saved_ < 0)
        return text_;
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    // The duplicated descriptor shares its file offset with file_, so the offset stands after the
    // last write and must go back to the start.
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0)
        text_.append(buf, size_t(n));
    close(file_);
    return text_;
}

namespace {

// The groups are prefix, function and line number; without_lines puts back the first two and drops
// the third.
const std::regex kMessageHead("(ERROR: |WARNING: |VTChipCtrl )([A-Za-z0-9_]+):([0-9]+) ");

struct SourceFile {
    std::string path;
    std::vector<std::string> lines;
};

const std::vector<SourceFile> &library_sources()
{
    static const std::vector<SourceFile> files = [] {
        std::vector<SourceFile> out;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(CHIPCTRL_SOURCE_DIR)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            SourceFile f{entry.path().string(), {}};
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                f.lines.push_back(line);
            out.push_back(std::move(f));
        }
        return out;
    }();
    return files;
}

// The line (0-based) of the brace that closes the one opened first at or
// after `from`; -1 when the file ends first. Braces inside string and
// character literals and comments do not count.
int closing_brace(const std::vector<std::string> &lines, size_t from)
{
    int depth = 0;
    bool opened = false;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        for (size_t c = 0; c < l.size(); ++c) {
            char ch = l[c];
            if (ch == '/' && c + 1 < l.size() && l[c + 1] == '/')
                break;
            // Skips to the matching quote, stepping over escaped characters, so a '{' in a literal
            // leaves the depth alone.
            if (ch == '"' || ch == '\'') {
                for (++c; c < l.size() && l[c] != ch; ++c)
                    if (l[c] == '\\')
                        ++c;
                continue;
            }
            if (ch == '{') {
                ++depth;
                opened = true;
            } else if (ch == '}' && --depth == 0 && opened) {
                return int(i);
            }
        }
    }
    return -1;
}

} // namespace

std::optional<SourceRange> function_body(const std::string &func)
{
    // A definition starts in the first column with the return type, the name
    // is the first thing followed by '(', and its head does not end in ';'
    // (that would be a declaration).
    const std::regex head("^[A-Za-z][^(=]*[^A-Za-z0-9_]" + func + "\\(");
    std::vector<SourceRange> found;
    for (const SourceFile &f : library_sources()) {
        for (size_t i = 0; i < f.lines.size(); ++i) {
            const std::string &l = f.lines[i];
            if (!std::regex_search(l, head) || l.ends_with(";"))
                continue;
            // The search starts at the head's own line, so a one-line definition ends where it
            // begins. Adding 1 turns indexes into source line numbers: 9 to 12 become 10 to 13.
            int end = closing_brace(f.lines, i);
            if (end >= 0)
                found.push_back({f.path, int(i) + 1, end + 1});
        }
    }
    if (found.size() != 1)
        return std::nullopt;
    return found[0];
}

int line_in(const std::string &func, const std::string &text)
{
    auto body = function_body(func);
    if (!body)
        return 0;
    for (const SourceFile &f : library_sources()) {
        if (f.path != body->file)
            continue;
        int hit = 0;
        for (int n = body->first; n <= body->last; ++n) {
            if (f.lines[size_t(n - 1)].find(text) == std::string::npos)
                continue;
            if (hit != 0)
                return 0;
            hit = n;
        }
        return hit;
    }
    return 0;
}

std::vector<Located> located_messages(const std::string &text)
{
    std::vector<Located> out;
    for (std::sregex_iterator it(text.begin(), text.end(), kMessageHead), end; it != end; ++it)
    {
        const size_t from = size_t(it->position() + it->length());
        // Without a terminator `to` is npos, and the oversized length makes substr stop at the end
        // of the text.
        const size_t to = text.find_first_of("\n\033", from);
        out.push_back({(*it)[2].str(), std::stoi((*it)[3].str()), text.substr(from, to - from)});
    }
    return out;
}

// A wrong line or an unknown function is recorded as a test failure without stopping, so the
// remaining messages are checked and the text is still returned.
std::string without_lines(const std::string &text)
{
    for (const Located &m : located_messages(text)) {
        auto body = function_body(m.func);
        if (!body) {
            ADD_FAILURE() << "no single definition of " << m.func << " in the library's sources";
            continue;
        }
        EXPECT_TRUE(m.line >= body->first && m.line <= body->last)
            << m.func << " reported line " << m.line << ", outside its definition at " << body->file
            << ":" << body->first << "-" << body->last;
    }
    return std::regex_replace(text, kMessageHead, "$1$2:# ");
}

std::string coloured(const std::string &text) { return "\033[32m" + text + "\033[0m"; }

std::string error(const std::string &func, const std::string &text)
{
    return coloured("ERROR: " + func + ":# " + text);
}

std::string warning(const std::string &func, const std::string &text)
{
    return coloured("WARNING: " + func + ":# " + text);
}

std::string trace(const std::string &func, const std::string &text)
{
    return coloured("VTChipCtrl " + func + ":# " + text);
}

std::string sleep_note(unsigned microseconds) { return "sleep " + std::to_string(microseconds); }

namespace {
int record_sleep(unsigned microseconds)
{
    boardsim::board().note(sleep_note(microseconds));
    return 0;
}
} // namespace

void ChipTest::SetUp()
{
    // The levels are global, so they are saved before set_levels changes them and TearDown can put
    // them back.
    std::copy(std::begin(verbosity_map), std::end(verbosity_map), saved_levels_.begin());
    set_levels(0, 0);
    boardsim::board().reset();
    chipctrl::reset_all_state();
    chipctrl::set_sleep_function(record_sleep);
}

void ChipTest::TearDown()
{
    chipctrl::set_sleep_function(nullptr);
    std::copy(saved_levels_.begin(), saved_levels_.end(), std::begin(verbosity_map));
    boardsim::board().reset();
}

void ChipTest::set_levels(int bus, int drivers)
{
    verbosity_map[0] = bus;
    verbosity_map[6] = drivers;
}

} // namespace chiptest
