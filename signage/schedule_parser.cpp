// Reader of the schedule document. It is not a general XML parser: each
// element is found by a plain search for its start tag and the first end tag
// after it, in a fixed order of names, and the text between is converted.
#include "schedule.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr size_t kWork = SCHEDULE_WORK_BUFFER_SIZE;

// The three work buffers of the reader.
char value_buf[kWork];
char object_buf[kWork];
char file_buf[kWork];

struct Element {
    const char *text = nullptr;  // element text (not terminated)
    size_t length = 0;
    int end = 0;                 // offset just past the end tag
};

struct Tags {
    char open[128], close[128], empty[128];
    explicit Tags(const char *name)
    {
        std::snprintf(open, sizeof open, "<%s>", name);
        std::snprintf(close, sizeof close, "</%s>", name);
        std::snprintf(empty, sizeof empty, "<%s/>", name);
    }
};

// The element after its empty-element test: the first start tag in `text`
// and the first end tag after it. 0: found; -1: missing or unterminated.
int find_complete(const char *text, const char *name, const Tags &tags, Element &e, bool quiet)
{
    const char *start = std::strstr(text, tags.open);
    if (start == nullptr) {
        if (!quiet)
            std::fprintf(stderr, "Can't find XML start Tag for [%s]\n", name);
        return -1;
    }
    start += std::strlen(tags.open);
    const char *stop = std::strstr(start, tags.close);
    if (stop == nullptr) {
        if (!quiet)
            std::fprintf(stderr, "Can't find XML end Tag for [%s]\n", name);
        return -1;
    }
    e.text = start;
    e.length = static_cast<size_t>(stop - start);
    e.end = static_cast<int>(stop + std::strlen(tags.close) - text);
    return 0;
}

// Finds element `name` in `text`. 0: found (an empty-element tag anywhere in
// `text` counts as found and empty, with end 0); -1: missing or unterminated.
int find_element(const char *text, const char *name, Element &e, bool quiet = false)
{
    Tags tags(name);
    e = Element{};
    if (std::strstr(text, tags.empty) != nullptr) {
        if (!quiet)
            std::fprintf(stderr, "Null Tag for [%s]\n", tags.empty);
        return 0;
    }
    return find_complete(text, name, tags, e, quiet);
}

// Copies at most size - 1 characters and terminates.
void copy_cut(char *dst, size_t size, const char *src, size_t length)
{
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// strtol base 10, as a 32-bit long on the box would give it.
int to_int(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The number written in characters [pos, pos + n) of value (fewer when the
// text is shorter).
int number_at(const char *value, size_t pos, size_t n)
{
    char digits[8] = {};
    size_t len = std::strlen(value);
    for (size_t i = 0; i < n && pos + i < len; ++i)
        digits[i] = value[pos + i];
    return to_int(digits);
}

// The two (or four) characters at pos, as a text for the trace.
void chars_at(const char *value, size_t pos, size_t n, char *out)
{
    size_t len = std::strlen(value);
    size_t i = 0;
    for (; i < n && pos + i < len; ++i)
        out[i] = value[pos + i];
    out[i] = '\0';
}

struct Ymd {
    int year, month, day;
};

Ymd ymd_at(const char *value, size_t pos)
{
    return {number_at(value, pos, 4), number_at(value, pos + 5, 2), number_at(value, pos + 8, 2)};
}

time_t local_time(const Ymd &d, int hour, int minute, int second)
{
    struct tm tm {};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return timelocal(&tm);
}

time_t date_time_value(const char *value)
{
    return local_time(ymd_at(value, 0), number_at(value, 11, 2), number_at(value, 14, 2),
                      number_at(value, 17, 2));
}

time_t clamp_time(int64_t t)
{
    constexpr int64_t kMax = std::numeric_limits<time_t>::max();
    constexpr int64_t kMin = std::numeric_limits<time_t>::min();
    return static_cast<time_t>(t > kMax ? kMax : t < kMin ? kMin : t);
}

void print_time_line(const char *format, time_t t)
{
    char buf[64];
    std::printf(format, signage::time_text(t, buf));
}

// Reads one element of a scope into the value buffer.
class Scope {
public:
    explicit Scope(const char *text) : text_(text) {}

    // Element text in value_buf; returns the reader's result and end offset.
    int read(const char *name, int *end = nullptr)
    {
        int e = 0;
        int r = parse_xml_tag(text_, name, value_buf, &e);
        if (end != nullptr)
            *end = e;
        return r;
    }

    int integer(const char *name, int *end = nullptr)
    {
        read(name, end);
        return to_int(value_buf);
    }

    void text(const char *name, char (&field)[SCHEDULE_TEXT_SIZE])
    {
        read(name);
        copy_cut(field, sizeof field, value_buf, std::strlen(value_buf));
    }

    // A date element: converted when not empty, with its "year" line.
    void date(const char *name, time_t &field)
    {
        read(name);
        if (value_buf[0] == '\0')
            return;
        Ymd d = ymd_at(value_buf, 0);
        field = local_time(d, 0, 0, 0);
        std::printf("year %04d.%02d.%02d\n", d.year, d.month, d.day);
    }

    // A date-time element: true when it was converted.
    bool date_time(const char *name, time_t &field)
    {
        read(name);
        if (value_buf[0] == '\0')
            return false;
        field = date_time_value(value_buf);
        return true;
    }

private:
    const char *text_;
};

void read_schedule_time(Scope &scope, const char *name, int &field)
{
    scope.read(name);
    if (value_buf[0] == '\0')
        return;
    char h[3], m[3], s[3];
    chars_at(value_buf, 0, 2, h);
    chars_at(value_buf, 3, 2, m);
    chars_at(value_buf, 6, 2, s);
    field = to_int(h) * 3600 + to_int(m) * 60 + to_int(s);
    std::printf("sdRoot.s.%s %s:%s:%s\n", name, h, m, s);
}

void read_root_time(Scope &scope, const char *name, time_t base, time_t &field)
{
    scope.read(name);
    if (value_buf[0] == '\0')
        return;
    // Summed in 64 bits: a late end date plus its hours can pass the last
    // second a 32-bit time_t holds, and then it stops at that second.
    int64_t sum = static_cast<int64_t>(base) + number_at(value_buf, 0, 2) * 3600LL +
                  number_at(value_buf, 3, 2) * 60LL;
    field = clamp_time(sum);
}

// Reads the root fields; returns the offset just past clientListUrl, where
// the schedule part starts (0 when it is missing).
int read_root(Scope &doc)
{
    int end = 0;
    sdRoot.groupCode = doc.integer("groupCode", &end);
    std::printf(" sdRoot.groupCode : %d \n", sdRoot.groupCode);
    std::printf(" endPos : %d \n", end);
    doc.text("groupName", sdRoot.groupName);
    std::printf(" sdRoot.groupName: %s \n", sdRoot.groupName);
    sdRoot.distributeCode = doc.integer("distributeCode");
    std::printf(" sdRoot.distributeCode: %d \n", sdRoot.distributeCode);
    doc.text("distributeName", sdRoot.distributeName);
    std::printf(" sdRoot.distributeName: %s \n", sdRoot.distributeName);
    doc.text("distributeComment", sdRoot.distributeComment);
    std::printf(" sdRoot.distributeComment: %s \n", sdRoot.distributeComment);
    doc.date("startDate", sdRoot.startDate);
    print_time_line(" sdRoot.startDate: %s \n", sdRoot.startDate);
    doc.date("endDate", sdRoot.endDate);
    print_time_line(" sdRoot.endDate: %s \n", sdRoot.endDate);
    read_root_time(doc, "startTime", sdRoot.startDate, sdRoot.startTime);
    print_time_line(" sdRoot.startTime: %s \n", sdRoot.startTime);
    read_root_time(doc, "endTime", sdRoot.endDate, sdRoot.endTime);
    print_time_line(" sdRoot.endTime: %s \n", sdRoot.endTime);

    doc.read("durationDate");
    if (value_buf[0] != '\0') {
        sdRoot.durationDate_s = local_time(ymd_at(value_buf, 0), 0, 0, 0);
        sdRoot.durationDate_e = local_time(ymd_at(value_buf, 11), 0, 0, 0);
        print_time_line(" sdRoot.durationDate_s: %s \n", sdRoot.durationDate_s);
        print_time_line(" sdRoot.durationDate_e: %s \n", sdRoot.durationDate_e);
    }
    doc.text("registrant", sdRoot.registrant);
    std::printf(" sdRoot.registrant: %s \n", sdRoot.registrant);
    doc.date_time("registeredDate", sdRoot.registeredDate);
    print_time_line(" sdRoot.registeredDate: %s\n", sdRoot.registeredDate);
    doc.text("saveDistriubteFileName", sdRoot.saveDistriubteFileName);
    std::printf(" sdRoot.saveDistriubteFileName: %s \n", sdRoot.saveDistriubteFileName);
    int sched_offset = 0;
    doc.read("clientListUrl", &sched_offset);
    copy_cut(sdRoot.clientListUrl, sizeof sdRoot.clientListUrl, value_buf, std::strlen(value_buf));
    std::printf(" sdRoot.clientListUrl: %s \n", sdRoot.clientListUrl);
    return sched_offset;
}

void read_schedule_part(Scope &sched)
{
    schedule_part &s = sdRoot.s;
    sched.read("schedule");
    s.groupCode = sched.integer("groupCode");
    std::printf(" sdRoot.s.groupCode: %d \n", s.groupCode);
    sched.text("groupName", s.groupName);
    std::printf(" sdRoot.s.groupName: %s \n", s.groupName);
    s.scheduleCode = sched.integer("scheduleCode");
    std::printf(" sdRoot.s.scheduleCode: %d \n", s.scheduleCode);
    sched.text("scheduleName", s.scheduleName);
    std::printf(" sdRoot.s.scheduleName: %s \n", s.scheduleName);
    sched.text("scheduleComment", s.scheduleComment);
    std::printf(" sdRoot.s.scheduleComment: %s \n", s.scheduleComment);
    read_schedule_time(sched, "startTime", s.startTime);
    read_schedule_time(sched, "endTime", s.endTime);
    s.duration = sched.integer("duration");
    std::printf(" sdRoot.s.duration: %ld \n", static_cast<long>(s.duration));
    sched.text("saveFileName", s.saveFileName);
    std::printf(" sdRoot.s.saveFileName: %s \n", s.saveFileName);
    s.fileCount = sched.integer("fileCount");
    std::printf(" sdRoot.s.fileCount: %d \n", s.fileCount);
    s.totalFileSize = sched.integer("totalFileSize");
    std::printf(" sdRoot.s.totalFileSize: %d \n", s.totalFileSize);
    s.scheduleWidth = sched.integer("scheduleWidth");
    std::printf(" sdRoot.s.scheduleWidth: %d \n", s.scheduleWidth);
    s.scheduleHeight = sched.integer("scheduleHeight");
    std::printf(" sdRoot.s.scheduleHeight: %d \n", s.scheduleHeight);
    sched.text("resolution", s.resolution);
    std::printf(" sdRoot.s.resolution: %s \n", s.resolution);
    sched.text("registrant", s.registrant);
    std::printf(" sdRoot.s.registrant: %s \n", s.registrant);
    // Only the date part of the schedule's registration counts.
    sched.read("registeredDate");
    if (value_buf[0] != '\0') {
        value_buf[10] = '\0';
        Ymd d = ymd_at(value_buf, 0);
        s.registeredDate = local_time(d, 0, 0, 0);
        std::printf("year %04d.%02d.%02d\n", d.year, d.month, d.day);
    }
    print_time_line(" sdRoot.s.registeredDate: %s \n", s.registeredDate);
}

void read_object_fields(Scope &obj, O_ATTR *o)
{
    o->objectLevel = obj.integer("objectLevel");
    o->objectGubunCode = obj.integer("objectGubunCode");
    o->objectWidth = obj.integer("objectWidth");
    o->objectHeight = obj.integer("objectHeight");
    o->objectTop = obj.integer("objectTop");
    o->objectLeft = obj.integer("objectLeft");
    o->fileCnt = obj.integer("fileCnt");
    signage::print_object_fields(o);
}

void read_file_fields(Scope &file, finfo *f)
{
    f->groupCode = file.integer("groupCode");
    std::printf(" finfo->groupCode: %d \n", f->groupCode);
    file.text("groupName", f->groupName);
    std::printf(" finfo->groupName: %s \n", f->groupName);
    f->contentCode = file.integer("contentCode");
    file.text("contentName", f->contentName);
    std::printf(" finfo->contentName: %s \n", f->contentName);
    f->contentSortCode = file.integer("contentSortCode");
    std::printf(" finfo->contentSortCode: %d \n", f->contentSortCode);
    file.text("realFileName", f->realFileName);
    std::printf(" finfo->realFileName: %s \n", f->realFileName);
    file.text("saveFileName", f->saveFileName);
    std::printf(" finfo->saveFileName: %s \n", f->saveFileName);
    f->fileSize = file.integer("fileSize");
    std::printf(" finfo->fileSize: %d \n", f->fileSize);
    file.text("url", f->url);
    std::printf(" finfo->url: %s \n", f->url);
    file.text("textFont", f->textFont);
    std::printf(" finfo->textFont: %s \n", f->textFont);
    file.text("textContent", f->textContent);
    std::printf(" finfo->textContent: %s \n", f->textContent);
    f->textSize = static_cast<signed char>(file.integer("textSize"));
    std::printf(" finfo->textSize: %d \n", f->textSize);
    f->textOption = static_cast<signed char>(file.integer("textOption"));
    std::printf(" finfo->textOption: %d \n", f->textOption);
    file.text("textColor", f->textColor);
    std::printf(" finfo->textColor: %s \n", f->textColor);
    file.text("textBGColor", f->textBGColor);
    std::printf(" finfo->textBGColor: %s \n", f->textBGColor);
    f->textDirection = file.integer("textDirection");
    std::printf(" finfo->textDirection: %d \n", f->textDirection);
    f->textSpeed = file.integer("textSpeed");
    std::printf(" finfo->textSpeed: %d \n", f->textSpeed);
    f->mediaMode = file.integer("mediaMode");
    std::printf(" finfo->mediaMode: %d \n", f->mediaMode);
    file.text("resolution", f->resolution);
    std::printf(" finfo->resolution: %s \n", f->resolution);
    f->duration = file.integer("duration");
    std::printf(" finfo->duration: %d \n", f->duration);
    f->playCount = file.integer("playCount");
    std::printf(" finfo->playCount: %d \n", f->playCount);
    file.text("relatedFileName", f->relatedFileName);
    std::printf(" finfo->relatedFileName: %s \n", f->relatedFileName);

    // The local name is what follows the related part of the server path.
    const char *rest = std::strstr(f->saveFileName, f->relatedFileName);
    if (rest != nullptr) {
        rest += std::strlen(f->relatedFileName);
        copy_cut(f->fileName, sizeof f->fileName, rest, std::strlen(rest));
        std::printf(" finfo->fileName: %s \n", f->fileName);
    }

    file.text("advertiser", f->advertiser);
    std::printf(" finfo->advertiser: %s \n", f->advertiser);
    file.text("registrant", f->registrant);
    std::printf(" finfo->registrant: %s \n", f->registrant);
    file.read("use");
    f->use = std::strcmp(value_buf, "true") == 0 ? 1 : 0;
    std::printf(" finfo->use: %d \n", f->use);
    file.date("endDate", f->endDate);
    print_time_line(" finfo->endDate: %s \n", f->endDate);
    file.read("registeredDate");
    if (value_buf[0] != '\0') {
        std::printf("len %d \n", static_cast<int>(std::strlen(value_buf)));
        f->registeredDate = date_time_value(value_buf);
        print_time_line(" finfo->registeredDate: %s \n", f->registeredDate);
    }
}

// A work buffer for the text of one repeated element, cleared before each
// element is copied in. Only what the last element used needs clearing.
struct ElementBuffer {
    char *data;
    size_t used;

    void take(const Element &e)
    {
        std::memset(data, 0, used + 1 < kWork ? used + 1 : kWork);
        used = e.length < kWork - 1 ? e.length : kWork - 1;
        std::memcpy(data, e.text, used);
    }
};

ElementBuffer object_text{object_buf, kWork - 1};
ElementBuffer file_text{file_buf, kWork - 1};

// Steps through the repeated elements (objectAttr, fileList) of a scope, as
// the element reader would find each of them from the current position. An
// empty-element tag has no end to step past: it ends the document, and so
// does a missing or unterminated element.
//
// Each search goes on from where the last one ended, so stepping through a
// scope reads it once: the test for an empty-element tag "anywhere after the
// position" remembers where the next one stands instead of searching the
// whole rest of the scope for every element.
class Repeated {
public:
    Repeated(const char *scope, const char *name, bool quiet)
        : scope_(scope), name_(name), tags_(name), quiet_(quiet)
    {
    }

    bool next(ElementBuffer &buf)
    {
        if (!empty_searched_ || (empty_at_ >= 0 && empty_at_ < pos_)) {
            const char *e = std::strstr(scope_ + pos_, tags_.empty);
            empty_at_ = e != nullptr ? e - scope_ : -1;
            empty_searched_ = true;
        }
        if (empty_at_ >= 0) {
            if (!quiet_)
                std::fprintf(stderr, "Null Tag for [%s]\n", tags_.empty);
            return false;
        }
        Element e;
        if (find_complete(scope_ + pos_, name_, tags_, e, quiet_) != 0)
            return false;
        buf.take(e);
        pos_ += e.end;
        return true;
    }

private:
    const char *scope_;
    const char *name_;
    Tags tags_;
    bool quiet_;
    ptrdiff_t pos_ = 0;
    bool empty_searched_ = false;
    ptrdiff_t empty_at_ = -1;  // offset of the next empty-element tag; -1: none
};

// Appends under the schedule lock, so the download thread never meets a
// half-linked record.
void append_locked(struct list_head *node, struct list_head *head)
{
    signage::lock_schedule();
    list_add_tail(node, head);
    signage::unlock_schedule();
}

// The number written in element `name` of `text`, as the reader takes it,
// without its messages.
int quiet_integer(const char *text, const char *name)
{
    Element e;
    if (find_element(text, name, e, true) != 0 || e.text == nullptr)
        return 0;
    // The whole text, as the reader converts it: leading blanks count.
    return to_int(std::string(e.text, e.length < kWork - 1 ? e.length : kWork - 1).c_str());
}

// Counts the objects and files that reading the schedule part would make,
// stepping through it as the reader does, and checks them against the
// limits. Nothing is printed unless the schedule is refused.
bool within_limits(const char *sched, int &objects, int &files)
{
    objects = 0;
    files = 0;
    Repeated object_loop(sched, "objectAttr", true);
    while (object_loop.next(object_text)) {
        if (++objects > signage::kMaxObjects) {
            std::fprintf(stderr, "schedule refused: more than %d display objects\n",
                         signage::kMaxObjects);
            return false;
        }
        int count = quiet_integer(object_buf, "fileCnt");
        Repeated file_loop(object_buf, "fileList", true);
        int i = 0;
        bool complete = true;
        for (; i < count; ++i) {
            if (!file_loop.next(file_text)) {
                complete = false;
                break;
            }
            if (i + 1 > signage::kMaxFilesPerObject) {
                std::fprintf(stderr,
                             "schedule refused: a display object with more than %d content files\n",
                             signage::kMaxFilesPerObject);
                return false;
            }
        }
        files += i;
        if (files > signage::kMaxFiles) {
            std::fprintf(stderr, "schedule refused: more than %d content files\n",
                         signage::kMaxFiles);
            return false;
        }
        if (!complete)  // the reader stops at the missing file
            break;
    }
    return true;
}

// 0 when the document ended, -1 when a record could not be allocated.
// Never makes more than the counted objects and files: those are what room
// was made for.
int read_objects(const char *sched, int objects, int files)
{
    Repeated object_loop(sched, "objectAttr", false);
    for (;;) {
        if (!object_loop.next(object_text) || objects-- == 0)
            return 0;
        auto *o = static_cast<O_ATTR *>(std::calloc(1, sizeof(O_ATTR)));
        if (o == nullptr) {
            std::puts("cat't alloc O_ATTR");
            return -1;
        }
        INIT_LIST_HEAD(&o->link);
        INIT_LIST_HEAD(&o->file_list);
        Scope obj(object_buf);
        read_object_fields(obj, o);
        append_locked(&o->link, &sdRoot.o_attr_list);
        sdRoot.o_attr_count++;

        Repeated file_loop(object_buf, "fileList", false);
        for (int i = 0; i < o->fileCnt; ++i) {
            if (!file_loop.next(file_text) || files-- == 0)
                return 0;
            std::printf("0");
            auto *f = static_cast<finfo *>(std::calloc(1, sizeof(finfo)));
            if (f == nullptr) {
                std::puts("cat't alloc finfo");
                return -1;
            }
            INIT_LIST_HEAD(&f->link);
            Scope file(file_buf);
            read_file_fields(file, f);
            std::printf("1");
            append_locked(&f->link, &o->file_list);
            std::printf("2");
        }
    }
}

} // namespace

extern "C" int parse_xml_tag(const char *text, const char *name, char *value, int *end)
{
    Element e;
    int r = find_element(text, name, e);
    copy_cut(value, kWork, e.text != nullptr ? e.text : "", e.length);
    *end = e.end;
    return r;
}

extern "C" int schedule_parser(const char *xml)
{
    std::puts("TEST XML Parser");
    if (xml == nullptr)
        return 1;

    std::memset(value_buf, 0, sizeof value_buf);
    // The root element holds the whole document: print it from the text
    // itself rather than through a work buffer.
    Element root;
    if (find_element(xml, "root", root) != 0)
        return -1;
    std::printf(" Content : %.*s \n", static_cast<int>(root.length),
                root.text != nullptr ? root.text : "");

    Scope doc(xml);
    doc.read("registeredDate");
    if (value_buf[0] != '\0' && date_time_value(value_buf) == sdRoot.registeredDate)
        return 1;

    // A schedule beyond the limits is refused before anything changes. Its
    // part starts after clientListUrl, as below.
    Element list_url;
    const char *sched_part = xml;
    if (find_element(xml, "clientListUrl", list_url, true) == 0)
        sched_part += list_url.end;
    int objects = 0, files = 0;
    if (!within_limits(sched_part, objects, files))
        return -1;
    signage::lock_schedule();
    signage::start_document(objects, files);
    signage::unlock_schedule();

    print_time_line(" sdRoot.registeredDate: %s\n", sdRoot.registeredDate);

    int sched_offset = read_root(doc);
    Scope sched(xml + sched_offset);
    read_schedule_part(sched);
    return read_objects(xml + sched_offset, objects, files);
}
