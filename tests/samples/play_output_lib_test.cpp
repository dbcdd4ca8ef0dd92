// play_output_lib as its user runs it, on the SoC and output-library
// stand-ins with a virtual clock: its sequences call by call, the display
// options handed to the output library, the refusals, the end of the
// stream and the exit codes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "call_table.h"
#include "output_lib_tables.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_writer.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using outtables::Option;
using soctrace::Call;
using soctrace::Trace;

// The two PIDs go to the player as its first two arguments in decimal text, 0x100 as "256" and
// 0x101 as "257"; the set-up table is built from the same constants, so command line and expected
// calls stay in step.
constexpr uint16_t vpid = 0x100;
constexpr uint16_t apid = 0x101;

// Everything one run of the player leaves behind. The trace holds all recorded calls, including
// those the output library made itself; calls is the subset outtables::program_calls picks out of
// it, which the tables are matched against.
struct PlayerRun {
    // Stays -1 until play fills it in, a value that none of the tests expects.
    int status = -1;
    std::string out;
    std::string err;
    Trace trace;
    std::vector<Call> calls;   // the program's own
};

// Each test gets a fresh fixture object from gtest, so the directory and both counters start anew
// and runs of different tests cannot mix their files.
class PlayOutputLib : public ::testing::Test {
protected:
    // Writes the stream a plan describes and returns its path. The counter is raised before use,
    // so the first stream of a test is s1.ts; a test that reads the file back by that name depends
    // on this numbering.
    std::string stream(const tsw::stream_plan &plan)
    {
        const std::string path = dir_ / ("s" + std::to_string(++files_) + ".ts");
        boxtest::write_file(path, tsw::make_stream(plan));
        return path;
    }

    // Runs the player once with the arguments as given and collects its result. The environment is
    // taken by value because the trace path and clock are added to it. Use this directly for
    // argument lists that play_file cannot form, such as fewer than three arguments or an option
    // without its value.
    PlayerRun play(const std::vector<std::string> &args, std::map<std::string, std::string> env = {})
    {
        // A trace file of its own for each run, since several tests play more than once and read
        // each trace separately.
        const std::string trace = dir_ / ("trace" + std::to_string(++runs_));
        env["SOC_TRACE"] = trace;
        // Unlike the assignment above, emplace leaves a SOC_CLOCK the caller has already put in
        // the map, so a test can choose another clock but not another trace file.
        env.emplace("SOC_CLOCK", "virtual");
        std::vector<std::string> argv = {boxtest::program_path("play_output_lib")};
        argv.insert(argv.end(), args.begin(), args.end());
        boxtest::Process::Options options;
        options.env = env;
        options.stdin_pipe = false;
        const auto r = boxtest::run(argv, options, {});
        // The calls are left empty here and filled from run.trace in the next step, after the
        // trace has been moved into its place in the result.
        PlayerRun run{r.status, r.out, r.err, soctrace::read(trace), {}};
        run.calls = outtables::program_calls(run.trace);
        return run;
    }

    // Puts the three required arguments first and then flattens each option into two, so
    // {{"-aspect", "4:3"}} becomes the fourth and fifth argument. The order of the options is
    // kept, which matters when one is given twice.
    PlayerRun play_file(const std::string &path, const std::vector<Option> &options = {},
                  std::map<std::string, std::string> env = {})
    {
        std::vector<std::string> args = {std::to_string(vpid), std::to_string(apid), path};
        for (const Option &o : options) {
            args.push_back(o.name);
            args.push_back(o.value);
        }
        return play(args, std::move(env));
    }

    boxtest::TempDir dir_;
    int files_ = 0;
    int runs_ = 0;
};

// A trace without the summary asked for gives an empty map instead of an error here. The caller
// still fails: the comparison with nothing_left does not hold, and at() on a missing key throws.
std::map<std::string, std::string> summary(const Trace &t, const std::string &which)
{
    auto s = t.summary(which);
    return s ? *s : std::map<std::string, std::string>{};
}

// Compared as a whole map with the exit summary, so a missing or additional key fails the test
// just as a count other than zero does.
const std::map<std::string, std::string> nothing_left = {
    {"instances", "0"}, {"pools", "0"}, {"files", "0"}, {"dram_blocks", "0"}};

// Returns the first call of that name, or nullptr. The pointer refers to an element of the vector
// passed in, so that vector must outlive it and must not grow meanwhile.
const Call *find(const std::vector<Call> &calls, const std::string &name)
{
    for (const Call &c : calls)
        if (c.name == name)
            return &c;
    return nullptr;
}

// One table after the other from the first call, each in its mode; the
// captures of all. The feeding loop must end at the read that reports the
// end of the file, and the teardown at the end of the trace.
Vars expect_whole_run(const std::vector<Call> &calls, const std::vector<Option> &options)
{
    // One set of captures goes through all the matches below, so that the later tables work with
    // what the earlier ones captured; a fresh set per table would cut that link.
    Vars vars;
    std::size_t pos = 0;
    // The opening comes first, as its calls precede the set-up in the trace; pos carries the place
    // where one table ended to the start of the next.
    for (const auto &[table, what] : {std::pair{outtables::opening(options), "opening"},
                                      std::pair{outtables::setup(vpid, apid), "set-up"}}) {
        const auto o = calltable::match(table, calls, pos, vars, OnFailure::stop, what);
        EXPECT_TRUE(o.ok && !o.stopped) << o.diff;
        pos = o.next;
    }
    // Here a stop is the expected outcome, in contrast to the two tables before: the loop has no
    // fixed length and runs until a call fails.
    const auto feed = calltable::match(outtables::feeding(), calls, pos, vars, OnFailure::stop, "feeding");
    EXPECT_TRUE(feed.ok && feed.stopped) << feed.diff;
    // The test for feed.next > 0 protects the index below it when nothing was matched; the message
    // repeats it for the same reason.
    EXPECT_TRUE(feed.next > 0 && calls[feed.next - 1].name == "RMReadFile" && calls[feed.next - 1].result == "49")
        << "feeding ended at " << (feed.next > 0 ? calls[feed.next - 1].line : "nothing");
    const auto end =
        calltable::match(outtables::end_of_stream(), calls, feed.next, vars, OnFailure::stop, "end of stream");
    EXPECT_TRUE(end.ok && !end.stopped) << end.diff;
    // The one table matched with go_on: a failing call does not end the match, so the calls after
    // it are still compared.
    const auto down = calltable::match(outtables::teardown(), calls, end.next, vars, OnFailure::go_on, "teardown");
    EXPECT_TRUE(down.ok) << down.diff;
    // Without this, further calls after a complete teardown would go unnoticed, because the match
    // ends with its table.
    EXPECT_EQ(down.next, calls.size()) << "calls after the teardown";
    return vars;
}

// What the output library did inside apply and close, call by call.
void expect_library_calls(const Trace &t, const std::vector<Call> &calls, const calltable::Table &applied)
{
    const Call *apply = find(calls, "rmoutput_apply_display_options");
    const Call *close = find(calls, "rmoutput_display_close");
    // A fatal assertion leaves only this function; the calling test carries on with its remaining
    // checks.
    ASSERT_TRUE(apply != nullptr && close != nullptr);
    // The two calls are checked alike but against different tables: what happens inside apply
    // depends on the options and comes from the caller, while the table for close is the same for
    // every run.
    for (const auto &[call, table, what] :
         {std::tuple{apply, applied, "inside apply"}, std::tuple{close, outtables::close_inside(), "inside close"}}) {
        // The sequence number of the outer call selects the calls made within it, which r.calls
        // does not contain.
        const std::vector<Call> inner = outtables::calls_inside(t, call->seq);
        // New captures for each of the two tables, so nothing captured inside apply can influence
        // the match inside close.
        Vars vars;
        const auto o = calltable::match(table, inner, 0, vars, OnFailure::stop, what);
        EXPECT_TRUE(o.ok && !o.stopped) << o.diff;
        // The match by itself says only that the table was followed; the end position shows that
        // the library did nothing beyond it.
        EXPECT_EQ(o.next, inner.size()) << what << ": more calls than the table";
    }
}

// -------------------------------------------------------------- playing

TEST_F(PlayOutputLib, ThreeArgumentsPlayWithTheDefaultsCallByCall)
{
    tsw::stream_plan plan;
    plan.gop = "IBBPBBPBBPBB";
    plan.gops = 3;
    const PlayerRun r = play_file(stream(plan));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    expect_whole_run(r.calls, {});
    // The library's defaults, with the words the program set: the main
    // mixer to both outputs, 48000 Hz.
    const Call *apply = find(r.calls, "rmoutput_apply_display_options");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->out("output"), "component");
    EXPECT_EQ(apply->out("standard"), "1080i50");
    EXPECT_EQ(apply->out("aspect"), "16:9");
    EXPECT_EQ(apply->out("source"), "12");
    EXPECT_EQ(apply->out("audio_rate"), "48000");
    // The four numbers are the signal, the standard and the aspect's width and height, here those
    // that belong to component, 1080i50 and 16:9.
    expect_library_calls(r.trace, r.calls, outtables::apply_inside(13, 123, 16, 9));

    const auto s = summary(r.trace, "instance-summary");
    // Three groups of the twelve pictures in plan.gop make 36, and each of them must be both
    // decoded and shown.
    EXPECT_EQ(s.at("video_decoded"), "36");
    EXPECT_EQ(s.at("video_shown"), "36");
    EXPECT_EQ(s.at("video_eos"), "1");
    EXPECT_EQ(summary(r.trace, "exit-summary"), nothing_left);
    // One update per block the demux task took, and the file went whole.
    uint64_t sent = 0;
    unsigned accepted = 0;
    // Only successful sends are added up. A refused block is sent again, so counting every attempt
    // would give more bytes than the file has.
    for (const Call &c : r.calls)
        if (c.name == "RUASendData" && c.ok()) {
            sent += c.arg_u("size");
            ++accepted;
        }
    // s1.ts is the one stream this test wrote. Equal sizes mean that no block was dropped or sent
    // twice, the last short one included.
    EXPECT_EQ(sent, boxtest::read_file(dir_ / "s1.ts").size());
    const auto updates = r.trace.named("rmoutput_display_update");
    ASSERT_EQ(updates.size(), accepted);
    // The last update reports a running count, which must agree with the number of accepted blocks
    // found in the trace.
    EXPECT_EQ(updates.back().out("updates"), std::to_string(accepted));
}

TEST_F(PlayOutputLib, OptionsFromTheFourthArgumentOnGoToTheOutputLibrary)
{
    // The options to pass, and what must come of them at two levels: the numbers seen in the calls
    // inside apply, and the words apply itself reports.
    struct Case {
        std::vector<Option> options;
        uint32_t signal, standard, aspect_w, aspect_h;
        std::string shown;   // output/standard/aspect as apply reports them
    };
    // Options left out keep their defaults, so "-aspect 4:3" alone still gives component and
    // 1080i50. The third case shows that their order is free, and the fourth that the last of two
    // values counts: 576p followed by PAL ends as PAL.
    const std::vector<Case> cases = {
        {{{"-aspect", "4:3"}}, 13, 123, 4, 3, "component/1080i50/4:3"},
        {{{"-output", "composite"}, {"-standard", "PAL"}}, 1, 2, 16, 9, "composite/PAL/16:9"},
        {{{"-standard", "NTSC"}, {"-output", "svideo"}, {"-aspect", "4:3"}}, 2, 1, 4, 3, "svideo/NTSC/4:3"},
        {{{"-output", "rgb"}, {"-standard", "576p"}, {"-standard", "PAL"}}, 4, 2, 16, 9, "rgb/PAL/16:9"},
        {{{"-standard", "720p60"}}, 13, 121, 16, 9, "component/720p60/16:9"},
    };
    tsw::stream_plan plan;
    plan.gops = 1;
    const std::string path = stream(plan);
    for (const Case &c : cases) {
        const PlayerRun r = play_file(path, c.options);
        SCOPED_TRACE(c.shown);
        ASSERT_EQ(r.status, 0);
        expect_whole_run(r.calls, c.options);
        const Call *apply = find(r.calls, "rmoutput_apply_display_options");
        ASSERT_NE(apply, nullptr);
        EXPECT_EQ(apply->out("output") + "/" + apply->out("standard") + "/" + apply->out("aspect"), c.shown);
        expect_library_calls(r.trace, r.calls, outtables::apply_inside(c.signal, c.standard, c.aspect_w, c.aspect_h));
    }
}

TEST_F(PlayOutputLib, ARefusedOptionEndsWith255BeforeAnyPoolIsOpened)
{
    // The options are plain strings here, not name and value pairs, because one case ends with a
    // name that has no value.
    struct Case {
        std::vector<std::string> options;
        std::string refused_by;   // the call that answers 9
        std::string why;          // the library's note
    };
    // The first four are refused while parsing, as the argument itself is unacceptable. In the
    // last two each option parses well and only the combination fails: composite meets the default
    // 1080i50, and rgb meets 720p50, which shows up no earlier than apply.
    const std::vector<Case> cases = {
        {{"-colour", "red"}, "rmoutput_parse_display_options", "unknown option -colour"},
        {{"-standard", "SECAM"}, "rmoutput_parse_display_options", "-standard does not take SECAM"},
        {{"-aspect", "4:3", "-aspect"}, "rmoutput_parse_display_options", "-aspect needs a value"},
        {{"-output", "Component"}, "rmoutput_parse_display_options", "-output does not take Component"},
        {{"-output", "composite"}, "rmoutput_apply_display_options", "composite carries NTSC and PAL only"},
        {{"-standard", "720p50", "-output", "rgb"}, "rmoutput_apply_display_options", "rgb carries NTSC and PAL"},
    };
    tsw::stream_plan plan;
    const std::string path = stream(plan);
    for (const Case &c : cases) {
        std::vector<std::string> args = {std::to_string(vpid), std::to_string(apid), path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const PlayerRun r = play(args);
        SCOPED_TRACE(c.why);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(find(r.calls, "RUAOpenPool"), nullptr) << "a pool was opened";
        // The set-up up to the refusal, then the way out.
        std::size_t refusal = 0;
        // Looks for the first failing call of the expected name, passing over successful ones.
        // With "-aspect 4:3 -aspect" the first parse succeeds and is skipped, and the second is
        // the refusal.
        while (refusal < r.calls.size() && (r.calls[refusal].name != c.refused_by || r.calls[refusal].ok()))
            ++refusal;
        ASSERT_LT(refusal, r.calls.size());
        EXPECT_EQ(r.calls[refusal].result, "9");
        // Up to the callbacks as always; then one parse per option up to
        // the refusal.
        Vars vars;
        // The first four rows do not depend on the options: display context, file, instance and
        // callbacks. The rows after them do, so the table is cut there.
        const calltable::Table opening = outtables::opening({});
        const auto head = calltable::match(calltable::Table(opening.begin(), opening.begin() + 4), r.calls, 0, vars,
                                           OnFailure::stop, "opening");
        ASSERT_TRUE(head.ok && !head.stopped) << head.diff;
        // Between the callbacks and the refusal nothing but successful parses may appear. When
        // apply is the call that refuses, this covers all the options.
        for (std::size_t i = head.next; i < refusal; ++i)
            EXPECT_TRUE(r.calls[i].name == "rmoutput_parse_display_options" && r.calls[i].ok()) << r.calls[i].line;
        // The words of the display context are set just before the apply.
        const auto words = c.refused_by == "rmoutput_apply_display_options" ? outtables::Words::set
                                                                            : outtables::Words::opened;
        // Starts just after the refused call, and together with the check of the end position
        // makes the way out the last thing the program does.
        const auto out =
            calltable::match(outtables::refused(words), r.calls, refusal + 1, vars, OnFailure::stop, "refused");
        EXPECT_TRUE(out.ok && !out.stopped) << out.diff;
        EXPECT_EQ(out.next, r.calls.size());
        bool noted = false;
        for (const std::string &n : r.trace.notes)
            noted = noted || n.find(c.why) != std::string::npos;
        EXPECT_TRUE(noted) << "the library says why";
        EXPECT_EQ(summary(r.trace, "exit-summary"), nothing_left);
        EXPECT_TRUE(outtables::calls_inside(r.trace, r.calls.back().seq).empty());
    }
}

TEST_F(PlayOutputLib, AnOptionTheLibraryTakesWithoutMovingOnIsARefusal)
{
    // A fault rule answers 6 in the library's place and does nothing else,
    // so the index stays where it was: asked again, the library would be
    // asked about the same argument for ever.
    struct Case {
        std::string what;
        std::vector<Option> options;
        std::string fault;
        // Counts the parse calls up to and including the one the fault answers; it also sets how
        // much of the opening table is expected.
        std::size_t parses;   // the program's; the last one answered 6 where it stood
    };
    // In a fault rule, @2 picks the second call of that name and @* takes all of them; rules are
    // separated by commas.
    const std::vector<Case> cases = {
        {"the only option", {{"-aspect", "4:3"}}, "rmoutput_parse_display_options=6", 1},
        {"the second option", {{"-output", "composite"}, {"-standard", "PAL"}}, "rmoutput_parse_display_options@2=6",
         2},
        // Every call answered so: the rule before it refuses the 50th, so
        // that a program that asks again ends with a diff instead of
        // hanging the test.
        {"every call", {{"-aspect", "4:3"}}, "rmoutput_parse_display_options@50=9,rmoutput_parse_display_options@*=6",
         1},
    };
    tsw::stream_plan plan;
    const std::string path = stream(plan);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PlayerRun r = play_file(path, c.options, {{"SOC_FAULT", c.fault}});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out + r.err, "");
        // The opening up to that parse, which moved nothing; then the way
        // out of a refusal.
        const calltable::Table opening = outtables::opening(c.options);
        // The four fixed rows plus one row per parse made. For "the second option" that is 4 + 2 =
        // 6 rows, the last being the parse answered by the fault.
        calltable::Table expected(opening.begin(), opening.begin() + 4 + static_cast<std::ptrdiff_t>(c.parses));
        // The faulted parse reports no values, so the values the table expects of a normal parse
        // have to go from this row or the match would fail.
        expected.back().outs.clear();
        // The refusal comes before apply, so the words of the display context are still as they
        // were when it was opened.
        calltable::add(expected, outtables::refused(outtables::Words::opened));
        Vars vars;
        const auto o = calltable::match(expected, r.calls, 0, vars, OnFailure::stop, "refused without moving on");
        EXPECT_TRUE(o.ok && !o.stopped) << o.diff;
        EXPECT_EQ(o.next, r.calls.size()) << "calls after the way out";
        const Call *last_parse = nullptr;
        for (const Call &call : r.calls)
            if (call.name == "rmoutput_parse_display_options")
                last_parse = &call;
        ASSERT_NE(last_parse, nullptr);
        // Confirms that the case tested what it meant to: the answer came from the fault rule,
        // counted as success, and brought no new index.
        EXPECT_TRUE(last_parse->fault && last_parse->ok() && last_parse->out("index").empty()) << last_parse->line;
        EXPECT_EQ(summary(r.trace, "exit-summary"), nothing_left);
    }
}

TEST_F(PlayOutputLib, FewerThanThreeArgumentsFetchOnlyTheDescriptions)
{
    // Goes through play, since play_file supplies all three required arguments by itself.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"256"}, {"256", "257"}}) {
        const PlayerRun r = play(args);
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        // The whole trace is counted here, not just the program's own calls, so this also rules
        // out any call made inside the library. It must be fatal because the next line takes
        // element 0.
        ASSERT_EQ(r.trace.calls.size(), 1u);
        const Call &c = r.trace.calls[0];
        EXPECT_EQ(c.name, "rmoutput_get_display_options_description");
        EXPECT_TRUE(c.args.empty());
        EXPECT_EQ(c.result, "6");
        EXPECT_EQ(c.out("count"), "3");
    }
}

TEST_F(PlayOutputLib, ExitCodes)
{
    tsw::stream_plan plan;
    const std::string path = stream(plan);
    // Cases with a list of calls are short runs compared name by name; an empty list means that
    // the run must reach the full teardown instead.
    struct Case {
        std::string what;
        std::string file;
        std::string fault;
        int status;
        std::vector<std::string> calls;   // the program's, when short
        std::size_t way_out;              // when short: where the way out of a refusal begins (0: none)
    };
    // A failure of the file, the display context or the callbacks ends with 255. A refused
    // instance or pool, a read error and failing updates end with 0 after the teardown. For the
    // callbacks the way out begins at 4: the refused call is the fourth, at index 3.
    const std::vector<Case> cases = {
        // Nothing of the SoC exists yet: the program ends at once.
        {"missing file", dir_ / "absent.ts", "", 255, {"rmoutput_init_display_context", "RMOpenFile"}, 0},
        {"library refuses its context", path, "rmoutput_init_display_context=9", 255,
         {"rmoutput_init_display_context"}, 0},
        {"callbacks refused", path, "rmoutput_rua_fill_callbacks=9", 255,
         {"rmoutput_init_display_context", "RMOpenFile", "RUACreateInstance", "rmoutput_rua_fill_callbacks",
          "rmoutput_display_close", "RUADestroyInstance", "RMCloseFile"}, 4},
        {"no instance", path, "RUACreateInstance=9", 0, {}, 0},
        {"pool refused", path, "RUAOpenPool=9", 0, {}, 0},
        {"read error", path, "RMReadFile@2=9", 0, {}, 0},
        {"update fails", path, "rmoutput_display_update@*=9", 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PlayerRun r = play({std::to_string(vpid), std::to_string(apid), c.file}, {{"SOC_FAULT", c.fault}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(summary(r.trace, "exit-summary"), nothing_left);
        if (!c.calls.empty()) {
            std::vector<std::string> names;
            for (const Call &call : r.calls)
                names.push_back(call.name);
            EXPECT_EQ(names, c.calls);
            if (c.way_out != 0) {
                Vars vars;
                // The refused callbacks call has to stop the match, so here stopped is expected,
                // and the next position must be where the way out begins.
                const auto head = calltable::match(outtables::opening({}), r.calls, 0, vars, OnFailure::stop, "opening");
                EXPECT_TRUE(head.ok && head.stopped && head.next == c.way_out) << head.diff;
                const auto out = calltable::match(outtables::refused(outtables::Words::opened), r.calls, c.way_out,
                                                  vars, OnFailure::stop, "refused");
                EXPECT_TRUE(out.ok && !out.stopped && out.next == r.calls.size()) << out.diff;
            }
            // The short runs are fully checked by now; the teardown checks below apply only to the
            // others.
            continue;
        }
        // Otherwise the teardown ran to the end, and the output library
        // was closed in it.
        EXPECT_EQ(r.calls.back().name, "RMCloseFile");
        const Call *close = find(r.calls, "rmoutput_display_close");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->result, "6");
    }
}

TEST_F(PlayOutputLib, WithoutAudioBothEndsAreMarkedAndOnlyTheVideoIsAwaited)
{
    tsw::stream_plan plan;
    plan.audio = false;
    plan.gop = "IBBPBBPBBPBB";
    plan.gops = 2;
    const PlayerRun r = play_file(stream(plan));
    ASSERT_EQ(r.status, 0);
    expect_whole_run(r.calls, {});
    std::vector<uint32_t> marked;
    for (const Call &c : r.calls) {
        // Collects the third word of each such property in the order of the calls, so the
        // comparison after the loop fixes the values, their order and that there are exactly two.
        if (c.is("RUASetProperty", 44, 4115))
            marked.push_back(soctrace::to_words(c.arg("data"))[2]);
        // With the audio missing, the events of this wait must hold the single video entry; an
        // audio event listed beside it would make the text differ.
        if (c.name == "RUAWaitForMultipleEvents" && c.arg("timeout") == "100000") {
            EXPECT_EQ(c.arg("events"), "26:0x8") << c.line;
        }
    }
    EXPECT_EQ(marked, (std::vector<uint32_t>{45, 301}));
    const auto s = summary(r.trace, "instance-summary");
    EXPECT_EQ(s.at("video_eos"), "1");
    // Two groups of twelve pictures.
    EXPECT_EQ(s.at("video_shown"), "24");
}

TEST_F(PlayOutputLib, FlowControlWaitsForRoomAndUpdatesOncePerAcceptedBlock)
{
    tsw::stream_plan plan;
    plan.gop = "IBBPBBPBB";
    plan.gops = 12;
    // Large pictures together with the lowered bitstream limit below bring about the refusals this
    // test is about.
    plan.picture_body = 3000;
    const PlayerRun r = play_file(stream(plan), {}, {{"SOC_BITSTREAM_LIMIT", "20000"}});
    ASSERT_EQ(r.status, 0);
    unsigned refused = 0;
    unsigned accepted = 0;
    // Goes by index because each send is judged by the calls that follow it: three after a
    // refusal, two after an accepted block.
    for (std::size_t i = 0; i < r.calls.size(); ++i) {
        const Call &c = r.calls[i];
        if (c.name == "RUASendData" && c.result == "7") {
            ++refused;
            // Fatal, as the checks below read up to three places ahead and would otherwise run
            // past the end of the calls.
            ASSERT_LT(i + 3, r.calls.size());
            const Call &w = r.calls[i + 1];
            EXPECT_TRUE(w.name == "RUAWaitForMultipleEvents" && w.arg("events") == "44:0x20000" &&
                        w.arg("timeout") == "10000" && w.arg("index") == "null")
                << w.line;
            // The room event stays up until it is reset: reset before the
            // block goes again.
            EXPECT_TRUE(r.calls[i + 2].is("RUAResetEvent") && r.calls[i + 2].arg("mask") == "0x20000")
                << r.calls[i + 2].line;
            // The next attempt has to follow the reset directly, without another read in between.
            EXPECT_EQ(r.calls[i + 3].name, "RUASendData") << r.calls[i + 3].line;
        } else if (c.name == "RUASendData" && c.ok()) {
            ++accepted;
            // After an accepted block the buffer is released first and the display updated second;
            // both positions must exist before they are read.
            ASSERT_LT(i + 2, r.calls.size());
            EXPECT_EQ(r.calls[i + 1].name, "RUAReleaseBuffer");
            EXPECT_EQ(r.calls[i + 2].name, "rmoutput_display_update");
        }
    }
    // Without at least one refusal the branch above would never run and the test would pass
    // without having checked any waiting.
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(r.trace.named("rmoutput_display_update").size(), accepted);
    // Twelve groups of nine pictures make 108, so the refusals cost no picture.
    EXPECT_EQ(summary(r.trace, "instance-summary").at("video_shown"), "108");
}

TEST_F(PlayOutputLib, ARealStreamPlaysToItsEnd)
{
    // MPEG-2 video 320x240 at 25 Hz, 3 s, and MP2 audio (see data/README.md):
    // ffprobe counts 75 video frames.
    const std::string path = std::string(std::getenv("BOX_SAMPLE_DATA")) + "/mpeg2_mp2.ts";
    // "256" and "257" are vpid and apid in decimal. All three options are given at once, which no
    // generated stream in these tests does with rgb and 4:3 together.
    const PlayerRun r = play({"256", "257", path, "-standard", "PAL", "-aspect", "4:3", "-output", "rgb"});
    ASSERT_EQ(r.status, 0);
    const auto s = summary(r.trace, "instance-summary");
    // Three seconds at 25 pictures a second give the 75 expected here.
    EXPECT_EQ(s.at("video_decoded"), "75");
    EXPECT_EQ(s.at("video_shown"), "75");
    EXPECT_EQ(s.at("video_eos"), "1");
    // The summary holds text, so it is converted before comparing; a lower bound is enough to show
    // that the audio was played along with the video.
    EXPECT_GT(std::stoi(s.at("audio_shown")), 100);
    EXPECT_EQ(summary(r.trace, "exit-summary"), nothing_left);
    EXPECT_EQ(find(r.calls, "rmoutput_apply_display_options")->out("output"), "rgb");
}

} // namespace
