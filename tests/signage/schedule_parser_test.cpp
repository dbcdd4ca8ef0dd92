/*
 * Feeds XML texts to schedule_parser and checks the global sdRoot it fills, the lists hanging from
 * it and the lines it prints. A test describes its text as a Document, or splices bare objects
 * into one, and parse() runs the reader while capturing both output streams. objects() and files()
 * then turn the linked lists into vectors. Because sdRoot outlives a call, the fixture sets it up
 * and frees it around every test, and a test that reads a further document either gives it another
 * registeredDate or sets the model up anew.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "schedule.h"
#include "schedule_doc.h"

using schedtest::Document;
using schedtest::FileEntry;
using schedtest::kOmit;
using schedtest::Object;

namespace {

// The streams are kept apart because trace lines go to stdout, while refusals and complaints about
// tags go to stderr.
struct Parsed {
    int result;
    std::string out;
    std::string err;
};

// Takes the raw pointer so that a null text can be passed through. Both captures have to be ended
// before returning, since googletest allows only one capture of a stream at a time.
Parsed parse(const char *text)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = schedule_parser(text);
    Parsed p{r, "", ""};
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// The temporary string lives until the end of the full expression, so its c_str() stays valid for
// the whole call.
Parsed parse(const Document &d) { return parse(schedtest::document_xml(d).c_str()); }

// Takes ordinary calendar numbers: struct tm counts years from 1900 and months from 0. timegm
// reads the fields as UTC whatever TZ says, so the expected values do not depend on the machine.
time_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Returns pointers to the live records in list order, not copies. They are good only until
// free_schedule runs or a later document releases the object. The list is circular and its head is
// no record, so the walk ends on coming back to the head.
std::vector<O_ATTR *> objects()
{
    std::vector<O_ATTR *> out;
    for (list_head *l = sdRoot.o_attr_list.next; l != &sdRoot.o_attr_list; l = l->next)
        out.push_back(SCHEDULE_ENTRY(l, O_ATTR));
    return out;
}

std::vector<finfo *> files(O_ATTR *o)
{
    std::vector<finfo *> out;
    for (list_head *l = o->file_list.next; l != &o->file_list; l = l->next)
        out.push_back(SCHEDULE_ENTRY(l, finfo));
    return out;
}

// ASSERT macros cannot be used in a function that returns a value, so a wrong shape is recorded as
// a failure and null is returned. Callers must check for null before using the file.
finfo *only_file(const Document &d)
{
    Parsed p = parse(d);
    EXPECT_EQ(p.result, 0) << p.err;
    auto objs = objects();
    if (objs.size() != 1 || files(objs[0]).size() != 1) {
        ADD_FAILURE() << "expected one object with one file";
        return nullptr;
    }
    return files(objs[0])[0];
}

class ScheduleReader : public testing::Test {
protected:
    void SetUp() override
    {
        // The trace lines hold dates printed as text and the model holds time_t values; with the
        // zone fixed to UTC both can be compared with constants and with utc().
        setenv("TZ", "UTC", 1);
        tzset();
        init_schedule();
    }
    void TearDown() override { free_schedule(); }
};

TEST_F(ScheduleReader, ElementReader)
{
    // The end value is the offset just past the end tag: in the first row the a element takes 8
    // characters and the b element 9, which gives 17. When a tag is missing or an empty-element
    // tag is found, the value is an empty string and the end is 0. An end tag standing before the
    // start tag does not close it.
    struct Case {
        const char *text;
        const char *name;
        int result;
        const char *value;
        int end;
        const char *message;
    } cases[] = {
        {"<a>1</a><b>22</b>", "b", 0, "22", 17, ""},
        {"xx<a>one</a>yy<a>two</a>", "a", 0, "one", 12, ""},
        {"<a></a>", "a", 0, "", 7, ""},
        {"<a>x<a>y</a>z</a>", "a", 0, "x<a>y", 12, ""},  // the first end tag closes
        {"<b>1</b>", "a", -1, "", 0, "Can't find XML start Tag for [a]\n"},
        {"<a>open", "a", -1, "", 0, "Can't find XML end Tag for [a]\n"},
        {"</a><a>x", "a", -1, "", 0, "Can't find XML end Tag for [a]\n"},
        {"<a>full</a><a/>", "a", 0, "", 0, "Null Tag for [<a/>]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The buffer and the end position start with values no row expects, so a call that left
        // either of them untouched would fail the checks.
        std::vector<char> value(SCHEDULE_WORK_BUFFER_SIZE, 'z');
        int end = 99;
        testing::internal::CaptureStderr();
        int r = parse_xml_tag(c.text, c.name, value.data(), &end);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result);
        EXPECT_STREQ(value.data(), c.value);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(err, c.message);
    }
}

TEST_F(ScheduleReader, NullAndRootlessTextsChangeNothing)
{
    Parsed p = parse(static_cast<const char *>(nullptr));
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.out, "TEST XML Parser\n");

    // The document's root has group code 10, so a 77 that survives shows that the root was not
    // written.
    sdRoot.groupCode = 77;
    std::string doc = schedtest::document_xml({});
    std::string rootless = doc;
    // Only the start tag is misspelled and the end tag stays, which is why the message is about a
    // missing start tag.
    rootless.replace(rootless.find("<root>"), 6, "<rooot>");
    p = parse(rootless.c_str());
    EXPECT_EQ(p.result, -1);
    EXPECT_NE(p.err.find("Can't find XML start Tag for [root]\n"), std::string::npos);
    EXPECT_EQ(sdRoot.groupCode, 77);
    EXPECT_EQ(sdRoot.o_attr_count, 0);
}

TEST_F(ScheduleReader, ReadsTheWholeModel)
{
    Document d;
    d.root["startTime"] = "08:30";
    d.schedule["startTime"] = "08:30:15";
    d.schedule["endTime"] = "20:00:00";
    d.objects = {Object{{{"objectLevel", "3"}, {"objectTop", "-5"}},
                        {FileEntry{{{"textSize", "300"}, {"contentName", "first"}}, ""},
                         FileEntry{{{"contentName", "second"}, {"use", "TRUE"}}, ""}}}};
    Parsed p = parse(d);
    ASSERT_EQ(p.result, 0) << p.err;

    EXPECT_EQ(sdRoot.groupCode, 10);
    EXPECT_STREQ(sdRoot.groupName, "lobby");
    EXPECT_EQ(sdRoot.distributeCode, 501);
    EXPECT_EQ(sdRoot.startDate, utc(2020, 1, 1));
    EXPECT_EQ(sdRoot.endDate, utc(2037, 12, 31));
    // The root's times are points in time: 08:30 is 30600 seconds, added to the start date. The
    // schedule's times below are seconds of the day, so 08:30:15 is just 30615.
    EXPECT_EQ(sdRoot.startTime, sdRoot.startDate + 30600);
    EXPECT_EQ(sdRoot.endTime, sdRoot.endDate + 23 * 3600 + 59 * 60);
    EXPECT_EQ(sdRoot.durationDate_s, utc(2020, 1, 1));
    EXPECT_EQ(sdRoot.durationDate_e, utc(2037, 12, 31));
    // The root's registeredDate keeps its time of day, unlike those of the schedule and of the
    // files.
    EXPECT_EQ(sdRoot.registeredDate, utc(2026, 1, 15, 9, 30, 0));
    EXPECT_STREQ(sdRoot.clientListUrl, "/Transfer/client_list");
    EXPECT_EQ(sdRoot.s.groupCode, 11);
    EXPECT_EQ(sdRoot.s.startTime, 30615);
    EXPECT_EQ(sdRoot.s.endTime, 72000);
    EXPECT_EQ(sdRoot.s.duration, 86400);
    EXPECT_EQ(sdRoot.s.registeredDate, utc(2026, 1, 15));  // the date part only
    EXPECT_EQ(sdRoot.o_attr_count, 1);

    auto objs = objects();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0]->objectLevel, 3);
    EXPECT_EQ(objs[0]->objectTop, -5);
    EXPECT_EQ(objs[0]->fileCnt, 2);
    auto fs = files(objs[0]);
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_STREQ(fs[0]->contentName, "first");
    EXPECT_EQ(fs[0]->textSize, 44);  // low 8 bits of 300
    EXPECT_EQ(fs[0]->use, 1);
    // The stored name is what follows relatedFileName in saveFileName: "/contents/clip.mp4"
    // without "/contents/" leaves "clip.mp4".
    EXPECT_STREQ(fs[0]->fileName, "clip.mp4");
    EXPECT_EQ(fs[0]->endDate, utc(2037, 12, 31));
    EXPECT_EQ(fs[0]->registeredDate, utc(2020, 1, 1));
    EXPECT_EQ(fs[0]->downloaded, 0);
    EXPECT_EQ(fs[0]->started, 0);
    EXPECT_STREQ(fs[1]->contentName, "second");
    EXPECT_EQ(fs[1]->use, 0);  // only "true" counts

    // Trace lines, exactly as printed.
    for (const char *line :
         {"TEST XML Parser\n", " sdRoot.groupCode : 10 \n endPos : ", "year 2020.01.01\n",
          " sdRoot.startDate: Wed Jan  1 00:00:00 2020\n \n", "sdRoot.s.startTime 08:30:15\n",
          "sdRoot.s.endTime 20:00:00\n", " sdRoot.s.duration: 86400 \n",
          " o_attr->objectLevel: 3 \n", "0 finfo->groupCode: 10 \n", " finfo->textSize: 44 \n",
          " finfo->fileName: clip.mp4 \n", "len 19 \n",
          " finfo->registeredDate: Wed Jan  1 00:00:00 2020\n \n12"})
        EXPECT_NE(p.out.find(line), std::string::npos) << line;
}

// A result of 1 means that nothing was read: the object is not added again and the count stays at
// 1.
TEST_F(ScheduleReader, SameDocumentTwiceIsReadOnce)
{
    Document d;
    d.objects = {Object{{}, {FileEntry{}}}};
    ASSERT_EQ(parse(d).result, 0);
    EXPECT_EQ(parse(d).result, 1);
    EXPECT_EQ(sdRoot.o_attr_count, 1);
    EXPECT_EQ(objects().size(), 1u);
}

TEST_F(ScheduleReader, LaterDocumentsAppendTheirObjects)
{
    Document first;
    first.objects = {Object{{{"objectLevel", "1"}}, {FileEntry{}}}};
    Document second = first;
    second.root["registeredDate"] = "2026-02-01 10:00:00";
    // The second document starts as a copy of the first, so its objects are replaced here, not
    // added to. Neither has files, so fileCnt is written as 0.
    second.objects = {Object{{{"objectLevel", "2"}}, {}}, Object{{{"objectLevel", "3"}}, {}}};
    ASSERT_EQ(parse(first).result, 0);
    ASSERT_EQ(parse(second).result, 0);
    auto objs = objects();
    ASSERT_EQ(objs.size(), 3u);
    EXPECT_EQ(objs[0]->objectLevel, 1);
    EXPECT_EQ(objs[1]->objectLevel, 2);
    EXPECT_EQ(objs[2]->objectLevel, 3);
    EXPECT_EQ(sdRoot.o_attr_count, 3);
}

// A schedule part made of bare objects: each announces `count` files and
// holds `present` minimal fileList elements.
std::string bare_schedule(int objects, int count, int present, int level = 1)
{
    // Written by hand and not through object_xml, without the default elements, so that hundreds
    // of files stay short and the announced count can differ from the number present.
    std::string part;
    for (int o = 0; o < objects; ++o) {
        part += "<objectAttr><objectLevel>" + std::to_string(level) + "</objectLevel><fileCnt>" +
                std::to_string(count) + "</fileCnt>";
        for (int f = 0; f < present; ++f)
            part += "<fileList></fileList>";
        part += "</objectAttr>";
    }
    return part;
}

std::string with_schedule_part(Document d, const std::string &part)
{
    std::string text = schedtest::document_xml(d);
    // The last end tag is the schedule's own, so the part lands after the schedule's elements and
    // any objects of the document, still inside the schedule.
    text.insert(text.rfind("</schedule>"), part);
    return text;
}

size_t file_total()
{
    size_t n = 0;
    for (O_ATTR *o : objects())
        n += files(o).size();
    return n;
}

// A schedule beyond the limits (64 objects, 256 files in an object, 512 in
// all) is refused whole, with a message, and changes nothing; the limits
// count what the reader would make, not what fileCnt announces.
TEST_F(ScheduleReader, ScheduleBeyondTheLimitsIsRefused)
{
    // The model already holds one object with one file when a row is read. With 64 new objects
    // there would be 65, and with 512 new files 513, so the earlier object has to go; 511 new
    // files and the old one make exactly 512 and it stays. In the row with 1555 announced, the
    // first object runs out of files after 3, which ends the document, so the second object adds
    // nothing and the total is 3, not 6.
    struct Case {
        const char *what;
        int objects, count, present;
        const char *refusal;  // nullptr: read
        size_t files_read;
        size_t earlier_kept;
    } cases[] = {
        // The earlier document's object and file stay only where they fit.
        {"64 objects", 64, 0, 0, nullptr, 0, 0},
        {"65 objects", 65, 0, 0, "schedule refused: more than 64 display objects\n", 0, 1},
        {"256 files in an object", 1, 256, 256, nullptr, 256, 1},
        {"257 files in an object", 1, 257, 257,
         "schedule refused: a display object with more than 256 content files\n", 0, 1},
        {"512 files in all", 2, 256, 256, nullptr, 512, 0},
        {"511 files in all", 7, 73, 73, nullptr, 511, 1},
        {"513 files in all", 3, 171, 171, "schedule refused: more than 512 content files\n", 0, 1},
        {"1555 announced, 3 present", 2, 1555, 3, nullptr, 3, 1},
        {"more present than announced", 1, 2, 300, nullptr, 2, 1},
        // The reply of a hostile server: 32 objects of 1555 empty files.
        {"32 x 1555", 32, 1555, 1555,
         "schedule refused: a display object with more than 256 content files\n", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All rows run inside one test, so the fixture is torn down and set up by hand to give
        // each row a fresh model.
        TearDown();
        SetUp();
        Document base;
        base.objects = {Object{{}, {FileEntry{}}}};
        ASSERT_EQ(parse(base).result, 0);
        // Remembered so that a refusal can be shown to leave them alone, and an accepted document
        // to change the generation.
        const time_t registered = sdRoot.registeredDate;
        const unsigned generation = signage::schedule_generation();

        Document d;
        d.root["registeredDate"] = "2026-03-01 08:00:00";
        d.root["groupName"] = "changed";
        Parsed p = parse(with_schedule_part(d, bare_schedule(c.objects, c.count, c.present)).c_str());
        if (c.refusal != nullptr) {
            EXPECT_EQ(p.result, -1);
            EXPECT_NE(p.err.find(c.refusal), std::string::npos) << p.err;
            // No root field has been traced, so the limits are checked before the first value is
            // stored, not while the objects are being read.
            EXPECT_EQ(p.out.find(" sdRoot."), std::string::npos);  // nothing read
            EXPECT_STREQ(sdRoot.groupName, "lobby");
            EXPECT_EQ(sdRoot.registeredDate, registered);
            EXPECT_EQ(signage::schedule_generation(), generation);
            EXPECT_EQ(objects().size(), 1u);
            EXPECT_EQ(sdRoot.o_attr_count, 1);
        } else {
            EXPECT_EQ(p.result, 0) << p.err;
            EXPECT_EQ(p.err.find("refused"), std::string::npos) << p.err;
            EXPECT_STREQ(sdRoot.groupName, "changed");
            EXPECT_NE(signage::schedule_generation(), generation);
            EXPECT_EQ(file_total(), c.earlier_kept + c.files_read);
        }
    }
}

// The limits count fileCnt as the reader converts it, leading blanks and all.
TEST_F(ScheduleReader, LimitsReadFileCountAsTheReaderDoes)
{
    // With 40 blanks in front, a check that looked at only the first few characters would find no
    // number and count no files, while the reader would go on to make 300.
    std::string part = "<objectAttr><fileCnt>" + std::string(40, ' ') + "300</fileCnt>";
    for (int f = 0; f < 300; ++f)
        part += "<fileList></fileList>";
    part += "</objectAttr>";
    Parsed p = parse(with_schedule_part(Document{}, part).c_str());
    EXPECT_EQ(p.result, -1);
    EXPECT_NE(p.err.find("schedule refused: a display object with more than 256 content files\n"),
              std::string::npos);
    EXPECT_TRUE(objects().empty());
}

// The model keeps at most 64 objects and 512 files: each new document
// releases the oldest objects of the earlier ones, as far as it needs room,
// and keeps the order of what stays.
TEST_F(ScheduleReader, PastSchedulesAreReleasedToMakeRoom)
{
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        Document d;
        char date[32];
        std::snprintf(date, sizeof date, "2026-03-%02d 08:00:00", k);
        d.root["registeredDate"] = date;
        // Each document brings 400 files, which leaves room for 112 of the 512. That is 11 earlier
        // objects of 10 files, and with 51 objects in all the limit of 64 is not reached. The
        // level carries the document's number, so the list shows which objects stayed and in what
        // order.
        ASSERT_EQ(parse(with_schedule_part(d, bare_schedule(40, 10, 10, k)).c_str()).result, 0);
        std::vector<int> levels;
        for (O_ATTR *o : objects())
            levels.push_back(o->objectLevel);
        // 40 objects of 10 files each: 11 of the previous document stay.
        std::vector<int> want(k == 1 ? 0 : 11, k - 1);
        want.insert(want.end(), 40, k);
        EXPECT_EQ(levels, want);
        EXPECT_EQ(file_total(), want.size() * 10);
        // Releasing objects does not lower the count: after the tenth document it is 400, while
        // the list holds 51.
        EXPECT_EQ(sdRoot.o_attr_count, 40 * k);  // counts what was added
    }
}

// A file the download thread works on outlives its object's release until
// the thread lets it go.
TEST_F(ScheduleReader, BusyFileOutlivesItsRelease)
{
    Document d;
    d.root["registeredDate"] = "2026-03-01 08:00:00";
    // This fills the model to exactly 64 objects with 505 files. The next document's single object
    // with one file would fit by files, so it is the object limit that releases one object, the
    // oldest, and that one holds the busy file.
    ASSERT_EQ(parse(with_schedule_part(d, bare_schedule(1, 1, 1, 1) + bare_schedule(63, 8, 8, 2)).c_str())
                  .result,
              0);
    finfo *busy = files(objects()[0])[0];
    std::snprintf(busy->contentName, sizeof busy->contentName, "in use");
    // The busy mark is set and cleared with the schedule lock held, here and below.
    signage::lock_schedule();
    signage::set_busy_file(busy);
    signage::unlock_schedule();

    d.root["registeredDate"] = "2026-03-02 08:00:00";
    ASSERT_EQ(parse(with_schedule_part(d, bare_schedule(1, 1, 1, 3)).c_str()).result, 0);
    auto objs = objects();
    ASSERT_EQ(objs.size(), 64u);
    EXPECT_EQ(objs.front()->objectLevel, 2);
    EXPECT_EQ(objs.back()->objectLevel, 3);
    // The object of level 1 has left the list by now, so this reads a record that only the busy
    // mark keeps alive.
    EXPECT_STREQ(busy->contentName, "in use");  // still there (sanitizers watch)

    // The pointer is not used again after the mark is cleared, since the record is kept only as
    // long as it is marked.
    signage::lock_schedule();
    signage::set_busy_file(nullptr);
    signage::unlock_schedule();
}

// The root end time is the end date plus hours and minutes: summed in 64
// bits, so on the box (32-bit time_t) a late end date does not wrap into
// 1901 but stops at the last second it can hold.
TEST_F(ScheduleReader, LateRootEndTimeDoesNotWrap)
{
    Document d;
    d.root["endDate"] = "2038-01-19";
    d.root["endTime"] = "23:59";
    Parsed p = parse(d);
    ASSERT_EQ(p.result, 0) << p.err;
    // The date is second 2147472000 and 23:59 adds 86340, giving 2147558340, which is above the
    // 32-bit maximum of 2147483647. With a 64-bit time_t the sum itself is expected, with a 32-bit
    // one the maximum.
    const int64_t sum = static_cast<int64_t>(utc(2038, 1, 19)) + 23 * 3600 + 59 * 60;
    const int64_t held = std::numeric_limits<time_t>::max();
    const time_t want = static_cast<time_t>(sum < held ? sum : held);
    EXPECT_EQ(sdRoot.endTime, want);
    EXPECT_GE(static_cast<int64_t>(sdRoot.endTime), static_cast<int64_t>(sdRoot.endDate));
    char buf[64];
    EXPECT_NE(p.out.find(std::string(" sdRoot.endTime: ") + ctime_r(&want, buf)), std::string::npos)
        << p.out;
    EXPECT_EQ(p.out.find("1901"), std::string::npos);
}

TEST_F(ScheduleReader, EmptyAndMissingValues)
{
    Document d;
    ASSERT_EQ(parse(d).result, 0);
    // Taken from the first document; the later one has an empty startDate, so this value must
    // still be there afterwards.
    const time_t start = sdRoot.startDate;

    Document later;
    later.root["registeredDate"] = "2026-03-01 00:00:00";
    later.root["startDate"] = "";        // dates keep their value
    later.root["groupName"] = "";        // texts become empty
    later.root["distributeCode"] = kOmit;  // integers read as 0
    later.schedule["startTime"] = "";
    Parsed p = parse(later);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(sdRoot.startDate, start);
    EXPECT_STREQ(sdRoot.groupName, "");
    EXPECT_EQ(sdRoot.distributeCode, 0);
    EXPECT_EQ(sdRoot.s.startTime, 0);
    // No other part of the document has a distributeCode, so leaving it out of the root leaves
    // nothing to find. An omitted groupCode would be taken from the schedule instead.
    EXPECT_NE(p.err.find("Can't find XML start Tag for [distributeCode]\n"), std::string::npos);
    // An empty start time reads as 0 and also leaves out its trace line.
    EXPECT_EQ(p.out.find("sdRoot.s.startTime"), std::string::npos);
}

TEST_F(ScheduleReader, EmptyElementTagHidesACompleteOne)
{
    Document d;
    // The empty tag is placed after the complete element, and still the reader reports it and
    // yields an empty text instead of ACME.
    d.objects = {Object{{}, {FileEntry{{{"advertiser", "ACME"}}, "<advertiser/>"}}}};
    finfo *f = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(schedule_parser(schedtest::document_xml(d).c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    f = files(objects()[0])[0];
    EXPECT_STREQ(f->advertiser, "");
    EXPECT_NE(err.find("Null Tag for [<advertiser/>]\n"), std::string::npos);
}

TEST_F(ScheduleReader, FileCountLimitsWhatIsRead)
{
    // Three announced, two present: both read, then the document ends and
    // the next object is not read.
    Document d;
    d.objects = {Object{{{"fileCnt", "3"}}, {FileEntry{}, FileEntry{}}},
                 Object{{{"objectLevel", "9"}}, {FileEntry{}}}};
    ASSERT_EQ(parse(d).result, 0);
    ASSERT_EQ(objects().size(), 1u);
    EXPECT_EQ(files(objects()[0]).size(), 2u);
    free_schedule();

    // With a count of zero or less no file is read, but the reader still goes on to the next
    // object. Compare the shortage above, where running out of files ends the document.
    for (const char *count : {"0", "-2"}) {
        init_schedule();
        Document none;
        none.objects = {Object{{{"fileCnt", count}}, {FileEntry{}}}, Object{{}, {FileEntry{}}}};
        ASSERT_EQ(parse(none).result, 0);
        auto objs = objects();
        ASSERT_EQ(objs.size(), 2u) << count;
        EXPECT_TRUE(files(objs[0]).empty()) << count;
        EXPECT_EQ(files(objs[1]).size(), 1u) << count;
        // TearDown will call free_schedule once more after the last round, so it has to work on a
        // model that is already empty.
        free_schedule();
    }
}

TEST_F(ScheduleReader, StoredFileName)
{
    // The name starts after the first place where relatedFileName occurs, which need not be the
    // beginning: "/c/" is found inside "/x/c/d/e.png" and leaves "d/e.png". If it does not occur,
    // the name is empty; if it is itself empty, the whole path is kept.
    struct Case {
        const char *related;
        const char *save;
        const char *file_name;
    } cases[] = {
        {"/contents/", "/contents/a.mp4", "a.mp4"},
        {"/other/", "/contents/a.mp4", ""},
        {"", "/contents/a.mp4", "/contents/a.mp4"},
        {"/c/", "/x/c/d/e.png", "d/e.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.save);
        // Set up anew for each row, because only_file() expects exactly one object and documents
        // add to those already there.
        init_schedule();
        Document d;
        d.objects = {Object{{}, {FileEntry{{{"relatedFileName", c.related}, {"saveFileName", c.save}}, ""}}}};
        finfo *f = only_file(d);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->fileName, c.file_name);
        free_schedule();
    }
}

TEST_F(ScheduleReader, RootGroupCodeIsTheFirstInTheDocument)
{
    // The root searches cover the whole text: a groupCode that stands only
    // in the schedule part is the root's too.
    Document d;
    // Normally the root's 10 stands before the schedule's 11 and is found first. Without it the
    // first groupCode in the text is the schedule's 42, and both searches end there.
    d.root["groupCode"] = kOmit;
    d.schedule["groupCode"] = "42";
    ASSERT_EQ(parse(d).result, 0);
    EXPECT_EQ(sdRoot.groupCode, 42);
    EXPECT_EQ(sdRoot.s.groupCode, 42);
}

TEST_F(ScheduleReader, OverlongTextIsCutAtTheField)
{
    Document d;
    d.objects = {Object{{}, {FileEntry{{{"contentName", std::string(5000, 'n')}}, ""}}}};
    d.root["distributeName"] = std::string(300, 'd');
    finfo *f = only_file(d);
    ASSERT_NE(f, nullptr);
    // Texts of 5000 and 300 characters both end up 255 long and still terminated, so strlen can be
    // used on them.
    EXPECT_EQ(std::strlen(f->contentName), 255u);
    EXPECT_EQ(std::strlen(sdRoot.distributeName), 255u);
}

TEST_F(ScheduleReader, OverlongObjectIsCutAtTheWorkBuffer)
{
    // An object text beyond the 32 KiB work buffer is cut there: the files in
    // the first part are read, nothing overflows.
    Object o{{}, {FileEntry{{{"contentName", "kept"}}, ""}}};
    // Both files are announced, so the second is missing because of the cut and not because of the
    // count. Its 40000 characters of text alone exceed the 32768 of the buffer, so its end tag is
    // lost, and the document still counts as read.
    o.fields["fileCnt"] = "2";
    FileEntry big{{{"textContent", std::string(40000, 't')}}, ""};
    o.files.push_back(big);
    Document d;
    d.objects = {o};
    Parsed p = parse(d);
    ASSERT_EQ(p.result, 0);
    auto fs = files(objects()[0]);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_STREQ(fs[0]->contentName, "kept");
}

TEST_F(ScheduleReader, EmptyElementObjectEndsTheDocument)
{
    // An empty-element objectAttr or fileList has no end to step past: the
    // document ends there instead of being read forever.
    std::string doc = schedtest::document_xml({});
    doc.insert(doc.find("</schedule>"), "<objectAttr/>");
    Parsed p = parse(doc.c_str());
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(objects().empty());

    // Nothing was read above, so setting the model up again without freeing it first loses no
    // record.
    init_schedule();
    Document d;
    d.objects = {Object{{{"fileCnt", "2"}}, {FileEntry{}}}};
    doc = schedtest::document_xml(d);
    // The empty tag comes after a complete fileList and hides it, as it does for a plain field.
    // The object itself is kept, but with no files.
    doc.insert(doc.find("</objectAttr>"), "<fileList/>");
    p = parse(doc.c_str());
    EXPECT_EQ(p.result, 0);
    ASSERT_EQ(objects().size(), 1u);
    EXPECT_TRUE(files(objects()[0]).empty());
}

TEST_F(ScheduleReader, FreeReleasesEveryRecord)
{
    Document d;
    d.objects = {Object{{}, {FileEntry{}, FileEntry{}}}, Object{{}, {FileEntry{}}}};
    ASSERT_EQ(parse(d).result, 0);
    free_schedule();
    // The list head is left as a valid empty list, so the model can still be walked after it has
    // been freed.
    EXPECT_TRUE(list_empty(&sdRoot.o_attr_list));
    EXPECT_EQ(sdRoot.o_attr_count, 2);  // the count stays as it was
}

TEST_F(ScheduleReader, DumpPrintsTheModel)
{
    Document d;
    d.schedule["startTime"] = "01:00:00";
    d.objects = {Object{{}, {FileEntry{{{"contentName", "shown"}}, ""}}}};
    ASSERT_EQ(parse(d).result, 0);
    // Captured apart from the parser's own output, whose trace lines look much the same and could
    // otherwise satisfy these checks.
    testing::internal::CaptureStdout();
    printf_schedule_info();
    std::string out = testing::internal::GetCapturedStdout();
    for (const char *line :
         {" sdRoot.groupCode : 10 \n", " sdRoot.s.startTime 3600\n sdRoot.s.endTime 86400 sdRoot.s.duration: 86400 \n",
          " =============================================\n", " \tfinfo->groupCode: 10 \n  \tfinfo->groupName: lobby \n",
          " \tfinfo->contentName: shown \n", " \tfinfo->fileName: clip.mp4 \n",
          " ---------------------------------------------\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The duration dates are read into the model, but the dump leaves them out.
    EXPECT_EQ(out.find("durationDate"), std::string::npos);
}

} // namespace
