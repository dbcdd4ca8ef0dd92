#include "playlist.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Seconds since midnight of now's UTC breakdown.
long seconds_of_day(time_t now, struct tm &tm)
{
    gmtime_r(&now, &tm);
    return tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
}

bool window_closed(long cur)
{
    return cur < sdRoot.s.startTime || cur >= sdRoot.s.endTime;
}

// Valid from its registration until its end date at the schedule's end time.
// Computed in 64 bits: an end date near the end of a 32-bit time_t must not
// wrap around.
bool date_valid(const finfo *f, time_t now)
{
    int64_t until = static_cast<int64_t>(f->endDate) + sdRoot.s.endTime;
    return f->registeredDate < now && static_cast<int64_t>(now) < until;
}

} // namespace

namespace signage {

finfo *get_schedule_at(time_t now)
{
    struct tm tm;
    const bool closed = window_closed(seconds_of_day(now, tm));
    return find_file([&](finfo *f) {
        // A name that would leave the storage directory is never stored, so
        // the item can never play; it must not hold back the others.
        if (!date_valid(f, now) || !is_safe_file_name(f->fileName))
            return false;
        if (closed) {
            f->started = 0;
            return false;
        }
        return !f->started;
    });
}

finfo *get_stop_finfo_at(time_t now)
{
    struct tm tm;
    long cur = seconds_of_day(now, tm);
    const long start = sdRoot.s.startTime;
    const long end = sdRoot.s.endTime;
    std::printf("CHECK finfo_list(%d) ===========================================\n\n",
                finfo_list_count);
    for (struct list_head *l = finfo_list.next; l != &finfo_list; l = l->next) {
        finfo *f = SCHEDULE_ENTRY(l, finfo);
        std::printf("contentName: %s \n", f->contentName);
        std::printf("STime[%02ld:%02ld:%02ld(%ld)] ", start / 3600, start % 3600 / 60, start % 60,
                    start);
        std::printf("ETime[%02ld:%02ld:%02ld(%ld)] ", end / 3600, end % 3600 / 60, end % 60, end);
        std::printf("Ctime[%02d:%02d:%02d(%ld)]\n\n", tm.tm_hour, tm.tm_min, tm.tm_sec, cur);
        if (window_closed(cur)) {
            std::puts("==============================================================");
            return f;
        }
    }
    std::puts("==============================================================");
    return nullptr;
}

void announce(const finfo *item, const char *what, time_t now)
{
    struct tm tm;
    gmtime_r(&now, &tm);
    char reg[64], end[64];
    std::puts(" ================================================");
    std::printf(" %s \n", what);
    std::puts(" ================================================");
    std::printf("cur_time %02d:%02d:%02d \n", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::printf("finfo groupCode : %d \n", item->groupCode);
    std::printf("finfo groupName : %s \n", item->groupName);
    std::printf("finfo contentName : %s \n", item->contentName);
    std::printf("finfo realFileName : %s \n", item->realFileName);
    std::printf("finfo saveFileName : %s \n", item->saveFileName);
    std::printf("finfo fileName : %s \n", item->fileName);
    std::printf("finfo registeredDate: %s \n", time_text(item->registeredDate, reg));
    std::printf("finfo endDate: %s \n", time_text(item->endDate, end));
}

finfo *start_due_item(time_t now)
{
    // The playing list keeps copies of items that later schedules may have
    // released: it is bounded like the model, and a full list lets nothing
    // start until a STOP makes room.
    if (finfo_list_count >= kMaxFiles)
        return nullptr;
    finfo *item = get_schedule_at(now);
    // An item whose file has not arrived waits, and holds back the later ones.
    if (item == nullptr || !is_downloaded(item))
        return nullptr;
    announce(item, "START", now);
    item->started = 1;
    add_finfo_L(item);
    return item;
}

bool stop_due_item(time_t now)
{
    finfo *entry = get_stop_finfo_at(now);
    if (entry == nullptr)
        return false;
    announce(entry, "STOP", now);
    del_finfo_L(entry);
    return true;
}

} // namespace signage

extern "C" finfo *get_schedule(void) { return signage::get_schedule_at(time(nullptr)); }

extern "C" finfo *get_stop_finfo_L(void) { return signage::get_stop_finfo_at(time(nullptr)); }

extern "C" int add_finfo_L(finfo *item)
{
    auto *copy = static_cast<finfo *>(std::malloc(sizeof(finfo)));
    if (copy == nullptr)
        return -1;
    std::memcpy(copy, item, sizeof(finfo));
    INIT_LIST_HEAD(&copy->link);
    list_add_tail(&copy->link, &finfo_list);
    finfo_list_count++;
    return 0;
}

extern "C" int del_finfo_L(finfo *entry)
{
    if (entry == nullptr)
        return -1;
    finfo_list_count--;
    list_del_init(&entry->link);
    std::free(entry);
    return 0;
}

extern "C" int reset_finfo(void)
{
    signage::find_file([](finfo *f) {
        f->started = 0;
        return false;
    });
    return 0;
}
