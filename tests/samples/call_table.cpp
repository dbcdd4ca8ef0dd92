/*
 * Checks a recorded trace of calls against a table of expected rows. Num compares one number, Data
 * a hex payload field by field, and Expect pairs such a check with the text shown in a diff; the
 * row builders combine them into calls. match() hands the table to a Matcher, which walks rows and
 * trace together and advances a position for each call consumed. The checks share one Vars map: a
 * captured value is stored there and later fields and rows compare against it, so row order
 * matters. Values reach the caller's map only when the whole match succeeds.
 */
#include "call_table.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace calltable {

using soctrace::Call;

// ------------------------------------------------------------------ Num

Num::Num(uint64_t literal) : kind_(Kind::literal), value_(literal) {}

// Reads a value that an earlier cap() stored under the same name; cap() itself accepts whatever
// number it meets.
Num Num::var(const std::string &name)
{
    Num n;
    n.kind_ = Kind::var;
    n.name_ = name;
    return n;
}

Num Num::cap(const std::string &name)
{
    Num n;
    n.kind_ = Kind::cap;
    n.name_ = name;
    return n;
}

Num Num::any()
{
    Num n;
    n.kind_ = Kind::any;
    return n;
}

// text stands for the value in diffs, since the function itself can't be printed.
Num Num::of(const std::string &text, std::function<uint64_t(const Vars &)> f)
{
    Num n;
    n.kind_ = Kind::derived;
    n.name_ = text;
    n.f_ = std::move(f);
    return n;
}

Num var(const std::string &name)
{
    return Num::var(name);
}

Num cap(const std::string &name)
{
    return Num::cap(name);
}

// Initialized at run time, so a table that is a global in another source file can't count on it
// being ready.
const Num any = Num::any();

// A capture writes to vars at once, even if a later field of the same call then fails; the caller
// passes a copy where that must be undone. why is set on failure only.
bool Num::check(uint64_t actual, Vars &vars, std::string &why) const
{
    uint64_t want = value_;
    switch (kind_) {
    case Kind::any:
        return true;
    case Kind::cap:
        vars[name_] = actual;
        return true;
    case Kind::literal:
        break;
    case Kind::var: {
        const auto it = vars.find(name_);
        if (it == vars.end()) {
            why = "$" + name_ + " was never captured";
            return false;
        }
        want = it->second;
        break;
    }
    case Kind::derived:
        // A function that reads vars with at() throws std::out_of_range for a missing name, which
        // becomes an ordinary mismatch here. Other exceptions pass through.
        try {
            want = f_(vars);
        } catch (const std::out_of_range &) {
            why = name_ + " needs a value that was never captured";
            return false;
        }
        break;
    }
    if (actual == want)
        return true;
    // A literal reads "is 7, expected 5"; a variable also shows its value, as in "is 7, expected
    // $x = 5".
    why = "is " + std::to_string(actual) + ", expected " + text() +
          (kind_ == Kind::literal ? std::string() : " = " + std::to_string(want));
    return false;
}

std::string Num::text() const
{
    switch (kind_) {
    case Kind::literal: return std::to_string(value_);
    case Kind::var: return "$" + name_;
    case Kind::cap: return "?" + name_;
    case Kind::any: return "*";
    case Kind::derived: return name_;
    }
    return {};
}

// ------------------------------------------------------------------ Data

Data &Data::add(unsigned width, Num v)
{
    fields_.push_back({width, std::move(v)});
    return *this;
}

// Skipped bytes count towards the size but are not parsed, so they may be wider than 8 and need
// not be hex digits.
Data &Data::skip(unsigned bytes)
{
    fields_.push_back({bytes, Num::any(), true});
    return *this;
}

Data &Data::words(std::initializer_list<Num> ws)
{
    for (const Num &n : ws)
        add(4, n);
    return *this;
}

uint32_t Data::size() const
{
    uint32_t n = 0;
    for (const Field &f : fields_)
        n += f.width;
    return n;
}

// Fields are checked left to right, so a field can refer to a value captured by one before it in
// the same payload.
bool Data::check(const std::string &hex, Vars &vars, std::string &why) const
{
    // "-" is how the trace writes an absent payload.
    if (fields_.empty()) {
        if (hex == "-")
            return true;
        why = "has a payload, expected none";
        return false;
    }
    // Must come before the loop, which takes two characters per byte without checking the length
    // again. "-" has one character and so fails here, reported as 0 bytes.
    if (hex.size() != 2 * size()) {
        why = "holds " + std::to_string(hex == "-" ? 0 : hex.size() / 2) + " bytes, expected " +
              std::to_string(size());
        return false;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field &f = fields_[i];
        if (f.skip) {
            at += f.width;
            continue;
        }
        uint64_t v = 0;
        for (unsigned b = 0; b < f.width; ++b) {
            const std::string two = hex.substr(2 * (at + b), 2);
            // Tested up front because stoul would accept a sign or a leading blank and throw on
            // other text.
            if (!std::isxdigit(static_cast<unsigned char>(two[0])) ||
                !std::isxdigit(static_cast<unsigned char>(two[1]))) {
                why = "is not hex: " + hex;
                return false;
            }
            // The lowest byte comes first: "10270000" as one 4-byte field gives 0x2710, which is
            // 10000.
            v |= static_cast<uint64_t>(std::stoul(two, nullptr, 16)) << (8 * b);
        }
        std::string field_why;
        if (!f.value.check(v, vars, field_why)) {
            why = "field " + std::to_string(i) + " (byte " + std::to_string(at) + ", " + std::to_string(f.width) +
                  " bytes) " + field_why;
            return false;
        }
        at += f.width;
    }
    return true;
}

// For example, a word 6, a one-byte variable x and eight skipped bytes read "[6 b:$x *x8]".
std::string Data::text() const
{
    if (fields_.empty())
        return "-";
    std::string s = "[";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field &f = fields_[i];
        if (i > 0)
            s += ' ';
        if (f.skip) {
            s += "*x" + std::to_string(f.width);
            continue;
        }
        if (f.width != 4)
            s += (f.width == 1 ? "b:" : f.width == 2 ? "h:" : "q:");
        s += f.value.text();
    }
    return s + "]";
}

Data words(std::initializer_list<Num> ws)
{
    // The member returns a reference to the temporary; returning by value copies it before the
    // temporary ends.
    return Data().words(ws);
}

Data none()
{
    return Data();
}

// ---------------------------------------------------------------- Expect

namespace {

// The whole string must be digits, after a required "0x" when hex is set: "0x1f" gives 31 as hex
// and is refused as decimal, as are an empty string, "0x" alone and "-1". v is left alone on
// refusal. Values must fit 64 bits, as stoull throws beyond that.
bool parse_number(const std::string &s, bool hex, uint64_t &v)
{
    std::size_t start = 0;
    if (hex) {
        if (s.rfind("0x", 0) != 0)
            return false;
        start = 2;
    }
    if (s.size() <= start)
        return false;
    for (std::size_t i = start; i < s.size(); ++i)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(s[i])) : std::isdigit(static_cast<unsigned char>(s[i]))))
            return false;
    v = std::stoull(s.substr(start), nullptr, hex ? 16 : 10);
    return true;
}

Expect number(Num n, bool hex)
{
    // The parentheses mark that the inner text is decimal: hex(16) is shown as "0x(16)" and
    // matches "0x10" in the trace.
    const std::string t = hex ? "0x(" + n.text() + ")" : n.text();
    return {t, [n, hex](const std::string &actual, Vars &vars, std::string &why) {
                uint64_t v = 0;
                if (!parse_number(actual, hex, v)) {
                    why = "'" + actual + "' is not a number";
                    return false;
                }
                return n.check(v, vars, why);
            }};
}

} // namespace

Expect dec(Num n)
{
    return number(std::move(n), false);
}

Expect hex(Num n)
{
    return number(std::move(n), true);
}

Expect bytes(Data d)
{
    const std::string t = d.text();
    return {t, [d](const std::string &actual, Vars &vars, std::string &why) { return d.check(actual, vars, why); }};
}

Expect text(const std::string &exact)
{
    return {exact, [exact](const std::string &actual, Vars &, std::string &why) {
                if (actual == exact)
                    return true;
                why = "is '" + actual + "', expected '" + exact + "'";
                return false;
            }};
}

// The value is free, but the argument or output it stands for must still be present in the call.
Expect anything()
{
    return {"*", [](const std::string &, Vars &, std::string &) { return true; }};
}

// ------------------------------------------------------------------- Row

Row &Row::out(const std::string &key, Expect e)
{
    outs.emplace_back(key, std::move(e));
    return *this;
}

// Ties the row to the one directly before it. A skipped row counts as not succeeded, so a chain of
// such rows is skipped together.
Row &Row::if_ok()
{
    after_ok = true;
    return *this;
}

Row &Row::only_if(const std::string &t, std::function<bool(const Vars &)> f)
{
    // A second condition adds to the first.
    if (when) {
        when_text += " and " + t;
        // The second condition runs only if the first holds, so it may read a variable whose
        // presence the first has tested.
        when = [first = std::move(when), second = std::move(f)](const Vars &vars) {
            return first(vars) && second(vars);
        };
        return *this;
    }
    when_text = t;
    when = std::move(f);
    return *this;
}

// Pairs with marks(), which sets a variable once its row has succeeded.
Row &Row::only_if_set(const std::string &v)
{
    return only_if("$" + v + " set", [v](const Vars &vars) { return vars.count(v) != 0; });
}

// A failing result then neither ends the sequence nor skips a following if_ok() row. Outputs and
// the mark still need the expected result.
Row &Row::status_ignored()
{
    ignore_result = true;
    return *this;
}

Row &Row::marks(const std::string &v)
{
    mark = v;
    return *this;
}

// A repeat shows only its condition, because a mismatch inside it is reported with the body row
// that failed.
std::string Row::text() const
{
    if (kind == Kind::repeat)
        return "repeat while " + again_text;
    std::string s = kind == Kind::display_set ? "display-set " + name : name;
    for (const auto &[k, e] : args)
        s += " " + k + "=" + e.text;
    s += " -> " + result.text;
    for (const auto &[k, e] : outs)
        s += " " + k + "=" + e.text;
    if (after_ok)
        s += "   (if the row before succeeded)";
    if (when)
        s += "   (if " + when_text + ")";
    return s;
}

Row call(const std::string &name, std::vector<std::pair<std::string, Expect>> args)
{
    Row r;
    r.name = name;
    r.args = std::move(args);
    // 6 is the result that counts as success; a row with another kind of result replaces this, as
    // malloc_row() does.
    r.result = dec(6);
    return r;
}

// The size argument is taken from value, so the two can't disagree within a row.
Row set(Num module, uint32_t property, const Data &value)
{
    return call("RUASetProperty", {{"module", dec(std::move(module))},
                                   {"property", dec(property)},
                                   {"size", dec(value.size())},
                                   {"data", bytes(value)}});
}

// The row has no expectation for what is read; add one with out().
Row get(Num module, uint32_t property, uint32_t size)
{
    return call("RUAGetProperty", {{"module", dec(std::move(module))}, {"property", dec(property)}, {"size", dec(size)}});
}

Row exchange(Num module, uint32_t property, const Data &in, uint32_t out_size)
{
    return call("RUAExchangeProperty", {{"module", dec(std::move(module))},
                                        {"property", dec(property)},
                                        {"in", bytes(in)},
                                        {"outsize", dec(out_size)}});
}

Row reset_event(Num module, uint32_t mask)
{
    return call("RUAResetEvent", {{"module", dec(std::move(module))}, {"mask", hex(mask)}});
}

// Waits for a single event, written as "3:0x1" for module 3 and mask 1. Without an index the call
// must pass "null" for it; with one, the output index must be 0, the place of the only event.
Row wait_event(uint32_t module, uint32_t mask, uint32_t timeout, bool with_index)
{
    char events[40];
    std::snprintf(events, sizeof events, "%u:0x%x", module, mask);
    std::vector<std::pair<std::string, Expect>> args = {
        {"count", dec(1)}, {"events", text(events)}, {"timeout", dec(timeout)}};
    if (!with_index)
        args.emplace_back("index", text("null"));
    Row r = call("RUAWaitForMultipleEvents", std::move(args));
    if (with_index)
        r.out("index", dec(0));
    return r;
}

// The result is an address, not a status. A result of 0 makes the call a failed one, not a
// mismatch, and then nothing is captured.
Row malloc_row(const std::string &capture_as, Num size, uint32_t kind)
{
    Row r = call("RUAMalloc", {{"dram", dec(0)}, {"kind", dec(kind)}, {"size", dec(std::move(size))}});
    // An address; 0 is the failure.
    r.result = {"0x(?" + capture_as + " not 0)", [capture_as](const std::string &actual, Vars &vars, std::string &why) {
                    uint64_t v = 0;
                    if (!parse_number(actual, true, v) || v == 0) {
                        why = "no memory: " + actual;
                        return false;
                    }
                    vars[capture_as] = v;
                    return true;
                }};
    return r;
}

Row free_row(const std::string &address_var)
{
    return call("RUAFree", {{"address", hex(var(address_var))}});
}

// If the reset fails the set is skipped, and the wait with it, because a skipped row counts as not
// succeeded.
Table command(uint32_t module, uint32_t property, uint32_t value)
{
    return {reset_event(module, 1), set(module, property, words({value})).if_ok(),
            wait_event(module, 1, 1000000).if_ok()};
}

// One row for a whole retry sequence, which Matcher::display() unrolls. A mask of 0 leaves out the
// reset and wait calls.
Row display_set(Num module, uint32_t property, const Data &value, uint32_t mask)
{
    Row r = set(std::move(module), property, value);
    r.kind = Row::Kind::display_set;
    r.mask = mask;
    return r;
}

// The body runs at least once, and again is asked after each pass with the values captured so far.
Row repeat(Table body, const std::string &t, std::function<bool(const Vars &)> again)
{
    Row r;
    r.kind = Row::Kind::repeat;
    r.body = std::move(body);
    r.again_text = t;
    r.again = std::move(again);
    return r;
}

// rows must be a different table from t, since a vector can't insert a range of its own elements.
void add(Table &t, const Table &rows)
{
    t.insert(t.end(), rows.begin(), rows.end());
}

// --------------------------------------------------------------- matching

namespace {

// Holds the trace by reference, so the trace must outlive it. The position and the variables
// belong to the caller and are passed through each method.
class Matcher {
public:
    Matcher(const std::vector<Call> &calls, OnFailure policy, const std::string &what)
        : calls_(calls), policy_(policy), what_(what)
    {
    }

    // False on a mismatch (diff() says why); stopped when a failing call
    // ended the sequence.
    bool rows(const Table &table, std::size_t &pos, Vars &vars, bool &stopped)
    {
        // Starts true, so if_ok() on the first row of a table or of a repeat pass has no effect.
        bool prev_ok = true;
        for (const Row &r : table) {
            // A skipped row consumes no call; the next row is tried at the same position.
            if ((r.after_ok && !prev_ok) || (r.when && !r.when(vars))) {
                prev_ok = false;
                continue;
            }
            bool ok = true;
            switch (r.kind) {
            case Row::Kind::call: {
                bool success = false;
                if (!one(r, pos, vars, success))
                    return false;
                ok = success || r.ignore_result;
                break;
            }
            case Row::Kind::display_set: {
                int64_t status = 0;
                if (!display(r, pos, vars, status))
                    return false;
                ok = status == 6;
                break;
            }
            case Row::Kind::repeat:
                // Each pass must consume a call or change what again reads, or the loop won't end.
                // Once the trace runs out, the next call row is a mismatch, which ends it.
                for (;;) {
                    bool inner_stop = false;
                    if (!rows(r.body, pos, vars, inner_stop))
                        return false;
                    // The inner rows() has already recorded where the sequence stopped, so the
                    // stop is just handed outwards.
                    if (inner_stop) {
                        stopped = true;
                        return true;
                    }
                    if (!r.again(vars))
                        break;
                }
                break;
            }
            if (!ok && policy_ == OnFailure::stop) {
                stopped = true;
                // pos is already past the failing call, so it is at least 1 and 0 can mean that
                // nothing stopped. stop_text() steps back by one.
                stop_at_ = pos;
                return true;
            }
            prev_ok = ok;
        }
        return true;
    }

    std::string diff() const { return diff_; }
    std::size_t reached() const { return reached_; }
    std::string stop_text() const
    {
        return stop_at_ > 0 ? what_ + " ended at the failing call " + calls_[stop_at_ - 1].line : std::string();
    }

private:
    // The call at pos against row r: false on a mismatch. success: the
    // result is the row's; outputs are looked at (and captured) then only.
    bool one(const Row &r, std::size_t &pos, Vars &vars, bool &success)
    {
        int64_t status = 0;
        // Captures go to a copy and are kept only if the result is the expected one, so a failed
        // call leaves no variables behind.
        Vars trial = vars;
        if (!shape(r, pos, trial, status))
            return false;
        const Call &c = calls_[pos];
        std::string why;
        // A different result is not a mismatch: the call is consumed and success stays false,
        // leaving the policy to rows().
        success = r.result.check(c.result, trial, why);
        if (success) {
            for (const auto &[k, e] : r.outs) {
                const auto it = c.outs.find(k);
                if (it == c.outs.end())
                    return fail(r, pos, "output " + k + " missing");
                if (!e.check(it->second, trial, why))
                    return fail(r, pos, "output " + k + " " + why);
            }
            if (!r.mark.empty())
                trial[r.mark] = 1;
            vars = std::move(trial);
        }
        done_.push_back(c.line);
        ++pos;
        return true;
    }

    // Name and arguments (exactly those of the row); status: the result as
    // a number, when it is one.
    bool shape(const Row &r, std::size_t pos, Vars &vars, int64_t &status)
    {
        if (pos >= calls_.size())
            return fail(r, pos, "the trace ends here");
        const Call &c = calls_[pos];
        if (c.name != r.name)
            return fail(r, pos, "a call of " + c.name);
        for (const auto &[k, e] : r.args) {
            const auto it = c.args.find(k);
            if (it == c.args.end())
                return fail(r, pos, "argument " + k + " missing");
            std::string why;
            if (!e.check(it->second, vars, why))
                return fail(r, pos, "argument " + k + " " + why);
        }
        // The reverse check: an argument in the trace that the row doesn't name is a mismatch too.
        for (const auto &[k, v] : c.args) {
            bool named = false;
            for (const auto &a : r.args)
                named = named || a.first == k;
            if (!named)
                return fail(r, pos, "argument " + k + "=" + v + " not in the row");
        }
        uint64_t v = 0;
        // -1 stands for a result that is no decimal number; it equals neither status that
        // display() tests for.
        status = parse_number(c.result, false, v) ? static_cast<int64_t>(v) : -1;
        return true;
    }

    // One call that must be there, whatever its result.
    bool step(const Row &r, std::size_t &pos, Vars &vars, int64_t &status)
    {
        if (!shape(r, pos, vars, status))
            return false;
        done_.push_back(calls_[pos].line);
        ++pos;
        return true;
    }

    // The retrying display set, attempt by attempt.
    bool display(const Row &r, std::size_t &pos, Vars &vars, int64_t &status)
    {
        // As a plain call the row appears in a diff without the display-set prefix, like the
        // single call it stands for here.
        Row set_row = r;
        set_row.kind = Row::Kind::call;
        const Row reset_row = reset_event(3, r.mask);
        const Row wait_row = wait_event(3, r.mask, 1000000);
        // Status 7 means try again, up to five attempts. With a mask, results of 6 for the reset,
        // 7 for the set, 6 for the wait and 6 for the second set consume four calls and succeed.
        // After a fifth 7 the row counts as failed, not as a mismatch.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            if (r.mask != 0) {
                if (!step(reset_row, pos, vars, status))
                    return false;
                // A failed reset ends the sequence. Returning true means the trace followed the
                // table; status carries the failure to rows().
                if (status != 6)
                    return true;
            }
            if (!step(set_row, pos, vars, status))
                return false;
            // The wait may itself return 7 and the set is still repeated. With mask 0 the next
            // attempt repeats the set directly.
            if (status == 7 && r.mask != 0) {
                if (!step(wait_row, pos, vars, status))
                    return false;
                if (status != 6 && status != 7)
                    return true;
                if (!step(set_row, pos, vars, status))
                    return false;
            }
            if (status != 7)
                break;
        }
        return true;
    }

    // Returns false so that callers can return its result directly. pos may equal the trace
    // length, which is shown as the end of the trace.
    bool fail(const Row &r, std::size_t pos, const std::string &why)
    {
        std::string d = what_ + ": call " + std::to_string(pos) + " of the trace does not follow the table\n";
        d += "  expected: " + r.text() + "\n";
        d += "  found:    " + (pos < calls_.size() ? calls_[pos].line : std::string("(end of trace)")) + "\n";
        d += "  because:  " + why + "\n";
        d += "  matched before it:\n";
        // Shows the last six matched calls at most: with nine matched, it starts at index 3.
        const std::size_t from = done_.size() > 6 ? done_.size() - 6 : 0;
        for (std::size_t i = from; i < done_.size(); ++i)
            d += "    " + done_[i] + "\n";
        d += "  calls after it:\n";
        // Up to four calls after the mismatch; pos itself is already shown as found.
        for (std::size_t i = pos + 1; i < calls_.size() && i < pos + 5; ++i)
            d += "    " + calls_[i].line + "\n";
        diff_ = d;
        reached_ = pos;
        return false;
    }

    const std::vector<Call> &calls_;
    OnFailure policy_;
    std::string what_;
    std::vector<std::string> done_;
    std::string diff_;
    std::size_t stop_at_ = 0;
    std::size_t reached_ = 0;
};

} // namespace

// Starts at call from and reports in next where the following match can go on; calls left over
// after the table are no error. A sequence stopped by a failing call is still ok, with diff naming
// that call. On a mismatch vars is unchanged and diff explains why.
Outcome match(const Table &table, const std::vector<Call> &calls, std::size_t from, Vars &vars, OnFailure policy,
              const std::string &what)
{
    Matcher m(calls, policy, what);
    Vars trial = vars;
    Outcome o;
    o.next = from;
    o.ok = m.rows(table, o.next, trial, o.stopped);
    o.diff = o.ok ? m.stop_text() : m.diff();
    o.reached = o.ok ? o.next : m.reached();
    if (o.ok)
        vars = std::move(trial);
    return o;
}

} // namespace calltable
