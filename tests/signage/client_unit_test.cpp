// The client's parts one at a time, with the time passed in: the schedule
// request's accept rules, the automatic loop's cadence, the download walk
// and its retries, the SIGPIPE handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client.h"
#include "retry.h"
#include "schedule.h"
#include "schedule_doc.h"
#include "signage_server.h"
#include "test_support.h"

using schedtest::Document;
using schedtest::FileEntry;
using schedtest::Object;
using schedtest::count;

namespace {

class ClientParts : public testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override
    {
        boxtest::make_dirs(root_ / "tmp");
        boxtest::make_dirs(root_ / "store");
        boxtest::make_dirs(root_ / "content/contents");
        boxtest::write_file(root_ / "content/contents/a.txt", "first\n");
        setenv("BOX_ROOT", root_.path().c_str(), 1);
        signage::Server::Config config;
        config.content_dir = root_ / "content";
        server_ = std::make_unique<signage::Server>(config);
        ASSERT_TRUE(server_->start());
        init_schedule();
        download_info = nullptr;
    }

    void TearDown() override
    {
        free_schedule();
        server_->stop();
        unsetenv("BOX_ROOT");
    }

    // One schedule request; its standard output.
    std::string poll()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        server_check_schedule("127.0.0.1", std::to_string(server_->port()).c_str());
        testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    size_t requests_for(const std::string &target) const
    {
        size_t n = 0;
        for (const auto &r : server_->requests())
            n += signage::normalise_path(r.target) == target;
        return n;
    }

    boxtest::TempDir root_;
    std::unique_ptr<signage::Server> server_;
};

// A reply is read only when it differs from the last accepted one; a reply
// the reader rejects leaves the accepted text as it was, so it is offered
// again at the next poll; any other result of the reader accepts it.
TEST_F(ClientParts, ScheduleRequestAcceptRules)
{
    Document d;
    d.objects = {Object{{}, {FileEntry{}}}};
    const std::string first = schedtest::document_xml(d);
    const std::string same_date = first + "\n";  // differs, same registeredDate
    Document many;
    many.root["registeredDate"] = "2026-05-05 05:05:05";
    many.objects.assign(65, Object{});
    const std::string too_many = schedtest::document_xml(many);

    struct Step {
        const char *what;
        std::string reply;
        bool read;                 // offered to the reader
        const std::string *kept;   // current_buffer afterwards
    } steps[] = {
        {"new document", first, true, &first},
        {"the same again", first, false, &first},
        {"no root", "<html>busy</html>", true, &first},
        {"no root, again", "<html>busy</html>", true, &first},
        {"beyond the limits", too_many, true, &first},
        {"beyond the limits, again", too_many, true, &first},
        {"same date, other text", same_date, true, &same_date},
        {"that again", same_date, false, &same_date},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        server_->set_schedule_text(s.reply);
        std::string out = poll();
        EXPECT_NE(out.find("Everything is OK.\n"), std::string::npos);
        EXPECT_EQ(count(out, "TEST XML Parser\n"), s.read ? 1u : 0u) << out;
        EXPECT_EQ(std::string(current_buffer), *s.kept);
        EXPECT_EQ(sdRoot.o_attr_count, 1);  // only the first document was read into the model
    }

    // A failed request (404) is compared like any reply and rejected.
    server_->set_fault("/Transfer/display_xml", signage::Fault::not_found);
    EXPECT_EQ(count(poll(), "TEST XML Parser\n"), 1u);
    EXPECT_EQ(std::string(current_buffer), same_date);
}

// The loop polls at once, then once the clock has passed the last poll's
// end by more than 60 seconds; it checks STOP at once, then once the clock
// has passed the last check by more than 10 seconds; START runs every pass.
TEST_F(ClientParts, AutomaticLoopCadence)
{
    time_t now = 0;
    std::vector<std::string> calls;
    const signage::LoopActions actions{
        [&] {
            calls.push_back("poll");
            now += 1;  // a request takes a second
        },
        [&](time_t t) { calls.push_back("start " + std::to_string(t)); },
        [&](time_t t) { calls.push_back("stop " + std::to_string(t)); },
    };
    struct Pass {
        time_t now;
        std::vector<std::string> calls;
    } passes[] = {
        {1000, {"poll", "start 1001", "stop 1001"}},  // marks: poll 1061, stop 1011
        {1010, {"start 1010"}},
        {1011, {"start 1011"}},
        {1012, {"start 1012", "stop 1012"}},          // stop 1022
        {1022, {"start 1022"}},
        {1061, {"start 1061", "stop 1061"}},          // stop 1071
        {1062, {"poll", "start 1063"}},               // poll 1123
        {1071, {"start 1071"}},
        {1072, {"start 1072", "stop 1072"}},
        {1082, {"start 1082"}},
        {1123, {"start 1123", "stop 1123"}},         // stop 1133
        {1124, {"poll", "start 1125"}},               // poll 1185
        {1133, {"start 1133"}},
        {1134, {"start 1134", "stop 1134"}},
    };
    signage::LoopMarks marks;
    for (const Pass &p : passes) {
        SCOPED_TRACE(p.now);
        now = p.now;
        calls.clear();
        signage::automatic_pass(marks, [&] { return now; }, actions);
        EXPECT_EQ(calls, p.calls);
    }

    // Near the end of a 32-bit time_t the marks must not wrap.
    signage::LoopMarks late;
    now = 2147483647 - 30;
    calls.clear();
    signage::automatic_pass(late, [&] { return now; }, actions);
    EXPECT_EQ(late.schedule_mark, int64_t{2147483647} - 29 + 60);
    EXPECT_EQ(late.stop_mark, int64_t{2147483647} - 29 + 10);
    calls.clear();
    signage::automatic_pass(late, [&] { return now; }, actions);
    EXPECT_EQ(calls, std::vector<std::string>{"start " + std::to_string(now)});
}

TEST(Retry, DelayDoublesFromFiveSecondsToItsCeiling)
{
    struct Case {
        unsigned failures;
        int64_t delay;
    } cases[] = {{1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 80}, {6, 160}, {7, 320}, {8, 320}, {1000, 320}};
    for (const Case &c : cases)
        EXPECT_EQ(signage::retry_delay(c.failures), c.delay) << c.failures;
}

TEST(Retry, WhenAFileIsTriedAgain)
{
    using signage::RetryState;
    struct Case {
        const char *what;
        RetryState state;
        int64_t now;
        unsigned generation;
        bool due;
    } cases[] = {
        {"never failed", {}, 0, 1, true},
        {"waiting", {1, 105, 1}, 104, 1, false},
        {"wait over", {1, 105, 1}, 105, 1, true},
        {"a new schedule", {6, 1000, 1}, 104, 2, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(signage::retry_due(c.state, c.now, c.generation), c.due) << c.what;

    struct Fail {
        const char *what;
        RetryState before;
        int64_t now;
        unsigned generation;
        RetryState after;
    } fails[] = {
        {"first failure", {}, 100, 1, {1, 105, 1}},
        {"third failure", {2, 110, 1}, 110, 1, {3, 130, 1}},
        {"at the ceiling", {9, 500, 1}, 500, 1, {10, 820, 1}},
        {"first failure of a new schedule", {9, 500, 1}, 500, 2, {1, 505, 2}},
    };
    for (const Fail &f : fails) {
        RetryState r = signage::retry_failed(f.before, f.now, f.generation);
        EXPECT_EQ(r.failures, f.after.failures) << f.what;
        EXPECT_EQ(r.next_try, f.after.next_try) << f.what;
        EXPECT_EQ(r.generation, f.after.generation) << f.what;
    }
}

// A file the server does not have is asked for again only after its wait;
// a file not yet tried is fetched on the first walk; a refused name is
// reported once and its record's download_status is left alone.
TEST_F(ClientParts, DownloadWalkBacksOffAFailingFile)
{
    auto *object = static_cast<O_ATTR *>(std::calloc(1, sizeof(O_ATTR)));
    INIT_LIST_HEAD(&object->file_list);
    list_add_tail(&object->link, &sdRoot.o_attr_list);
    auto add = [&](const char *name, const char *server_path) {
        auto *f = static_cast<finfo *>(std::calloc(1, sizeof(finfo)));
        std::snprintf(f->fileName, sizeof f->fileName, "%s", name);
        std::snprintf(f->saveFileName, sizeof f->saveFileName, "%s", server_path);
        list_add_tail(&f->link, &object->file_list);
        return f;
    };
    finfo *missing = add("missing.txt", "/contents/missing.txt");
    finfo *refused = add("./", "/contents/a.txt");
    finfo *present = add("a.txt", "/contents/a.txt");

    download_info_t info{};
    std::snprintf(info.server_ip, sizeof info.server_ip, "127.0.0.1");
    std::snprintf(info.server_port, sizeof info.server_port, "%u", server_->port());
    const std::string store = root_ / "store";
    int64_t now = 0;
    std::string out;
    auto walk_at = [&](int64_t t) {
        now = t;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        signage::download_walk(&info, store.c_str(), [&] { return now; });
        testing::internal::GetCapturedStderr();
        std::string o = testing::internal::GetCapturedStdout();
        out += o;
        return o;
    };

    // Walk times and how often the missing file has been asked for by then
    // (each attempt is a probe only: the server answers 404).
    struct Walk {
        int64_t at;
        size_t asked;
        const char *report;  // the failure line of that walk, if any
    } walks[] = {
        {1000, 1, "missing.txt: download failed, next try in 5 s\n"},
        {1000, 1, nullptr}, {1004, 1, nullptr},
        {1005, 2, "missing.txt: download failed, next try in 10 s\n"},
        {1014, 2, nullptr},
        {1015, 3, "missing.txt: download failed, next try in 20 s\n"},
        {1034, 3, nullptr},
        {1035, 4, "missing.txt: download failed, next try in 40 s\n"},
    };
    for (const Walk &w : walks) {
        SCOPED_TRACE(w.at);
        std::string o = walk_at(w.at);
        EXPECT_EQ(requests_for("/contents/missing.txt"), w.asked);
        EXPECT_EQ(count(o, "download failed"), w.report != nullptr ? 1u : 0u) << o;
        if (w.report != nullptr) {
            EXPECT_NE(o.find(w.report), std::string::npos) << o;
        }
    }
    EXPECT_TRUE(signage::is_downloaded(present));
    EXPECT_EQ(requests_for("/contents/a.txt"), 2u);  // one probe, one transfer
    EXPECT_EQ(boxtest::read_file(store + "/a.txt"), "first\n");
    EXPECT_FALSE(signage::is_downloaded(missing));
    EXPECT_FALSE(signage::is_downloaded(refused));
    EXPECT_EQ(count(out, "refusing to store \"./\""), 1u) << out;
    EXPECT_EQ(refused->download_status, 0);
    EXPECT_EQ(missing->download_status, 0);

    // A new schedule starts the waits afresh: asked at once, then after 5 s.
    signage::lock_schedule();
    signage::start_document(0, 0);
    signage::unlock_schedule();
    walk_at(1036);
    EXPECT_EQ(requests_for("/contents/missing.txt"), 5u);
    walk_at(1040);
    EXPECT_EQ(requests_for("/contents/missing.txt"), 5u);
    walk_at(1041);
    EXPECT_EQ(requests_for("/contents/missing.txt"), 6u);

    // Once the file is there, the next due attempt fetches it.
    boxtest::write_file(root_ / "content/contents/missing.txt", "late\n");
    walk_at(1051);
    EXPECT_TRUE(signage::is_downloaded(missing));
    EXPECT_EQ(boxtest::read_file(store + "/missing.txt"), "late\n");

    // With stop set a walk asks for nothing.
    finfo *other = add("b.txt", "/contents/b.txt");
    signage::request_stop(&info);
    size_t before = server_->requests().size();
    walk_at(5000);
    EXPECT_EQ(server_->requests().size(), before);
    EXPECT_FALSE(signage::is_downloaded(other));
}

// The handler names the thread that met a broken connection, and returns.
TEST(SigpipeHandler, Texts)
{
    const std::string line = "================================================\n";
    struct Case {
        pid_t recorded;
        const char *where;
    } cases[] = {
        {getpid(), "download pthread"},
        {getpid() + 1, "unknown process"},
    };
    for (const Case &c : cases) {
        download_thread_pid = c.recorded;
        testing::internal::CaptureStdout();
        sigpipe_handler(SIGPIPE);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "\n\n\n" + line + "catch SIGPIPE at " + c.where + "(pid = " +
                           std::to_string(getpid()) + ")\n" + line + "\n\n\n");
    }
}

} // namespace
