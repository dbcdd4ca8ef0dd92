// play_mpeg_pause as its user runs it, on the SoC stand-in: the set-up,
// every block of the feeding loop, each pause and resume, the end of the
// stream and the teardown, call by call; what the SoC showed and was sent
// while the clock stood still; the exit codes; a real stream.
#include <gtest/gtest.h>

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
// the resume come at once; otherwise the resume follows once the program
// has paused and is waiting, `linger` later. No resume: the input ends.
struct Keys {
    unsigned at;
    enum { pause_then_resume, together, pause_only } how = pause_then_resume;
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
    PlayerRun play(const std::string &path, const std::vector<Keys> &keys = {},
                   std::map<std::string, std::string> env = {}, uint16_t v = vpid, uint16_t a = apid)
    {
        const std::string trace = dir_ / ("trace" + std::to_string(++runs_));
        const std::string hold = dir_ / ("hold" + std::to_string(runs_));
        EXPECT_EQ(mkdir(hold.c_str(), 0700), 0);
        env["SOC_TRACE"] = trace;
        env.emplace("SOC_CLOCK", "virtual");
        std::string rules;
        for (const Keys &k : keys)
            rules += (rules.empty() ? "" : ",") + std::string("RMReadFile@") + std::to_string(k.at);
        if (!rules.empty()) {
            env["SOC_HOLD"] = rules;
            env["SOC_HOLD_DIR"] = hold;
        }
        boxtest::Process::Options options;
        options.env = env;
        boxtest::Process p({boxtest::program_path("play_mpeg_pause"), std::to_string(v), std::to_string(a), path},
                           options);
        std::size_t pauses = 0;
        bool input_open = true;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const Keys &k = keys[i];
            const std::string n = std::to_string(i + 1);
            EXPECT_TRUE(boxtest::wait_until([&] { return boxtest::file_exists(hold + "/held." + n); }));
            p.write_stdin(k.how == Keys::together ? "pr" : "p");
            boxtest::write_file(hold + "/go." + n, "");
            ++pauses;
            if (k.how == Keys::together)
                continue;
            // Paused once the clock stop is in the trace; then the program
            // sleeps until the next key instead of polling for it.
            EXPECT_TRUE(boxtest::wait_until([&] { return count_calls(trace, "property=4398 ") == pauses; }));
            // A player whose pause failed goes on to its teardown and end,
            // and may well be running meanwhile; a paused one sleeps.
            if (last_call_succeeded(trace, "property=4398 ")) {
                EXPECT_TRUE(boxtest::wait_until([&] { return process_state(p.pid()) != 'R'; },
                                                std::chrono::seconds(10)))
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
            const auto status = p.wait(std::chrono::seconds(120));
            EXPECT_TRUE(status.has_value());
            r.status = status ? *status : p.terminate();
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
            if (k.at == b) {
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
    expect_still_while_paused(r.trace, c.keys.size());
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
