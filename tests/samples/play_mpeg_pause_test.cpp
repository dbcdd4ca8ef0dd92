// play_mpeg_pause as its user runs it, on the SoC stand-in: the set-up,
// every block of the feeding loop, each pause and resume, the end of the
// stream and the teardown, call by call; what the SoC showed and was sent
// while the clock stood still; the exit codes; a real stream.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "call_table.h"
#include "feed_tables.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"
#include "ts_writer.h"

namespace {

using calltable::OnFailure;
using calltable::Table;
using calltable::Vars;
using soctrace::Call;
using soctrace::Trace;

constexpr uint16_t vpid = 0x100;
constexpr uint16_t apid = 0x101;
constexpr uint32_t block = 32768;

// Keys typed while the program reads block `at` (counting from 1). The
// pause then takes effect after that block. Typed together, the pause and
// the resume come at once (three together: paused, resumed, one more block,
// paused again); otherwise the resume follows once the program has paused
// and is waiting, `linger` later. No resume: the input ends.
struct Keys {
    unsigned at;
    enum { pause_then_resume, together, three_together, pause_only } how = pause_then_resume;
    std::chrono::milliseconds linger{0};
};

struct PlayerRun {
    int status = -1;
    std::string err;
    Trace trace;
};

// The state letter of /proc/PID/stat: S while it sleeps in a wait.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

std::size_t count_calls(const std::string &trace_path, const std::string &what)
{
    const std::string text = boxtest::read_file(trace_path);
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Whether the last call of the trace whose line holds `what` returned 6.
bool last_call_succeeded(const std::string &trace_path, const std::string &what)
{
    const std::string text = boxtest::read_file(trace_path);
    const auto at = text.rfind(what);
    if (at == std::string::npos)
        return false;
    const auto end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at).find(" -> 6") !=
           std::string::npos;
}

// The calls of the trace written so far (whole lines only).
std::vector<Call> calls_so_far(const std::string &trace_path)
{
    const std::string text = boxtest::read_file(trace_path);
    return soctrace::parse(text.substr(0, text.rfind('\n') + 1)).calls;
}

// What a key must lead to, in the order the program must do it: a clock
// stop (42/4398), a clock run (42/4397) or the read of the next block.
enum class Step { stop, run, read };

const char *step_text(Step s)
{
    switch (s) {
    case Step::stop: return "stop the clock (42/4398)";
    case Step::run: return "run the clock (42/4397)";
    case Step::read: return "read the next block";
    }
    return "";
}

bool is_step(const Call &c)
{
    return c.is("RUASetProperty", 42, 4398) || c.is("RUASetProperty", 42, 4397) || c.name == "RMReadFile";
}

bool matches(const Call &c, Step s)
{
    switch (s) {
    case Step::stop: return c.is("RUASetProperty", 42, 4398);
    case Step::run: return c.is("RUASetProperty", 42, 4397);
    case Step::read: return c.name == "RMReadFile";
    }
    return false;
}

class PlayMpegPause : public ::testing::Test {
protected:
    std::string stream(const tsw::stream_plan &plan)
    {
        const std::string path = dir_ / ("s" + std::to_string(++files_) + ".ts");
        boxtest::write_file(path, tsw::make_stream(plan));
        return path;
    }

    // Runs the player on the file, typing the keys as asked. The stand-in
    // holds the program at each chosen read until the key is there, so the
    // run does not depend on how fast the machine is.
    // tripwire: a hold rule the run must never reach (the program is then
    // stopped there and the test fails), so that a program that would go
    // on for ever fails at once, at the same point on any machine.
    PlayerRun play(const std::string &path, const std::vector<Keys> &keys = {},
                   std::map<std::string, std::string> env = {}, uint16_t v = vpid, uint16_t a = apid,
                   const std::string &tripwire = {})
    {
        const std::string trace = dir_ / ("trace" + std::to_string(++runs_));
        const std::string hold = dir_ / ("hold" + std::to_string(runs_));
        EXPECT_EQ(mkdir(hold.c_str(), 0700), 0);
        env["SOC_TRACE"] = trace;
        env.emplace("SOC_CLOCK", "virtual");
        std::string rules;
        for (const Keys &k : keys)
            rules += (rules.empty() ? "" : ",") + std::string("RMReadFile@") + std::to_string(k.at);
        if (!tripwire.empty())
            rules += (rules.empty() ? "" : ",") + tripwire;
        const std::string tripped = hold + "/held." + std::to_string(keys.size() + 1);
        if (!rules.empty()) {
            env["SOC_HOLD"] = rules;
            env["SOC_HOLD_DIR"] = hold;
        }
        boxtest::Process::Options options;
        options.env = env;
        boxtest::Process p({boxtest::program_path("play_mpeg_pause"), std::to_string(v), std::to_string(a), path},
                           options);
        // After each key the program's next clock settings and reads are
        // checked as they come: a program that sets the wrong property, or
        // goes on feeding instead, is stopped there with a message saying
        // so, instead of running on with its clock in the wrong state.
        std::size_t checked = 0;
        auto expect_steps = [&](const std::vector<Step> &steps, const std::string &after) {
            for (const Step want : steps) {
                std::optional<Call> next;
                const bool came = boxtest::wait_until(
                    [&] {
                        // Whether it ended is asked first: the trace read
                        // after that holds every call it made.
                        const bool ended = !p.running();
                        const std::vector<Call> calls = calls_so_far(trace);
                        for (std::size_t i = checked; i < calls.size(); ++i)
                            if (is_step(calls[i])) {
                                next = calls[i];
                                checked = i + 1;
                                return true;
                            }
                        checked = std::max(checked, calls.size());
                        return ended;
                    },
                    boxtest::patience);
                if (!next) {
                    ADD_FAILURE() << after << ": the program did not " << step_text(want)
                                  << (came ? " before it ended" : ", nor end");
                    return false;
                }
                if (!matches(*next, want)) {
                    ADD_FAILURE() << after << ": the program must " << step_text(want) << " next, but made\n  "
                                  << next->line;
                    return false;
                }
            }
            return true;
        };
        std::size_t pauses = 0;
        bool input_open = true;
        bool wrong = false;
        for (std::size_t i = 0; i < keys.size() && !wrong; ++i) {
            const Keys &k = keys[i];
            const std::string n = std::to_string(i + 1);
            EXPECT_TRUE(boxtest::wait_until([&] { return boxtest::file_exists(hold + "/held." + n) || !p.running(); },
                                            boxtest::patience) &&
                        p.running())
                << "the program ended before hold " << n;
            // The held read is the one the keys are typed during.
            checked = calls_so_far(trace).size() + 1;
            const std::string typed = k.how == Keys::together ? "pr" : k.how == Keys::three_together ? "prp" : "p";
            p.write_stdin(typed);
            boxtest::write_file(hold + "/go." + n, "");
            const std::string after = "after \"" + typed + "\" typed during block " + std::to_string(k.at);
            std::vector<Step> steps = {Step::stop};
            if (k.how == Keys::together)
                steps = {Step::stop, Step::run};
            if (k.how == Keys::three_together)
                steps = {Step::stop, Step::run, Step::read, Step::stop};
            if (!expect_steps(steps, after)) {
                wrong = true;
                break;
            }
            pauses += k.how == Keys::three_together ? 2 : 1;
            if (k.how == Keys::together)
                continue;
            // Paused once the clock stop is in the trace; then the program
            // sleeps until the next key instead of polling for it.
            EXPECT_TRUE(boxtest::wait_until([&] { return count_calls(trace, "property=4398 ") == pauses || !p.running(); },
                                            boxtest::patience));
            // A player whose pause failed goes on to its teardown and end,
            // and may well be running meanwhile; a paused one sleeps.
            if (last_call_succeeded(trace, "property=4398 ")) {
                EXPECT_TRUE(boxtest::wait_until([&] { return process_state(p.pid()) != 'R'; }, boxtest::patience))
                    << "a paused player waits for the key asleep";
                for (int sample = 0; sample < 10; ++sample) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    EXPECT_NE(process_state(p.pid()), 'R') << "sample " << sample;
                }
            }
            std::this_thread::sleep_for(k.linger);
            if (k.how == Keys::pause_only) {
                p.close_stdin();
                input_open = false;
                break;
            }
            p.write_stdin("r");
            if (last_call_succeeded(trace, "property=4398 ") &&
                !expect_steps({Step::run}, "after \"r\" typed while paused after block " + std::to_string(k.at)))
                wrong = true;
        }
        if (wrong) {
            PlayerRun r;
            r.status = p.terminate();
            r.trace = soctrace::read(trace);
            return r;
        }
        if (input_open)
            p.close_stdin();
        PlayerRun r;
        if (!keys.empty() && keys.back().how == Keys::pause_only) {
            // No key can come: the player stays paused, asleep, until it is
            // ended.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(p.running());
            EXPECT_EQ(process_state(p.pid()), 'S');
            r.status = p.terminate();
        } else {
            EXPECT_TRUE(boxtest::wait_until([&] { return !p.running() || boxtest::file_exists(tripped); },
                                            boxtest::patience));
            if (!tripwire.empty() && boxtest::file_exists(tripped)) {
                ADD_FAILURE() << "the run got to " << tripwire << ", where it must have ended";
                r.status = p.terminate();
            } else {
                const auto status = p.wait(boxtest::patience);
                EXPECT_TRUE(status.has_value());
                r.status = status ? *status : p.terminate();
            }
        }
        r.err = p.err();
        r.trace = soctrace::read(trace);
        return r;
    }

    boxtest::TempDir dir_;
    int files_ = 0;
    int runs_ = 0;
};

std::map<std::string, std::string> summary(const Trace &t, const std::string &which)
{
    auto s = t.summary(which);
    return s ? *s : std::map<std::string, std::string>{};
}

// The whole run as the program must make it: the set-up, the file's blocks
// with the pauses after the chosen ones, the read at the end of the file,
// the wait for the display and the teardown.
Table whole_run(std::size_t file_size, const std::vector<Keys> &keys)
{
    Table t = tstables::setup(vpid, apid);
    const std::size_t blocks = (file_size + block - 1) / block;
    for (std::size_t b = 1; b <= blocks; ++b) {
        calltable::add(t, tstables::feed_block());
        for (const Keys &k : keys)
            if (k.at == b || (k.how == Keys::three_together && k.at + 1 == b)) {
                calltable::add(t, tstables::clock_stop());
                calltable::add(t, tstables::clock_run());
            }
    }
    calltable::add(t, tstables::end_of_file());
    calltable::add(t, tstables::end_of_stream());
    return t;
}

// The calls from the first to the last follow the table, and the teardown
// ends the trace. Returns the captures.
Vars expect_run(const Trace &t, const Table &table)
{
    Vars vars;
    const auto run = calltable::match(table, t.calls, 0, vars, OnFailure::stop, "the run");
    EXPECT_TRUE(run.ok) << run.diff;
    EXPECT_FALSE(run.stopped) << run.diff;
    if (!run.ok || run.stopped)
        return vars;
    const auto down = calltable::match(tstables::teardown(), t.calls, run.next, vars, OnFailure::go_on, "teardown");
    EXPECT_TRUE(down.ok) << down.diff;
    EXPECT_EQ(down.next, t.calls.size()) << "calls after the teardown";
    return vars;
}

Table open_file()
{
    calltable::Row open = calltable::call("RMOpenFile", {{"name", calltable::anything()}, {"mode", calltable::dec(0)}});
    open.result = calltable::dec(calltable::cap("file"));
    return {open};
}

Table with_open(Table rest)
{
    Table t = open_file();
    calltable::add(t, rest);
    return t;
}

// Each pause stopped the clock where it stood and the resume ran it on from
// there, with nothing sent or shown in between.
void expect_still_while_paused(const Trace &t, std::size_t pauses)
{
    std::vector<std::map<std::string, std::string>> stops;
    std::vector<std::map<std::string, std::string>> runs;
    for (const std::string &n : t.notes) {
        auto parse = [&](const std::string &prefix, auto &into) {
            if (n.rfind(prefix, 0) != 0)
                return;
            soctrace::Trace one = soctrace::parse("# " + n + "\n");
            into.push_back(*one.summary(prefix));
        };
        parse("clock-stop", stops);
        parse("clock-run", runs);
    }
    ASSERT_EQ(stops.size(), pauses);
    ASSERT_EQ(runs.size(), pauses);
    for (std::size_t i = 0; i < pauses; ++i) {
        SCOPED_TRACE("pause " + std::to_string(i + 1));
        EXPECT_EQ(runs[i].at("pts"), stops[i].at("pts")) << "the clock stood still";
        EXPECT_EQ(runs[i].at("video_shown"), stops[i].at("video_shown"));
        EXPECT_EQ(runs[i].at("audio_shown"), stops[i].at("audio_shown"));
        EXPECT_EQ(runs[i].at("sent_meanwhile"), "0");
        EXPECT_EQ(runs[i].at("shown_meanwhile"), "0");
    }
    const auto c = summary(t, "clock-summary");
    EXPECT_EQ(c.at("stops"), std::to_string(pauses));
    EXPECT_EQ(c.at("runs"), std::to_string(pauses));
    EXPECT_EQ(c.at("sent_while_stopped"), "0");
    EXPECT_EQ(c.at("shown_while_stopped"), "0");
}

tsw::stream_plan three_block_plan()
{
    // 24 pictures of 3000 bytes with their audio: three blocks.
    tsw::stream_plan plan;
    plan.gop = "IBBPBBPBBPBB";
    plan.gops = 2;
    plan.picture_body = 3000;
    return plan;
}

// ------------------------------------------------------------ the tests

TEST_F(PlayMpegPause, WithoutKeysPlaysEveryBlockToTheEndCallByCall)
{
    const std::string path = stream(three_block_plan());
    const std::size_t size = boxtest::read_file(path).size();
    ASSERT_GT(size, 2 * block);
    ASSERT_LE(size, 3 * block);
    const PlayerRun r = play(path);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_run(r.trace, with_open(whole_run(size, {})));
    const auto s = summary(r.trace, "instance-summary");
    EXPECT_EQ(s.at("video_decoded"), "24");
    EXPECT_EQ(s.at("video_shown"), "24");
    EXPECT_EQ(s.at("audio_shown"), "24");
    expect_still_while_paused(r.trace, 0);
    EXPECT_EQ(*r.trace.summary("exit-summary"), (std::map<std::string, std::string>{
                                                    {"instances", "0"}, {"pools", "0"}, {"files", "0"},
                                                    {"dram_blocks", "0"}}));
}

struct PauseCase {
    const char *name;
    std::vector<Keys> keys;
    const char *clock = "virtual";
};

void PrintTo(const PauseCase &c, std::ostream *os)
{
    *os << c.name;
}

class Pauses : public PlayMpegPause, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(Pauses, PauseStopsClockAndFeedingAndTheNextKeyResumes)
{
    const PauseCase &c = GetParam();
    const std::string path = stream(three_block_plan());
    const std::size_t size = boxtest::read_file(path).size();
    const PlayerRun r = play(path, c.keys, {{"SOC_CLOCK", c.clock}});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_run(r.trace, with_open(whole_run(size, c.keys)));
    std::size_t pauses = 0;
    for (const Keys &k : c.keys)
        pauses += k.how == Keys::three_together ? 2 : 1;
    expect_still_while_paused(r.trace, pauses);
    // Paused or not, the whole stream was shown.
    const auto s = summary(r.trace, "instance-summary");
    EXPECT_EQ(s.at("video_shown"), "24");
    EXPECT_EQ(s.at("video_flushed"), "0");
    EXPECT_EQ(s.at("pools"), "0");
    EXPECT_EQ(s.at("dram_blocks"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    PlayMpegPause, Pauses,
    ::testing::Values(
        // Typed during the first block: the pause follows that block.
        PauseCase{"DuringTheFirstBlock", {{1}}},
        PauseCase{"InTheMiddle", {{2}}},
        // After the last block: the end of the file is read after the resume.
        PauseCase{"AfterTheLastBlock", {{3}}},
        PauseCase{"TwiceInARow", {{1}, {2}}},
        // Two keys together: paused and resumed at once.
        PauseCase{"TwoKeysTogether", {{1, Keys::together}}},
        PauseCase{"TwoKeysTogetherThenAPause", {{2, Keys::together}, {3}}},
        // Three together: paused, resumed, the next block fed, paused again
        // until the next key.
        PauseCase{"ThreeKeysTogether", {{1, Keys::three_together}}},
        // The real clock runs on while the player is paused: the SoC shows
        // nothing meanwhile because the clock was stopped.
        PauseCase{"ForAWhileOnTheRealClock", {{1, Keys::pause_then_resume, std::chrono::milliseconds(300)}}, "real"}),
    [](const ::testing::TestParamInfo<PauseCase> &info) { return std::string(info.param.name); });

TEST_F(PlayMpegPause, InputThatEndsWhilePausedLeavesThePlayerPausedAndAsleep)
{
    const std::string path = stream(three_block_plan());
    const PlayerRun r = play(path, {{1, Keys::pause_only}});
    EXPECT_EQ(r.status, 128 + SIGTERM);
    ASSERT_FALSE(r.trace.calls.empty());
    EXPECT_TRUE(r.trace.calls.back().is("RUASetProperty", 42, 4398)) << "nothing after the pause";
}

// The program's own failures: the run as far as the failing call, then the
// teardown. The stand-in fails the call named by `fault`.
struct FailureCase {
    const char *name;
    const char *fault;
    std::vector<Keys> keys;
    std::size_t blocks;     // blocks fed before the failing step
    bool holds_buffer;      // the failing step holds a pool buffer
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class Failures : public PlayMpegPause, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndInTheTeardownWithExitCodeZero)
{
    const FailureCase &c = GetParam();
    const std::string path = stream(three_block_plan());
    const PlayerRun r = play(path, c.keys, {{"SOC_FAULT", c.fault}});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Table t = with_open(tstables::setup(vpid, apid));
    for (std::size_t b = 0; b < c.blocks; ++b)
        calltable::add(t, tstables::feed_block());
    // The failing step, as the program starts it.
    const std::string f = c.fault;
    if (f.find("4398") != std::string::npos)
        calltable::add(t, tstables::clock_stop());
    else if (f.find("4397") != std::string::npos) {
        calltable::add(t, tstables::clock_stop());
        calltable::add(t, tstables::clock_run());
    } else
        calltable::add(t, tstables::feed_block());
    Vars vars;
    const auto run = calltable::match(t, r.trace.calls, 0, vars, OnFailure::stop, "the run");
    ASSERT_TRUE(run.ok) << run.diff;
    ASSERT_TRUE(run.stopped) << "the failure ended the run";
    EXPECT_TRUE(r.trace.calls[run.next - 1].fault);
    if (c.holds_buffer)
        vars["held"] = 1;
    const auto down = calltable::match(tstables::teardown(), r.trace.calls, run.next, vars, OnFailure::go_on, "teardown");
    ASSERT_TRUE(down.ok) << down.diff;
    EXPECT_EQ(down.next, r.trace.calls.size());
    EXPECT_EQ(summary(r.trace, "exit-summary").at("instances"), "0");
    EXPECT_EQ(summary(r.trace, "instance-summary").at("dram_blocks"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    PlayMpegPause, Failures,
    ::testing::Values(FailureCase{"Pause", "RUASetProperty:42/4398=9", {{2}}, 2, false},
                      FailureCase{"Resume", "RUASetProperty:42/4397=9", {{2}}, 2, false},
                      FailureCase{"ResumeOfTwoKeysTogether", "RUASetProperty:42/4397=9", {{1, Keys::together}}, 1,
                                  false},
                      FailureCase{"PoolBuffer", "RUAGetBuffer@2=9", {}, 1, false},
                      FailureCase{"Read", "RMReadFile@2=9", {}, 1, true}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(PlayMpegPause, ExitCodes)
{
    const PlayerRun missing = play(dir_ / "absent.ts");
    EXPECT_EQ(missing.status, 255);
    ASSERT_EQ(missing.trace.calls.size(), 1u);
    EXPECT_EQ(missing.trace.calls[0].name, "RMOpenFile");
    EXPECT_EQ(missing.err, "");

    const auto no_args = boxtest::run({boxtest::program_path("play_mpeg_pause"), "256", "257"});
    EXPECT_EQ(no_args.status, 255);
    EXPECT_NE(no_args.err.find("usage: play_mpeg_pause"), std::string::npos);

    const PlayerRun setup_error = play(stream(three_block_plan()), {}, {{"SOC_FAULT", "RUAOpenPool=9"}});
    EXPECT_EQ(setup_error.status, 0);
    EXPECT_EQ(setup_error.err, "");
    EXPECT_EQ(setup_error.trace.calls.back().name, "RMCloseFile");
}

// A resume that the SoC takes but does not act on leaves the clock stopped:
// at the end of the file the display never catches up with the decoder.
// The wait reads D and S, and the platform clock while the display is
// behind, sleeps a field, and gives up once the display has stood still
// for ten seconds; the teardown follows.
TEST_F(PlayMpegPause, ADisplayThatStandsStillEndsTheWaitAfterTenSeconds)
{
    const std::string path = stream(three_block_plan());
    const std::vector<Keys> keys = {{1, Keys::together}};
    // 2000 readings of the display are 40 s of a display that syncs every
    // 20 ms: a wait without its bound gets there.
    const PlayerRun r =
        play(path, keys, {{"SOC_FAULT", "RUASetProperty:42/4397=6"}}, vpid, apid, "RUAGetProperty:6/6060@2000");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::size_t size = boxtest::read_file(path).size();
    Table run = with_open(tstables::setup(vpid, apid));
    for (std::size_t b = 1; b <= (size + block - 1) / block; ++b) {
        calltable::add(run, tstables::feed_block());
        if (b == 1) {
            calltable::add(run, tstables::clock_stop());
            calltable::add(run, tstables::clock_run());
        }
    }
    calltable::add(run, tstables::end_of_file());
    Vars vars;
    const auto fed = calltable::match(run, r.trace.calls, 0, vars, OnFailure::stop, "the run");
    ASSERT_TRUE(fed.ok && !fed.stopped) << fed.diff;

    // The wait: D, S and the clock, round after round, S never reaching D.
    std::size_t i = fed.next;
    uint64_t first_still = 0;
    uint64_t last_now = 0;
    uint64_t last_shown = UINT64_MAX;
    unsigned rounds = 0;
    while (i + 2 < r.trace.calls.size() && r.trace.calls[i].is("RUAGetProperty", 26, 4128)) {
        const Call &d = r.trace.calls[i];
        const Call &sh = r.trace.calls[i + 1];
        const Call &now = r.trace.calls[i + 2];
        ASSERT_TRUE(sh.is("RUAGetProperty", 6, 6060)) << sh.line;
        ASSERT_EQ(now.name, "RMGetTimeInMicroSeconds") << now.line;
        const auto dw = soctrace::to_words(d.out("data"));
        const auto sw = soctrace::to_words(sh.out("data"));
        const uint64_t decoded = dw.at(0) | uint64_t{dw.at(1)} << 32;
        const uint64_t shown = sw.at(0) | uint64_t{sw.at(1)} << 32;
        ASSERT_LT(shown, decoded) << "the display never catches up here";
        last_now = std::stoull(now.result);
        if (shown != last_shown) {
            last_shown = shown;
            first_still = last_now;
        }
        ++rounds;
        i += 3;
        if (last_now - first_still >= 10000000)
            break;   // the bound: no sleep, the teardown follows
        // Between readings the program sleeps until the next field.
        ASSERT_LT(i + 1, r.trace.calls.size());
        const Call &reset = r.trace.calls[i];
        const Call &field = r.trace.calls[i + 1];
        ASSERT_TRUE(reset.is("RUAResetEvent") && reset.arg("module") == "3" && reset.arg("mask") == "0x400")
            << reset.line;
        ASSERT_TRUE(field.is("RUAWaitForMultipleEvents") && field.arg("events") == "3:0x400" &&
                    field.arg("timeout") == "20000")
            << field.line;
        i += 2;
    }
    EXPECT_GT(rounds, 10u);
    EXPECT_GE(last_now - first_still, 10000000u) << "ten seconds of a still display";
    EXPECT_LT(last_now - first_still, 10100000u) << "and not much longer";
    const auto down = calltable::match(tstables::teardown(), r.trace.calls, i, vars, OnFailure::go_on, "teardown");
    ASSERT_TRUE(down.ok) << down.diff;
    EXPECT_EQ(down.next, r.trace.calls.size());
    EXPECT_EQ(summary(r.trace, "exit-summary").at("instances"), "0");
}

// Processes that keep both processors busy for as long as they live.
class CompetingLoad {
public:
    CompetingLoad()
    {
        for (int i = 0; i < 3; ++i)
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~CompetingLoad()
    {
        stop_.store(true);
        for (std::thread &t : spinners_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// A run on the virtual clock is the same run whatever else the machine
// does: with keys typed at fixed points, the trace of a run on a machine
// kept busy by other work is the same, byte for byte, as on a quiet one.
TEST_F(PlayMpegPause, TheTraceDoesNotDependOnTheMachinesLoad)
{
    const std::string path = stream(three_block_plan());
    const std::vector<Keys> keys = {{1}, {2, Keys::three_together}};
    const PlayerRun quiet = play(path, keys);
    ASSERT_EQ(quiet.status, 0);
    const std::string quiet_trace = boxtest::read_file(dir_ / ("trace" + std::to_string(runs_)));
    std::string busy_trace;
    {
        CompetingLoad load;
        const PlayerRun busy = play(path, keys);
        ASSERT_EQ(busy.status, 0);
        busy_trace = boxtest::read_file(dir_ / ("trace" + std::to_string(runs_)));
    }
    EXPECT_GT(quiet_trace.size(), 10000u);
    EXPECT_TRUE(quiet_trace == busy_trace) << "the traces differ";
}

TEST_F(PlayMpegPause, ARealStreamPausedAndResumedShowsEveryPicture)
{
    // MPEG-2 video 320x240, 75 pictures, and MP2 audio, 125 frames, as
    // ffprobe counts them (see data/README.md); paused after the second
    // block, resumed, and paused and resumed at once after the fourth.
    const std::string path = std::string(std::getenv("BOX_SAMPLE_DATA")) + "/mpeg2_mp2.ts";
    const std::vector<Keys> keys = {{2}, {4, Keys::together}};
    const PlayerRun r = play(path, keys, {}, 256, 257);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_run(r.trace, with_open(whole_run(boxtest::read_file(path).size(), keys)));
    const auto s = summary(r.trace, "instance-summary");
    EXPECT_EQ(s.at("video_decoded"), "75");
    EXPECT_EQ(s.at("video_shown"), "75");
    EXPECT_EQ(s.at("audio_decoded"), "125");
    expect_still_while_paused(r.trace, 2);
    std::size_t stop = 0;
    while (stop < r.trace.calls.size() && !r.trace.calls[stop].is("RUASetProperty", 42, 4398))
        ++stop;
    ASSERT_LT(stop, r.trace.calls.size());
    EXPECT_TRUE(r.trace.calls[stop + 1].is("RUASetProperty", 42, 4397)) << "nothing is sent while paused";
}

} // namespace
