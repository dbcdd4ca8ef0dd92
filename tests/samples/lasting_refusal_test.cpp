// A refusal that lasts: the demux task refuses every block (9), or the pool
// never gives a buffer (9). Only "not yet" (7) is asked again; any other
// answer ends the feeding, and the program tears down what it set up and
// ends. A program that tried again would run for ever: the stand-in holds
// it at its second attempt, which ends the test there, on any machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "soc_trace.h"
#include "test_support.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

std::string sample(const std::string &name)
{
    const char *dir = std::getenv("BOX_SAMPLE_DATA");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// A port of 127.0.0.1 that was free a moment ago.
std::string free_port()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return std::to_string(ntohs(a.sin_port));
}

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
    const std::string trace = dir / "trace";
    const std::string hold = dir / "hold";
    boxtest::make_dirs(hold);
    boxtest::Process::Options options;
    options.env = {{"SOC_TRACE", trace},
                   {"SOC_CLOCK", "virtual"},
                   {"SOC_FAULT", call + "@*=9"},
                   {"SOC_HOLD", call + "@2"},
                   {"SOC_HOLD_DIR", hold}};
    if (!program.live.empty())
        options.env["SOC_LIVE"] = program.live;
    std::vector<std::string> argv = {boxtest::program_path(program.name)};
    argv.insert(argv.end(), program.args.begin(), program.args.end());
    boxtest::Process p(argv, options);
    ASSERT_TRUE(boxtest::wait_until([&] { return !p.running() || boxtest::file_exists(hold + "/held.1"); },
                                    boxtest::patience));
    if (boxtest::file_exists(hold + "/held.1")) {
        p.terminate();
        FAIL() << program.name << " tried " << call << " again after it answered 9";
    }
    const auto status = p.wait(boxtest::patience);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(p.err(), "");

    const Trace t = soctrace::read(trace);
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

// "Not yet" for ever: the demux task never takes a block and never signals
// room. The program asks again after each 10 ms wait for room, for five
// minutes of the platform clock, then gives up and tears down.
TEST(NoRoom, AModuleThatNeverTakesTheBlockIsGivenUpAfterFiveMinutes)
{
    boxtest::TempDir dir;
    const std::string trace = dir / "trace";
    const std::string hold = dir / "hold";
    boxtest::make_dirs(hold);
    boxtest::Process::Options options;
    options.env = {{"SOC_TRACE", trace},
                   {"SOC_CLOCK", "virtual"},
                   {"SOC_FAULT", "RUASendData@*=7"},
                   {"SOC_HOLD", "RUASendData@30001"},
                   {"SOC_HOLD_DIR", hold}};
    boxtest::Process p({boxtest::program_path("play_h264"), "256", "257", sample("h264_mp2.ts")}, options);
    ASSERT_TRUE(boxtest::wait_until([&] { return !p.running() || boxtest::file_exists(hold + "/held.1"); }));
    if (boxtest::file_exists(hold + "/held.1")) {
        p.terminate();
        FAIL() << "still sending after 30000 waits for room";
    }
    ASSERT_EQ(p.wait(), std::optional<int>(0));
    const Trace t = soctrace::read(trace);
    const std::vector<Call> sends = t.named("RUASendData");
    ASSERT_EQ(sends.size(), 30000u);
    EXPECT_GE(sends.back().time - sends.front().time, 299990000u) << "five minutes of waits";
    EXPECT_EQ(t.calls.back().name, "RMCloseFile");
    EXPECT_EQ(t.summary("exit-summary")->at("instances"), "0");
}

std::vector<Program> programs()
{
    const std::string mpeg = sample("mpeg2_mp2.ts");
    return {
        {"play_mpeg_scan", {"256", "257", mpeg}, {}, "RMCloseFile"},
        {"play_mpeg_pause", {"256", "257", mpeg}, {}, "RMCloseFile"},
        {"play_h264", {"256", "257", sample("h264_mp2.ts")}, {}, "RMCloseFile"},
        {"play_output_lib", {"256", "257", mpeg}, {}, "RMCloseFile"},
        {"play_ts_pids", {mpeg}, {}, "RMCloseFile"},
        {"play_mpeg_vcxo", {"256", "257", "239.255.10.1", free_port()}, mpeg, "RMSocketClose"},
    };
}

INSTANTIATE_TEST_SUITE_P(TsPlayers, LastingRefusal,
                         ::testing::Combine(::testing::ValuesIn(programs()),
                                            ::testing::Values(Refusal{"RUASendData"}, Refusal{"RUAGetBuffer"})),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).call;
                         });

} // namespace
