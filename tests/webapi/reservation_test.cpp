// web_reservation: list, add and delete, their parameter blocks and
// refusals.
#include <gtest/gtest.h>

#include "webapi_harness.h"

namespace {

using nlohmann::json;
using webtest::param_of;
using webtest::parse_json;
using box::web::reservation_param;

// Adds nothing to the base class and only names the suite. googletest builds a new object for
// every TEST_F, so each test has its own IPC tag and application, while the calls inside one test
// share them.
class Reservation : public webtest::ProgramTest {};

TEST_F(Reservation, ListDocument)
{
    // The second record leaves most fields out to show what they print as: 0 for numbers and ""
    // for texts. Its series name "X" does occur in "X-Files", yet series_length 0 makes the shown
    // name empty.
    const json fixture = {
        {"reservation_list",
         {{"reservations",
           {{{"ch_num", 3}, {"service_id", 100}, {"event_id", 200}, {"start_time", 1700000000},
             {"duration", 3600}, {"res_type", 1}, {"repeat", 2}, {"mask", -1}, {"gdir_index", 4},
             {"dev_name", "HDD"}, {"series_name", "News"}, {"event_name", "Evening News at 7"},
             {"event_detail", "Line1\nLine2 \\o/"}},
            {{"ch_num", 65535}, {"series_length", 0}, {"series_name", "X"}, {"event_name", "X-Files"}}}}}}};
    EXPECT_EQ(document("web_reservation", fixture, {"cmd=get_list"}),
              "{\"type\" : \"RESERVATION\",\n\"count\" : 2,\n\"RESs\" :\n[\n"
              "{\n\"ch_num\" : 3\n,\"service_id\" : 100\n,\"event_id\" : 200\n"
              ",\"start_time\" : 1700000000\n,\"duration\" : 3600\n,\"res_type\" : 1\n"
              ",\"repeat\" : 2\n,\"mask\" : -1\n,\"gdir_index\" : 4\n,\"dev_name\" : \"HDD\"\n"
              ",\"series_name\" : \"News\"\n,\"event_name\" : \"Evening News at 7\"\n"
              ",\"event_detail\" : \"Line1\\u000aLine2 \\\\o/\"\n},\n"
              "{\n\"ch_num\" : 65535\n,\"service_id\" : 0\n,\"event_id\" : 0\n"
              ",\"start_time\" : 0\n,\"duration\" : 0\n,\"res_type\" : 0\n"
              ",\"repeat\" : 0\n,\"mask\" : 0\n,\"gdir_index\" : 0\n,\"dev_name\" : \"\"\n"
              ",\"series_name\" : \"\"\n,\"event_name\" : \"X-Files\"\n"
              ",\"event_detail\" : \"\"\n}\n"
              "]\n}\n");
    const www_msg req = last_request();
    EXPECT_EQ(req.cmd, 6);
    // get_list takes no parameters, so the whole block has to be zero.
    EXPECT_TRUE(webtest::params_zero_from(req, 0));

    EXPECT_EQ(document("web_reservation", {{"reservation_list", {{"count", 0}}}}, {"cmd=get_list"}),
              "{\"type\" : \"RESERVATION\",\n\"count\" : 0,\n\"RESs\" :\n[\n]\n}\n");
}

TEST_F(Reservation, SeriesNameChoice)
{
    struct Case {
        const char *what;
        json record;
        std::string shown;
    };
    // A series name found in the event name is shown whole: "News" keeps its four letters although
    // series_length is 3. Otherwise the first series_length bytes of the event name are shown, so
    // "Football live" with 4 gives "Foot". Length 0 gives an empty name even when the series name
    // matches, and 1000 is held to 255 bytes.
    const Case cases[] = {
        {"series name within the event name",
         {{"series_name", "News"}, {"event_name", "Evening News"}, {"series_length", 3}}, "News"},
        {"empty series name: the event name's first bytes",
         {{"series_name", ""}, {"event_name", "Weather report"}, {"series_length", 7}}, "Weather"},
        {"series name not in the event name",
         {{"series_name", "Sport"}, {"event_name", "Football live"}, {"series_length", 4}}, "Foot"},
        {"length 0", {{"series_name", "X"}, {"event_name", "X-Files"}, {"series_length", 0}}, ""},
        {"length beyond the copy buffer",
         {{"series_name", ""}, {"event_name", std::string(300, 'e')}, {"series_length", 1000}},
         std::string(255, 'e')},
        {"unterminated texts",
         {{"series_name", std::string(258, 's')}, {"event_name", std::string(258, 'e')},
          {"dev_name", std::string(259, 'd')}, {"series_length", 2}},
         "ee"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const json doc = parse_json(document(
            "web_reservation", {{"reservation_list", {{"reservations", {c.record}}}}}, {"cmd=get_list"}));
        ASSERT_EQ(doc["RESs"].size(), 1u);
        EXPECT_EQ(doc["RESs"][0]["series_name"], c.shown);
    }
    // The last record, cases[5], is served once more to look at its other texts: all 259 and 258
    // bytes must come back, without running on into the next field. A case inserted before it
    // shifts this index.
    const json doc = parse_json(document(
        "web_reservation", {{"reservation_list", {{"reservations", {cases[5].record}}}}},
        {"cmd=get_list"}));
    EXPECT_EQ(doc["RESs"][0]["dev_name"], std::string(259, 'd'));
    EXPECT_EQ(doc["RESs"][0]["event_name"], std::string(258, 'e'));
}

TEST_F(Reservation, ListCountBeyondTheAreaStopsAtItsRoom)
{
    // The fixture claims 70 records while supplying one. The printed count has to be the reduced
    // one, so that it agrees with the number of entries in RESs.
    const json doc = parse_json(document(
        "web_reservation", {{"reservation_list", {{"count", 70}, {"reservations", {{{"ch_num", 1}}}}}}},
        {"cmd=get_list"}));
    // 54 records of 4904 bytes fit after the count.
    EXPECT_EQ(doc["count"], 54);
    EXPECT_EQ(doc["RESs"].size(), 54u);
}

TEST_F(Reservation, DeleteSendsTheKeyAndPrintsRet)
{
    // A ret of -1 is still printed as a normal document, and document() expects the usual exit
    // status 1 with it.
    const auto body = document("web_reservation", {{"reservation_delete", {{"ret", -1}}}},
                               {"cmd=delete&ch_num=12&event_id=70000&start_time=4294967301&res_type=9"});
    EXPECT_EQ(body, "{\"type\" : \"RESERVATION\",\"ret\" : -1 \n}");
    const www_msg req = last_request();
    EXPECT_EQ(req.cmd, 8);
    const auto p = param_of<reservation_param>(req);
    EXPECT_EQ(p.ch_num, 12);
    // The field keeps 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(p.event_id, 70000 & 0xffff);
    EXPECT_EQ(p.start_time, 5);     // the low 32 bits of 2^32 + 5
    // The query carries res_type=9, but a delete sends only the key, so everything from res_type
    // on must stay zero.
    EXPECT_TRUE(webtest::params_zero_from(req, offsetof(reservation_param, res_type)));
}

TEST_F(Reservation, AddByPostSendsEveryField)
{
    const std::string long_name(200, 'S');
    const auto body = document(
        "web_reservation", {{"reservation_add", {{"ret", 0}, {"ret_message", "saved \"ok\""}}}},
        {"cmd=add&ch_num=7&event_id=9&start_time=1700000000&res_type=2&repeat=3&mask=-4"
         "&gdir_index=257&dev_type=300&series_name=" + long_name,
         true});
    EXPECT_EQ(body, "{\"type\" : \"RESERVATION\",\"ret\" : 0 ,\"ret_message\" : \"saved \\\"ok\\\"\"\n}");
    const www_msg req = last_request();
    EXPECT_EQ(req.cmd, 7);
    const auto p = param_of<reservation_param>(req);
    EXPECT_EQ(p.ch_num, 7);
    EXPECT_EQ(p.event_id, 9);
    EXPECT_EQ(p.start_time, 1700000000);
    EXPECT_EQ(p.res_type, 2);
    EXPECT_EQ(p.repeat, 3);
    EXPECT_EQ(p.mask, -4);
    // This field and dev_type below keep only the low 8 bits: 257 becomes 1, and 300 becomes 300 -
    // 256 = 44.
    EXPECT_EQ(p.gdir_index, 1);
    EXPECT_EQ(p.dev_type, 44);
    EXPECT_EQ(p.zero1[0] | p.zero1[1] | p.zero2[0] | p.zero2[1], 0);
    // Only the first 116 bytes of the name, with no room for a terminator.
    EXPECT_EQ(std::string(p.series_name, sizeof p.series_name), long_name.substr(0, 116));
    EXPECT_TRUE(webtest::params_zero_from(req, sizeof(reservation_param)));
}

TEST_F(Reservation, AddDecodesTheFormAndConvertsStartTime)
{
    struct Case {
        const char *query;
        std::int32_t start_time;
        const char *series;
    };
    // Conversion stops at the first character that is no digit, so "-5x" gives -5, "abc" gives 0
    // and the decoded NUL ends "17%0099" at 17. Too many digits wrap instead of being clamped:
    // 10^23 - 1 leaves 4135583743 modulo 2^32, which is -159383553 as a signed 32-bit value.
    const Case cases[] = {
        {"cmd=add&ch_num=1&start_time=abc&series_name=My+Series%21", 0, "My Series!"},
        {"cmd=add&ch_num=1&start_time=&series_name=%E6%97%A5", 0, "\xe6\x97\xa5"},
        {"cmd=add&ch_num=1&start_time=-5x", -5, ""},
        {"cmd=add&ch_num=1&start_time=99999999999999999999999", -159383553, ""},
        {"cmd=add&ch_num=1&start_time=-99999999999999999999999", 159383553, ""},
        {"cmd=add&ch_num=1&start_time=17%0099&series_name=ab%00cd", 17, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        document("web_reservation", {{"reservation_add", {{"ret", 1}}}}, {c.query});
        const auto p = param_of<reservation_param>(last_request());
        EXPECT_EQ(p.start_time, c.start_time);
        EXPECT_STREQ(p.series_name, c.series);
    }
}

TEST_F(Reservation, ChannelZeroOrLessIsRefusedWithoutExchange)
{
    // A missing or non-numeric ch_num is refused just like 0 and -5.
    for (const char *query : {"cmd=add&ch_num=0&event_id=1", "cmd=delete&ch_num=-5",
                              "cmd=add&event_id=3", "cmd=delete&ch_num=abc"}) {
        expect_refused("web_reservation", {query}, 255);   // cgiMain's -1
    }
}

TEST_F(Reservation, UnknownCommandGoesOutAsZeroAndPrintsNothing)
{
    // Whatever the application leaves in the area, it is not an answer to
    // command 0: neither another command's answer nor an area marked 0.
    struct Case {
        const char *query;
        json other;
    };
    // Command names must match exactly, case included, so "GET_LIST" and "add2" are unknown. The
    // first query also shows that ch_num=0 does not lead to a refusal when the command is unknown.
    const Case cases[] = {
        {"cmd=frobnicate&ch_num=0", {{"status", 1}, {"area_code", 6}}},
        {"", {{"status", 1}, {"area_code", 0}}},
        {"cmd=GET_LIST", {{"status", 1}, {"area_code", 7}, {"reply_code", 7}}},
        {"cmd=add2", json::object()},
    };
    for (const Case &c : cases) {
        const char *query = c.query;
        serve({{"other", c.other}});
        SCOPED_TRACE(query);
        // run_cgi is called directly because document() would fail on the empty body, and
        // expect_refused() on the request that does go out.
        const auto r = webtest::run_cgi("web_reservation", {query});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, webtest::header);
        const www_msg req = last_request();
        EXPECT_EQ(req.cmd, 0);
        EXPECT_TRUE(webtest::params_zero_from(req, 0));
    }
}

} // namespace
