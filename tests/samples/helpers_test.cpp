// The command-and-wait helpers, the display event masks and the retrying
// display set, against the SoC stand-in (virtual clock, trace, faults).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_helpers.h"
#include "waits.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

using soctrace::Call;

class Helpers : public ::testing::Test {
protected:
    // Clock, faults and trace are set before the instance is created, so the creation already runs
    // under them. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual"), 0);
        ASSERT_EQ(soc_sim_configure("FAULT", ""), 0);
        ASSERT_EQ(soc_sim_configure("TRACE", trace_path_.c_str()), 0);
        ASSERT_EQ(RUACreateInstance(&instance_, 0), RM_STATUS_OK);
    }
    void TearDown() override
    {
        soc_sim_configure("FAULT", "");
        RUADestroyInstance(instance_);
        soc_sim_configure("TRACE", "");
        soc_sim_configure("CLOCK", "real");
    }
    // The calls made since the last mark.
    void mark() { mark_ = soctrace::read(trace_path_).calls.size(); }
    // Reads the whole trace again and drops the first mark_ calls. Without a mark the instance
    // creation would be in the result too.
    std::vector<Call> calls() const
    {
        auto all = soctrace::read(trace_path_).calls;
        return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
    }
    // Joins name and status, as in "RUASetProperty 7", so one comparison covers the order, number
    // and answers of the calls. Statuses here are 6 for OK, 7 for pending and 9 for error.
    // Arguments are left out and have to be checked apart.
    static std::vector<std::string> shape(const std::vector<Call> &calls)
    {
        std::vector<std::string> s;
        for (const Call &c : calls)
            s.push_back(c.name + " " + c.result);
        return s;
    }
    // Leaves the module answering 7 to the next set, until a wait for its event succeeds. Tests
    // call mark() after it to keep this set out of the compared calls. The ASSERT returns from
    // this method only, not from the test that called it.
    void make_busy(uint32_t module)
    {
        ASSERT_EQ(RUASetProperty(instance_, module, 6018, nullptr, 0, 0), RM_STATUS_OK);
    }
    RMstatus set_alpha(uint32_t value)
    {
        return set_display_property(instance_, 6, 6023, &value, sizeof value);
    }

    // Must stay declared before trace_path_, whose initializer uses it: members are initialized in
    // the order of their declaration.
    boxtest::TempDir dir_;
    std::string trace_path_ = dir_ / "trace";
    RUA *instance_ = nullptr;
    std::size_t mark_ = 0;
};

TEST(DisplayEventMask, TableByLowByte)
{
    // Only the low byte picks the mask: (4 << 16) | 12 is 0x4000C, whose low byte 12 gives 0x40,
    // the same as plain 12. Modules without a display event give 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {4, 0x100}, {5, 0x200}, {6, 0x400}, {7, 0x800}, {8, 0x1000}, {10, 0x4000}, {12, 0x40},
        {14, 0x10}, {15, 0x20}, {16, 0x8000}, {18, 0x1}, {19, 0x2}, {20, 0x4}, {50, 0x2000},
        {51, 0x80}, {66, 0x8}, {0, 0}, {3, 0}, {9, 0}, {26, 0}, {44, 0}, {255, 0},
        {(4u << 16) | 12, 0x40}, {0x1234500 | 19, 0x2}, {0x100 | 6, 0x400}};
    for (const auto &[module, mask] : cases)
        EXPECT_EQ(EMHWLIB_DISPLAY_EVENT_ID(module), mask) << module;
}

TEST_F(Helpers, DisplaySetWaitsForTheSyncWhenTheModuleIsBusy)
{
    make_busy(6);
    mark();
    EXPECT_EQ(set_alpha(255), RM_STATUS_OK);
    const auto c = calls();
    // The event is reset before the first set, so one raised earlier cannot answer the wait. The
    // refusal (7) leads to the wait, and the set is then made again.
    EXPECT_EQ(shape(c), (std::vector<std::string>{"RUAResetEvent 6", "RUASetProperty 7",
                                                  "RUAWaitForMultipleEvents 6", "RUASetProperty 6"}));
    // The set goes to module 6, but its event is raised on module 3. The mask 0x400 is what the
    // table above gives for 6.
    EXPECT_EQ(c[0].arg("module"), "3");
    EXPECT_EQ(c[0].arg("mask"), "0x400");
    EXPECT_EQ(c[2].arg("events"), "3:0x400");
    // In microseconds: one second.
    EXPECT_EQ(c[2].arg("timeout"), "1000000");
    EXPECT_EQ(c[3].arg("data"), soctrace::words({255}));
}

TEST_F(Helpers, DisplaySetOnAModuleWithoutMaskRepeatsFiveTimesAndNeverWaits)
{
    // The fault reads as call, module/property, which occurrence, and status: here every set of
    // 4136 on module 26 answers 7. The mask of 26 is 0, so there is no event to reset or wait for.
    ASSERT_EQ(soc_sim_configure("FAULT", "RUASetProperty:26/4136@*=7"), 0);
    mark();
    uint32_t codec = 1;
    EXPECT_EQ(set_display_property(instance_, 26, 4136, &codec, sizeof codec),
              RM_STATUS_PENDING);
    EXPECT_EQ(shape(calls()), std::vector<std::string>(5, "RUASetProperty 7"));
}

TEST_F(Helpers, DisplaySetTakesAWaitThatTimesOutAsATry)
{
    make_busy(6);
    // Only the first wait times out. The set after it is still made and refused, since the module
    // is still busy, and the second try starts over from the reset.
    ASSERT_EQ(soc_sim_configure("FAULT", "RUAWaitForMultipleEvents@1=7"), 0);
    mark();
    EXPECT_EQ(set_alpha(1), RM_STATUS_OK);
    EXPECT_EQ(shape(calls()),
              (std::vector<std::string>{"RUAResetEvent 6", "RUASetProperty 7", "RUAWaitForMultipleEvents 7",
                                        "RUASetProperty 7", "RUAResetEvent 6", "RUASetProperty 7",
                                        "RUAWaitForMultipleEvents 6", "RUASetProperty 6"}));
}

TEST_F(Helpers, DisplaySetGivesUpAfterFiveAttempts)
{
    make_busy(6);
    ASSERT_EQ(soc_sim_configure("FAULT", "RUAWaitForMultipleEvents@*=7"), 0);
    mark();
    EXPECT_EQ(set_alpha(1), RM_STATUS_PENDING);
    // One try with a wait that times out costs four calls, two of them sets. Five tries make 20
    // calls, and the last refusal comes back as pending.
    std::vector<std::string> once = {"RUAResetEvent 6", "RUASetProperty 7", "RUAWaitForMultipleEvents 7",
                                     "RUASetProperty 7"};
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(shape(calls()), expected);
}

TEST_F(Helpers, DisplaySetEndsOnAFailingWaitOrReset)
{
    make_busy(6);
    ASSERT_EQ(soc_sim_configure("FAULT", "RUAWaitForMultipleEvents=9"), 0);
    mark();
    // Unlike a time-out (7), a 9 from the wait ends the helper at once, without the second set.
    EXPECT_EQ(set_alpha(1), RM_STATUS_ERROR);
    EXPECT_EQ(shape(calls()), (std::vector<std::string>{"RUAResetEvent 6", "RUASetProperty 7",
                                                        "RUAWaitForMultipleEvents 9"}));

    ASSERT_EQ(soc_sim_configure("FAULT", "RUAResetEvent=12"), 0);
    mark();
    // A status with no special meaning to the helper is handed back unchanged, before any set is
    // tried.
    EXPECT_EQ(set_alpha(1), 12);
    EXPECT_EQ(shape(calls()), std::vector<std::string>{"RUAResetEvent 12"});
}

// A helper takes only the instance and the command, so module and property here are the ones its
// set is expected to reach.
struct CommandCase {
    RMstatus (*helper)(RUA *, uint32_t);
    uint32_t module;
    uint32_t property;
};

TEST_F(Helpers, CommandsResetSetAndWaitForCompletion)
{
    // Open the decoders and the demux task, so that they take commands.
    uint32_t in6[6] = {0, 0x80000, 4, 512, 0, 0};
    uint32_t out2[2] = {};
    // The exchange answers how much memory the open needs, in out2[1]. That much is allocated, and
    // address and size go into the open block together with the same parameters.
    ASSERT_EQ(RUAExchangeProperty(instance_, 44, 4440, in6, sizeof in6, out2, sizeof out2), RM_STATUS_OK);
    const uint32_t demux = RUAMalloc(instance_, 0, 57, out2[1]);
    uint32_t open_demux[14] = {0, 0x80000, 4, 0, 0, 3, 512, 0, 0, demux, out2[1], 0, 0, 0};
    ASSERT_EQ(RUASetProperty(instance_, 44, 4441, open_demux, sizeof open_demux, 0), RM_STATUS_OK);
    uint32_t ain[4] = {10, 0x800, 0x40000, 0};
    // This overwrites out2, so the demux size had to be used before it.
    ASSERT_EQ(RUAExchangeProperty(instance_, 28, 4187, ain, sizeof ain, out2, sizeof out2), RM_STATUS_OK);
    const uint32_t audio = RUAMalloc(instance_, 0, 57, out2[1]);
    uint32_t open_audio[10] = {10, 0x800, 0x40000, 0, 0, 0, audio, out2[1], 0, 0};
    ASSERT_EQ(RUASetProperty(instance_, 28, 4188, open_audio, sizeof open_audio, 0), RM_STATUS_OK);
    uint32_t vin[6] = {1, 0, 0, 0, 1920, 1080};
    uint32_t x[3] = {};
    // Video needs two exchanges: x[0] from the first is an input of the second, and x[0] and x[1]
    // both go into the open. The size to allocate is y[2] here, not the second word.
    ASSERT_EQ(RUAExchangeProperty(instance_, 26, 4133, vin, sizeof vin, x, sizeof x), RM_STATUS_OK);
    uint32_t vin2[8] = {0, 1835008, 4096, x[0], 0, 128, 64, 0};
    uint32_t y[3] = {};
    ASSERT_EQ(RUAExchangeProperty(instance_, 26, 4134, vin2, sizeof vin2, y, sizeof y), RM_STATUS_OK);
    const uint32_t video = RUAMalloc(instance_, 0, 57, y[2]);
    uint32_t open_video[18] = {0, 1835008, 4096, x[0], x[1], 0, 0, 128, 64, 0, 0, 0, 0, 0, 0, 0, video, y[2]};
    ASSERT_EQ(RUASetProperty(instance_, 26, 4135, open_video, sizeof open_video, 0), RM_STATUS_OK);

    const CommandCase cases[] = {{issue_audio_decoder_command, 28, 4193},
                                 {issue_video_decoder_command, 26, 4108},
                                 {issue_demux_task_command, 44, 4444}};
    for (const CommandCase &k : cases) {
        const uint32_t command = k.module == 28 ? 7 : 0;
        SCOPED_TRACE(k.module);
        mark();
        EXPECT_EQ(k.helper(instance_, command), RM_STATUS_OK);
        auto c = calls();
        // An ASSERT, because the checks below index c[0] to c[2].
        ASSERT_EQ(shape(c), (std::vector<std::string>{"RUAResetEvent 6", "RUASetProperty 6",
                                                      "RUAWaitForMultipleEvents 6"}));
        EXPECT_EQ(c[0].arg("module"), std::to_string(k.module));
        // Completion is bit 0x1 on the commanded module itself, not on module 3 as for the display
        // sets.
        EXPECT_EQ(c[0].arg("mask"), "0x1");
        EXPECT_TRUE(c[1].is("RUASetProperty", k.module, k.property));
        EXPECT_EQ(c[1].arg("data"), soctrace::words({command}));
        EXPECT_EQ(c[2].arg("events"), std::to_string(k.module) + ":0x1");
        EXPECT_EQ(c[2].arg("timeout"), "1000000");

        // The first status that is not 6 comes back; nothing after it runs.
        const std::pair<std::string, std::vector<std::string>> failures[] = {
            {"RUAResetEvent=9", {"RUAResetEvent 9"}},
            {"RUASetProperty=13", {"RUAResetEvent 6", "RUASetProperty 13"}},
            {"RUAWaitForMultipleEvents=7", {"RUAResetEvent 6", "RUASetProperty 6", "RUAWaitForMultipleEvents 7"}},
        };
        for (const auto &[fault, expected] : failures) {
            ASSERT_EQ(soc_sim_configure("FAULT", fault.c_str()), 0);
            mark();
            const RMstatus status = k.helper(instance_, command);
            // The expected status is read from the end of the last expected call: "RUASetProperty
            // 13" gives 13.
            EXPECT_EQ(status, std::stoi(expected.back().substr(expected.back().rfind(' ') + 1))) << fault;
            EXPECT_EQ(shape(calls()), expected) << fault;
        }
        // Clears the last fault, so that the next helper's plain run does not meet it.
        ASSERT_EQ(soc_sim_configure("FAULT", ""), 0);
    }
    // A command to a module that is not open is refused at once.
    RUA *fresh = nullptr;
    // A second instance on which nothing was opened. The fixture destroys only instance_, so this
    // one is destroyed here.
    ASSERT_EQ(RUACreateInstance(&fresh, 0), RM_STATUS_OK);
    EXPECT_EQ(issue_video_decoder_command(fresh, 3), RM_STATUS_ERROR);
    RUADestroyInstance(fresh);
}

TEST_F(Helpers, ScalerWithoutADecoderSurfaceIsRefusedWithNine)
{
    mark();
    EXPECT_EQ(init_main_video_scaler(&instance_), RM_STATUS_ERROR);
    auto c = calls();
    // The helper stops after reading 0 from property 6019 of module 26: no set follows.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(c[0].is("RUAGetProperty", 26, 6019));
    EXPECT_EQ(c[0].out("data"), soctrace::words({0}));
}

TEST_F(Helpers, RoutingAnalogOutputAndMixerSequences)
{
    mark();
    EXPECT_EQ(init_display_routing(&instance_), RM_STATUS_OK);
    EXPECT_EQ(init_main_analog_out(&instance_), RM_STATUS_OK);
    EXPECT_EQ(init_main_mixer(&instance_), RM_STATUS_OK);
    std::vector<std::string> sets;
    // Sets that were refused are skipped, so a retry does not show in the list. Exchanges are
    // marked with x and carry both their input and their answer.
    for (const Call &c : calls())
        if (c.name == "RUASetProperty" && c.ok())
            sets.push_back(c.arg("module") + "/" + c.arg("property") + "=" + c.arg("data"));
        else if (c.name == "RUAExchangeProperty")
            sets.push_back("x" + c.arg("module") + "/" + c.arg("property") + "=" + c.arg("in") + ">" + c.out("out"));
    using soctrace::words;
    // Module 12 with 4 in the upper half, 262156. The 4 is what the exchange 12/6067 answers for
    // 6.
    const std::string input = std::to_string((4u << 16) | 12);
    EXPECT_EQ(sets, (std::vector<std::string>{
                        "15/4051=" + words({12, 19, 1}), "15/6018=-", "15/6016=01",
                        "19/6101=" + words({19}), "19/6090=" + words({123}), "19/6018=-", "19/6016=01",
                        "12/6066=" + words({17, 7, 4, 10, 6, 8, 9}),
                        "x12/6067=" + words({6}) + ">" + words({4}),
                        input + "/6068=" + words({0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2}),
                        input + "/6069=" + words({2}), input + "/6018=-", input + "/6016=01"}));
}

// The feeding wait of the section players: it sleeps only while a block
// waits for room, and gives up after five minutes of one block's waits
// timing out in a row. A block that was taken starts the count again, so
// waits of earlier blocks never add up to the limit.
TEST(SectionsOrRoom, GivesUpAfterOneBlocksWaitsForFiveMinutes)
{
    constexpr uint32_t wait_us = 10000;
    // Five minutes of 10 ms waits: 30000 of them.
    const uint64_t limit = samples::no_room_limit_us / wait_us;
    samples::sections_or_room waits(wait_us);
    // With no block waiting, the time-out is 0 and the loop does not sleep.
    EXPECT_EQ(waits.timeout(false), 0u);
    EXPECT_EQ(waits.timeout(true), wait_us);
    // Nothing waits for room: looking for sections never ends the loop.
    for (uint64_t i = 0; i < 2 * limit; ++i)
        ASSERT_TRUE(waits.go_on(false, RM_STATUS_PENDING));
    // A block that waits all but one of its waits, then is taken.
    for (uint64_t i = 0; i + 1 < limit; ++i)
        ASSERT_TRUE(waits.go_on(true, RM_STATUS_PENDING)) << "wait " << i;
    // Sets the count back from 29999 to 0. Otherwise the first time-out of the next block would be
    // the 30000th and end the loop.
    ASSERT_TRUE(waits.go_on(false, RM_STATUS_PENDING));
    // The next block: the same again, room answering once in between.
    for (uint64_t i = 0; i + 1 < limit; ++i)
        ASSERT_TRUE(waits.go_on(true, RM_STATUS_PENDING)) << "wait " << i;
    // Room answering also clears the count, even though the block is still waiting.
    ASSERT_TRUE(waits.go_on(true, RM_STATUS_OK));
    for (uint64_t i = 0; i + 1 < limit; ++i)
        ASSERT_TRUE(waits.go_on(true, RM_STATUS_PENDING)) << "wait " << i;
    EXPECT_FALSE(waits.go_on(true, RM_STATUS_PENDING)) << "the limit-th wait in a row ends the loop";
    // Any other answer is the caller's to handle: it does not count.
    samples::sections_or_room other(wait_us);
    EXPECT_TRUE(other.go_on(true, RM_STATUS_ERROR));
}

} // namespace
