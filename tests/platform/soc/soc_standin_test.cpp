// The SoC stand-in itself, where the samples' tests do not reach: pools
// running dry, fault rules, memory in use, refused properties, the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "media/soc_interface.h"
#include "soc_rua.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

class Standin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual:1000"), 0);
        ASSERT_EQ(soc_sim_configure("FAULT", ""), 0);
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(RUACreateInstance(&rua_, 0), RM_STATUS_OK);
    }
    void TearDown() override
    {
        soc_sim_configure("FAULT", "");
        RUADestroyInstance(rua_);
        soc_sim_configure("TRACE", "");
        soc_sim_configure("CLOCK", "real");
    }
    // The video decoder sized for a profile and opened in the memory it
    // asked for.
    void open_video_decoder(const uint32_t (&profile)[6], uint32_t &block)
    {
        uint32_t p[6] = {profile[0], profile[1], profile[2], profile[3], profile[4], profile[5]};
        uint32_t x[3] = {0, 0, 0};
        ASSERT_EQ(RUAExchangeProperty(rua_, 26, 4133, p, sizeof p, x, sizeof x), RM_STATUS_OK);
        uint32_t request[8] = {0, 1835008, 4096, x[0], 0, 128, 64, 0};
        uint32_t y[3] = {0, 0, 0};
        ASSERT_EQ(RUAExchangeProperty(rua_, 26, 4134, request, sizeof request, y, sizeof y), RM_STATUS_OK);
        block = RUAMalloc(rua_, 0, 57, y[2]);
        ASSERT_NE(block, 0u);
        uint32_t open[18] = {0, 1835008, 4096, x[0], x[1], 0, 0, 128, 64, 0, 0, 0, 0, 0, 0, 0, block, y[2]};
        ASSERT_EQ(RUASetProperty(rua_, 26, 4135, open, sizeof open, 0), RM_STATUS_OK);
    }

    boxtest::TempDir dir_;
    std::string trace_ = dir_ / "trace";
    RUA *rua_ = nullptr;
};

TEST_F(Standin, AnEmptyPoolAnswersSevenAfterItsTimeOut)
{
    RUABufferPool *pool = nullptr;
    // Two buffers of 1 << 12 = 4096 bytes, the size that the release of b + 4096 below relies on.
    ASSERT_EQ(RUAOpenPool(rua_, 44, 2, 12, RUA_POOL_SEND, &pool), RM_STATUS_OK);
    uint8_t *a = nullptr;
    uint8_t *b = nullptr;
    uint8_t *c = nullptr;
    ASSERT_EQ(RUAGetBuffer(pool, &a, 0), RM_STATUS_OK);
    ASSERT_EQ(RUAGetBuffer(pool, &b, 0), RM_STATUS_OK);
    EXPECT_NE(a, b);
    const uint64_t before = RMGetTimeInMicroSeconds();
    // The test holds both buffers, so the call runs into its time-out. A later release could still
    // serve it, hence pending and not an error.
    EXPECT_EQ(RUAGetBuffer(pool, &c, 10000), RM_STATUS_PENDING);
    EXPECT_GE(RMGetTimeInMicroSeconds() - before, 10000u) << "the virtual clock ran to the time-out";
    // A buffer is named by any address in it, or just past its end.
    EXPECT_EQ(RUAReleaseBuffer(pool, b + 4096), RM_STATUS_OK);
    EXPECT_EQ(RUAReleaseBuffer(pool, b), RM_STATUS_ERROR) << "released already";
    EXPECT_EQ(RUAGetBuffer(pool, &c, 10000), RM_STATUS_OK);
    EXPECT_EQ(c, b);
    EXPECT_EQ(RUAReleaseBuffer(pool, a + 100), RM_STATUS_OK);
    EXPECT_EQ(RUAReleaseBuffer(pool, c), RM_STATUS_OK);
    EXPECT_EQ(RUAClosePool(pool), RM_STATUS_OK);
    EXPECT_EQ(RUAClosePool(pool), RM_STATUS_ERROR) << "a stale handle is refused, not followed";
    // The second close is expected to leave this note, so the trace is read unchecked.
    EXPECT_EQ(soctrace::handle_faults(soctrace::read_unchecked(trace_)),
              std::vector<std::string>{"handle-fault RUAClosePool pool=unknown"});
}

TEST_F(Standin, BuffersADemuxStopDropsComeBackOnlyWhenThePoolIsPrepared)
{
    // An open demux task that does not run yet keeps what it is sent queued.
    uint32_t request[6] = {0, 0x80000, 4, 512, 0, 0};
    uint32_t answer[2] = {0, 0};
    ASSERT_EQ(RUAExchangeProperty(rua_, 44, 4440, request, sizeof request, answer, sizeof answer), RM_STATUS_OK);
    // answer[1] is the number of bytes the demux task needs; it goes into open again, next to the
    // block.
    const uint32_t block = RUAMalloc(rua_, 0, 57, answer[1]);
    ASSERT_NE(block, 0u);
    uint32_t open[14] = {0, 0x80000, 4, 0, 0, 3, 512, 0, 0, block, answer[1], 0, 0, 0};
    ASSERT_EQ(RUASetProperty(rua_, 44, 4441, open, sizeof open, 0), RM_STATUS_OK);
    RUABufferPool *pool = nullptr;
    ASSERT_EQ(RUAOpenPool(rua_, 44, 2, 12, RUA_POOL_SEND, &pool), RM_STATUS_OK);
    // The release ends the test's own hold on the buffer, but the module keeps one while the data
    // is queued, so two rounds use up the pool of two.
    auto send_one = [&] {
        uint8_t *b = nullptr;
        ASSERT_EQ(RUAGetBuffer(pool, &b, 0), RM_STATUS_OK);
        std::memset(b, 0xFF, 188);
        b[0] = 0x47;
        ASSERT_EQ(RUASendData(rua_, 44, pool, b, 188, nullptr, 0), RM_STATUS_OK);
        ASSERT_EQ(RUAReleaseBuffer(pool, b), RM_STATUS_OK);
    };
    send_one();
    send_one();
    uint32_t stop = 2;
    ASSERT_EQ(RUASetProperty(rua_, 44, 4444, &stop, sizeof stop, 0), RM_STATUS_OK);
    // Both buffers stay with the module: the pool cannot give one, ever.
    uint8_t *b = nullptr;
    // An error and not pending: waiting cannot help, since the dropped buffers come back through
    // RUAPreparePoolForReceiveData.
    EXPECT_EQ(RUAGetBuffer(pool, &b, 10000), RM_STATUS_ERROR);
    EXPECT_EQ(RUAPreparePoolForReceiveData(pool), RM_STATUS_OK);
    EXPECT_EQ(RUAGetBuffer(pool, &b, 0), RM_STATUS_OK);
    EXPECT_EQ(RUAReleaseBuffer(pool, b), RM_STATUS_OK);
    EXPECT_EQ(RUAPreparePoolForReceiveData(pool), RM_STATUS_OK);
    const auto t = soctrace::read(trace_);
    const auto prepared = t.named("RUAPreparePoolForReceiveData");
    // The first prepare takes back the two dropped buffers. Before the second the test has
    // released the one it got, so nothing is left to reclaim.
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[0].out("reclaimed"), "2");
    EXPECT_EQ(prepared[1].out("reclaimed"), "0");
    bool told = false;
    for (const std::string &n : t.notes)
        told = told || n.find("pool was not prepared") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_EQ(RUAClosePool(pool), RM_STATUS_OK);
}

TEST_F(Standin, FaultRulesPickCallsByNameModulePropertyAndCount)
{
    uint32_t value = 0;
    // A rule is a name, an optional :module/property, an optional @count, and the answer. Without
    // a count it meets the first matching call, so the second RUAMalloc works again.
    EXPECT_EQ(soc_sim_configure("FAULT", "RUAGetProperty:44/4459@2=13,RUAMalloc=0"), 0);
    ASSERT_EQ(RUAExchangeProperty(rua_, 44, 4440, nullptr, 0, nullptr, 0), RM_STATUS_ERROR);
    EXPECT_EQ(RUAMalloc(rua_, 0, 57, 4096), 0u) << "the first allocation fails";
    EXPECT_NE(RUAMalloc(rua_, 0, 57, 4096), 0u);
    EXPECT_EQ(RUAGetProperty(rua_, 44, 4459, &value, 4), RM_STATUS_ERROR) << "demux task not open";
    EXPECT_EQ(RUAGetProperty(rua_, 44, 4459, &value, 4), 13);
    EXPECT_EQ(RUAGetProperty(rua_, 44, 4459, &value, 4), RM_STATUS_ERROR);

    // The star answers each matching call. A module without a property is enough to match, so
    // module 26 is hit and module 28 is not.
    EXPECT_EQ(soc_sim_configure("FAULT", "RUAResetEvent:26@*=7"), 0);
    RUAEvent video{26, 1};
    RUAEvent audio{28, 1};
    EXPECT_EQ(RUAResetEvent(rua_, &video), RM_STATUS_PENDING);
    EXPECT_EQ(RUAResetEvent(rua_, &video), RM_STATUS_PENDING);
    EXPECT_EQ(RUAResetEvent(rua_, &audio), RM_STATUS_OK);

    // Two rules on the same call: each counts every call it matches.
    EXPECT_EQ(soc_sim_configure("FAULT", "RUAMalloc@2=0,RUAMalloc@3=0"), 0);
    // Counting starts afresh with the new rules. The rule for 3 also counts the call that the rule
    // for 2 answers; otherwise it would hit the fourth call instead of the third.
    EXPECT_NE(RUAMalloc(rua_, 0, 57, 4096), 0u);
    EXPECT_EQ(RUAMalloc(rua_, 0, 57, 4096), 0u) << "the second";
    EXPECT_EQ(RUAMalloc(rua_, 0, 57, 4096), 0u) << "the third";
    EXPECT_NE(RUAMalloc(rua_, 0, 57, 4096), 0u);

    // In turn: no answer, a module that is not a number, a malformed name, no name, a count below
    // 1, and an answer that is not a number.
    for (const char *bad : {"RUAGetProperty", "RUAGetProperty:x=9", "#0=9", "=9", "RUAMalloc@0=1", "A=b"})
        EXPECT_EQ(soc_sim_configure("FAULT", bad), -1) << bad;
    const auto faulted = soctrace::read(trace_).calls;
    unsigned marked = 0;
    for (const auto &c : faulted)
        marked += c.fault ? 1 : 0;
    // One RUAMalloc, one RUAGetProperty, two RUAResetEvent and two more RUAMalloc; the ordinary
    // errors carry no mark.
    EXPECT_EQ(marked, 6u);
}

TEST_F(Standin, MemoryInUseCannotBeFreedAndUnknownPropertiesAreRefused)
{
    uint32_t region[2] = {0, 0};
    ASSERT_EQ(RUAGetProperty(rua_, 25, 4102, region, sizeof region), RM_STATUS_OK);
    const uint32_t block = RUAMalloc(rua_, 0, 57, region[1]);
    ASSERT_NE(block, 0u);
    uint32_t too_small[2] = {block, region[1] - 1};
    EXPECT_EQ(RUASetProperty(rua_, 25, 4102, too_small, sizeof too_small, 0), RM_STATUS_ERROR);
    region[0] = block;
    ASSERT_EQ(RUASetProperty(rua_, 25, 4102, region, sizeof region, 0), RM_STATUS_OK);
    EXPECT_EQ(RUAFree(rua_, block), RM_STATUS_ERROR);
    uint32_t none[2] = {0, 0};
    ASSERT_EQ(RUASetProperty(rua_, 25, 4102, none, sizeof none, 0), RM_STATUS_OK);
    EXPECT_EQ(RUAFree(rua_, block), RM_STATUS_OK);
    EXPECT_EQ(RUAFree(rua_, block), RM_STATUS_ERROR);

    uint32_t word = 1;
    EXPECT_EQ(RUASetProperty(rua_, 26, 9999, &word, 4, 0), RM_STATUS_ERROR);
    EXPECT_EQ(RUASetProperty(rua_, 42, 4386, &word, 4, 0), RM_STATUS_ERROR);
    EXPECT_EQ(RUASetProperty(nullptr, 42, 4386, &word, 4, 0), RM_STATUS_ERROR);
    // A teardown may destroy the instance whether or not it was created: 0
    // is "none" there, and only there; an instance that no longer lives is
    // a fault as anywhere else.
    EXPECT_EQ(RUADestroyInstance(nullptr), RM_STATUS_OK);
    RUA *gone = nullptr;
    ASSERT_EQ(RUACreateInstance(&gone, 0), RM_STATUS_OK);
    ASSERT_EQ(RUADestroyInstance(gone), RM_STATUS_OK);
    EXPECT_EQ(RUADestroyInstance(gone), RM_STATUS_ERROR);
    // A call on a handle that does not live is refused and noted as what a
    // program must never do; the tests of programs fail on that note.
    const auto t = soctrace::read_unchecked(trace_);
    EXPECT_EQ(soctrace::handle_faults(t), (std::vector<std::string>{"handle-fault RUASetProperty instance=null",
                                                                    "handle-fault RUADestroyInstance instance=unknown"}));
    bool unknown = false;
    bool size = false;
    for (const std::string &n : t.notes) {
        unknown = unknown || n == "26/9999: decoder not open" || n.find("9999: unknown property") != std::string::npos;
        size = size || n == "42/4386: wrong value size 4";
    }
    EXPECT_TRUE(unknown);
    EXPECT_TRUE(size);
}

TEST_F(Standin, TraceLinesKeepEveryValueFreeOfBlanks)
{
    RMfile f = RMOpenFile((dir_ / "no such file").c_str(), RM_FILE_READ);
    EXPECT_EQ(f, nullptr);
    const auto t = soctrace::read(trace_);
    ASSERT_FALSE(t.calls.empty());
    const auto &open = t.calls.back();
    EXPECT_EQ(open.name, "RMOpenFile");
    EXPECT_EQ(open.result, "0");
    // A blank inside a value would split the row into more fields, so it is written as \x20. The
    // closing quote shows that the name is whole.
    EXPECT_NE(open.arg("name").find("no\\x20such\\x20file\""), std::string::npos) << open.arg("name");
    EXPECT_EQ(open.arg("mode"), "0");
    // SetUp gave the virtual clock 1000, and it has moved on by the time of this call.
    EXPECT_GT(open.time, 1000u);
}

TEST_F(Standin, AnH264DecoderTakesOnlyItsCodecAndNeedsItsTimeBase)
{
    uint32_t block = 0;
    ASSERT_NO_FATAL_FAILURE(open_video_decoder({7, 0, 10, 0, 1920, 1080}, block));

    auto set_word = [&](uint32_t property, uint32_t value) {
        return RUASetProperty(rua_, 26, property, &value, sizeof value, 0);
    };
    EXPECT_EQ(set_word(4136, 1), RM_STATUS_ERROR) << "MPEG video on a decoder sized for H.264";
    ASSERT_EQ(set_word(4136, 7), RM_STATUS_OK);
    EXPECT_EQ(set_word(4108, 1), RM_STATUS_ERROR) << "configured without a time base";
    uint32_t no_rate[2] = {1, 0};
    EXPECT_EQ(RUASetProperty(rua_, 26, 4113, no_rate, sizeof no_rate, 0), RM_STATUS_ERROR);
    uint32_t time_base[2] = {1, 90000};
    ASSERT_EQ(RUASetProperty(rua_, 26, 4113, time_base, sizeof time_base, 0), RM_STATUS_OK);
    EXPECT_EQ(set_word(4108, 1), RM_STATUS_OK);

    ASSERT_EQ(set_word(4106, 0), RM_STATUS_OK);
    EXPECT_EQ(RUAFree(rua_, block), RM_STATUS_OK);
    const auto t = soctrace::read(trace_);
    unsigned told = 0;
    for (const std::string &n : t.notes)
        told += n.find("4136: not the codec of the profile") != std::string::npos ||
                n.find("before its time base") != std::string::npos ||
                n.find("4113: a time base needs both") != std::string::npos;
    EXPECT_EQ(told, 3u);
}

} // namespace

namespace {

// The clock generator (module 54): its frequency record and the one time
// base it may drive; the demux task's time only from an open demux task.
TEST_F(Standin, TheClockGeneratorTakesItsRecordAndTimeBase)
{
    uint32_t record[2] = {0, 0};
    ASSERT_EQ(RUAGetProperty(rua_, 54, 4591, record, sizeof record), RM_STATUS_OK);
    EXPECT_EQ(record[0], 1000000000u) << "nominal at first";
    EXPECT_EQ(record[1], 1000000000u);
    // Read as a ratio, 1000100000 to 1000000000 is 1.0001, a clock 100 ppm fast.
    uint32_t faster[2] = {1000100000, 1000000000};
    EXPECT_EQ(RUASetProperty(rua_, 54, 4591, faster, sizeof faster, 0), RM_STATUS_OK);
    ASSERT_EQ(RUAGetProperty(rua_, 54, 4591, record, sizeof record), RM_STATUS_OK);
    EXPECT_EQ(record[0], 1000100000u);
    EXPECT_EQ(RUASetProperty(rua_, 54, 4591, faster, 4, 0), RM_STATUS_ERROR) << "a record is 8 bytes";
    uint32_t stopped[2] = {0, 1000000000};
    EXPECT_EQ(RUASetProperty(rua_, 54, 4591, stopped, sizeof stopped, 0), RM_STATUS_ERROR);
    uint32_t base = 42;
    EXPECT_EQ(RUASetProperty(rua_, 54, 4590, &base, sizeof base, 0), RM_STATUS_OK);
    base = 0;
    EXPECT_EQ(RUASetProperty(rua_, 54, 4590, &base, sizeof base, 0), RM_STATUS_OK);
    base = 26;
    EXPECT_EQ(RUASetProperty(rua_, 54, 4590, &base, sizeof base, 0), RM_STATUS_ERROR)
        << "only the system time clock has a time base to drive";
    EXPECT_EQ(RUASetProperty(rua_, 54, 4589, &base, sizeof base, 0), RM_STATUS_ERROR);

    uint32_t hz = 90000;
    uint32_t answer[4] = {};
    // The instance is new for each test, so a demux task opened in another one cannot answer here.
    EXPECT_EQ(RUAExchangeProperty(rua_, 44, 4518, &hz, sizeof hz, answer, sizeof answer), RM_STATUS_ERROR)
        << "no demux task yet";
}

} // namespace

namespace {

// The clock settings: real, real sped up (1 to 1000 times), virtual with
// an optional start; anything else is refused and changes nothing.
TEST(StandinSettings, ClockAndHangSettingsAreTakenOrRefused)
{
    struct Case {
        const char *key;
        const char *value;
        bool taken;
    };
    const Case cases[] = {
        {"CLOCK", "real", true},          {"CLOCK", "real:x1", true},     {"CLOCK", "real:x1000", true},
        {"CLOCK", "real:x0", false},      {"CLOCK", "real:x1001", false}, {"CLOCK", "real:x", false},
        {"CLOCK", "real:2", false},       {"CLOCK", "virtual", true},     {"CLOCK", "virtual:250", true},
        {"CLOCK", "virtual:", false},     {"CLOCK", "virtual:x", false},  {"CLOCK", "virtualx", false},
        {"CLOCK", "fast", false},         {"HANG", "video@25", true},     {"HANG", "audio@0", true},
        {"HANG", "video@3,audio@4", true}, {"HANG", "", true},            {"HANG", "video", false},
        {"HANG", "video@", false},        {"HANG", "subtitles@3", false}, {"HANG", "video@x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(soc_sim_configure(c.key, c.value) == 0, c.taken) << c.key << "=" << c.value;
    ASSERT_EQ(soc_sim_configure("CLOCK", "virtual:250"), 0);
    EXPECT_EQ(soc_sim_configure("CLOCK", "nonsense"), -1);
    // (the reading itself is a call, which moves the virtual clock 1 us)
    EXPECT_EQ(RMGetTimeInMicroSeconds(), 251u) << "a refused setting leaves the clock as it was";
    soc_sim_configure("HANG", "");
    soc_sim_configure("CLOCK", "real");
}

uint64_t monotonic_us()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Sped up N times, the platform clock moves N microseconds for each real
// one, and a wait that runs out has let N times its real sleep pass.
TEST(StandinSettings, TheRealClockSpedUpRunsThatManyTimesFaster)
{
    ASSERT_EQ(soc_sim_configure("CLOCK", "real:x100"), 0);
    ASSERT_EQ(soc_sim_configure("TRACE", ""), 0);
    RUA *rua = nullptr;
    ASSERT_EQ(RUACreateInstance(&rua, 0), RM_STATUS_OK);
    // Each platform reading lies between two real ones: whatever the
    // machine does between them, the platform time passed is at least a
    // hundred times the real time between the inner readings and at most
    // a hundred times that between the outer ones.
    const uint64_t a0 = monotonic_us();
    const uint64_t p0 = RMGetTimeInMicroSeconds();
    const uint64_t b0 = monotonic_us();
    RUAEvent nothing{44, 0x20000};
    EXPECT_EQ(RUAWaitForMultipleEvents(rua, &nothing, 1, 10000, nullptr), RM_STATUS_PENDING);
    const uint64_t a1 = monotonic_us();
    const uint64_t p1 = RMGetTimeInMicroSeconds();
    const uint64_t b1 = monotonic_us();
    EXPECT_GE(p1 - p0, 10000u) << "the wait ran out on the platform clock";
    EXPECT_GE(p1 - p0 + 100, 100 * (a1 - b0));
    EXPECT_LE(p1 - p0, 100 * (b1 - a0) + 100);
    EXPECT_GE(b1 - a0, 100u) << "the 10 ms wait slept a hundredth of it for real";
    EXPECT_EQ(RUADestroyInstance(rua), RM_STATUS_OK);
    soc_sim_configure("CLOCK", "real");
}

} // namespace

namespace {

// The SoC's interface (soc_interface.def) and the model agree: every row is
// answered by its module's handler, and no handler answers a call the
// table does not describe (the model stops on such a call).
class Interface : public Standin {
protected:
    // A module of each kind.
    static uint32_t module_of(soc::Kind kind)
    {
        if (kind == soc::Kind::DEMUX_OUTPUT)
            return (1u << 8) | 45;
        switch (kind) {
        case soc::Kind::DISPLAY: return 19;
        case soc::Kind::MIXER_INPUT: return (2u << 16) | 12;
#define SOC_MODULE(name, number, title) \
    case soc::Kind::name: return number;
#include "media/soc_interface.def"
        default: return 0;
        }
    }
    // Everything a property's handler may want first: the mixer's sources,
    // both decoders open.
    void open_modules()
    {
        uint32_t sources[7] = {17, 7, 4, 10, 6, 8, 9};
        ASSERT_EQ(RUASetProperty(rua_, 12, 6066, sources, sizeof sources, 0), RM_STATUS_OK);
        uint32_t block = 0;
        ASSERT_NO_FATAL_FAILURE(open_video_decoder({1, 0, 10, 0, 720, 576}, block));
        uint32_t query[4] = {10, 0x800, 0x40000, 0};
        uint32_t z[2] = {0, 0};
        ASSERT_EQ(RUAExchangeProperty(rua_, 28, 4187, query, sizeof query, z, sizeof z), RM_STATUS_OK);
        uint32_t audio[10] = {10, 0x800, 0x40000, 0, 0, 0, RUAMalloc(rua_, 0, 57, z[1]), z[1], 0, 0};
        ASSERT_EQ(RUASetProperty(rua_, 28, 4188, audio, sizeof audio, 0), RM_STATUS_OK);
    }
};

TEST_F(Interface, EveryRowIsAnsweredByItsModule)
{
    std::vector<uint8_t> zeros(512, 0);
    std::vector<uint8_t> answer(512, 0);
    unsigned calls = 0;
    for (const soc::Property &row : soc::properties) {
        for (const soc::Access access : {soc::Access::SET, soc::Access::GET, soc::Access::EXCHANGE}) {
            if (!soc::reached_by(row.access, access))
                continue;
            SCOPED_TRACE(std::string(row.name));
            RUADestroyInstance(rua_);
            ASSERT_EQ(RUACreateInstance(&rua_, 0), RM_STATUS_OK);
            ASSERT_NO_FATAL_FAILURE(open_modules());
            const uint32_t module = module_of(row.kind);
            ASSERT_TRUE(soc::is_of_kind(module, row.kind));
            if (access == soc::Access::SET)
                RUASetProperty(rua_, module, row.number, row.in == 0 ? nullptr : zeros.data(),
                               row.sizing == soc::Sizing::WORD_LIST ? 4 : row.in, 0);
            else if (access == soc::Access::GET)
                RUAGetProperty(rua_, module, row.number, answer.data(), row.out);
            else
                RUAExchangeProperty(rua_, module, row.number, zeros.data(), row.in, answer.data(), row.out);
            ++calls;
        }
    }
    EXPECT_GT(calls, 90u);
    // Refused for what the zeros say, maybe, but never as unknown.
    for (const std::string &n : soctrace::read(trace_).notes)
        EXPECT_EQ(n.find("unknown property"), std::string::npos) << n;
}

TEST_F(Interface, NoHandlerAnswersACallTheTableDoesNotDescribe)
{
    ASSERT_NO_FATAL_FAILURE(open_modules());
    // Every property number below 8000 on a module of every kind, by every
    // access, with a size no row has: a handler that serves one answers
    // that the size is wrong, and one the table lacks a row for stops the
    // model here. The trace is off for the sweep's 384 000 calls.
    ASSERT_EQ(soc_sim_configure("TRACE", ""), 0);
    uint8_t value[4] = {};
    uint8_t out[4] = {};
    const soc::Kind kinds[] = {
#define SOC_MODULE(name, number, title) soc::Kind::name,
#define SOC_MODULE_KIND(name, title) soc::Kind::name,
#include "media/soc_interface.def"
    };
    std::vector<uint32_t> modules;
    for (const soc::Kind kind : kinds)
        modules.push_back(module_of(kind));
    unsigned refused = 0;
    for (uint32_t module : modules)
        for (uint32_t number = 0; number < 8000; ++number) {
            refused += RUASetProperty(rua_, module, number, value, 3, 0) != RM_STATUS_OK;
            refused += RUAGetProperty(rua_, module, number, out, 3) != RM_STATUS_OK;
            refused += RUAExchangeProperty(rua_, module, number, value, 3, out, 3) != RM_STATUS_OK;
        }
    EXPECT_EQ(refused, modules.size() * 8000 * 3);
}

} // namespace
