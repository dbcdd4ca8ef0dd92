// Every platform call of a normal run of play_url, the file-player
// library's own calls inside RMFPMain included, is made to fail once in a
// run of its own. Each run must end with the program's exit code for it:
// 255 when the URL cannot be opened or probed (after closing what it had
// opened, without a display set), else 0 after its teardown, which
// detaches the surface and closes every handle, whatever failed; nothing
// may be left allocated, and no instance stays. Swept with a transport
// stream and with an ASF file, whose playback runs another player core.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "asf_writer.h"
#include "call_table.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_writer.h"
#include "url_tables.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using soctrace::Call;
using soctrace::Trace;

constexpr int shards = 4;
constexpr uint32_t fault_status = 9;

// The streams swept, and the fewest calls a normal run of each makes.
struct Swept {
    const char *name;
    std::size_t min_calls;
};
const Swept swept[] = {{"ts", 150}, {"asf", 100}};

void PrintTo(const Swept &s, std::ostream *os)
{
    *os << s.name;
}

class PlayUrlSweep : public ::testing::TestWithParam<std::tuple<Swept, int>> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new boxtest::TempDir;
        tsw::Writer w;
        w.sections(0, {tsw::pat_section({{1, 0x1000}})});
        w.sections(0x1000, {tsw::pmt_section(1, 0x100, {{0x02, 0x100, ""}, {0x03, 0x101, ""}})});
        tsw::stream_plan plan;
        plan.gop = "IPB";
        plan.gops = 2;
        plan.picture_body = 50;
        streams_["ts"] = *dir_ / "tiny.ts";
        boxtest::write_file(streams_["ts"], w.data() + tsw::make_stream(plan));
        // WMA on stream 1, a handful of packets.
        const asfw::Bytes asf = asfw::make_file(asfw::simple_plan(0x0161, false, 6));
        streams_["asf"] = *dir_ / "tiny.asf";
        boxtest::write_file(streams_["asf"], std::string(asf.begin(), asf.end()));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
        streams_.clear();
    }

    const Swept &kind() const { return std::get<0>(GetParam()); }
    int shard() const { return std::get<1>(GetParam()); }
    const std::string &stream() const { return streams_.at(kind().name); }

    Trace run(const std::string &fault, int &status)
    {
        const std::string trace = *dir_ / ("trace." + std::string(kind().name) + std::to_string(shard()));
        boxtest::Process::Options options;
        options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}, {"SOC_FAULT", fault}};
        boxtest::Process p({boxtest::program_path("play_url"), stream()}, options);
        const auto s = p.wait(boxtest::patience);
        EXPECT_TRUE(s.has_value()) << "play_url did not end with " << fault;
        status = s ? *s : p.terminate();
        Trace t = soctrace::read(trace);
        std::remove(trace.c_str());
        return t;
    }

    static inline boxtest::TempDir *dir_ = nullptr;
    static inline std::map<std::string, std::string> streams_;
};

// The program's own calls: the set-up as far as it went, stopped at the
// faulted call when that is one of its own, then the teardown to the end
// (only its closes after a URL that could not be opened or probed).
std::string check_program(const Trace &t, const std::string &url, const Call &faulted, bool cannot_open)
{
    const auto own = urltables::program_calls(t);
    Vars vars;
    const auto setup = calltable::match(urltables::setup(url), own, 0, vars, OnFailure::stop, "set-up");
    if (!setup.ok)
        return setup.diff;
    const bool own_fault = faulted.out("caller").empty();
    if (setup.stopped && (!own_fault || own[setup.next - 1].seq != faulted.seq))
        return "the set-up stopped elsewhere than at the faulted call: " + own[setup.next - 1].line;
    const auto down = calltable::match(cannot_open ? urltables::closes() : urltables::teardown(), own, setup.next,
                                       vars, OnFailure::go_on, "teardown");
    if (!down.ok)
        return down.diff;
    return down.next == own.size() ? std::string() : "calls after the teardown: " + own[down.next].line;
}

TEST_P(PlayUrlSweep, EveryCallFailingOnceEndsCleanly)
{
    int status = -1;
    const Trace normal = run("", status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(check_program(normal, stream(), Call{}, false), "");
    ASSERT_EQ(normal.named("RMFPSendCommand").size(), 1u);
    ASSERT_EQ(normal.named("RMFPMain").size(), 1u);
    ASSERT_TRUE(normal.named("RMFPMain")[0].ok()) << "played to the end and stopped by the callback";

    std::vector<Call> points;
    for (const Call &c : normal.calls)
        if (c.name != "RMGetTimeInMicroSeconds" && c.name != "RMstatusToString")
            points.push_back(c);
    ASSERT_GT(points.size(), kind().min_calls);

    for (std::size_t i = static_cast<std::size_t>(shard()); i < points.size(); i += shards) {
        const Call &p = points[i];
        SCOPED_TRACE("call " + std::to_string(p.seq) + " " + p.line);
        const Trace t = run("#" + std::to_string(p.seq) + "=" + std::to_string(fault_status), status);
        const bool cannot_open = p.name == "RMFPOpenURL" || p.name == "RMFPGetStreamInfo" ||
                                 p.name == "RMFPApplyStreamInfoToOptions";
        EXPECT_EQ(status, cannot_open ? 255 : 0);
        EXPECT_EQ(check_program(t, stream(), p, cannot_open), "");
        const auto exit = t.summary("exit-summary");
        ASSERT_TRUE(exit);
        // Only an instance that refuses to go stays.
        const bool instance_stays = p.name == "RUADestroyInstance";
        EXPECT_EQ(exit->at("instances"), instance_stays ? "1" : "0");
        EXPECT_EQ(exit->at("pools"), "0");
        EXPECT_EQ(exit->at("dram_blocks"), "0");
        // The player closes its own pool (unless the close itself failed):
        // the instance's destruction must not find one left open.
        if (p.name != "RUAClosePool") {
            for (const std::string &note : t.notes)
                EXPECT_EQ(note.find("left open"), std::string::npos) << note;
        }
        // The callback's stop command went once at most.
        EXPECT_LE(t.named("RMFPSendCommand").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, PlayUrlSweep, ::testing::Combine(::testing::ValuesIn(swept), ::testing::Range(0, shards)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
