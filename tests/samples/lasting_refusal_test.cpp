// A refusal that lasts: the demux task refuses every block (9), or the pool
// never gives a buffer (9). Only "not yet" (7) is asked again; any other
// answer ends the feeding, and the program tears down what it set up and
// ends. A program that tried again would run for ever: the stand-in holds
// it at its second attempt, which ends the test there, on any machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player_run.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

using playerrun::sample_file;

struct Program {
    const char *name;
    std::vector<std::string> args;
    std::string live;   // the stand-in's stream source, for the live player
    const char *input_close = "RMCloseFile";
};

struct Refusal {
    const char *call;
};

void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.call;
}

class LastingRefusal : public ::testing::TestWithParam<std::tuple<Program, Refusal>> {};

TEST_P(LastingRefusal, EndsInTheTeardownAfterOneAttempt)
{
    const Program &program = std::get<0>(GetParam());
    const std::string call = std::get<1>(GetParam()).call;
    boxtest::TempDir dir;
    std::map<std::string, std::string> env = {{"SOC_FAULT", call + "@*=9"}};
    if (!program.live.empty())
        env["SOC_LIVE"] = program.live;
    const playerrun::PlayerRun r =
        playerrun::run_with_tripwire(program.name, program.args, dir / "trace", env, call + "@2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    const Trace &t = r.trace;
    ASSERT_EQ(t.named(call).size(), 1u);
    EXPECT_TRUE(t.named(call)[0].fault);
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back().name, program.input_close);
    const auto exit = t.summary("exit-summary");
    ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
    EXPECT_EQ(exit->at("instances"), "0");
    EXPECT_EQ(exit->at("pools"), "0");
    EXPECT_EQ(exit->at("files"), "0");
    const auto instance = t.summary("instance-summary");
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ(instance->at("dram_blocks"), "0") << "memory left allocated";
}

std::vector<Program> programs()
{
    const std::string mpeg = sample_file("mpeg2_mp2.ts");
    return {
        {"play_mpeg_scan", {"256", "257", mpeg}, {}, "RMCloseFile"},
        {"play_mpeg_pause", {"256", "257", mpeg}, {}, "RMCloseFile"},
        {"play_h264", {"256", "257", sample_file("h264_mp2.ts")}, {}, "RMCloseFile"},
        {"play_output_lib", {"256", "257", mpeg}, {}, "RMCloseFile"},
        {"play_ts_pids", {mpeg}, {}, "RMCloseFile"},
        {"play_mpeg_vcxo", {"256", "257", "239.255.10.1", std::to_string(playerrun::free_udp_port())}, mpeg, "RMSocketClose"},
    };
}

INSTANTIATE_TEST_SUITE_P(TsPlayers, LastingRefusal,
                         ::testing::Combine(::testing::ValuesIn(programs()),
                                            ::testing::Values(Refusal{"RUASendData"}, Refusal{"RUAGetBuffer"})),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).call;
                         });

} // namespace
