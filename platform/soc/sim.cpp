/*
 * Takes settings from SOC_ environment variables and from soc_sim_configure(), and runs each
 * platform call through a shared clock, trace, and set of fault and hold rules. Constructing a
 * Call takes the lock of the one Soc, draws the next sequence number and ticks the clock. The
 * caller then adds arguments, names a target, asks fault() whether to fail, adds outputs and ends
 * with done() or done_value(), which builds the trace line. Calls may nest on one thread, so lines
 * of inner calls wait until the outermost one ends. The lock also guards the stack of active calls
 * and the waiting lines.
 */
#include "sim.h"

#include "soc_runtime.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace socsim {

// Defined with the instances and files: a line on what is still open at
// exit, and letting it go.
std::string exit_summary(Soc &soc);
void release_all(Soc &soc);
void release_files(Soc &soc);
void release_sockets(Soc &soc);
bool configure_live(Soc &soc, std::string_view setting);

namespace {

// Accepts decimal, or hexadecimal after 0x, and requires the whole text to be used up: "12a"
// fails, and so does a number too large for 64 bits. Value may already hold 12 when "12a" is
// refused, so callers parse into a local or into something they throw away on failure.
bool parse_u64(std::string_view text, uint64_t &value)
{
    int base = 10;
    // from_chars does not take a 0x prefix itself, so it is cut off here. A bare "0x" is too short
    // for this branch and fails as decimal, because the x is left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && p == text.data() + text.size();
}

// Leaves value untouched on failure, which lets Soc::configure() parse straight into a live
// setting.
bool parse_u32(std::string_view text, uint32_t &value)
{
    uint64_t v = 0;
    if (!parse_u64(text, v) || v > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Signed decimal only. Parsing into 64 bits first makes the range check possible before the value
// is narrowed to a status.
bool parse_status(std::string_view text, RMstatus &status)
{
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < INT32_MIN || v > INT32_MAX)
        return false;
    status = static_cast<RMstatus>(v);
    return true;
}

uint64_t monotonic_us()
{
    // The monotonic clock does not jump when the wall clock is set, so differences between two
    // readings stay meaningful.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000U + static_cast<uint64_t>(ts.tv_nsec) / 1000U;
}

// Calls in progress (a call of the stand-in may make another).
std::vector<Call *> &active_calls()
{
    // Holds raw pointers: a traced Call pushes itself when it begins and is popped in
    // done_value(), at the latest from its destructor. The innermost call is at the back. Use it
    // only with the Soc's lock held.
    static std::vector<Call *> calls;
    return calls;
}

// Lines of calls made inside another call (a library of the SoC calling
// the resource-access calls), kept until the outermost call returns so
// that the trace lists every call in the order it was made.
std::vector<std::pair<uint64_t, std::string>> &inner_lines()
{
    // The sequence number comes first in the pair so that plain sorting gives call order.
    static std::vector<std::pair<uint64_t, std::string>> lines;
    return lines;
}

} // namespace

// ---------------------------------------------------------------- Clock

bool Clock::configure(std::string_view setting)
{
    if (setting == "real" || setting.substr(0, 6) == "real:x") {
        uint64_t speed = 1;
        // Anything longer than "real" has matched "real:x" here, so the digits start at index 6.
        // "real:x" with no digits fails in parse_u64().
        if (setting.size() > 4 && (!parse_u64(setting.substr(6), speed) || speed == 0 || speed > 1000))
            return false;
        virtual_ = false;
        speed_ = speed;
        // The sped-up clock starts out equal to the real one and runs ahead from this point.
        real_origin_ = monotonic_us();
        return true;
    }
    if (setting.substr(0, 7) != "virtual")
        return false;
    uint64_t start = 0;
    // "virtual" alone starts at 0 and "virtual:500" at 500; "virtually" fails on the character at
    // index 7.
    if (setting.size() > 7 && (setting[7] != ':' || !parse_u64(setting.substr(8), start)))
        return false;
    virtual_ = true;
    virtual_now_ = start;
    return true;
}

uint64_t Clock::now() const
{
    if (virtual_)
        return virtual_now_;
    const uint64_t real = monotonic_us();
    // With speed 10 and origin 1000000, a real reading of 1500000 gives 1000000 + 500000 * 10 =
    // 6000000.
    return speed_ == 1 ? real : real_origin_ + (real - real_origin_) * speed_;
}

void Clock::tick()
{
    if (virtual_)
        ++virtual_now_;
}

void Clock::pass_until(uint64_t t)
{
    if (virtual_) {
        // Virtual time never moves backwards here, and a target of never leaves it where it is,
        // since a jump there would put the counter at its maximum.
        if (t != never && t > virtual_now_)
            virtual_now_ = t;
        return;
    }
    const uint64_t n = now();
    if (t == never || t <= n)
        return;
    // Converts platform time to real time, rounded up so that the sleep does not end before t: 25
    // microseconds at speed 10 become (25 + 9) / 10 = 3, where plain division would give 2.
    const uint64_t d = (t - n + speed_ - 1) / speed_;
    timespec ts{static_cast<time_t>(d / 1000000U), static_cast<long>((d % 1000000U) * 1000U)};
    // An interrupted nanosleep stores the time left in ts, so the loop sleeps only for the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------- Trace

Trace::~Trace()
{
    // Members are destroyed after the body of the Soc destructor, so the file is still open when
    // the exit summary is written.
    if (fd_ >= 0)
        ::close(fd_);
}

void Trace::open(const std::string &path)
{
    // Opening again replaces the current trace, and an empty path just ends it. If the new file
    // cannot be opened, fd_ stays negative and on() reports false, which is how Soc::configure()
    // notices.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (path.empty())
        return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);

}

void Trace::write_line(std::string line)
{
    if (fd_ < 0)
        return;
    line += '\n';
    const char *p = line.data();
    size_t left = line.size();
    // write() may take only part of the line, so the rest is sent in further rounds. A signal
    // leads to a retry; on other errors the remainder of the line is dropped and the program goes
    // on.
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// ---------------------------------------------------------------- Faults

// Rules, comma separated:  #SEQ=STATUS   or   CALL[:MODULE[/PROPERTY]][@N|@*]=STATUS
bool Faults::parse(std::string_view setting)
{
    // Rules are gathered apart and swapped in only when the whole text parsed, so a bad item
    // leaves the old rules and their counts in force. A successful parse starts all counts at
    // zero, and an empty text removes the rules.
    std::vector<Rule> rules;
    while (!setting.empty()) {
        const size_t comma = setting.find(',');
        std::string_view item = setting.substr(0, comma);
        setting = comma == std::string_view::npos ? std::string_view{} : setting.substr(comma + 1);
        if (item.empty())
            continue;
        // The status follows the last equals sign. For example "CALL:3/7@2=-1" gives status -1,
        // then nth 2, then call CALL, module 3 and property 7. Without an @ part nth stays 1, so
        // only the first matching call is answered.
        const size_t eq = item.rfind('=');
        if (eq == std::string_view::npos)
            return false;
        Rule rule;
        if (!parse_status(item.substr(eq + 1), rule.status))
            return false;
        std::string_view what = item.substr(0, eq);
        if (!what.empty() && what[0] == '#') {
            if (!parse_u64(what.substr(1), rule.seq) || rule.seq == 0)
                return false;
            rules.push_back(rule);
            continue;
        }
        const size_t at = what.find('@');
        if (at != std::string_view::npos) {
            std::string_view nth = what.substr(at + 1);
            // Zero stands for every matching call inside a rule, so it can be asked for only as
            // "@*"; a written "@0" is refused.
            if (nth == "*")
                rule.nth = 0;
            else if (!parse_u32(nth, rule.nth) || rule.nth == 0)
                return false;
            // The @ part is cut off before the target is read, otherwise it would end up in the
            // module or property number and make parsing fail.
            what = what.substr(0, at);
        }
        const size_t colon = what.find(':');
        rule.call = std::string(what.substr(0, colon));
        if (rule.call.empty())
            return false;
        if (colon != std::string_view::npos) {
            std::string_view target = what.substr(colon + 1);
            const size_t slash = target.find('/');
            uint32_t v = 0;
            if (!parse_u32(target.substr(0, slash), v))
                return false;
            rule.module = v;
            if (slash != std::string_view::npos) {
                if (!parse_u32(target.substr(slash + 1), v))
                    return false;
                rule.property = v;
            }
        }
        rules.push_back(rule);
    }
    rules_ = std::move(rules);
    return true;
}

std::optional<RMstatus> Faults::match(std::string_view call, std::optional<uint32_t> module,
                                      std::optional<uint32_t> property, uint64_t seq)
{
    // Every rule counts the calls it matches, also when an earlier rule
    // answers this one: the K-th call of a rule is the K-th it matches.
    std::optional<RMstatus> answer;
    // The first listed rule that applies gives the answer. With A@1=5 and A@2=6, the first call of
    // A gets 5 and the second gets 6; had the second rule not counted the first call, 6 would come
    // one call late.
    for (Rule &r : rules_) {
        if (r.seq != 0) {
            if (r.seq == seq && !answer)
                answer = r.status;
            continue;
        }
        if (r.call != call)
            continue;
        // A rule that names a module does not match a call without one, because an empty optional
        // differs from any number. A rule that leaves it out matches whatever the call has. The
        // property works the same way.
        if (r.module && r.module != module)
            continue;
        if (r.property && r.property != property)
            continue;
        ++r.seen;
        if (!answer && (r.nth == 0 || r.seen == r.nth))
            answer = r.status;
    }
    return answer;
}

// ---------------------------------------------------------------- Soc

Soc &Soc::first_use()
{
    // Also reached from get() after start-up whenever new warnings have been stored; the static is
    // then already built and only the reporting below runs.
    static Soc soc;
    current_ = &soc;
    if (!soc.warnings_.empty()) {
        // The list is emptied before anything is reported. Should the notify call come back into
        // Soc::get(), it finds current_ set and no warnings, and so does not report them a second
        // time.
        const std::vector<std::string> warnings = std::move(soc.warnings_);
        soc.warnings_.clear();
        for (const std::string &w : warnings)
            RMNOTIFY_implementation(nullptr, RM_STATUS_ERROR, __FILE__, __LINE__, "soc stand-in: %s\n", w.c_str());
    }
    return soc;
}

// Applies the variables that are set, in the order of the table. Problems are only stored here:
// reporting them could lead back into first_use() while its static is still being built, which C++
// does not allow.
Soc::Soc()
{
    static const char *const keys[] = {"CLOCK",    "TRACE", "FAULT",       "BITSTREAM_LIMIT",
                                       "HOLD_DIR", "HOLD",  "SOCKET_BIND", "LIVE", "STC_LEAD",
                                       "PICTURES", "SCREEN", "AUDIO", "DECODE", "HANG"};
    for (const char *key : keys) {
        const std::string var = std::string("SOC_") + key;
        const char *value = std::getenv(var.c_str());
        if (value != nullptr && !configure(key, value))
            warnings_.push_back(var + "=" + value + " not taken: not understood, or the file cannot be written");
    }
}

Soc::~Soc()
{
    // The order matters: the summary is taken while handles are still registered, then they are
    // released, and the viewer pointer handed out through set_viewer() is cleared before the
    // viewer member is destroyed.
    std::lock_guard<RecursiveLock> lock(mutex);
    if (trace.on())
        trace.write_line(exit_summary(*this));
    release_all(*this);
    release_files(*this);
    release_sockets(*this);
    set_viewer(nullptr);
}

bool Soc::configure(std::string_view key, std::string_view value)
{
    std::lock_guard<RecursiveLock> lock(mutex);
    if (key == "CLOCK")
        return clock.configure(value);
    if (key == "HANG")
        return configure_hang(value);
    if (key == "TRACE") {
        trace.open(std::string(value));
        // An empty value is a request to stop tracing, so it succeeds although the trace is off
        // afterwards.
        return value.empty() || trace.on();
    }
    if (key == "FAULT")
        return faults.parse(value);
    if (key == "BITSTREAM_LIMIT")
        return parse_u32(value, bitstream_limit);
    if (key == "STC_LEAD")
        return parse_u32(value, stc_lead);
    if (key == "SOCKET_BIND") {
        socket_bind = std::string(value);
        return true;
    }
    if (key == "LIVE")
        return configure_live(*this, value);
    if (key == "PICTURES" || key == "SCREEN" || key == "AUDIO" || key == "DECODE")
        return configure_view(key, value);
    if (key == "HOLD_DIR") {
        hold_dir = std::string(value);
        return true;
    }
    if (key == "HOLD") {
        // The rules of SOC_FAULT without a status: rule k answers k, which
        // names its files.
        std::string numbered;
        unsigned k = 0;
        while (!value.empty()) {
            const size_t comma = value.find(',');
            // "A,B@2" becomes "A=1,B@2=2,". An empty item between commas becomes "=2", which
            // parse() refuses for having no call name, so numbers always follow the position in
            // the list.
            numbered += std::string(value.substr(0, comma)) + "=" + std::to_string(++k) + ",";
            value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        }
        return holds.parse(numbered);
    }
    return false;
}

bool Soc::configure_hang(std::string_view value)
{
    // Both limits start from never, so a kind not named in the new value is reset: "video@100"
    // also takes away an earlier audio limit. If a kind is named twice, the last one counts, and
    // the fields change only once everything has parsed.
    uint64_t video = never;
    uint64_t audio = never;
    while (!value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view rule = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        const size_t at = rule.find('@');
        uint64_t after = 0;
        if (at == std::string_view::npos || !parse_u64(rule.substr(at + 1), after))
            return false;
        if (rule.substr(0, at) == "video")
            video = after;
        else if (rule.substr(0, at) == "audio")
            audio = after;
        else
            return false;
    }
    hang_video = video;
    hang_audio = audio;
    return true;
}

bool Soc::configure_view(std::string_view key, std::string_view value)
{
    // Works on a copy so that a refused option or a viewer that cannot be made leaves the present
    // view running. Each key changes its own part of the settings, and the viewer is then built
    // anew from all of them.
    ViewSettings next = view;
    if (key == "PICTURES") {
        next.pictures = std::string(value);
    } else if (key == "AUDIO") {
        next.audio = std::string(value);
    } else if (key == "DECODE") {
        if (value != "0" && value != "1" && !value.empty())
            return false;
        next.decode = value == "1";
    } else {
        // DIR[,every=N]
        const size_t comma = value.find(',');
        // "out,every=5" gives directory out and every 5; without the option every goes back to 1,
        // whatever it was before.
        next.screen = std::string(value.substr(0, comma));
        next.every = 1;
        if (comma != std::string_view::npos) {
            const std::string_view option = value.substr(comma + 1);
            uint32_t n = 0;
            if (option.substr(0, 6) != "every=" || !parse_u32(option.substr(6), n) || n == 0)
                return false;
            next.every = n;
        }
    }
    std::unique_ptr<Viewer> made;
    if (next.any()) {
        std::string why;
        made = make_viewer(next, why);
        if (!made) {
            warnings_.push_back("SOC_" + std::string(key) + ": " + why);
            // Reported as understood, because the stored warning already gives the reason;
            // returning false would make the constructor add a second, general one. At run time
            // the warning comes out at the next Soc::get().
            return true;
        }
    }
    view = next;
    viewer = std::move(made);
    set_viewer(viewer.get());
    return true;
}

void Soc::hold_if_asked(std::string_view call, std::optional<uint32_t> module, std::optional<uint32_t> property,
                        uint64_t call_seq)
{
    if (holds.empty() || hold_dir.empty())
        return;
    const auto k = holds.match(call, module, property, call_seq);
    if (!k)
        return;
    // The held file tells the outside that rule k has been reached. The go file is not removed
    // here, so while it exists, later calls matching a rule with "@*" pass without waiting.
    const std::string held = hold_dir + "/held." + std::to_string(*k);
    const std::string go = hold_dir + "/go." + std::to_string(*k);
    const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    // Whoever steers the run creates the go file when it is done; the
    // program waits for it whatever the clock is.
    // A signal that comes while the call is held (another thread of the
    // program interrupting the call it is about to make) is told by the
    // file signal.K, so that a test can let the call go only after it.
    bool signalled = false;
    // Polls once per millisecond of real time. The calling Call keeps the Soc's lock meanwhile, so
    // calls from other threads wait too.
    while (::access(go.c_str(), F_OK) != 0) {
        const timespec pause{0, 1000000};
        // Only the first interruption creates the signal file; later ones just shorten a pause.
        if (::nanosleep(&pause, nullptr) != 0 && errno == EINTR && !signalled) {
            signalled = true;
            const std::string signal = hold_dir + "/signal." + std::to_string(*k);
            const int s = ::open(signal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (s >= 0)
                ::close(s);
        }
    }
}

void Soc::note(const std::string &text)
{
    if (!trace.on())
        return;
    // Inside a traced call the text goes below that call's line; otherwise it gets a line of its
    // own at once.
    if (!active_calls().empty())
        active_calls().back()->note(text);
    else
        trace.write_line("# " + text);
}

std::string hex_bytes(const void *data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return "-";
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    const auto *p = static_cast<const uint8_t *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

// ---------------------------------------------------------------- Call

Call::Call(const char *name)
    : soc_(Soc::get()), lock_(soc_.mutex), name_(name), seq_(++soc_.seq)
{
    // Ticking before the time is read means that with a virtual clock started at 0 the first call
    // is stamped 1.
    soc_.clock.tick();
    // Without a trace, nothing needs to know which call runs inside which.
    traced_ = soc_.trace.on();
    // Remembered for the whole call, so that push and pop stay paired even if the trace is
    // switched on or off in between.
    if (traced_) {
        declared_ = tracevocab::find(name);
        if (declared_ == nullptr)
            tracevocab::stop_undeclared("soc", "call", name, name);
        time_ = soc_.clock.now();
        active_calls().push_back(this);
    }
}

Call::~Call()
{
    // A call left without done(), for instance by an early return, still gets its line, with "?"
    // as the result. The lock is a member and is released only after this body.
    if (!finished_)
        done_value("?");
}

void Call::add(std::string &where, const char *key, const std::string &value)
{
    // A call begun with the trace off and written after it came on has no
    // row looked up: it is looked up here.
    if (declared_ == nullptr && (declared_ = tracevocab::find(name_)) == nullptr)
        tracevocab::stop_undeclared("soc", "call", name_, name_);
    // Told apart by address, so where must be args_ or outs_ itself; a copy would be checked as an
    // output.
    const bool arg = &where == &args_;
    if (arg ? !tracevocab::declares_arg(*declared_, key) : !tracevocab::declares_out(*declared_, key))
        tracevocab::stop_undeclared("soc", arg ? "argument key" : "output key", key, name_);
    where += ' ';
    where += key;
    where += '=';
    where += value;
}

Call &Call::arg(const char *key, uint64_t value)
{
    if (soc_.trace.on())
        add(args_, key, std::to_string(value));
    return *this;
}

// Negative values need this one: passed to arg(), -1 would be traced as 18446744073709551615.
Call &Call::arg_signed(const char *key, int64_t value)
{
    if (soc_.trace.on())
        add(args_, key, std::to_string(value));
    return *this;
}

static std::string hex_number(uint64_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

Call &Call::arg_hex(const char *key, uint64_t value)
{
    if (soc_.trace.on())
        add(args_, key, hex_number(value));
    return *this;
}

Call &Call::arg_bytes(const char *key, const void *data, std::size_t size)
{
    if (soc_.trace.on())
        add(args_, key, hex_bytes(data, size));
    return *this;
}

// Text is quoted; bytes outside printable ASCII, blanks, quotes and
// backslashes are written as \xNN so that a value never holds a blank.
Call &Call::arg_text(const char *key, const char *text)
{
    if (!soc_.trace.on())
        return *this;
    if (text == nullptr) {
        // Written without quotes, which keeps a null pointer distinct from the text "null".
        add(args_, key, "null");
        return *this;
    }
    std::string s = "\"";
    for (const char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // For example, the text a b is traced as "a\x20b". Escaping the backslash too keeps a
        // literal \x20 in the text from looking like an escaped blank.
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    s += '"';
    add(args_, key, s);
    return *this;
}

Call &Call::arg_ptr(const char *key, const void *p)
{
    if (soc_.trace.on())
        add(args_, key, p == nullptr ? std::string("null") : hex_number(reinterpret_cast<uintptr_t>(p)));
    return *this;
}

Call &Call::arg_raw(const char *key, const std::string &value)
{
    if (soc_.trace.on())
        add(args_, key, value);
    return *this;
}

// Must come before fault(), which matches against these values; rules that name a module or
// property skip a call that has not set them.
Call &Call::target(std::optional<uint32_t> module, std::optional<uint32_t> property)
{
    module_ = module;
    property_ = property;
    return *this;
}

std::optional<RMstatus> Call::fault()
{
    // Most runs have neither rules nor holds: the file calls of an index
    // pass come once per transport packet, and must cost little.
    if (soc_.faults.empty() && soc_.holds.empty())
        return std::nullopt;
    // The hold comes first, so a call can be held and then fail. Hold rules and fault rules keep
    // separate counts.
    soc_.hold_if_asked(name_, module_, property_, seq_);
    if (soc_.faults.empty())
        return std::nullopt;
    auto status = soc_.faults.match(name_, module_, property_, seq_);
    // Kept so that done_value() can mark the line with "!fault".
    faulted_ = status.has_value();
    if (faulted_)
        RMDBGLOG_implementation(1, __FILE__, __LINE__, "soc stand-in: call %llu (%s) fails with %d\n",
                                static_cast<unsigned long long>(seq_), name_, static_cast<int>(*status));
    return status;
}

Call &Call::out(const char *key, uint64_t value)
{
    if (soc_.trace.on())
        add(outs_, key, std::to_string(value));
    return *this;
}

Call &Call::out_hex(const char *key, uint64_t value)
{
    if (soc_.trace.on())
        add(outs_, key, hex_number(value));
    return *this;
}

Call &Call::out_bytes(const char *key, const void *data, std::size_t size)
{
    if (soc_.trace.on())
        add(outs_, key, hex_bytes(data, size));
    return *this;
}

Call &Call::out_raw(const char *key, const std::string &value)
{
    if (soc_.trace.on())
        add(outs_, key, value);
    return *this;
}

Call &Call::note(const std::string &text)
{
    if (soc_.trace.on()) {
        // Each note carries its own line break and is appended after the call's line, so it is
        // written together with it.
        notes_ += "\n# ";
        notes_ += text;
    }
    return *this;
}

Call &Call::handle_fault(const char *kind, const void *handle)
{
    return note(std::string("handle-fault ") + name_ + " " + kind + (handle == nullptr ? "=null" : "=unknown"));
}

// Must be called once per Call, after the last argument, output and note: the line is composed
// here, and a second call would pop some other entry from the stack.
void Call::done_value(const std::string &result)
{
    finished_ = true;
    if (!traced_)
        return;
    // Done even if the trace has been switched off since, or a pointer to a finished Call would
    // stay behind.
    active_calls().pop_back();
    if (!soc_.trace.on())
        return;
    std::string line = std::to_string(seq_);
    line += ' ';
    line += std::to_string(time_);
    line += ' ';
    line += name_;
    line += args_;
    line += " -> ";
    line += result;
    line += outs_;
    // After the pop, the back of the stack is the direct caller, not the outermost call.
    if (!active_calls().empty()) {
        line += " caller=";
        line += std::to_string(active_calls().back()->seq_);
    }
    if (faulted_)
        line += " !fault";
    line += notes_;
    if (!active_calls().empty()) {
        inner_lines().emplace_back(seq_, std::move(line));
        return;
    }
    soc_.trace.write_line(std::move(line));
    auto &inner = inner_lines();
    std::sort(inner.begin(), inner.end());
    for (auto &[seq, text] : inner)
        soc_.trace.write_line(std::move(text));
    inner.clear();
}

RMstatus Call::done(RMstatus status)
{
    // Without a trace nothing is formatted: the file calls of an index pass
    // come once per transport packet.
    done_value(soc_.trace.on() ? std::to_string(status) : std::string());
    return status;
}

} // namespace socsim

// Has C linkage and default visibility so that it can be looked up by its plain name. Keys come
// without the SOC_ prefix. If this is the first use of the Soc, the environment is read first and
// the value given here then replaces it.
extern "C" __attribute__((visibility("default"))) int soc_sim_configure(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr)
        return -1;
    return socsim::Soc::get().configure(key, value) ? 0 : -1;
}
