/*
 * Drives the playlist's start and stop steps with the time passed in as a number, so no test has
 * to wait for a clock. The fixture builds one display object by hand in sdRoot, without any XML,
 * and gives it a daily window; add() hangs items in its file list. start_due_item moves through
 * those items and fills the global playing list finfo_list, from which stop_due_item takes one
 * entry per call once the window has closed. Both lists are global, so they are emptied after each
 * test, and by hand between the rows of a table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "playlist.h"
#include "schedule.h"

namespace {

constexpr time_t kDay = 86400;
// 2026-06-01 00:00:00 UTC: a day inside every item's validity below.
constexpr time_t kMidnight = 1780272000;

time_t at(int h, int m = 0, int s = 0) { return kMidnight + h * 3600 + m * 60 + s; }

class Selection : public testing::Test {
protected:
    void SetUp() override
    {
        init_schedule();
        sdRoot.s.startTime = 8 * 3600;   // window [08:00, 20:00)
        sdRoot.s.endTime = 20 * 3600;
        // calloc leaves all fields at zero, but a zeroed list head is not an empty list. It must
        // be made to point to itself before add() can append to it.
        object_ = static_cast<O_ATTR *>(std::calloc(1, sizeof(O_ATTR)));
        INIT_LIST_HEAD(&object_->file_list);
        list_add_tail(&object_->link, &sdRoot.o_attr_list);
    }

    void TearDown() override
    {
        // Entries of the playing list are records of their own, so freeing the schedule does not
        // take care of them. Each call removes the first entry, which lets the loop end.
        while (!list_empty(&finfo_list))
            del_finfo_L(SCHEDULE_ENTRY(finfo_list.next, finfo));
        free_schedule();
    }

    // By default an item is downloaded and valid for 30 days either side of the test day, so a
    // test changes only what it is about. Items go to the tail, so the order of the add() calls is
    // the order in which they come up for starting.
    finfo *add(const char *name, bool downloaded = true, time_t registered = kMidnight - 30 * kDay,
               time_t end_date = kMidnight + 30 * kDay)
    {
        auto *f = static_cast<finfo *>(std::calloc(1, sizeof(finfo)));
        std::snprintf(f->contentName, sizeof f->contentName, "%s", name);
        std::snprintf(f->fileName, sizeof f->fileName, "%s.mp4", name);
        f->registeredDate = registered;
        f->endDate = end_date;
        f->downloaded = downloaded ? 1 : 0;
        list_add_tail(&f->link, &object_->file_list);
        return f;
    }

    // Runs START steps until none is due; returns the names started.
    std::vector<std::string> start_all(time_t now)
    {
        std::vector<std::string> started;
        testing::internal::CaptureStdout();
        // Each call starts at most one item and returns null when none is due, so the loop ends
        // only because a started item is not handed out again.
        while (finfo *f = signage::start_due_item(now))
            started.push_back(f->contentName);
        out_ = testing::internal::GetCapturedStdout();
        return started;
    }

    // One STOP check; returns the name of the entry it stopped, or "".
    std::string stop_once(time_t now)
    {
        // The stop step tells only whether it stopped something, so the entry is found by
        // comparing the names before and after. The first place where they differ is the one
        // removed: from a, b, c to b, c that is a. A question mark comes back if a stop was
        // reported but the list did not get shorter.
        std::vector<std::string> before = playing();
        testing::internal::CaptureStdout();
        bool stopped = signage::stop_due_item(now);
        out_ = testing::internal::GetCapturedStdout();
        if (!stopped)
            return "";
        std::vector<std::string> after = playing();
        EXPECT_EQ(after.size() + 1, before.size());
        for (size_t i = 0; i < before.size(); ++i)
            if (i >= after.size() || before[i] != after[i])
                return before[i];
        return "?";
    }

    std::vector<std::string> playing() const
    {
        std::vector<std::string> out;
        for (list_head *l = finfo_list.next; l != &finfo_list; l = l->next)
            out.push_back(SCHEDULE_ENTRY(l, finfo)->contentName);
        return out;
    }

    // Belongs to the schedule list once it is linked there; free_schedule releases it, and the
    // next SetUp puts a new one in its place.
    O_ATTR *object_ = nullptr;
    // Holds the output of the latest start_all() or stop_once() only, so it has to be checked
    // before the next call of either.
    std::string out_;

};

// The start bound belongs to the window and the end bound does not: 08:00:00 starts the item,
// while 07:59:59 and 20:00:00 do not.
TEST_F(Selection, StartsOnlyInsideTheDailyWindow)
{
    add("a");
    EXPECT_TRUE(start_all(at(7, 59, 59)).empty());
    EXPECT_TRUE(start_all(at(20)).empty());
    EXPECT_EQ(start_all(at(8)), std::vector<std::string>{"a"});
    EXPECT_EQ(finfo_list_count, 1);
    EXPECT_NE(out_.find(" ================================================\n START \n"
                        " ================================================\n"
                        "cur_time 08:00:00 \nfinfo groupCode : 0 \n"),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find("finfo fileName : a.mp4 \n"), std::string::npos);
    // Started once: a second pass starts nothing.
    EXPECT_TRUE(start_all(at(9)).empty());
}

TEST_F(Selection, DateValidity)
{
    // All rows are tried at 10:00. An end date of that same day is good until 20:00, while one of
    // the day before ran out at 20:00 yesterday. In the last row 2147472000 plus 72000 is
    // 2147544000, above the 32-bit maximum of 2147483647.
    struct Case {
        const char *what;
        time_t registered;
        time_t end_date;
        bool starts;
    } cases[] = {
        {"valid", kMidnight - kDay, kMidnight + kDay, true},
        {"registered in the future", at(12), kMidnight + kDay, false},
        {"end date absent", kMidnight - kDay, 0, false},
        // Valid until the end date at the window's end time.
        {"last day, before the end time", kMidnight - kDay, kMidnight, true},
        {"ended yesterday", kMidnight - 3 * kDay, kMidnight - kDay, false},
        // 2038-01-19 plus the 20:00 end time is past the last second of a
        // 32-bit time_t: the sum must not wrap into the past on the box.
        {"ends on the last day of 32-bit time", kMidnight - kDay, 2147472000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        add("x", true, c.registered, c.end_date);
        EXPECT_EQ(start_all(at(10)).size(), c.starts ? 1u : 0u);
    }
}

TEST_F(Selection, EndTimeNotAboveStartTimeNeverStarts)
{
    add("a");
    sdRoot.s.startTime = 10 * 3600;
    // An end before the start is not taken as a window running past midnight: with 10:00 to 09:00,
    // neither 23:00 nor 00:00 starts anything.
    for (int end : {10 * 3600, 9 * 3600, 0}) {
        sdRoot.s.endTime = end;
        for (int h : {0, 9, 10, 11, 23})
            EXPECT_TRUE(start_all(at(h)).empty()) << end << " " << h;
    }
}

TEST_F(Selection, MissingFileHoldsBackLaterItems)
{
    finfo *a = add("a", false);
    add("b");
    EXPECT_TRUE(start_all(at(10)).empty());
    // The item that is not downloaded is still the one selected, and that keeps b waiting behind
    // it. Once it is marked as downloaded, both start in order.
    EXPECT_EQ(signage::get_schedule_at(at(10)), a);
    signage::mark_downloaded(a);
    EXPECT_EQ(start_all(at(10)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Selection, NameLeavingStorageNeverStartsNorHoldsBack)
{
    for (const char *bad : {"../x.mp4", "/etc/passwd", "", "a/../../b"}) {
        SCOPED_TRACE(bad);
        TearDown();
        SetUp();
        finfo *f = add("bad");
        // Replaces the name that add() made, while the item stays downloaded and within its dates,
        // so only the name can keep it from starting. Unlike a missing file, it is passed over and
        // the next item starts.
        std::snprintf(f->fileName, sizeof f->fileName, "%s", bad);
        add("good");
        EXPECT_EQ(start_all(at(10)), std::vector<std::string>{"good"});
    }
    // Dots that are just part of a longer name are accepted. The names refused above are empty,
    // begin with a slash or have two dots as a whole path part.
    for (const char *good : {"a.mp4", "dir/a.mp4", "..a", "a..", "x/..y"})
        EXPECT_TRUE(signage::is_safe_file_name(good)) << good;
}

TEST_F(Selection, ClosingWindowStopsOneEntryPerCheckInStartOrder)
{
    add("a");
    add("b");
    add("c");
    ASSERT_EQ(start_all(at(19, 59)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(playing(), (std::vector<std::string>{"a", "b", "c"}));

    // Open window: nothing stops.
    EXPECT_EQ(stop_once(at(19, 59, 30)), "");
    // The bracketed numbers are seconds of the day: 19:59:30 is 68400 + 3540 + 30 = 71970, still
    // below the end at 72000.
    EXPECT_NE(out_.find("CHECK finfo_list(3) ===========================================\n\n"
                        "contentName: a \nSTime[08:00:00(28800)] ETime[20:00:00(72000)] "
                        "Ctime[19:59:30(71970)]\n\n"),
              std::string::npos)
        << out_;

    // All three entries are due at 20:00:00, yet each check removes only the one at the front, so
    // emptying the list takes three checks.
    EXPECT_EQ(stop_once(at(20, 0, 0)), "a");
    EXPECT_NE(out_.find(" STOP \n"), std::string::npos);
    EXPECT_EQ(stop_once(at(20, 0, 11)), "b");
    EXPECT_EQ(stop_once(at(20, 0, 22)), "c");
    EXPECT_EQ(stop_once(at(20, 0, 33)), "");
    EXPECT_EQ(finfo_list_count, 0);

    // While the window is closed the items are made ready again, and they
    // start when it next opens.
    EXPECT_TRUE(start_all(at(21)).empty());
    // This is 08:00 on the next day, which the items' end dates still allow.
    EXPECT_EQ(start_all(kDay + at(8)), (std::vector<std::string>{"a", "b", "c"}));
}

// The playing list holds at most 512 entries: a due item waits while it is
// full, and starts once a STOP has made room.
TEST_F(Selection, FullPlayingListStartsNothing)
{
    finfo *old_item = add("old");
    // Adding the same item 512 times fills the list, since each call adds a copy and does not mark
    // the item as playing.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(add_finfo_L(old_item), 0);
    // Unlinked before it is freed, so the object's file list never points to released memory. The
    // copies in the playing list do not need the original.
    list_del_init(&old_item->link);  // released by a later schedule
    std::free(old_item);
    add("new");
    EXPECT_TRUE(start_all(at(10)).empty());
    EXPECT_EQ(finfo_list_count, 512);
    // One entry less makes 511, and starting the waiting item brings the count back to 512.
    del_finfo_L(SCHEDULE_ENTRY(finfo_list.next, finfo));
    EXPECT_EQ(start_all(at(10)), std::vector<std::string>{"new"});
    EXPECT_EQ(finfo_list_count, 512);
}

TEST_F(Selection, PlayingListHelpers)
{
    EXPECT_EQ(del_finfo_L(nullptr), -1);
    finfo *a = add("a");
    a->started = 1;
    ASSERT_EQ(add_finfo_L(a), 0);
    ASSERT_EQ(finfo_list_count, 1);
    finfo *copy = SCHEDULE_ENTRY(finfo_list.next, finfo);
    EXPECT_NE(copy, a);
    EXPECT_STREQ(copy->contentName, "a");
    EXPECT_EQ(copy->started, 1);
    // The copy takes over the fields but not the place in the list: its link belongs to the
    // playing list, where it is the first entry.
    EXPECT_EQ(copy->link.prev, &finfo_list);
    EXPECT_EQ(a->link.prev, &object_->file_list);  // the original stays linked

    EXPECT_EQ(reset_finfo(), 0);
    EXPECT_EQ(a->started, 0);
    EXPECT_EQ(copy->started, 1);  // only the schedule's records
}

} // namespace
