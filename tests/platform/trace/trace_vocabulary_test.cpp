// What the trace may say is declared once (trace_vocabulary.def), and both
// ends hold to it: the tests' trace reader fails the running test on a row
// with a call or key that is not declared, and a stand-in that tries to
// write one is stopped before the row exists. Without this a stand-in could
// change what its trace says and every table test would still read it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "soc_sim_traced.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

// How many failures the statement reports, without failing this test.
template <typename F>
int failures_of(F statement)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        statement();
    }
    return results.size();
}

struct BadRow {
    const char *line;
    const char *failure;   // part of the one failure it must give
};

const BadRow undeclared_rows[] = {
    {"3 17 DCCOpenTheLid handle=1 -> 6", "call not in trace_vocabulary.def: 3 17 DCCOpenTheLid"},
    {"3 17 DCCOpen instance=1 colour=2 -> 6 handle=1", "argument key colour not declared for DCCOpen"},
    {"3 17 DCCOpen instance=1 -> 6 handle=1 colour=2", "output key colour not declared for DCCOpen"},
    // A key one call declares is not thereby declared for another.
    {"3 17 RUASetProperty module=26 property=4108 size=4 data=03000000 handle=1 -> 6",
     "argument key handle not declared for RUASetProperty"},
    // A property the SoC took must be one its interface describes, for that
    // module and access, with values of the sizes given there.
    {"5 5 RUASetProperty module=26 property=9999 size=4 data=01000000 -> 6", "a property soc_interface.def does not describe"},
    {"5 5 RUAGetProperty module=26 property=4136 size=4 -> 6 data=01000000", "a property soc_interface.def does not describe"},
    {"5 5 RUASetProperty module=12 property=6068 size=40 data=00 -> 6", "a property soc_interface.def does not describe"},
    {"5 5 RUASetProperty module=26 property=4136 size=8 data=0100000000000000 -> 6",
     "values of sizes soc_interface.def does not give"},
    {"5 5 RUASetProperty module=12 property=6066 size=68 data=00 -> 6", "values of sizes soc_interface.def does not give"},
    {"5 5 RUAExchangeProperty module=12 property=6067 in=06000000 outsize=8 -> 6 out=0000000000000000",
     "values of sizes soc_interface.def does not give"},
    {"3 17 rmoutput_display_update handle_a=1 handle_b=2 w9999=0 -> 6", "argument key w9999 not declared"},
};

TEST(TraceVocabulary, TheReaderFailsOnceForEachUndeclaredCallOrKey)
{
    for (const BadRow &row : undeclared_rows) {
        SCOPED_TRACE(row.line);
        const std::string text = std::string(row.line) + "\n";
        EXPECT_NONFATAL_FAILURE(soctrace::parse(text), row.failure);
    }
}

struct GoodRow {
    const char *line;
    const char *name;
    const char *result;
    std::size_t args;
    std::size_t outs;
};

const GoodRow declared_rows[] = {
    {"1 1 DCCOpen instance=1 -> 6 handle=2", "DCCOpen", "6", 1, 1},
    // caller is an output any call may carry; !fault marks a rule's answer.
    {"8 9 RUAResetEvent module=3 mask=0x20 -> 6 caller=6", "RUAResetEvent", "6", 2, 1},
    {"4 4 RUAGetBuffer module=44 timeout=10000 -> 7 !fault", "RUAGetBuffer", "7", 2, 0},
    {"6 6 rmoutput_apply_display_options handle_a=1 handle_b=2 w1284=12 w2064=12 w2876=0 w2880=0 w2884=48000 "
     "-> 6 output=component standard=1080i50 aspect=4:3 source=12 audio_rate=48000",
     "rmoutput_apply_display_options", "6", 7, 5},
    // Property calls the SoC took, as its interface describes them (a
    // mixer input, a demux output, a list of words, a byte or a word), and
    // one it refused.
    {"5 5 RUASetProperty module=131084 property=6069 size=4 data=02000000 -> 6", "RUASetProperty", "6", 4, 0},
    {"5 5 RUASetProperty module=557 property=4551 size=4 data=01000000 -> 6", "RUASetProperty", "6", 4, 0},
    {"5 5 RUASetProperty module=12 property=6066 size=8 data=1100000007000000 -> 6", "RUASetProperty", "6", 4, 0},
    {"5 5 RUASetProperty module=27 property=4159 size=1 data=01 -> 6", "RUASetProperty", "6", 4, 0},
    {"5 5 RUAExchangeProperty module=301 property=4539 in=0000000000400000040000000000000040000000 outsize=8 -> 6 "
     "out=0000010000040000", "RUAExchangeProperty", "6", 4, 1},
    {"5 5 RUASetProperty module=26 property=9999 size=4 data=01000000 -> 9", "RUASetProperty", "9", 4, 0},
    {"2 2 RMFPGetStreamInfo player=1 url_handle=2 url=\"x\" probe_size=0 flags=0 -> 6 container=ts pmt_pid=256",
     "RMFPGetStreamInfo", "6", 5, 2},
};

TEST(TraceVocabulary, TheReaderTakesDeclaredRowsWithoutAFailure)
{
    for (const GoodRow &row : declared_rows) {
        SCOPED_TRACE(row.line);
        soctrace::Trace t;
        const auto failures = failures_of([&] { t = soctrace::parse(std::string(row.line) + "\n"); });
        EXPECT_EQ(failures, 0);
        ASSERT_EQ(t.calls.size(), 1u);
        EXPECT_EQ(t.calls[0].name, row.name);
        EXPECT_EQ(t.calls[0].result, row.result);
        EXPECT_EQ(t.calls[0].args.size(), row.args);
        EXPECT_EQ(t.calls[0].outs.size(), row.outs);
    }
}

// The traced call of the stand-ins outside the SoC model stops the process
// at the first undeclared word: its row would be refused by every test.
TEST(TraceVocabularyDeathTest, AStandInThatWritesAnUndeclaredCallOrKeyIsStopped)
{
    // Forked without a new exec: under qemu-user (the box's build) the test
    // binary cannot be started again by execv.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH({ socsim::TracedCall t("DCCOpenTheLid", "dcc"); },
                 "dcc: call DCCOpenTheLid of DCCOpenTheLid is not in trace_vocabulary.def");
    EXPECT_DEATH(
        {
            socsim::TracedCall t("DCCOpen", "dcc");
            t.arg("colour", 2);
        },
        "dcc: argument key colour of DCCOpen is not in trace_vocabulary.def");
    EXPECT_DEATH(
        {
            socsim::TracedCall t("DCCOpen", "dcc");
            t.arg("instance", 1).out("colour", 2);
        },
        "dcc: output key colour of DCCOpen is not in trace_vocabulary.def");
    // An output key of another call is not one of this call's.
    EXPECT_DEATH(
        {
            socsim::TracedCall t("DCCClose", "dcc");
            t.out("handle", 1);
        },
        "dcc: output key handle of DCCClose is not in trace_vocabulary.def");
}

// The SoC model's own calls are held to the same vocabulary while the trace
// is on: an undeclared call or key stops the stand-in before it is written.
TEST(TraceVocabularyDeathTest, TheSocModelStopsAtAnUndeclaredCallOrKey)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    boxtest::TempDir dir;
    ASSERT_EQ(soc_sim_configure("TRACE", (dir / "trace").c_str()), 0);
    EXPECT_DEATH({ soc_sim_call_begin("RUAOpenTheLid"); }, "soc: call RUAOpenTheLid of RUAOpenTheLid is not in trace_vocabulary.def");
    EXPECT_DEATH(
        {
            soc_sim_call *c = soc_sim_call_begin("RUAFree");
            soc_sim_call_arg(c, "colour", "2");
        },
        "soc: argument key colour of RUAFree is not in trace_vocabulary.def");
    EXPECT_DEATH(
        {
            soc_sim_call *c = soc_sim_call_begin("RUAFree");
            soc_sim_call_arg(c, "address", "0x10000000");
            soc_sim_call_out(c, "address", "1");
        },
        "soc: output key address of RUAFree is not in trace_vocabulary.def");
    // Declared words pass, and the row is written.
    soc_sim_call *c = soc_sim_call_begin("RUAFree");
    soc_sim_call_arg(c, "address", "0x10000000");
    soc_sim_call_out(c, "caller", "1");
    soc_sim_call_done(c, RM_STATUS_OK);
    ASSERT_EQ(soc_sim_configure("TRACE", ""), 0);
    const auto t = soctrace::read(dir / "trace");
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.calls[0].arg("address"), "0x10000000");
}

TEST(TraceVocabulary, AStandInWritesDeclaredKeysAndTheCommonOutput)
{
    socsim::TracedCall t("DCCOpen", "dcc");
    t.arg("instance", 1).out("handle", 2).out("caller", 1);
    EXPECT_EQ(t.done(RM_STATUS_OK), RM_STATUS_OK);
}

} // namespace
