// play_mpeg_vcxo on the SoC stand-in, its live stream coming from the
// stand-in's stream source on the virtual clock (SOC_LIVE): the set-up, the
// blocks received and sent, the regulation's property traffic and the
// teardown call by call against tables; the exit codes; and every platform
// call of a run failing once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "call_table.h"
#include "player_run.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using soctrace::Call;
using soctrace::Trace;

const char *const group = "239.255.10.1";

using playerrun::free_udp_port;

std::string sample(const std::string &name)
{
    return playerrun::sample_file(name);
}

struct Outcome {
    int status;
    Trace trace;
};

// The program on the stand-in's stream source (live: FILE[,ppm=N][,loop]).
// key_at: a key is typed while the program is held at that call (a fault
// rule's form, e.g. "RUASendData@40"); empty: no key.
Outcome run(boxtest::TempDir &dir, const std::string &live, const std::string &key_at, const std::string &fault = {},
            const std::string &port = {}, const std::map<std::string, std::string> &more_env = {})
{
    const std::string trace = dir / "trace";
    const std::string hold = dir / "hold";
    boxtest::make_dirs(hold);
    boxtest::Process::Options options;
    options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}, {"SOC_LIVE", live}, {"SOC_FAULT", fault}};
    options.env.insert(more_env.begin(), more_env.end());
    if (!key_at.empty()) {
        options.env["SOC_HOLD"] = key_at;
        options.env["SOC_HOLD_DIR"] = hold;
    }
    const std::string p = port.empty() ? std::to_string(free_udp_port()) : port;
    boxtest::Stopwatch watch;
    boxtest::Process proc({boxtest::program_path("play_mpeg_vcxo"), "256", "257", group, p}, options);
    // Without a key the program plays the stream to its end, however long
    // that takes; after one it only tears down.
    std::chrono::milliseconds bound = boxtest::patience;
    if (!key_at.empty()) {
        // However long the run takes to get there: the key must come at
        // that call, not at whatever point a slow machine reached.
        boxtest::wait_until([&] { return boxtest::file_exists(hold + "/held.1") || !proc.running(); },
                            boxtest::patience);
        bound = watch.hang_bound();
        if (boxtest::file_exists(hold + "/held.1"))
            proc.write_stdin("q");
        else
            ADD_FAILURE() << "the program ended before it reached " << key_at << ", where the key was to come";
        boxtest::write_file(hold + "/go.1", "");
    }
    const auto status = proc.wait(bound);
    if (!status)
        ADD_FAILURE() << "the program did not end"
                      << (key_at.empty() ? std::string() : " on the key within " + boxtest::describe_bound(bound));
    Outcome o{status ? *status : proc.terminate(), soctrace::read(trace)};
    std::remove(trace.c_str());
    std::remove((hold + "/held.1").c_str());
    std::remove((hold + "/go.1").c_str());
    return o;
}

// Steps 18 to 21: the clock generator at its nominal frequency drives the
// system time clock at normal speed; the regulation starts its clock.
calltable::Table regulation_setup()
{
    using namespace calltable;
    Row now = call("RMGetTimeInMicroSeconds", {});
    now.result = dec(cap("start_us"));
    return {
        set(54, 4591, words({1000000000, 1000000000})),
        set(42, 4399, words({1000000000, 1000000000, 0, 0, 0, 0})),
        set(54, 4590, words({42})),
        now,
    };
}

// The regulation as the text gives it, to follow the trace with.
struct Regulation {
    uint64_t last_ms = 0;
    uint32_t a[21] = {};
    uint32_t b[21] = {};
    unsigned index = 0;
    uint64_t offset = 0;
    uint64_t count = 0;
    unsigned samples = 0, comparisons = 0, ups = 0, downs = 0;
    bool failed = false;   // a call of the regulation failed: the teardown follows
};

int32_t s32(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Checks one regulation at calls[i...] (after its clock reading); returns
// the index after it, or a message in why.
std::size_t follow_regulation(const std::vector<Call> &calls, std::size_t i, Regulation &r, std::string &why)
{
    using namespace calltable;
    Vars v;
    const Table read = {
        exchange(44, 4518, words({90000}), 16).out("out", bytes(Data().w(cap("A")).skip(12))),
        get(26, 4128, 8).out("data", bytes(Data().w(cap("Blow")).skip(4))),
    };
    // A call of the regulation that fails ends the program with its
    // status, after the teardown, which follows the failed call.
    const auto m = match(read, calls, i, v, OnFailure::stop, "regulation: times");
    if (!m.ok) {
        why = m.diff;
        return i;
    }
    if (m.stopped) {
        r.failed = true;
        return m.next;
    }
    i = m.next;
    const uint32_t an = static_cast<uint32_t>(v["A"]);
    const uint32_t bn = static_cast<uint32_t>(v["Blow"]) << 1;
    r.a[r.index] = an;
    r.b[r.index] = bn;
    ++r.samples;
    if (++r.count == 21) {
        uint64_t sum = 0;
        for (int k = 0; k < 20; ++k) {
            const int64_t d = s32(r.b[k] - r.a[k]);
            sum += static_cast<uint64_t>(d < 0 ? -d : d);
        }
        r.offset = sum / 20;
    }
    const unsigned j = (r.index + 1) % 21;
    uint32_t ao = r.a[j], bo = r.b[j], a2 = an, b2 = bn;
    if (a2 < ao && a2 < 28350000 && ao > 4266617295u) {
        ao += 28350000;
        a2 += 28350000;
    }
    if (b2 < bo && b2 < 28350000 && bo > 4266617295u) {
        bo += 28350000;
        b2 += 28350000;
    }
    if (ao < a2 && ao != 0 && bo < b2 && bo != 0) {
        ++r.comparisons;
        const Table get_word = {get(54, 4591, 8).out("data", bytes(words({cap("F"), cap("N")})))};
        const auto g = match(get_word, calls, i, v, OnFailure::stop, "regulation: frequency");
        if (!g.ok) {
            why = g.diff;
            return i;
        }
        if (g.stopped) {
            r.failed = true;
            return g.next;
        }
        i = g.next;
        // E against the offset, taken negative while the decoder's newest
        // time is behind the demux task's (there the magnitude D would
        // point the wrong way); with both ahead this is D against it.
        const int64_t e = s32(7u * (b2 - a2) - 6u * (bo - ao));
        const int64_t reference = s32(b2 - a2) < 0 ? -static_cast<int64_t>(r.offset) : static_cast<int64_t>(r.offset);
        const uint64_t f = v["F"];
        int64_t step = 0;
        if ((r.offset > 0xFFFFFFFFu || e < reference) && f > 999760999)
            step = -1000;
        else if (r.offset <= 0xFFFFFFFFu && e > reference && f < 1000239001)
            step = 1000;
        if (step != 0) {
            const Table set_word = {set(54, 4591, words({static_cast<uint64_t>(static_cast<int64_t>(f) + step), v["N"]}))};
            const auto s = match(set_word, calls, i, v, OnFailure::stop, "regulation: new frequency");
            if (!s.ok) {
                why = s.diff;
                return i;
            }
            if (s.stopped) {
                r.failed = true;
                return s.next;
            }
            i = s.next;
            (step > 0 ? r.ups : r.downs)++;
        }
    }
    r.index = j;
    return i;
}

// From the end of the set-up: blocks of received datagrams sent to the
// demux task, each followed by a regulation when one is due. Returns the
// index of the first call that is neither (where the teardown must begin),
// with the held buffer noted in vars; why: a call out of order.
std::size_t follow_blocks(const std::vector<Call> &calls, std::size_t i, Vars &vars, Regulation &r, std::string &why,
                          unsigned &blocks)
{
    r.last_ms = vars.at("start_us") / 1000;
    const uint64_t socket = vars.at("socket");
    for (;;) {
        while (i < calls.size() && calls[i].is("RUAGetBuffer") && calls[i].result == "7")
            ++i;
        if (i >= calls.size() || !calls[i].is("RUAGetBuffer") || calls[i].arg("timeout") != "10000")
            return i;
        if (!calls[i].ok())
            return i + 1;   // no buffer: teardown
        vars["held"] = 1;
        ++i;
        uint64_t have = 0;
        while (have + 3000 < 32768) {
            if (i >= calls.size() || calls[i].name != "RMSocketRecv") {
                why = "a receive expected at call " + std::to_string(i + 1);
                return i;
            }
            const Call &c = calls[i];
            if (c.arg_u("socket") != socket || c.arg_u("room") != 32768 - have) {
                why = "receive with the wrong socket or room: " + c.line;
                return i;
            }
            if (c.result == "0")
                return i + 1;   // the stream is gone: teardown, the buffer still held
            have += std::stoull(c.result);
            ++i;
        }
        // Only "not yet" is sent again; any other refusal goes to the
        // teardown with the buffer still held.
        while (i < calls.size() && calls[i].is("RUASendData") && calls[i].result == "7") {
            if (calls[i].arg_u("size") != have || i + 1 >= calls.size() ||
                calls[i + 1].line.find("RUAWaitForMultipleEvents count=1 events=44:0x20000 timeout=10000") ==
                    std::string::npos) {
                why = "a refused send not followed by its wait: " + calls[i].line;
                return i;
            }
            i += 2;
        }
        if (i < calls.size() && calls[i].is("RUASendData") && !calls[i].ok())
            return i + 1;
        if (i + 2 >= calls.size() || !calls[i].is("RUASendData") || calls[i].arg_u("size") != have ||
            calls[i].arg("module") != "44" || calls[i + 1].name != "RUAReleaseBuffer" ||
            calls[i + 2].name != "RMGetTimeInMicroSeconds") {
            why = "send, release and clock reading expected at call " + std::to_string(i + 1);
            return i;
        }
        vars.erase("held");
        ++blocks;
        const uint64_t now = std::stoull(calls[i + 2].result) / 1000;
        i += 3;
        if (now - r.last_ms < 15000)
            continue;
        i = follow_regulation(calls, i, r, why);
        if (!why.empty() || r.failed)
            return i;
        r.last_ms = now;
    }
}

struct Checked {
    std::string why;          // empty: the run followed the tables
    Regulation regulation;
    unsigned blocks = 0;
    bool torn_down = false;
};

// The whole run: socket opened and joined, set-up, blocks and
// regulations, teardown to the end of the trace. A fault at call index
// `fault` (the trace size for none) must end the sequence it falls into.
Checked check_run(const Trace &t)
{
    Checked c;
    const auto &calls = t.calls;
    if (calls.size() < 2 || calls[0].name != "RMSocketOpenDgram" || calls[0].arg("address") != "0x0" ||
        calls[1].name != "RMSocketJoinMulticastSession" || calls[1].arg("socket") != calls[0].result ||
        calls[1].arg("group") != std::string("\"") + group + "\"" || calls[1].arg("interface") != "0x0") {
        c.why = "the socket is not opened on any address and joined to the group first";
        return c;
    }
    Vars vars;
    vars["socket"] = std::stoull(calls[0].result);
    std::size_t i = 2;
    if (calls[1].ok()) {
        const auto setup = calltable::match(tstables::setup(256, 257), calls, 2, vars, OnFailure::stop, "set-up");
        if (!setup.ok) {
            c.why = setup.diff;
            return c;
        }
        i = setup.next;
        if (!setup.stopped) {
            const auto more = calltable::match(regulation_setup(), calls, i, vars, OnFailure::stop, "regulation set-up");
            if (!more.ok) {
                c.why = more.diff;
                return c;
            }
            i = more.next;
            if (!more.stopped)
                i = follow_blocks(calls, i, vars, c.regulation, c.why, c.blocks);
            if (!c.why.empty())
                return c;
        }
    }
    tstables::teardown_form form;
    form.clock_generator = true;
    form.socket = true;
    const auto down = calltable::match(tstables::teardown(form), calls, i, vars, OnFailure::go_on, "teardown");
    if (!down.ok) {
        c.why = down.diff;
        return c;
    }
    if (down.next != calls.size()) {
        c.why = "calls after the teardown: " + calls[down.next].line;
        return c;
    }
    c.torn_down = true;
    return c;
}

TEST(PlayMpegVcxo, PlaysRegulatesAndEndsOnAKeyWithItsTeardown)
{
    boxtest::TempDir dir;
    // The sender 100 ppm fast; the key comes after some 13 minutes of
    // stream, when twenty comparisons have been made.
    const Outcome o = run(dir, sample("mpeg2_mp2.ts") + ",ppm=100,loop", "RUASendData@1500");
    ASSERT_EQ(o.status, 0);
    const Checked c = check_run(o.trace);
    ASSERT_EQ(c.why, "");
    EXPECT_TRUE(c.torn_down);
    EXPECT_GE(c.blocks, 1500u);
    EXPECT_GE(c.regulation.samples, 40u);
    EXPECT_GE(c.regulation.comparisons, 20u);
    // A fast sender: the box's clock must speed up.
    EXPECT_GT(c.regulation.ups, 0u);
    const auto summary = o.trace.summary("instance-summary");
    ASSERT_TRUE(summary.has_value());
    EXPECT_GT(std::stoull(summary->at("video_shown")), 10000u);
    const auto exit = o.trace.summary("exit-summary");
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->at("instances"), "0");
    EXPECT_EQ(exit->at("sockets"), "0");
    EXPECT_EQ(exit->at("dram_blocks"), "0");
}

TEST(PlayMpegVcxo, ExitsWith255WhenThePortCannotBeOpened)
{
    boxtest::TempDir dir;
    // A port the stand-in refuses, and one already bound without reuse.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
    for (const std::string &port : {std::string("0"), std::string("70000"), std::to_string(ntohs(a.sin_port))}) {
        const Outcome o = run(dir, sample("mpeg2_mp2.ts"), "", "", port);
        EXPECT_EQ(o.status, 255) << port;
        ASSERT_EQ(o.trace.calls.size(), 1u) << port << ": nothing after the socket";
        EXPECT_EQ(o.trace.calls[0].name, "RMSocketOpenDgram");
        EXPECT_EQ(o.trace.calls[0].result, "0");
    }
    close(holder);
}

// The sender falls silent after the stream: the program waits in its
// receive for as long as the silence lasts, and a key still ends it. The
// stand-in holds the program as it enters the receive after the last
// datagram; the key is typed there, and the receive, interrupted, fails:
// the teardown follows. With watcher_first, the key watcher's signal comes
// while the call is still held, before the receive waits (the order in
// which one signal interrupts nothing): the watcher must signal again.
// A program that misses the key hangs in the receive; it fails after
// boxtest::hang_bound, with the step it did not take.
void silent_sender_ends_on_a_key(bool watcher_first)
{
    boxtest::Stopwatch run;
    boxtest::TempDir dir;
    const std::string file = sample("mpeg2_mp2.ts");
    const std::size_t datagrams = (boxtest::read_file(file).size() + 7 * 188 - 1) / (7 * 188);
    const std::string trace = dir / "trace";
    const std::string hold = dir / "hold";
    boxtest::make_dirs(hold);
    boxtest::Process::Options options;
    options.env = {{"SOC_TRACE", trace},
                   {"SOC_CLOCK", "virtual"},
                   {"SOC_LIVE", file + ",silent"},
                   {"SOC_HOLD", "RMSocketRecv@" + std::to_string(datagrams + 1)},
                   {"SOC_HOLD_DIR", hold}};
    boxtest::Process p({boxtest::program_path("play_mpeg_vcxo"), "256", "257", group, std::to_string(free_udp_port())},
                       options);
    ASSERT_TRUE(boxtest::wait_until([&] { return boxtest::file_exists(hold + "/held.1") || !p.running(); },
                                    boxtest::patience) &&
                p.running())
        << "the program ended before the sender fell silent";
    const std::chrono::milliseconds bound = run.hang_bound();
    p.write_stdin("q");
    if (watcher_first) {
        const bool signalled = boxtest::wait_until(
            [&] { return boxtest::file_exists(hold + "/signal.1") || !p.running(); }, bound);
        if (!boxtest::file_exists(hold + "/signal.1")) {
            boxtest::write_file(hold + "/go.1", "");
            p.terminate();
            FAIL() << (signalled ? "the program ended" : "no signal came")
                   << " while it was held on its way into the receive with a key waiting, within "
                   << boxtest::describe_bound(bound);
        }
    }
    boxtest::write_file(hold + "/go.1", "");
    const auto status = p.wait(bound);
    if (!status) {
        p.terminate();
        FAIL() << "the key did not end the wait for the silent sender within " << boxtest::describe_bound(bound);
    }
    EXPECT_EQ(*status, 0);

    const Trace t = soctrace::read(trace);
    const std::vector<Call> receives = t.named("RMSocketRecv");
    ASSERT_EQ(receives.size(), datagrams + 1);
    EXPECT_EQ(receives.back().result, "0");
    bool interrupted = false;
    for (const std::string &n : t.notes)
        interrupted = interrupted || n.find("silent; interrupted by a signal") != std::string::npos;
    EXPECT_TRUE(interrupted);
    const Checked c = check_run(t);
    EXPECT_EQ(c.why, "");
    EXPECT_TRUE(c.torn_down);
    EXPECT_EQ(t.summary("exit-summary")->at("sockets"), "0");
}

TEST(PlayMpegVcxo, AKeyEndsTheWaitForASilentSender)
{
    silent_sender_ends_on_a_key(false);
}

TEST(PlayMpegVcxo, AKeyEndsTheWaitEvenWhenTheFirstSignalCameBeforeTheReceive)
{
    silent_sender_ends_on_a_key(true);
}

TEST(PlayMpegVcxo, AFailedJoinGoesToTheTeardown)
{
    boxtest::TempDir dir;
    const Outcome o = run(dir, sample("mpeg2_mp2.ts"), "", "RMSocketJoinMulticastSession=9");
    EXPECT_EQ(o.status, 0);
    const Checked c = check_run(o.trace);
    EXPECT_EQ(c.why, "");
    EXPECT_TRUE(c.torn_down);
}

// Every call of a run fails once. The stream plays at a fifth of its speed
// (3 s of stream over some 20 s), so that a regulation falls into it, and
// ends, which ends the run.
class VcxoSweep : public ::testing::TestWithParam<int> {};
constexpr int shards = 4;

TEST_P(VcxoSweep, EveryCallFailingOnceEndsCleanly)
{
    boxtest::TempDir dir;
    const std::string live = sample("mpeg2_mp2.ts") + ",ppm=-850000";
    const Outcome normal = run(dir, live, "");
    ASSERT_EQ(normal.status, 0);
    const Checked n = check_run(normal.trace);
    ASSERT_EQ(n.why, "");
    ASSERT_GE(n.regulation.samples, 1u) << "no regulation in the normal run";

    std::vector<Call> points;
    for (const Call &c : normal.trace.calls)
        if (c.name != "RMGetTimeInMicroSeconds" && c.name != "RMstatusToString")
            points.push_back(c);
    ASSERT_GT(points.size(), 250u);

    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < points.size(); k += shards) {
        const Call &p = points[k];
        SCOPED_TRACE("call " + std::to_string(p.seq) + " " + p.line);
        const Outcome o = run(dir, live, "", "#" + std::to_string(p.seq) + "=9");
        ASSERT_GE(o.trace.calls.size(), p.seq);
        const Call &f = o.trace.calls[p.seq - 1];
        ASSERT_TRUE(f.fault && f.name == p.name) << "the fault hit " << f.line;
        if (p.name == "RMSocketOpenDgram") {
            EXPECT_EQ(o.status, 255);
            EXPECT_EQ(o.trace.calls.size(), 1u);
            continue;
        }
        // Only the regulation reads these.
        const bool regulation = f.is("RUAExchangeProperty", 44, 4518) || f.is("RUAGetProperty", 26, 4128) ||
                                f.is("RUAGetProperty", 54, 4591);
        // A failed regulation ends the program with its status, after the
        // teardown.
        EXPECT_EQ(o.status, regulation ? 9 : 0);
        const Checked c = check_run(o.trace);
        EXPECT_EQ(c.why, "");
        const auto exit = o.trace.summary("exit-summary");
        ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
        EXPECT_EQ(exit->at("instances"), p.name == "RUADestroyInstance" ? "1" : "0");
        EXPECT_EQ(exit->at("pools"), "0");
        EXPECT_EQ(exit->at("sockets"), p.name == "RMSocketClose" ? "1" : "0");
        if (const auto s = o.trace.summary("instance-summary")) {
            EXPECT_EQ(s->at("dram_blocks"), std::to_string(tstables::expected_leftover(f)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, VcxoSweep, ::testing::Range(0, shards));

} // namespace

namespace {

// A network namespace of the test's own: only its loopback device, with
// multicast on and the multicast route on it, so no datagram can reach a
// real interface. Empty when the machine does not permit one.
std::string namespace_unavailable()
{
    if (access("/usr/sbin/ip", X_OK) != 0)
        return "no /usr/sbin/ip (iproute2)";
    if (std::system("/usr/bin/unshare -n /usr/sbin/ip link set lo up >/dev/null 2>&1") != 0)
        return "this machine permits no network namespace (unshare -n)";
    return {};
}

TEST(PlayMpegVcxo, PlaysTheLiveSenderInANamespaceAndEndsOnAKey)
{
    const std::string why = namespace_unavailable();
    if (!why.empty())
        GTEST_SKIP() << "multicast only inside a namespace of our own: " << why;
    boxtest::TempDir dir;
    const std::string trace = dir / "trace";
    const char *emu = std::getenv("BOX_TEST_EMULATOR");
    const std::string prefix = emu != nullptr ? std::string(emu) + " " : std::string();
    // The sender at nominal rate, looping, TTL 1; the player reads the key
    // from the script's standard input.
    const std::string script =
        "set -e; /usr/sbin/ip link set lo up; /usr/sbin/ip link set lo multicast on; "
        "/usr/sbin/ip route add 224.0.0.0/4 dev lo; " +
        prefix + boxtest::program_path("ts_live_sender") + " --loop --ttl 1 " + sample("mpeg2_mp2.ts") + " " + group +
        " 5004 </dev/null & sender=$!; set +e; " + prefix + boxtest::program_path("play_mpeg_vcxo") + " 256 257 " +
        group + " 5004; status=$?; kill $sender; wait $sender; exit $status";
    boxtest::Process::Options options;
    options.native = true;
    options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}};
    boxtest::Stopwatch watch;
    boxtest::Process p({"/usr/bin/unshare", "-n", "/bin/sh", "-c", script}, options);
    // A key once blocks have gone to the demux task.
    ASSERT_TRUE(boxtest::wait_until(
        [&] {
            const Trace t = soctrace::read(trace);
            unsigned sent = 0;
            for (const Call &c : t.calls)
                sent += c.is("RUASendData") && c.ok();
            return sent >= 3 || !p.running();
        },
        boxtest::patience))
        << "no block was sent";
    const std::chrono::milliseconds bound = watch.hang_bound();
    p.write_stdin("q");
    const auto status = p.wait(bound);
    ASSERT_TRUE(status.has_value()) << "the player did not end on the key within " << boxtest::describe_bound(bound);
    EXPECT_EQ(*status, 0) << p.err();
    const Trace t = soctrace::read(trace);
    const Checked c = check_run(t);
    EXPECT_EQ(c.why, "");
    EXPECT_TRUE(c.torn_down);
    EXPECT_GE(c.blocks, 3u);
    const auto summary = t.summary("instance-summary");
    ASSERT_TRUE(summary.has_value());
    EXPECT_GT(std::stoull(summary->at("video_decoded")), 0u);
}

} // namespace

namespace {

// The decoder's time behind the demux task's: the system time clock runs a
// second ahead of the time stamps (SOC_STC_LEAD), so every picture is late
// and the decoder's time trails the box's clock. With the sender 100 ppm
// slow the gap between them widens while the box runs fast, and the
// regulation must slow the box down to the sender's pace; taken by its
// magnitude alone, that widening gap would drive it the other way, to the
// upper bound.
TEST(PlayMpegVcxo, FollowsASlowSenderWithTheDecoderBehind)
{
    boxtest::TempDir dir;
    const Outcome o = run(dir, sample("mpeg2_mp2.ts") + ",ppm=-100,loop", "RUASendData@7000", "", "",
                          {{"SOC_STC_LEAD", "90000"}});
    ASSERT_EQ(o.status, 0);
    const Checked c = check_run(o.trace);
    ASSERT_EQ(c.why, "");
    EXPECT_GE(c.regulation.comparisons, 200u);

    // Every sample has the decoder's time behind the demux task's.
    unsigned behind = 0;
    unsigned samples = 0;
    uint32_t a = 0;
    uint32_t word = 1000000000;
    for (const Call &call : o.trace.calls) {
        if (call.is("RUAExchangeProperty", 44, 4518))
            a = soctrace::to_words(call.out("out")).at(0);
        if (call.is("RUAGetProperty", 26, 4128) && call.ok()) {
            ++samples;
            behind += s32((soctrace::to_words(call.out("data")).at(0) << 1) - a) < 0;
        }
        if (call.is("RUASetProperty", 54, 4591))
            word = soctrace::to_words(call.arg("data")).at(0);
    }
    EXPECT_GT(samples, 200u);
    EXPECT_EQ(behind, samples);
    // Slow like the sender, within 30 ppm, far from either bound.
    EXPECT_NEAR(static_cast<double>(word), 999900000.0, 30000.0);
}

// The closed loop on the virtual clock: the sender 100 ppm fast against
// the box over a simulated hour (the key comes after 7000 blocks of the
// 3 s stream, some 62 minutes). Every regulation follows the arithmetic
// (check_run), the clock generator's word moves by single steps of 1000,
// never past its bounds, and ends up fast like the sender.
TEST(PlayMpegVcxo, FollowsASenderHundredPpmFastOverAnHour)
{
    boxtest::TempDir dir;
    const Outcome o = run(dir, sample("mpeg2_mp2.ts") + ",ppm=100,loop", "RUASendData@7000");
    ASSERT_EQ(o.status, 0);
    const Checked c = check_run(o.trace);
    ASSERT_EQ(c.why, "");
    EXPECT_GE(o.trace.calls.back().time, 3600000000u) << "an hour of stream";
    EXPECT_GE(c.regulation.comparisons, 200u);

    uint64_t word = 1000000000;
    unsigned sets = 0;
    bool setup = true;
    for (const Call &call : o.trace.calls) {
        if (call.is("RUAGetProperty", 54, 4591)) {
            EXPECT_EQ(soctrace::to_words(call.out("data")).at(0), word) << "the word read is the one last set";
        }
        if (!call.is("RUASetProperty", 54, 4591))
            continue;
        const uint64_t next = soctrace::to_words(call.arg("data")).at(0);
        if (setup) {
            setup = false;   // step 18: the nominal frequency
            EXPECT_EQ(next, 1000000000u);
            continue;
        }
        ++sets;
        EXPECT_TRUE(next == word + 1000 || next + 1000 == word) << call.line;
        EXPECT_GE(next, 999760000u);
        EXPECT_LE(next, 1000240000u);
        word = next;
    }
    EXPECT_EQ(sets, c.regulation.ups + c.regulation.downs);

    // The word really sets the box's clock: over the last five minutes the
    // demux task's time ran as fast as the words in force said, to a ppm.
    struct Sample {
        uint64_t t;      // us
        uint64_t a;      // 90 kHz
        uint64_t word;   // in force since the regulation before
    };
    std::vector<Sample> samples;
    uint64_t in_force = 1000000000;
    for (const Call &call : o.trace.calls) {
        if (call.is("RUASetProperty", 54, 4591))
            in_force = soctrace::to_words(call.arg("data")).at(0);
        else if (call.is("RUAExchangeProperty", 44, 4518))
            samples.push_back({call.time, soctrace::to_words(call.out("out")).at(0), in_force});
    }
    ASSERT_GE(samples.size(), 21u);
    const Sample &first = samples[samples.size() - 21];
    const Sample &last = samples.back();
    double weighted = 0;
    for (std::size_t k = samples.size() - 20; k < samples.size(); ++k)
        weighted += static_cast<double>(samples[k].t - samples[k - 1].t) * (static_cast<double>(samples[k].word) - 1e9) / 1e3;
    const double span_us = static_cast<double>(last.t - first.t);
    const double expected_ppm = weighted / span_us;
    const double measured_ppm = (static_cast<double>(last.a - first.a) / 0.09 - span_us) / span_us * 1e6;
    EXPECT_NEAR(measured_ppm, expected_ppm, 1.0);
    EXPECT_GT(expected_ppm, 40.0);
    EXPECT_GT(c.regulation.ups, c.regulation.downs);
    // The box's clock runs about as fast as the sender's by now.
    EXPECT_GE(word, 1000050000u);
    EXPECT_LE(word, 1000200000u);
}

} // namespace
