// The sequence-table matcher on small traces written by hand: what passes,
// what fails and how the failure reads.
#include <gtest/gtest.h>

#include <string>

#include "call_table.h"
#include "soc_trace.h"

namespace {

using namespace calltable;

// Turns a handwritten trace into the call list that the matcher indexes. An empty text stands for
// a trace that has already ended, which the "nothing" case below relies on.
std::vector<soctrace::Call> calls(const std::string &text)
{
    // Rows the SoC would refuse (a short record, another module) are how
    // the comparison is tried here.
    return soctrace::parse(text, false).calls;
}

// Matching starts at index 0, so `next` in the checks below is also the number of calls the table
// consumed. `vars` goes in with whatever the test preset and comes back with the captures.
Outcome run(const Table &t, const std::string &trace, Vars &vars, OnFailure policy = OnFailure::stop)
{
    return match(t, calls(trace), 0, vars, policy, "test");
}

TEST(CallTable, EveryArgumentAndFieldIsCompared)
{
    // The fields take 4 + 2 + 2 + 4 + 4 = 16 bytes, which is also the size argument the row
    // expects. Skipped bytes count as a field of their own: the last word is field 4 at byte 12,
    // not field 3.
    const Table t = {set(44, 4462, Data().w(var("slot")).h(256).skip(2).w(0).w(6))};
    struct Case {
        const char *what;
        std::string line;
        bool ok;
        const char *because;
    };
    // Data is little-endian, so 0001 at byte 4 reads as 256 and 0101 as 257. The first case fills
    // the two skipped bytes with 7a7a and must still pass. Every other case changes one thing
    // only, so the expected text shows which difference was found; the short record is reported
    // through its size argument.
    const Case cases[] = {
        {"as written", "1 1 RUASetProperty module=44 property=4462 size=16 data=0300000000017a7a0000000006000000 -> 6",
         true, ""},
        {"another slot", "1 1 RUASetProperty module=44 property=4462 size=16 data=04000000000100000000000006000000 -> 6",
         false, "field 0 (byte 0, 4 bytes) is 4, expected $slot = 3"},
        {"another PID", "1 1 RUASetProperty module=44 property=4462 size=16 data=03000000010100000000000006000000 -> 6",
         false, "field 1 (byte 4, 2 bytes) is 257, expected 256"},
        {"last word", "1 1 RUASetProperty module=44 property=4462 size=16 data=03000000000100000000000002000000 -> 6",
         false, "field 4 (byte 12, 4 bytes) is 2, expected 6"},
        {"short record", "1 1 RUASetProperty module=44 property=4462 size=12 data=030000000001000000000000 -> 6",
         false, "argument size is 12, expected 16"},
        {"a time-out", "1 1 RUASetProperty module=44 property=4462 size=16 data=03000000000100000000000006000000 "
                       "timeout=5 -> 6",
         false, "argument timeout=5 not in the row"},
        {"another module", "1 1 RUASetProperty module=45 property=4462 size=16 data=03000000000100000000000006000000 -> 6",
         false, "argument module is 45, expected 44"},
        {"another call", "1 1 RUAGetProperty module=44 property=4462 size=16 -> 6", false, "a call of RUAGetProperty"},
        {"nothing", "", false, "the trace ends here"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Presets the variable as an earlier row's capture would have left it, since this table
        // has no row that sets it.
        Vars vars = {{"slot", 3}};
        const Outcome o = run(t, c.line, vars);
        EXPECT_EQ(o.ok, c.ok) << o.diff;
        EXPECT_FALSE(o.stopped);
        // A mismatch has to name the difference and also print the whole expected row. In that
        // text 32-bit fields are bare numbers, a 16-bit field has the prefix h:, skipped bytes
        // read *x2, and a variable appears by name, not by its value 3.
        if (!c.ok) {
            EXPECT_NE(o.diff.find(c.because), std::string::npos) << o.diff;
            EXPECT_NE(o.diff.find("expected: RUASetProperty module=44 property=4462 size=16 "
                                  "data=[$slot h:256 *x2 0 6] -> 6"),
                      std::string::npos)
                << o.diff;
        }
    }
}

TEST(CallTable, CapturesFeedLaterRowsAndStayOutOfAFailedMatch)
{
    // The slot read by the first row is demanded again by the third, and the address returned by
    // the allocation is demanded by the free. Nothing is preset, so both values can only come from
    // the trace itself.
    const Table t = {
        get(44, 4459, 4).out("data", bytes(words({cap("slot")}))),
        malloc_row("mem", 4096),
        set(44, 4464, words({var("slot")})),
        free_row("mem"),
    };
    const std::string head = "1 1 RUAGetProperty module=44 property=4459 size=4 -> 6 data=05000000\n"
                             "2 2 RUAMalloc dram=0 kind=57 size=4096 -> 0x10000000\n";
    Vars vars;
    Outcome o = run(t, head + "3 3 RUASetProperty module=44 property=4464 size=4 data=05000000 -> 6\n"
                              "4 4 RUAFree address=0x10000000 -> 6\n", vars);
    EXPECT_TRUE(o.ok) << o.diff;
    EXPECT_EQ(o.next, 4u);
    EXPECT_EQ(vars.at("slot"), 5u);
    EXPECT_EQ(vars.at("mem"), 0x10000000u);

    // The first two rows match and capture slot 5 before the third call, carrying 4, fails. The
    // caller's map must still be empty afterwards: captures are handed over only when the whole
    // match succeeds.
    Vars none;
    o = run(t, head + "3 3 RUASetProperty module=44 property=4464 size=4 data=04000000 -> 6\n", none);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.diff.find("is 4, expected $slot = 5"), std::string::npos) << o.diff;
    EXPECT_NE(o.diff.find("2 2 RUAMalloc"), std::string::npos) << "the rows matched before it: " << o.diff;
    EXPECT_TRUE(none.empty());
}

TEST(CallTable, AFailingCallStopsOrOnlySkipsWhatDependsOnIt)
{
    // command() gives three rows, reset, set and wait, of which the later two depend on the one
    // before. The row pushed after them has no such condition, so it is due whatever became of the
    // command.
    Table t = command(26, 4108, 2);
    t.push_back(set(26, 4106, words({0})));
    const std::string trace = "1 1 RUAResetEvent module=26 mask=0x1 -> 9\n"
                              "2 2 RUASetProperty module=26 property=4106 size=4 data=00000000 -> 6\n";
    Vars vars;
    Outcome o = run(t, trace, vars, OnFailure::stop);
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.stopped);
    // The failing call itself is consumed: result 9 at index 0 ends the sequence with `next` at 1.
    // This still counts as a match, with `stopped` telling it from a complete run.
    EXPECT_EQ(o.next, 1u);
    o = run(t, trace, vars, OnFailure::go_on);
    EXPECT_TRUE(o.ok) << o.diff;
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(o.next, 2u) << "the command's set and wait were skipped, the next row was not";
    // Skipping what must be done is a mismatch.
    o = run(t, "1 1 RUAResetEvent module=26 mask=0x1 -> 6\n" + trace.substr(trace.find('\n') + 1), vars,
            OnFailure::go_on);
    // With the reset now succeeding, the command's set of property 4108 is due, so the set of 4106
    // that follows is compared with that row and refused.
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.diff.find("argument property is 4106, expected 4108"), std::string::npos) << o.diff;
}

TEST(CallTable, DisplaySetFollowsTheRetryRules)
{
    const Table t = {display_set(6, 6023, words({255}), 0x400)};
    const std::string reset = " RUAResetEvent module=3 mask=0x400 -> 6\n";
    const std::string set7 = " RUASetProperty module=6 property=6023 size=4 data=ff000000 -> 7\n";
    const std::string set6 = " RUASetProperty module=6 property=6023 size=4 data=ff000000 -> 6\n";
    const std::string wait6 = " RUAWaitForMultipleEvents count=1 events=3:0x400 timeout=1000000 -> 6 index=0\n";
    const std::string wait7 = " RUAWaitForMultipleEvents count=1 events=3:0x400 timeout=1000000 -> 7\n";
    const std::string wait9 = " RUAWaitForMultipleEvents count=1 events=3:0x400 timeout=1000000 -> 9\n";
    // Numbers the calls from 1 and puts a constant 1 in the second column; this is why each text
    // above begins with a space.
    auto lines = [](std::initializer_list<std::string> ls) {
        std::string s;
        int n = 0;
        for (const std::string &l : ls)
            s += std::to_string(++n) + " 1" + l;
        return s;
    };
    struct Case {
        const char *what;
        std::string trace;
        bool ok;
        bool stopped;
        std::size_t next;
    };
    // A full try is four calls: reset, set, wait, set. Five tries that all end in 7 therefore stop
    // at 20, and a sixth is left unconsumed with `next` still 20. A wait giving 7 is followed by
    // the second set all the same, while one giving 9 ends the row after three calls.
    const Case cases[] = {
        {"at once", lines({reset, set6}), true, false, 2},
        {"busy, then after the sync", lines({reset, set7, wait6, set6}), true, false, 4},
        {"a wait that times out counts as a try", lines({reset, set7, wait7, set7, reset, set7, wait6, set6}), true,
         false, 8},
        {"five tries, then 7", lines({reset, set7, wait7, set7, reset, set7, wait7, set7, reset, set7, wait7, set7,
                                      reset, set7, wait7, set7, reset, set7, wait7, set7}),
         true, true, 20},
        {"a failing wait ends it", lines({reset, set7, wait9}), true, true, 3},
        {"no reset first", lines({set6}), false, false, 0},
        {"a sixth try", lines({reset, set7, wait7, set7, reset, set7, wait7, set7, reset, set7, wait7, set7, reset,
                               set7, wait7, set7, reset, set7, wait7, set7, reset, set6}),
         true, true, 20},
        {"no second set after the wait", lines({reset, set7, wait6, reset, set6}), false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Vars vars;
        const Outcome o = run(t, c.trace, vars);
        EXPECT_EQ(o.ok, c.ok) << o.diff;
        // For a mismatch only `ok` is compared; the last two columns of those cases are unused.
        if (c.ok) {
            EXPECT_EQ(o.stopped, c.stopped) << o.diff;
            EXPECT_EQ(o.next, c.next);
        }
    }
    // Without a mask (a module with no display event) nothing is reset or
    // waited for.
    Vars vars;
    // A result of 7 still leads to another set here, so both calls belong to the row.
    const Outcome o = run({display_set(6, 6023, words({255}), 0)}, lines({set7, set6}), vars);
    EXPECT_TRUE(o.ok) << o.diff;
    EXPECT_EQ(o.next, 2u);
}

TEST(CallTable, RepeatGoesOnWhileItsConditionHolds)
{
    // The condition is evaluated after a round, so the two reads happen at least once and D and S
    // are captured before the lambda looks them up. The close row after the loop shows where the
    // matcher left it.
    const Table t = {repeat({get(26, 4128, 8).out("data", bytes(Data().q(cap("D")))),
                             get(6, 6060, 8).out("data", bytes(Data().q(cap("S"))))},
                            "$S < $D", [](const Vars &v) { return v.at("S") < v.at("D"); }),
                     call("RMCloseFile", {{"file", dec(any)}})};
    // Each value is 64 bits wide, written as a low word followed by a zero high word.
    auto pair = [](int d, int s) {
        return "1 1 RUAGetProperty module=26 property=4128 size=8 -> 6 data=" + soctrace::words({uint32_t(d), 0}) +
               "\n1 1 RUAGetProperty module=6 property=6060 size=8 -> 6 data=" + soctrace::words({uint32_t(s), 0}) +
               "\n";
    };
    const std::string close = "1 1 RMCloseFile file=1 -> 6\n";
    Vars vars;
    // 1 < 9 and 5 < 9 each ask for another round and 9 < 9 ends the loop: three rounds of two
    // calls plus the close make 7.
    Outcome o = run(t, pair(9, 1) + pair(9, 5) + pair(9, 9) + close, vars);
    EXPECT_TRUE(o.ok) << o.diff;
    EXPECT_EQ(o.next, 7u);
    o = run(t, pair(9, 1) + close, vars);
    EXPECT_FALSE(o.ok) << "stopped reading while the display was behind";
    o = run(t, pair(9, 9) + pair(9, 9) + close, vars);
    EXPECT_FALSE(o.ok) << "went on reading once the display had caught up";
    // The first round takes two calls and the failing read is the third. A failure inside the loop
    // stops the whole table, so the close is not consumed.
    o = run(t, pair(9, 1) + "1 1 RUAGetProperty module=26 property=4128 size=8 -> 9\n" + close, vars);
    EXPECT_TRUE(o.ok) << o.diff;
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.next, 3u);
}

} // namespace
