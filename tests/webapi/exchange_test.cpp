// The exchange with the main application: every program of the list once,
// then what goes wrong: no reply, a reply status of 0, answers to another
// command, a missing result area, several CGIs waiting at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include "box_cgi_programs.h"
#include "box_util.h"
#include "webapi_harness.h"

namespace {

using nlohmann::json;
using webtest::header;
using webtest::run_cgi;

struct Program {
    const char *name;
    const char *query;
    const char *section;
    int code;
    bool checks_status;
    const char *type;
};

const Program programs[] = {
    {"web_channel", "", "channel_list", 3, true, "channel"},
    {"web_news", "", "news", 12, true, "NEWS"},
    {"web_system_info", "", "storage_info", 9, true, "system_info"},
    {"web_reservation", "cmd=get_list", "reservation_list", 6, true, "RESERVATION"},
    {"web_epg", "ch_num=4", "epg_day", 4, false, "EPG"},
    {"web_epg", "search_name=x", "epg_search", 5, false, "EPG_SEARCH"},
    {"web_play_list", "cmd=1&dev_type=1&gdir_index=2", "file_list", 10, false, "FILE_LIST"},
    {"web_play_list", "cmd=2&link=a", "play_info", 11, false, "PLAY_INFO"},
};

class Exchange : public webtest::ProgramTest {
protected:
    boxtest::RunResult run(const Program &p, const json &section,
                           std::map<std::string, std::string> env = {})
    {
        serve({{p.section, section}});
        return run_cgi(p.name, {p.query, false, env});
    }
};

TEST_F(Exchange, EveryProgramPrintsItsOwnAnswer)
{
    for (const Program &p : programs) {
        SCOPED_TRACE(std::string(p.name) + " " + p.query);
        const auto r = run(p, json::object());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(webtest::parse_json(webtest::body_of(r))["type"], p.type);
        EXPECT_EQ(last_request().cmd, p.code);
    }
}

// Every program of the web API's list (webapi/CMakeLists.txt) with its
// smoke request, against an application with no answers set: one request
// sent, one document printed. The cases here name each command a program
// sends; this holds for a program that has no case yet.
TEST_F(Exchange, EveryProgramOfTheListAnswersItsSmokeRequest)
{
    serve(json::object());
    std::size_t sent = 0;
    for (const box::web::CgiProgram &p : box::web::cgi_programs) {
        SCOPED_TRACE(std::string(p.name) + " " + p.query);
        const auto r = run_cgi(p.name, {p.query});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(webtest::parse_json(webtest::body_of(r)).contains("type"));
        // The application logs a request as it takes it, before it answers.
        EXPECT_EQ(peer->requests().size(), ++sent);
    }
    for (const Program &c : programs)
        EXPECT_TRUE(std::any_of(std::begin(box::web::cgi_programs), std::end(box::web::cgi_programs),
                                [&](const box::web::CgiProgram &p) { return std::string(p.name) == c.name; }))
            << c.name << " is not in the list";
}

TEST_F(Exchange, FailedRepliesGiveTheHeaderAlone)
{
    // Only a request the application leaves unanswered needs a short wait;
    // where a reply comes, a slow application (under emulation or on a busy
    // machine) must not make the program give up before it arrives.
    const std::map<std::string, std::string> no_reply_wait = {{"BOX_MSQ_WAIT_MS", "300"}};
    const std::map<std::string, std::string> reply_wait = {{"BOX_MSQ_WAIT_MS", "60000"}};
    std::size_t sent = 0;
    for (const Program &p : programs) {
        SCOPED_TRACE(std::string(p.name) + " " + p.query);
        const int other = p.code == 3 ? 12 : 3;
        struct Case {
            const char *what;
            json section;
            bool header_only;
        };
        const Case cases[] = {
            {"no reply", {{"reply", false}}, true},
            {"reply status 0", {{"status", 0}}, p.checks_status},
            {"the area holds another command's answer", {{"area_code", other}}, true},
            {"the reply is another command's", {{"reply_code", other}}, true},
            {"reply and area both of another command", {{"reply_code", other}, {"area_code", other}}, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const bool replies = !c.section.contains("reply");
            const auto r = run(p, c.section, replies ? reply_wait : no_reply_wait);
            // The next case changes the fixture: the application must be done
            // with this request first, or it could answer it by the next
            // case's rules and leave that reply for the next program.
            ++sent;
            ASSERT_TRUE(boxtest::wait_until([&] { return peer->handled() == sent; }))
                << peer->handled() << " of " << sent;
            EXPECT_EQ(r.status, 1);
            if (c.header_only)
                EXPECT_EQ(r.out, header);
            else
                EXPECT_EQ(webtest::parse_json(webtest::body_of(r))["type"], p.type);
        }
    }
}

TEST_F(Exchange, WithoutTheApplicationOnlyTheHeader)
{
    // No application, no queues: the send and the receive fail at once.
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        const auto r = run_cgi(p.name, {p.query});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, header);
    }
}

TEST_F(Exchange, AResultAreaThatCannotBeMappedEndsWithZero)
{
    serve({{"news", {{"items", {{{"text", "x"}}}}}}});
    // Replace the application's area by one too small for the layout: the
    // CGIs cannot attach it, the application still answers.
    const key_t key = g_make_ipc_key("WWW_SHM_KEY");
    const int id = shmget(key, 0, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
    const int small = shmget(key, 16, IPC_CREAT | 0600);
    ASSERT_GE(small, 0);
    const auto r = run_cgi("web_news");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header);
    EXPECT_EQ(last_request().cmd, 12);
    shmctl(small, IPC_RMID, nullptr);
}

TEST_F(Exchange, TheApplicationStopsWhileAReplyCannotBeSent)
{
    // Replies nobody took (programs that gave up or were killed) fill the
    // reply queue; the application's next reply then waits for room. A
    // request to stop must still end it, with its objects removed.
    serve({{"news", {{"items", {{{"text", "x"}}}}}}});
    const int replies = msgget(g_make_ipc_key("ORVANIX_SEND_MSG"), 0);
    ASSERT_GE(replies, 0);
    struct {
        long type;
        unsigned char record[G_MSQ_RECORD_SIZE];
    } stale{};
    stale.type = 1;
    int queued = 0;
    while (msgsnd(replies, &stale, sizeof stale.record, IPC_NOWAIT) == 0)
        ++queued;
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_GT(queued, 0);
    www_msg request{};
    request.cmd = 12;
    ASSERT_EQ(g_msq_send(msgget(g_make_ipc_key("WWW_SEND_MSG"), 0), &request), 0);
    ASSERT_TRUE(boxtest::wait_until([&] { return peer->handled() == 1; }));
    EXPECT_EQ(peer->stop(), 0);
    EXPECT_EQ(msgget(g_make_ipc_key("ORVANIX_SEND_MSG"), 0), -1);
    EXPECT_EQ(msgget(g_make_ipc_key("WWW_SEND_MSG"), 0), -1);
}

TEST_F(Exchange, CrossedRepliesAreNotPrintedAsOwnAnswers)
{
    // The application takes two requests and answers the later one first:
    // the CGI that waited first receives the other's reply.
    serve({{"serve", {{"batch", 2}, {"order", "reverse"}, {"pause_ms", 300}}},
           {"channel_list", {{"channels", {{{"number", 1}, {"name", "ONE"}}}}}},
           {"news", {{"items", {{{"text", "hello"}}}}}}});
    boxtest::Process::Options options;
    options.env["REQUEST_METHOD"] = "GET";
    options.env["QUERY_STRING"] = "";
    boxtest::Process news({boxtest::program_path("web_news")}, options);
    ASSERT_TRUE(boxtest::wait_until([&] { return peer->requests().size() == 1; }));
    boxtest::Process channel({boxtest::program_path("web_channel")}, options);
    ASSERT_EQ(news.wait(boxtest::patience).value_or(-1), 1);
    ASSERT_EQ(channel.wait(boxtest::patience).value_or(-1), 1);
    for (auto [out, type] : {std::pair{news.out(), "NEWS"}, std::pair{channel.out(), "channel"}}) {
        SCOPED_TRACE(type);
        if (out == header)
            continue;
        const json doc = webtest::parse_json(webtest::body_of({1, out, ""}));
        EXPECT_EQ(doc["type"], type);
        if (doc["type"] == "NEWS")
            EXPECT_EQ(doc["NEWS"][0]["text"], "hello");
        else
            EXPECT_EQ(doc["channels"][0]["name"], "ONE");
    }
    EXPECT_EQ(peer->requests().size(), 2u);
}

TEST_F(Exchange, ManyProgramsAtOnce)
{
    serve({{"channel_list", {{"channels", {{{"name", "ONE"}}}}}},
           {"news", {{"items", {{{"text", "hello"}}}}}},
           {"storage_info", {{"dirs", {"Movies"}}}}});
    std::vector<std::unique_ptr<boxtest::Process>> running;
    const Program *chosen[] = {&programs[0], &programs[1], &programs[2], &programs[3], &programs[6]};
    for (int round = 0; round < 3; ++round) {
        for (const Program *p : chosen) {
            boxtest::Process::Options options;
            options.env["REQUEST_METHOD"] = "GET";
            options.env["QUERY_STRING"] = p->query;
            options.env["BOX_MSQ_WAIT_MS"] = "60000";
            running.push_back(std::make_unique<boxtest::Process>(
                std::vector<std::string>{boxtest::program_path(p->name)}, options));
        }
    }
    std::size_t documents = 0;
    for (std::size_t i = 0; i < running.size(); ++i) {
        const Program &p = *chosen[i % std::size(chosen)];
        SCOPED_TRACE(p.name);
        ASSERT_EQ(running[i]->wait(boxtest::patience).value_or(-1), 1);
        const std::string out = running[i]->out();
        if (out == header)
            continue;
        ++documents;
        EXPECT_EQ(webtest::parse_json(webtest::body_of({1, out, ""}))["type"], p.type);
    }
    // Which program takes which reply, and whether the area still holds its
    // answer when it reads it, is up to the scheduler: even none of them may
    // print a document. What must hold is that every request was answered
    // and every reply taken, so the next program alone gets its own answer.
    RecordProperty("documents", static_cast<int>(documents));
    EXPECT_EQ(peer->handled(), running.size());
    msqid_ds replies{};
    ASSERT_EQ(msgctl(msgget(g_make_ipc_key("ORVANIX_SEND_MSG"), 0), IPC_STAT, &replies), 0);
    EXPECT_EQ(replies.msg_qnum, 0u);
    const auto alone = run_cgi("web_news");
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(webtest::parse_json(webtest::body_of(alone))["NEWS"][0]["text"], "hello");
}

} // namespace
