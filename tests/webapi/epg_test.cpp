// web_epg: the day query, the search query, their blocks and refusals.
#include <gtest/gtest.h>

#include <ctime>

#include "webapi_harness.h"

namespace {

using nlohmann::json;
using webtest::param_of;
using webtest::parse_json;
using box::web::epg_day_param;
using box::web::epg_search_param;

// Runs web_epg against a prepared application and checks both sides of the exchange: the JSON it
// prints and the parameter block it sends. A fixture sets what the application puts in its answer,
// document() runs the program with a query and returns the text, and last_request() gives the
// message for that run, so it has to be read before the next one. The two event records and their
// expected text are shared by the day and the search tests, since both kinds of answer print
// events alike.
class Epg : public webtest::ProgramTest {};

// The second event holds the edge values: a name count of 0 hides the text "unnamed", and the five
// detail bytes are the prefix ff fe, one whole character 41 00 and half of another, so only "A" is
// printed.
const json two_events = {
    {{"service_id", 1024}, {"event_id", 7}, {"start_time", 1699990000}, {"duration", 1800},
     {"name", "News \"at\" 7"}, {"detail", "D\xc3\xa9tails\n"}},
    {{"service_id", 65535}, {"event_id", 65535}, {"start_time", -1}, {"duration", 0},
     {"name", "unnamed"}, {"name_len", 0}, {"detail_hex", "fffe410042"}, {"detail_len", 5}}};

const std::string two_events_text =
    "{\n\"service_id\" : 1024\n,\"event_id\" : 7\n,\"start_time\" : 1699990000\n,\"duration\" : 1800\n"
    ",\"event_name\" : \"News \\\"at\\\" 7\"\n,\"event_detail\" : \"D\xc3\xa9tails\\u000a\"\n},\n"
    "{\n\"service_id\" : 65535\n,\"event_id\" : 65535\n,\"start_time\" : -1\n,\"duration\" : 0\n"
    ",\"event_name\" : \"\"\n,\"event_detail\" : \"A\"\n}\n";

TEST_F(Epg, DayQueryBlockAndDocument)
{
    const json fixture = {{"epg_day", {{"gdir_index", 2}, {"events", two_events}}}};
    // The window is the UTC day around start_time: 1700000000 % 86400 is 80000, so it starts at
    // 1699920000 and ends 86400 seconds later, at 1700006400.
    EXPECT_EQ(document("web_epg", fixture, {"ch_num=5&start_time=1700000000"}),
              "{\"type\" : \"EPG\",\n\"ch_num\" : 5,\n\"gdir_index\" : 2,\n"
              "\"start_time\" : 1699920000,\n\"end_time\" : 1700006400,\n\"count\" : 2,\n"
              "\"EPGs\" :\n[\n" + two_events_text + "]\n}\n");
    const www_msg req = last_request();
    EXPECT_EQ(req.cmd, 4);
    const auto p = param_of<epg_day_param>(req);
    EXPECT_EQ(p.ch_num, 5);
    EXPECT_EQ(p.window_start, 1699920000);
    EXPECT_EQ(p.window_length, 86400);
    EXPECT_TRUE(webtest::params_zero_from(req, sizeof p));
}

TEST_F(Epg, DayWindowWithoutAStartTimeIsTodayUtc)
{
    // An absent, empty or zero start_time and one of 2^32 all fall back to the current day instead
    // of being refused.
    for (const char *query : {"ch_num=5", "ch_num=5&start_time=", "ch_num=5&start_time=0",
                              "ch_num=5&start_time=4294967296"}) {
        SCOPED_TRACE(query);
        const std::int64_t before = std::time(nullptr);
        document("web_epg", {{"epg_day", json::object()}}, {query});
        const std::int64_t after = std::time(nullptr);
        const auto p = param_of<epg_day_param>(last_request());
        const std::int64_t start = p.window_start;
        // Midnight UTC may pass while the program runs, so the day of either clock reading is
        // accepted.
        EXPECT_TRUE(start == before - before % 86400 || start == after - after % 86400) << start;
        EXPECT_EQ(p.window_length, 86400);
    }
}

TEST_F(Epg, SearchQueryBlockAndDocument)
{
    const json fixture = {{"epg_search", {{"events", two_events}}}};
    EXPECT_EQ(document("web_epg", fixture, {"search_name=caf%C3%A9+du+%22monde%22"}),
              "{\"type\" : \"EPG_SEARCH\",\n\"count\" : 2,\n\"EPGs\" :\n[\n" + two_events_text +
                  "]\n}\n");
    const www_msg req = last_request();
    EXPECT_EQ(req.cmd, 5);
    const auto p = param_of<epg_search_param>(req);
    // The block carries the decoded text: "+" became a space, %22 a quote, and the two escaped
    // bytes of the accented letter stay UTF-8.
    EXPECT_STREQ(p.name, "caf\xc3\xa9 du \"monde\"");
    // Checking from the end of the name covers its terminator and the rest of the parameters, so
    // no leftover bytes may be sent.
    EXPECT_TRUE(webtest::params_zero_from(req, std::strlen(p.name)));

    // A "ch_num" that is not a number does not stop a search.
    document("web_epg", fixture, {"ch_num=abc&search_name=x", true});
    EXPECT_EQ(last_request().cmd, 5);
    EXPECT_STREQ(param_of<epg_search_param>(last_request()).name, "x");
}

TEST_F(Epg, RefusalsAndRequestsForNothing)
{
    // A numeric ch_num of zero or below ends the request with 255 even when a usable search_name
    // is there; a request with neither a channel nor a usable name gives 1.
    expect_refused("web_epg", {"ch_num=0&search_name=x"}, 255);
    expect_refused("web_epg", {"ch_num=-7&start_time=1700000000"}, 255);
    expect_refused("web_epg", {""}, 1);
    expect_refused("web_epg", {"search_name="}, 1);
    expect_refused("web_epg", {"search_name=" + std::string(256, 'x')}, 1);
    expect_refused("web_epg", {"ch_num=&search_name="}, 1);
    // A value holding a NUL byte is not a usable text, wherever the NUL is.
    expect_refused("web_epg", {"search_name=%00"}, 1);
    expect_refused("web_epg", {"search_name=%00x"}, 1);
    expect_refused("web_epg", {"search_name=news%00"}, 1);
}

TEST_F(Epg, TextsAndCountsStayInsideTheirFields)
{
    const json fixture = {
        {"epg_search",
         {{"count", 500},
          {"events",
           {{{"name", std::string(200, 'n')}, {"name_len", 32767},
             {"detail", std::string(3000, 'x')}, {"detail_len", 5000}}}}}}};
    // The stated count of 500 and both text lengths are larger than the layout allows, so each has
    // to be cut on its own.
    const json doc = parse_json(document("web_epg", fixture, {"search_name=n"}));
    EXPECT_EQ(doc["count"], 61);      // the 4368-byte events that fit after the count
    ASSERT_EQ(doc["EPGs"].size(), 61u);
    // The 256-byte name field holds 127 characters after the prefix; the
    // detail conversion takes at most 4094 bytes of the 4096-byte field.
    EXPECT_EQ(doc["EPGs"][0]["event_name"], std::string(127, 'n'));
    // 4094 bytes less the 2-byte prefix leave 4092, which is 2046 two-byte characters.
    EXPECT_EQ(doc["EPGs"][0]["event_detail"], std::string(2046, 'x'));
    // The fixture fills just one event; the last one that fits is read from blank memory and
    // prints an empty name.
    EXPECT_EQ(doc["EPGs"][60]["event_name"], "");
}

TEST_F(Epg, ReplyStatusIsNotLookedAt)
{
    // A reply status of 0 does not suppress the document here, unlike in programs that check it,
    // such as web_channel.
    const json doc = parse_json(document(
        "web_epg", {{"epg_day", {{"status", 0}, {"events", two_events}}}}, {"ch_num=9"}));
    EXPECT_EQ(doc["type"], "EPG");
    EXPECT_EQ(doc["ch_num"], 9);
    EXPECT_EQ(doc["EPGs"].size(), 2u);
}

} // namespace
