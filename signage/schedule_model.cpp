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
// Not recursive, so start_document and set_busy_file leave locking to their callers:
// schedule_parser and free_schedule already hold it when they call them.
std::mutex schedule_mutex;
unsigned generation;
// Null when no download is running. It is only compared by address here, never followed.
finfo *busy_file;
// Objects taken out of the model while the download thread still worked on
// one of their files; linked through their own link.
struct list_head retired = LIST_HEAD_INIT(retired);

// The object owns its files, so they go first. Unlinking works the same whether the object sits in
// the model or in the retired list.
void free_object(O_ATTR *o)
{
    while (!list_empty(&o->file_list)) {
        finfo *f = SCHEDULE_ENTRY(o->file_list.next, finfo);
        list_del_init(&f->link);
        std::free(f);
    }
    list_del_init(&o->link);
    std::free(o);
}

bool holds_busy_file(O_ATTR *o)
{
    for (list_head *l = o->file_list.next; l != &o->file_list; l = l->next)
        if (SCHEDULE_ENTRY(l, finfo) == busy_file)
            return true;
    return false;
}

// Frees the retired objects the download thread no longer works on.
void collect_retired()
{
    for (list_head *l = retired.next; l != &retired;) {
        O_ATTR *o = SCHEDULE_ENTRY(l, O_ATTR);
        // Step on before the object is freed, because its link goes with it.
        l = l->next;
        if (!holds_busy_file(o))
            free_object(o);
    }
}

int file_count(O_ATTR *o)
{
    int n = 0;
    for (const list_head *l = o->file_list.next; l != &o->file_list; l = l->next)
        ++n;
    return n;
}
} // namespace

void lock_schedule() { schedule_mutex.lock(); }
void unlock_schedule() { schedule_mutex.unlock(); }

unsigned schedule_generation() { return generation; }

// Makes room for the counted objects and files by dropping objects from the head, the oldest since
// the parser appends at the tail. With a limit of 10, 8 held and 4 new, two go, or more if the
// file total is still too high. Retired objects no longer count.
void start_document(int objects, int files)
{
    ++generation;
    struct list_head *head = &sdRoot.o_attr_list;
    int held_objects = 0, held_files = 0;
    for (list_head *l = head->next; l != head; l = l->next) {
        ++held_objects;
        held_files += file_count(SCHEDULE_ENTRY(l, O_ATTR));
    }
    while (!list_empty(head) &&
           (held_objects + objects > kMaxObjects || held_files + files > kMaxFiles)) {
        O_ATTR *o = SCHEDULE_ENTRY(head->next, O_ATTR);
        --held_objects;
        // Must come before the object is freed, as it walks its file list.
        held_files -= file_count(o);
        list_del_init(&o->link);
        if (holds_busy_file(o))
            list_add_tail(&o->link, &retired);
        else
            free_object(o);
    }
}

// Passing null also sweeps the retired list; moving straight from one file to another leaves it
// untouched.
void set_busy_file(finfo *f)
{
    busy_file = f;
    if (f == nullptr)
        collect_retired();
}

bool is_downloaded(const finfo *f)
{
    // Pairs with the release store in mark_downloaded: a reader that sees 1 also sees what the
    // writer stored before it.
    return std::atomic_ref<const int>(f->downloaded).load(std::memory_order_acquire) != 0;
}

void mark_downloaded(finfo *f)
{
    std::atomic_ref<int>(f->downloaded).store(1, std::memory_order_release);
}

const char *time_text(time_t t, char (&buf)[64])
{
    // ctime_r ends its text with a newline, so the fallback does too.
    if (ctime_r(&t, buf) == nullptr)
        std::strcpy(buf, "?\n");
    return buf;
}

// Accepts relative paths without a ".." component whose last component is a real name: "a/b.png"
// and "..a" pass, "/a", "a/../b" and "a/" fail.
bool is_safe_file_name(const char *name)
{
    std::string_view n(name, strnlen(name, SCHEDULE_TEXT_SIZE));
    if (n.empty() || n.front() == '/')
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = n.find('/', start);
        size_t end = slash == std::string_view::npos ? n.size() : slash;
        std::string_view component = n.substr(start, end - start);
        if (component == "..")
            return false;
        if (slash == std::string_view::npos)  // the last one names the file
            return !component.empty() && component != ".";
        start = slash + 1;
    }
}

} // namespace signage

extern "C" void init_schedule(void)
{
    std::memset(&sdRoot, 0, sizeof sdRoot);
    std::memset(current_buffer, 0, sizeof current_buffer);
    std::memset(&finfo_list, 0, sizeof finfo_list);
    // Must follow the memset, which leaves null links; an empty list points to itself.
    INIT_LIST_HEAD(&sdRoot.o_attr_list);
    INIT_LIST_HEAD(&finfo_list);
}

extern "C" void free_schedule(void)
{
    struct list_head *head = &sdRoot.o_attr_list;
    if (head->next == nullptr)   // never initialised
        return;
    signage::lock_schedule();
    // Frees objects even if one holds the busy file, so the download thread must be finished
    // first.
    while (!list_empty(head))
        signage::free_object(SCHEDULE_ENTRY(head->next, O_ATTR));
    // The download thread has ended: nothing is busy any more.
    signage::set_busy_file(nullptr);
    signage::unlock_schedule();
}
