// The file-player stand-in in the test's own process: every call that
// names a player, URL handle, stream information or instance that the
// program never got, or already closed, is noted in the trace as the SoC
// stand-in notes its own ("handle-fault CALL KIND=null|unknown"), and still
// answers as before (refused with 9). A null player to RMFPCloseHandle is
// taken as "none" (6, no note: a teardown may close the handle whether or
// not it was opened). Calls on live handles note nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "rmfp.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

// Gives a test one live set of handles, made in the order instance, player, URL handle, stream
// information, plus a trace file to read the notes from. A test that closes the player or the
// instance itself must set player_ or instance_ to null, because TearDown closes whatever is still
// non-null.
class RmfpStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trace is named before the first instance exists, so notes from the calls below land
        // in the file that faults() reads. When one of these assertions fails, gtest skips the
        // test body but still runs TearDown, which is why TearDown checks its pointers first.
        trace_ = dir_ / "trace";
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual"), 0);
        ASSERT_EQ(RUACreateInstance(&instance_, 0), RM_STATUS_OK);
        ASSERT_TRUE(open_player(instance_, player_));
        url_ = RMFPOpenURL(player_, clip_.c_str());
        ASSERT_NE(url_, nullptr);
        ASSERT_EQ(RMFPInitStreamType(&type_), RM_STATUS_OK);
        ASSERT_EQ(RMFPInitOptions(&options_), RM_STATUS_OK);
        ASSERT_EQ(RMFPGetStreamInfo(player_, url_, clip_.c_str(), 0x80000, 0, &type_, &info_), RM_STATUS_OK);
        ASSERT_EQ(RMFPApplyStreamInfoToOptions(player_, url_, &type_, info_, &options_), RM_STATUS_OK);
        ASSERT_EQ(faults(), std::vector<std::string>{}) << "calls on live handles note nothing";
    }
    void TearDown() override
    {
        // The player closes its URL handle and stream information with it.
        if (player_ != nullptr) {
            // The player goes before the instance it was opened on.
            EXPECT_EQ(RMFPCloseHandle(player_), RM_STATUS_OK);
        }
        if (instance_ != nullptr)
            RUADestroyInstance(instance_);
        // These settings name no instance, so they would outlast this test; they are put back for
        // the next one in the process.
        soc_sim_configure("TRACE", "");
        soc_sim_configure("CLOCK", "real");
    }
    // Fills profile_ afresh and opens a player on it, giving false when either step is refused.
    // The profile and instance_holder_ are shared by all calls, so a further call overwrites what
    // the fixture's own player was opened with.
    bool open_player(RUA *instance, RMFPHandle *&player, bool with_dcc = true)
    {
        profile_ = {};
        profile_.version = RMFP_PROFILE_VERSION;
        if (RMFPInitProfile(&profile_) != RM_STATUS_OK)
            return false;
        // The profile takes the address of an instance pointer as well. It points at a member, not
        // at the parameter, so that the address stays valid after this function returns.
        instance_holder_ = instance;
        profile_.rua = instance;
        profile_.rua_address = &instance_holder_;
        profile_.dcc = with_dcc ? fake<DCC>() : nullptr;
        return RMFPOpenHandle(&profile_, &player) == RM_STATUS_OK;
    }
    // The handle-fault notes written since the last call of faults().
    std::vector<std::string> faults()
    {
        // Reads the whole trace again and drops the first seen_ notes, which earlier calls
        // returned. With three notes seen and a call that adds two, the list holds five, the last
        // two are returned and seen_ becomes 5. This relies on the trace only growing during a
        // test.
        const auto all = soctrace::handle_faults(soctrace::read_unchecked(trace_));
        const std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    // An address that is no handle the library handed out.
    template <typename T>
    T *fake()
    {
        // The address lies inside the fixture, so it is non-null and cannot coincide with an
        // object the library allocated. That makes the expected kind "unknown" and not "null".
        // Every type gets the same address.
        return reinterpret_cast<T *>(&not_a_handle_);
    }

    boxtest::TempDir dir_;
    std::string trace_;
    // Evaluated while the fixture is constructed, ahead of SetUp, so BOX_SAMPLE_DATA must already
    // be in the environment.
    std::string clip_ = std::string(std::getenv("BOX_SAMPLE_DATA")) + "/mpeg2_mp2.ts";
    RUA *instance_ = nullptr;
    RUA *instance_holder_ = nullptr;
    RMFPProfile profile_{};
    RMFPHandle *player_ = nullptr;
    RMFPURLHandle *url_ = nullptr;
    RMFPStreamInfo *info_ = nullptr;
    RMFPStreamType type_{};
    RMFPOptions options_{};
    RMFPCommand stop_{RMFP_COMMAND_STOP, {}};
    uint64_t not_a_handle_[4] = {};
    std::size_t seen_ = 0;
};

TEST_F(RmfpStandin, EveryCallOnAHandleThatIsNoneIsNotedAndAnsweredAsBefore)
{
    const char *clip = clip_.c_str();
    // The calls capture by reference and run one after another on the same live handles, so a
    // refused call must leave the good handles passed with it open for later rows. RMFPOpenURL
    // returns a pointer, so its rows turn null into RM_STATUS_ERROR to fit the common answer
    // column.
    const struct {
        const char *what;
        std::function<RMstatus()> call;
        RMstatus answer;
        std::vector<std::string> notes;
    } cases[] = {
        {"open a URL, null player",
         [&] { return RMFPOpenURL(nullptr, clip) == nullptr ? RM_STATUS_ERROR : RM_STATUS_OK; }, RM_STATUS_ERROR,
         {"handle-fault RMFPOpenURL player=null"}},
        {"open a URL, unknown player",
         [&] { return RMFPOpenURL(fake<RMFPHandle>(), clip) == nullptr ? RM_STATUS_ERROR : RM_STATUS_OK; },
         RM_STATUS_ERROR, {"handle-fault RMFPOpenURL player=unknown"}},
        {"probe, null URL handle",
         [&] { return RMFPGetStreamInfo(player_, nullptr, clip, 0x80000, 0, &type_, &info_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPGetStreamInfo url_handle=null"}},
        {"probe, unknown player and URL handle",
         [&] {
             // A local result pointer keeps info_ out of this call. Both handles are bad here, and
             // one note is expected for each, the player first.
             RMFPStreamInfo *info = nullptr;
             return RMFPGetStreamInfo(fake<RMFPHandle>(), fake<RMFPURLHandle>(), clip, 0x80000, 0, &type_, &info);
         },
         RM_STATUS_ERROR,
         {"handle-fault RMFPGetStreamInfo player=unknown", "handle-fault RMFPGetStreamInfo url_handle=unknown"}},
        {"apply, null stream information",
         [&] { return RMFPApplyStreamInfoToOptions(player_, url_, &type_, nullptr, &options_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPApplyStreamInfoToOptions info=null"}},
        {"apply, unknown stream information",
         [&] { return RMFPApplyStreamInfoToOptions(player_, url_, &type_, fake<RMFPStreamInfo>(), &options_); },
         RM_STATUS_ERROR, {"handle-fault RMFPApplyStreamInfoToOptions info=unknown"}},
        {"play, null URL handle", [&] { return RMFPMain(player_, nullptr, &type_, &options_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPMain url_handle=null"}},
        {"play, null player", [&] { return RMFPMain(nullptr, url_, &type_, &options_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPMain player=null"}},
        {"command, null player", [&] { return RMFPSendCommand(nullptr, &stop_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPSendCommand player=null"}},
        {"command, unknown player", [&] { return RMFPSendCommand(fake<RMFPHandle>(), &stop_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPSendCommand player=unknown"}},
        {"release, null player", [&] { return RMFPReleaseStreamInfo(nullptr, info_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPReleaseStreamInfo player=null"}},
        {"release, unknown stream information",
         [&] { return RMFPReleaseStreamInfo(player_, fake<RMFPStreamInfo>()); }, RM_STATUS_ERROR,
         {"handle-fault RMFPReleaseStreamInfo info=unknown"}},
        {"close a URL, null URL handle", [&] { return RMFPCloseURL(player_, nullptr); }, RM_STATUS_ERROR,
         {"handle-fault RMFPCloseURL url_handle=null"}},
        {"close a URL, unknown player", [&] { return RMFPCloseURL(fake<RMFPHandle>(), url_); }, RM_STATUS_ERROR,
         {"handle-fault RMFPCloseURL player=unknown"}},
        // A teardown that closes whether or not it opened still gets 6.
        {"close, null player", [&] { return RMFPCloseHandle(nullptr); }, RM_STATUS_OK, {}},
        {"close, unknown player", [&] { return RMFPCloseHandle(fake<RMFPHandle>()); }, RM_STATUS_ERROR,
         {"handle-fault RMFPCloseHandle player=unknown"}},
        {"open a player, null instance in the profile",
         [&] {
             // The result goes to a local, so player_ keeps the live handle that TearDown has to
             // close.
             RMFPHandle *p = nullptr;
             return open_player(nullptr, p) ? RM_STATUS_OK : RM_STATUS_ERROR;
         },
         RM_STATUS_ERROR, {"handle-fault RMFPOpenHandle instance=null"}},
        {"open a player, unknown instance in the profile",
         [&] {
             RMFPHandle *p = nullptr;
             return open_player(fake<RUA>(), p) ? RM_STATUS_OK : RM_STATUS_ERROR;
         },
         RM_STATUS_ERROR, {"handle-fault RMFPOpenHandle instance=unknown"}},
        {"open a player, no decoder-control handle in the profile",
         [&] {
             // The instance is live again here, which leaves the missing dcc as the sole thing to
             // note.
             RMFPHandle *p = nullptr;
             return open_player(instance_, p, false) ? RM_STATUS_OK : RM_STATUS_ERROR;
         },
         RM_STATUS_ERROR, {"handle-fault RMFPOpenHandle dcc=null"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The call must come before faults(), and faults() must run once per row, or the notes of
        // one row would be counted against the next. Both checks are non-fatal, so a failing row
        // does not hide the others.
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(faults(), c.notes);
    }
}

// A handle closed is no handle any more: the URL handle and the stream
// information once released or closed, the player once closed.
TEST_F(RmfpStandin, HandlesOnceClosedAreUnknown)
{
    RMFPStreamInfo *info = info_;
    RMFPURLHandle *url = url_;
    // Released one by one while the player is open, since closing the player would take both with
    // it.
    ASSERT_EQ(RMFPReleaseStreamInfo(player_, info), RM_STATUS_OK);
    ASSERT_EQ(RMFPCloseURL(player_, url), RM_STATUS_OK);
    EXPECT_EQ(faults(), std::vector<std::string>{});
    // The same pointers again, now expected as "unknown" since they are not null. The player is
    // still live, so it adds no note of its own.
    EXPECT_EQ(RMFPReleaseStreamInfo(player_, info), RM_STATUS_ERROR);
    EXPECT_EQ(RMFPCloseURL(player_, url), RM_STATUS_ERROR);
    EXPECT_EQ(faults(), (std::vector<std::string>{"handle-fault RMFPReleaseStreamInfo info=unknown",
                                                  "handle-fault RMFPCloseURL url_handle=unknown"}));
    RMFPHandle *player = player_;
    ASSERT_EQ(RMFPCloseHandle(player), RM_STATUS_OK);
    // Cleared straight after the successful close, so that TearDown does not close the player a
    // second time. The local copy still holds the old value for the repeated close below.
    player_ = nullptr;
    EXPECT_EQ(faults(), std::vector<std::string>{});
    EXPECT_EQ(RMFPCloseHandle(player), RM_STATUS_ERROR);
    EXPECT_EQ(faults(), std::vector<std::string>{"handle-fault RMFPCloseHandle player=unknown"});
}

// A player whose instance the program destroyed before playing it.
TEST_F(RmfpStandin, PlayingOnADestroyedInstanceIsNoted)
{
    RUA *instance = instance_;
    ASSERT_EQ(RUADestroyInstance(instance), RM_STATUS_OK);
    // Keeps TearDown from destroying the instance again. The player stays open, so TearDown also
    // checks that it can still be closed with RM_STATUS_OK after its instance is gone.
    instance_ = nullptr;
    // The option constants are divided by 4 to turn byte offsets into indexes of the words array.
    options_.words[RMFP_OPTION_DISPLAY_MODE / 4] = 6;
    options_.words[RMFP_OPTION_START_PAUSED / 4] = 0;
    // No instance is passed here: the player and URL handle are both live, and the fault lies in
    // the instance the player was opened on.
    EXPECT_EQ(RMFPMain(player_, url_, &type_, &options_), RM_STATUS_ERROR);
    EXPECT_EQ(faults(), std::vector<std::string>{"handle-fault RMFPMain instance=unknown"});
}

} // namespace
