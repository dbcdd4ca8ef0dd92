// End to end: the CGI programs under lighttpd, with the stand-in main
// application, over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "box_cgi_programs.h"
#include "web_server.h"
#include "webapi_harness.h"

namespace {

using nlohmann::json;
using webtest::parse_json;

class Http : public webtest::ProgramTest {
protected:
    void SetUp() override
    {
        serve({{"channel_list", {{"channels", {{{"number", 1}, {"name", "Kanal \"1\""}}}}}},
               {"news", {{"items", {{{"news_type", 2}, {"text", "Nachricht \xc3\xbc"}}}}}},
               {"storage_info", {{"mounts", {{{"dev", "/dev/sda1"}, {"total_mb", 100}}}}, {"dirs", {"TV"}}}},
               {"reservation_list", {{"reservations", {{{"ch_num", 4}, {"event_name", "Film"}}}}}},
               {"reservation_add", {{"ret", 0}, {"ret_message", "OK"}}},
               {"reservation_delete", {{"ret", -1}}},
               {"epg_day", {{"events", {{{"event_id", 9}, {"name", "Tagesschau"}}}}}},
               {"epg_search", {{"events", {{{"event_id", 10}, {"name", "Sport"}}}}}},
               {"file_list", {{"files", {{{"url", "/usb1/sda/a.ts"}}}}}},
               {"play_info", {{"title", "A"}, {"event_text", "x\ny"}}}});
        std::map<std::string, std::string> cgis;
        for (const box::web::CgiProgram &p : box::web::cgi_programs)
            cgis[p.name] = boxtest::program_path(p.name);
        server = std::make_unique<webtest::WebServer>(cgis);
        if (!server->installed())
            GTEST_SKIP() << "end-to-end test skipped: " << server->failure();
        // lighttpd is there: a server that does not serve (the project's
        // configuration refused, say) is a failure, not a reason to skip.
        ASSERT_EQ(server->failure(), "");
    }
    void TearDown() override { server.reset(); }

    // These checks do not stop the test: after a transport error or another status the body is
    // still parsed, so a parse failure may follow from the one reported before it.
    json get(const std::string &path)
    {
        const auto r = webtest::http_get(server->url(path));
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.status, 200) << path;
        return parse_json(r.body);
    }
    json post(const std::string &path, const std::string &body)
    {
        const auto r = webtest::http_post(server->url(path), body);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.status, 200) << path;
        return parse_json(r.body);
    }

    std::unique_ptr<webtest::WebServer> server;
};

TEST_F(Http, EveryProgramAnswersGetRequests)
{
    EXPECT_EQ(get("/cgi-bin/web_channel")["channels"][0]["name"], "Kanal \"1\"");
    EXPECT_EQ(get("/cgi-bin/web_news")["NEWS"][0]["text"], "Nachricht \xc3\xbc");
    const json info = get("/cgi-bin/web_system_info");
    EXPECT_EQ(info["mounts"][0]["dev"], "/dev/sda1");
    EXPECT_EQ(info["dirs"][0], "TV");
    EXPECT_EQ(get("/cgi-bin/web_reservation?cmd=get_list")["RESs"][0]["event_name"], "Film");
    const json day = get("/cgi-bin/web_epg?ch_num=5&start_time=1700000000");
    // The requested time is moved back to the start of its UTC day, 80000 seconds earlier.
    EXPECT_EQ(day["start_time"], 1699920000);
    EXPECT_EQ(day["EPGs"][0]["event_name"], "Tagesschau");
    // %6F is the letter "o", so the search name reaches the application as "Sport" only if the
    // escape is decoded exactly once.
    EXPECT_EQ(get("/cgi-bin/web_epg?search_name=Sp%6Frt")["EPGs"][0]["event_id"], 10);
    EXPECT_EQ(get("/cgi-bin/web_play_list?cmd=1&dev_type=1&gdir_index=2")["FILEs"][0]["url"],
              "/usb1/sda/a.ts");
    EXPECT_EQ(get("/cgi-bin/web_play_list?cmd=2&link=%2Fusb1%2Fsda%2Fa.ts")["event_text"], "x\ny");
    const auto reqs = peer->requests();
    // Each get() above causes one message. The search was the sixth call, hence index 5 below;
    // adding or moving a call changes both numbers.
    ASSERT_EQ(reqs.size(), 8u);
    EXPECT_STREQ(webtest::param_of<box::web::epg_search_param>(reqs[5]).name, "Sport");
}

TEST_F(Http, PostFormsReachTheApplication)
{
    const json added = post("/cgi-bin/web_reservation",
                            "cmd=add&ch_num=3&event_id=77&start_time=1700000000&series_name=Die+Serie");
    // A ret of 0 and its message come from the application's reply, so they show that the answer
    // got back; the block below shows that the form fields got there.
    EXPECT_EQ(added["ret"], 0);
    EXPECT_EQ(added["ret_message"], "OK");
    const auto block = webtest::param_of<box::web::reservation_param>(last_request());
    EXPECT_EQ(last_request().cmd, 7);
    EXPECT_EQ(block.ch_num, 3);
    EXPECT_EQ(block.event_id, 77);
    EXPECT_EQ(block.start_time, 1700000000);
    EXPECT_STREQ(block.series_name, "Die Serie");

    // The application's -1 is part of the document, not an HTTP error: post() still expects status
    // 200.
    EXPECT_EQ(post("/cgi-bin/web_reservation", "cmd=delete&ch_num=3&event_id=77")["ret"], -1);
    EXPECT_EQ(post("/cgi-bin/web_epg", "search_name=Sport")["type"], "EPG_SEARCH");
    EXPECT_EQ(post("/cgi-bin/web_play_list", "cmd=2&link=b.ts")["link"], "b.ts");
    // web_channel answers a form it has no use for just as it answers a plain GET.
    EXPECT_EQ(post("/cgi-bin/web_channel", "ignored=1")["count"], 1);
}

TEST_F(Http, RefusedRequestsGiveAnEmptyDocument)
{
    // Taken first so that the comparison at the end shows that none of the three requests was
    // passed on to the application.
    const std::size_t before = peer->requests().size();
    for (const char *path : {"/cgi-bin/web_epg?ch_num=0&search_name=x",
                             "/cgi-bin/web_reservation?cmd=delete&ch_num=-1",
                             "/cgi-bin/web_play_list?cmd=9"}) {
        SCOPED_TRACE(path);
        const auto r = webtest::http_get(server->url(path));
        // A refusal is visible only as an empty body; the status stays 200, so a client cannot
        // tell it by the code. get() would not do here, since it parses the body as JSON.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(peer->requests().size(), before);
}

TEST(WebServer, AConfigurationLighttpdRefusesIsAFailureNotASkip)
{
    boxtest::TempDir dir;
    boxtest::write_file(dir / "broken.conf", "server.no-such-setting = (\n");
    const std::string saved = std::getenv("BOX_LIGHTTPD_CONF") ? std::getenv("BOX_LIGHTTPD_CONF") : "";
    // The broken path must be in the environment while the server object is built; the old value
    // is put back right after, before any check can leave the test.
    setenv("BOX_LIGHTTPD_CONF", (dir / "broken.conf").c_str(), 1);
    const webtest::WebServer server({});
    setenv("BOX_LIGHTTPD_CONF", saved.c_str(), 1);
    // Only a missing lighttpd is a reason to skip; once it is installed, the refused configuration
    // has to show up in failure().
    if (!server.installed())
        GTEST_SKIP() << server.failure();
    EXPECT_NE(server.failure().find("lighttpd did not start"), std::string::npos) << server.failure();
}

} // namespace
