// The decoder-control stand-in in the test's own process: its handles, how
// it checks them, and its calls in the SoC trace.
#include <gtest/gtest.h>

#include <string>

#include "dcc.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

class DccStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace_ = dir_ / "trace";
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual"), 0);
        ASSERT_EQ(RUACreateInstance(&instance_, 0), RM_STATUS_OK);
    }
    void TearDown() override
    {
        soc_sim_configure("FAULT", "");
        // TearDown runs even when an assertion in SetUp failed, so there may be no instance to
        // destroy.
        if (instance_ != nullptr)
            RUADestroyInstance(instance_);
        soc_sim_configure("TRACE", "");
    }
    // Reads the trace file afresh at each call, so it sees the newest call of that name. With no
    // such call it gives an empty Call, and the comparison fails instead of reading past an empty
    // list.
    soctrace::Call last(const std::string &name) const
    {
        const auto calls = soctrace::read(trace_).named(name);
        return calls.empty() ? soctrace::Call{} : calls.back();
    }

    boxtest::TempDir dir_;
    std::string trace_;
    RUA *instance_ = nullptr;
};

TEST_F(DccStandin, OpenGivesAHandleOfTheInstanceAndCloseLetsItGo)
{
    DCC *handle = nullptr;
    ASSERT_EQ(DCCOpen(instance_, &handle), RM_STATUS_OK);
    ASSERT_NE(handle, nullptr);
    const soctrace::Call open = last("DCCOpen");
    // The trace names the instance by the simulator's id for it, not by its address.
    EXPECT_EQ(open.arg("instance"), std::to_string(soc_sim_instance_id(instance_)));
    EXPECT_NE(open.out("handle"), "0");
    EXPECT_TRUE(open.ok());

    ASSERT_EQ(DCCClose(handle), RM_STATUS_OK);
    EXPECT_EQ(last("DCCClose").arg("handle"), open.out("handle"));
    // Closed: the handle is not one any more.
    EXPECT_EQ(DCCClose(handle), RM_STATUS_ERROR);
    EXPECT_EQ(last("DCCClose").arg("handle"), "0");
}

TEST_F(DccStandin, OpenRefusesWhatIsNoInstanceAndCloseAcceptsZero)
{
    DCC *handle = nullptr;
    EXPECT_EQ(DCCOpen(nullptr, &handle), RM_STATUS_ERROR);
    EXPECT_EQ(handle, nullptr);
    // A non-null pointer that is no instance must be refused too, so a null check alone would not
    // pass.
    EXPECT_EQ(DCCOpen(reinterpret_cast<RUA *>(&handle), &handle), RM_STATUS_ERROR);
    EXPECT_EQ(DCCOpen(instance_, nullptr), RM_STATUS_ERROR);
    // Null is accepted, unlike a handle already closed, though the trace shows 0 for both.
    EXPECT_EQ(DCCClose(nullptr), RM_STATUS_OK);
    EXPECT_EQ(last("DCCClose").arg("handle"), "0");
}

TEST_F(DccStandin, FaultRulesAnswerItsCalls)
{
    ASSERT_EQ(soc_sim_configure("FAULT", "DCCOpen=9,DCCClose=7"), 0);
    DCC *handle = nullptr;
    EXPECT_EQ(DCCOpen(instance_, &handle), 9);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(last("DCCOpen").fault);
    // The rule for DCCOpen was used up by the first call, so the same call now succeeds.
    ASSERT_EQ(DCCOpen(instance_, &handle), RM_STATUS_OK);
    EXPECT_EQ(DCCClose(handle), 7);
    // The faulted close did nothing: the handle is still open.
    EXPECT_EQ(DCCClose(handle), RM_STATUS_OK);
}

} // namespace
