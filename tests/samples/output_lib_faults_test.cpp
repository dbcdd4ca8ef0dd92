// Every call that a normal run of play_output_lib makes, the output
// library's own and those it makes inside them included, is made to fail
// once, in a run of its own. Each such run must end with the exit code the
// program gives for it, go the way out the program has for it call by call
// (the teardown, or giving back the outputs, instance and file when the
// output library refused), leave nothing open, and never crash or hang.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "call_table.h"
#include "output_lib_tables.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"
#include "sweep_fixture.h"
#include "ts_writer.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using soctrace::Call;
using soctrace::Trace;

constexpr int shards = 4;
const std::vector<outtables::Option> options = {{"-aspect", "4:3"}};

std::vector<std::string> arguments()
{
    std::vector<std::string> args;
    for (const auto &o : options) {
        args.push_back(o.name);
        args.push_back(o.value);
    }
    return args;
}

// Calls whose failure is a refusal of the output library's set-up: the
// program ends with 255.
const std::set<std::string> refusals = {"RMOpenFile", "rmoutput_init_display_context", "rmoutput_rua_fill_callbacks",
                                        "rmoutput_parse_display_options", "rmoutput_apply_display_options"};

std::size_t index_of(const std::vector<Call> &calls, uint64_t seq)
{
    std::size_t i = 0;
    while (i < calls.size() && calls[i].seq != seq)
        ++i;
    return i;
}

// The program's calls, table after table, as far as the fault let them go;
// empty when they follow.
std::string check_sequences(const std::vector<Call> &calls)
{
    Vars vars;
    const auto open = calltable::match(outtables::opening(options), calls, 0, vars, OnFailure::stop, "opening");
    if (!open.ok)
        return open.diff;
    std::size_t from = open.next;
    // The words the program sets are all in place at the apply; a stop
    // before it finds only offset 2884 set.
    outtables::Words words = outtables::Words::set;
    if (open.stopped) {
        const Call &failed = calls[open.next - 1];
        // Refused before anything of the SoC exists: the program ends at
        // once.
        if (failed.name == "rmoutput_init_display_context" || failed.name == "RMOpenFile")
            return open.next == calls.size() ? "" : "calls after " + failed.name + " was refused";
        if (failed.name != "rmoutput_apply_display_options")
            words = outtables::Words::opened;
        if (failed.name != "RUACreateInstance") {
            const auto out = calltable::match(outtables::refused(words), calls, open.next, vars, OnFailure::stop,
                                              "refused");
            if (!out.ok || out.stopped)
                return out.diff;
            return out.next == calls.size() ? "" : "calls after the way out";
        }
    } else {
        const auto setup = calltable::match(outtables::setup(256, 257), calls, open.next, vars, OnFailure::stop, "set-up");
        if (!setup.ok)
            return setup.diff;
        from = setup.next;
    }
    // The teardown begins where the set-up stopped, or wherever feeding or
    // the end of the stream ended; it must run to the end.
    calltable::Outcome best;
    for (std::size_t start = from; start <= calls.size(); ++start) {
        Vars v = vars;
        if (tstables::holds_buffer(calls, from, start))
            v["held"] = 1;
        const auto down = calltable::match(outtables::teardown(words), calls, start, v, OnFailure::go_on, "teardown");
        if (down.ok && down.next == calls.size())
            return {};
        if (down.reached >= best.reached)
            best = down;
    }
    return best.diff.empty() ? "calls after the teardown" : best.diff;
}

using OutputLibFaultSweep = SampleSweep;

TEST_P(OutputLibFaultSweep, EveryCallFailingOnceEndsCleanly)
{
    const Outcome normal = run("play_output_lib", arguments(), "", "normal");
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(check_sequences(outtables::program_calls(normal.trace)), "");
    uint64_t apply_seq = 0;
    for (const Call &c : normal.trace.calls)
        if (c.name == "rmoutput_apply_display_options")
            apply_seq = c.seq;
    ASSERT_NE(apply_seq, 0u);

    std::vector<Call> points;
    for (const Call &c : normal.trace.calls)
        if (c.name != "RMGetTimeInMicroSeconds" && c.name != "RMstatusToString")
            points.push_back(c);
    ASSERT_GT(points.size(), 150u);

    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < points.size(); i += shards) {
        const Call &p = points[i];
        SCOPED_TRACE("call " + std::to_string(p.seq) + " " + p.name + " " + p.arg("module") + "/" +
                     p.arg("property") + " " + p.arg("data") + (p.out("caller").empty() ? "" : " inside apply/close"));
        const Outcome o =
            run("play_output_lib", arguments(), "#" + std::to_string(p.seq) + "=9", std::to_string(GetParam()));
        const bool refused = refusals.count(p.name) != 0 || p.out("caller") == std::to_string(apply_seq);
        EXPECT_EQ(o.status, refused ? 255 : 0);
        const std::size_t at = index_of(o.trace.calls, p.seq);
        ASSERT_LT(at, o.trace.calls.size());
        const Call &f = o.trace.calls[at];
        EXPECT_TRUE(f.fault && f.name == p.name) << "the fault hit " << f.line;

        const auto exit = o.trace.summary("exit-summary");
        ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
        // A failing destroy or close leaves its object: the program tried once.
        EXPECT_EQ(exit->at("instances"), p.name == "RUADestroyInstance" ? "1" : "0");
        EXPECT_EQ(exit->at("pools"), "0");
        EXPECT_EQ(exit->at("files"), p.name == "RMCloseFile" ? "1" : "0");
        if (const auto s = o.trace.summary("instance-summary")) {
            EXPECT_EQ(s->at("dram_blocks"), std::to_string(tstables::expected_leftover(f)));
        }
        EXPECT_EQ(check_sequences(outtables::program_calls(o.trace)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, OutputLibFaultSweep, ::testing::Range(0, shards));

} // namespace
