// The schedule model: the root record, its display objects and their
// content files, as read from the signage server's schedule document.
#ifndef SIGNAGE_SCHEDULE_H
#define SIGNAGE_SCHEDULE_H

#include "box_abi.h"

#include <cstddef>
#include <ctime>

#include "box_util.h"

#define SCHEDULE_TEXT_SIZE 256             /* text fields: 255 characters */
#define SCHEDULE_WORK_BUFFER_SIZE (32 * 1024)
#define SCHEDULE_CURRENT_BUFFER_SIZE (1024 * 1024)

extern "C" {

typedef struct schedule_part {
    int groupCode;
    char groupName[SCHEDULE_TEXT_SIZE];
    int scheduleCode;
    char scheduleName[SCHEDULE_TEXT_SIZE];
    char scheduleComment[SCHEDULE_TEXT_SIZE];
    int startTime;          /* seconds after midnight */
    int endTime;
    int duration;
    char saveFileName[SCHEDULE_TEXT_SIZE];
    int fileCount;
    int totalFileSize;
    int scheduleWidth;
    int scheduleHeight;
    char resolution[SCHEDULE_TEXT_SIZE];
    char registrant[SCHEDULE_TEXT_SIZE];
    time_t registeredDate;
} schedule_part;

typedef struct schedule_root {
    int groupCode;
    char groupName[SCHEDULE_TEXT_SIZE];
    int distributeCode;
    char distributeName[SCHEDULE_TEXT_SIZE];
    char distributeComment[SCHEDULE_TEXT_SIZE];
    time_t startDate;
    time_t endDate;
    time_t startTime;
    time_t endTime;
    time_t durationDate_s;
    time_t durationDate_e;
    char registrant[SCHEDULE_TEXT_SIZE];
    time_t registeredDate;
    char saveDistriubteFileName[SCHEDULE_TEXT_SIZE];
    char clientListUrl[SCHEDULE_TEXT_SIZE];
    schedule_part s;
    int o_attr_count;
    struct list_head o_attr_list;
} schedule_root;

typedef struct O_ATTR {
    struct list_head link;
    int objectLevel;
    int objectGubunCode;
    int objectWidth;
    int objectHeight;
    int objectTop;
    int objectLeft;
    int fileCnt;
    struct list_head file_list;
} O_ATTR;

typedef struct finfo {
    struct list_head link;
    int groupCode;
    char groupName[SCHEDULE_TEXT_SIZE];
    int contentCode;
    char contentName[SCHEDULE_TEXT_SIZE];
    int contentSortCode;
    char realFileName[SCHEDULE_TEXT_SIZE];
    char saveFileName[SCHEDULE_TEXT_SIZE];  /* path of the file on the server */
    char fileName[SCHEDULE_TEXT_SIZE];      /* name on the local storage */
    int fileSize;
    char url[SCHEDULE_TEXT_SIZE];
    char textFont[SCHEDULE_TEXT_SIZE];
    char textContent[SCHEDULE_TEXT_SIZE];
    signed char textSize;
    signed char textOption;
    char textColor[SCHEDULE_TEXT_SIZE];
    char textBGColor[SCHEDULE_TEXT_SIZE];
    int textDirection;
    int textSpeed;
    int mediaMode;
    char resolution[SCHEDULE_TEXT_SIZE];
    int duration;
    int playCount;
    char relatedFileName[SCHEDULE_TEXT_SIZE];
    char advertiser[SCHEDULE_TEXT_SIZE];
    char registrant[SCHEDULE_TEXT_SIZE];
    int use;
    time_t endDate;
    time_t registeredDate;
    int started;            /* START announced, window not yet closed */
    int downloaded;         /* file present on the storage */
    int download_status;
} finfo;

extern schedule_root sdRoot;
extern char current_buffer[SCHEDULE_CURRENT_BUFFER_SIZE];

BOX_ABI_BEGIN
void init_schedule(void);
int schedule_parser(const char *xml);
int parse_xml_tag(const char *text, const char *name, char *value, int *end);
void printf_schedule_info(void);
void free_schedule(void);
BOX_ABI_END

} // extern "C"

#define SCHEDULE_ENTRY(ptr, type) \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, link)))

namespace signage {

// Guards the links of the schedule lists: held by the reader while it links a
// record and by the download thread while it steps from record to record.
void lock_schedule();
void unlock_schedule();

// The presence flag is written by the download thread and read by the main
// thread; these give it release/acquire order, so a record seen as
// downloaded is complete.
bool is_downloaded(const finfo *f);
void mark_downloaded(finfo *f);

// A stored file name must name a file inside the storage directory: not
// absolute, without a ".." component, and its last component a real name
// (not empty, "." or "..", so neither "." nor "dir/" names the directory).
bool is_safe_file_name(const char *name);

// What one schedule may hold, and what the model holds at most: a server
// that sends more must not exhaust the box's memory.
constexpr int kMaxObjects = 64;          // display objects
constexpr int kMaxFilesPerObject = 256;  // content files of one object
constexpr int kMaxFiles = 512;           // content files in all

// Counts the reader's documents: it changes each time a document is read
// into the model. Read under the schedule lock.
unsigned schedule_generation();

// A document with `objects` objects and `files` files is about to be read:
// the generation changes, and the oldest display objects of earlier
// documents (with their files) are released until the new ones fit the
// limits above. Call under the schedule lock. A record the download thread
// is working on is unlinked now and freed once the thread lets it go.
void start_document(int objects, int files);

// The record the download thread is working on without the lock held (null:
// none). Set and cleared under the schedule lock.
void set_busy_file(finfo *f);

} // namespace signage

extern "C" {
/* Playing list: copies of the items whose START was announced. */
extern struct list_head finfo_list;
extern int finfo_list_count;
}

namespace signage {
// ctime() of t into buf (thread-safe); "?\n" when t cannot be shown.
const char *time_text(time_t t, char (&buf)[64]);
// The first content file, in list order, for which visit(f) holds.
// Walks the lists unlocked: for the main thread, their only writer.
template <class Visit> finfo *find_file(Visit &&visit)
{
    struct list_head *objects = &sdRoot.o_attr_list;
    for (struct list_head *ol = objects->next; ol != objects; ol = ol->next) {
        O_ATTR *o = SCHEDULE_ENTRY(ol, O_ATTR);
        for (struct list_head *fl = o->file_list.next; fl != &o->file_list; fl = fl->next) {
            finfo *f = SCHEDULE_ENTRY(fl, finfo);
            if (visit(f))
                return f;
        }
    }
    return nullptr;
}

// The seven " o_attr->..." lines of a display object.
void print_object_fields(const O_ATTR *o);
} // namespace signage

#endif
