// Sequence tables for the SoC trace: a numbered sequence of a sample
// (set-up, toggle, end of stream, teardown) written as a table of rows, one
// per platform call, and compared with the trace call by call.
//
// A row names the call and gives every argument the trace shows for it (an
// argument the row does not name fails the row, so a forgotten argument
// cannot pass unseen), the outputs it looks at and the result. Values are
// literals, references to variables that earlier rows captured (an
// allocated address, a filter slot, a surface), captures, or "anything".
// Record contents are byte patterns of 8-, 16-, 32- and 64-bit fields.
//
// Two row kinds follow the platform's own rules instead of a fixed count of
// calls: display_set() (the retrying display set: event reset, set, and on
// 7 a wait and a second set, at most five times) and repeat() (a group of
// rows that goes on while a condition on the captured values holds).
//
// A table is matched in one of two ways. Stop: the first call that fails
// (its result is not the row's) ends the sequence, as in a set-up. Go on:
// a failure only skips the rows that depend on it (after_ok), as in a
// teardown. A mismatch gives a readable diff: the row, the call, what
// differs, the rows matched before it and the calls that follow.
#ifndef TESTS_CALL_TABLE_H
#define TESTS_CALL_TABLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soc_trace.h"

namespace calltable {

using Vars = std::map<std::string, uint64_t>;

// A number in an expected value.
class Num {
public:
    Num(uint64_t literal);  // NOLINT: tables read as lists of numbers
    static Num var(const std::string &name);      // equal to a captured value
    static Num cap(const std::string &name);      // anything, remembered as name
    static Num any();
    // A value computed from captured ones; text is how it reads in a diff.
    static Num of(const std::string &text, std::function<uint64_t(const Vars &)> f);

    bool check(uint64_t actual, Vars &vars, std::string &why) const;
    std::string text() const;

private:
    enum class Kind { literal, var, cap, any, derived };
    Num() = default;
    Kind kind_ = Kind::literal;
    uint64_t value_ = 0;
    std::string name_;
    std::function<uint64_t(const Vars &)> f_;
};

Num var(const std::string &name);
Num cap(const std::string &name);
extern const Num any;

// The contents of a record, field by field, in memory order.
class Data {
public:
    Data() = default;
    Data &b(Num v) { return add(1, std::move(v)); }     // byte
    Data &h(Num v) { return add(2, std::move(v)); }     // 16-bit
    Data &w(Num v) { return add(4, std::move(v)); }     // 32-bit
    Data &q(Num v) { return add(8, std::move(v)); }     // 64-bit
    Data &skip(unsigned bytes);                         // bytes of any value, "*xN"
    Data &words(std::initializer_list<Num> ws);
    uint32_t size() const;
    // Checks the hex text of the trace ("-" for none).
    bool check(const std::string &hex, Vars &vars, std::string &why) const;
    std::string text() const;

private:
    Data &add(unsigned width, Num v);
    struct Field {
        unsigned width;
        Num value;
        bool skip = false;   // width bytes of any value
    };
    std::vector<Field> fields_;
};

Data words(std::initializer_list<Num> ws);
Data none();  // no payload: null address, size 0

// One expected value of an argument, an output or a result.
struct Expect {
    std::string text;
    std::function<bool(const std::string &actual, Vars &vars, std::string &why)> check;
};

Expect dec(Num n);      // a decimal number
Expect hex(Num n);      // 0x... number
Expect bytes(Data d);   // hex bytes
Expect text(const std::string &exact);
Expect anything();

struct Row {
    enum class Kind { call, display_set, repeat };
    Kind kind = Kind::call;
    std::string name;
    std::vector<std::pair<std::string, Expect>> args;   // every argument of the call
    std::vector<std::pair<std::string, Expect>> outs;   // outputs looked at, on success
    Expect result;                                      // what success is
    bool after_ok = false;          // only when the row before succeeded
    std::function<bool(const Vars &)> when;             // only when this holds
    std::string when_text;
    bool ignore_result = false;     // a failure neither stops nor counts
    std::string mark;               // set to 1 when the call succeeded
    // display_set: the set row and the mask on module 3.
    uint32_t mask = 0;
    // repeat: the rows, and whether another round follows one that ended.
    std::vector<Row> body;
    std::function<bool(const Vars &)> again;
    std::string again_text;

    Row &out(const std::string &key, Expect e);
    Row &if_ok();
    // Only when f holds (a second condition adds to the first).
    Row &only_if(const std::string &text, std::function<bool(const Vars &)> f);
    Row &only_if_set(const std::string &var);
    Row &status_ignored();
    Row &marks(const std::string &var);
    std::string text() const;
};

using Table = std::vector<Row>;

// A call with its arguments as the trace writes them; result 6 is success.
Row call(const std::string &name, std::vector<std::pair<std::string, Expect>> args);

// The resource-access calls, with every argument the trace shows.
Row set(Num module, uint32_t property, const Data &value);       // last argument 0
Row get(Num module, uint32_t property, uint32_t size);
Row exchange(Num module, uint32_t property, const Data &in, uint32_t out_size);
Row reset_event(Num module, uint32_t mask);
Row wait_event(uint32_t module, uint32_t mask, uint32_t timeout, bool with_index = true);
// RUAMalloc of size; the address (0 is the failure) is captured.
Row malloc_row(const std::string &capture_as, Num size, uint32_t kind = 57);
Row free_row(const std::string &address_var);
// Command and wait (reset {module, 1}, set the command property, wait for
// {module, 1} 1000000 us); each call only when the one before succeeded.
Table command(uint32_t module, uint32_t property, uint32_t value);
// The retrying display set; the mask is that of the module on module 3.
Row display_set(Num module, uint32_t property, const Data &value, uint32_t mask);
// Rows matched again and again while `again` holds after a round.
Row repeat(Table body, const std::string &text, std::function<bool(const Vars &)> again);

// Appends rows to a table.
void add(Table &t, const Table &rows);

struct Outcome {
    bool ok = false;          // the calls follow the table
    bool stopped = false;     // a failing call ended the sequence (stop mode)
    std::size_t next = 0;     // index of the first call after the sequence
    std::size_t reached = 0;  // on a mismatch: the call that did not follow
    std::string diff;         // why not, readable
};

enum class OnFailure { stop, go_on };

// Matches the table against calls[from...]; vars carries captures in and
// out (untouched when the match fails).
Outcome match(const Table &table, const std::vector<soctrace::Call> &calls, std::size_t from, Vars &vars,
              OnFailure policy, const std::string &what);

} // namespace calltable

#endif
