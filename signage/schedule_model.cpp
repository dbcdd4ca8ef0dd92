// The schedule model's storage, its lock and its lifetime.
#include "schedule.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
schedule_root sdRoot;
char current_buffer[SCHEDULE_CURRENT_BUFFER_SIZE];
struct list_head finfo_list = LIST_HEAD_INIT(finfo_list);
int finfo_list_count;
}

namespace signage {

namespace {
std::mutex schedule_mutex;
}

void lock_schedule() { schedule_mutex.lock(); }
void unlock_schedule() { schedule_mutex.unlock(); }

bool is_downloaded(const finfo *f)
{
    return std::atomic_ref<const int>(f->downloaded).load(std::memory_order_acquire) != 0;
}

void mark_downloaded(finfo *f)
{
    std::atomic_ref<int>(f->downloaded).store(1, std::memory_order_release);
}

const char *time_text(time_t t, char (&buf)[64])
{
    if (ctime_r(&t, buf) == nullptr)
        std::strcpy(buf, "?\n");
    return buf;
}

bool is_safe_file_name(const char *name)
{
    std::string_view n(name, strnlen(name, SCHEDULE_TEXT_SIZE));
    if (n.empty() || n.front() == '/')
        return false;
    size_t start = 0;
    while (start <= n.size()) {
        size_t slash = n.find('/', start);
        size_t end = slash == std::string_view::npos ? n.size() : slash;
        if (n.substr(start, end - start) == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

} // namespace signage

extern "C" void init_schedule(void)
{
    std::memset(&sdRoot, 0, sizeof sdRoot);
    std::memset(current_buffer, 0, sizeof current_buffer);
    std::memset(&finfo_list, 0, sizeof finfo_list);
    INIT_LIST_HEAD(&sdRoot.o_attr_list);
    INIT_LIST_HEAD(&finfo_list);
}

extern "C" void free_schedule(void)
{
    struct list_head *head = &sdRoot.o_attr_list;
    if (head->next == nullptr)   // never initialised
        return;
    signage::lock_schedule();
    while (!list_empty(head)) {
        O_ATTR *o = SCHEDULE_ENTRY(head->next, O_ATTR);
        while (!list_empty(&o->file_list)) {
            finfo *f = SCHEDULE_ENTRY(o->file_list.next, finfo);
            list_del_init(&f->link);
            std::free(f);
        }
        list_del_init(&o->link);
        std::free(o);
    }
    signage::unlock_schedule();
}
