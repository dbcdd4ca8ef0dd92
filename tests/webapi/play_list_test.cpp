// web_play_list: the file list and the play information.
#include <gtest/gtest.h>

#include "webapi_harness.h"

namespace {

using nlohmann::json;
using webtest::param_of;
using webtest::parse_json;
using box::web::play_info_param;

// Runs web_play_list with its two commands: cmd=1 asks for the files of a device and directory,
// cmd=2 for the title and text of one link. For both, the printed document is compared with the
// fixture and the parameter bytes sent are checked, including that the unused rest is zero. The
// identifying numbers in a document come from the application's answer, not from the query. The
// last test collects the queries that are turned down with 1.
class PlayList : public webtest::ProgramTest {};

TEST_F(PlayList, FileListRequestAndDocument)
{
    const json fixture = {
        {"file_list",
         {{"dev_type", -1},
          {"gdir_index", 200},
          {"files",
           {{{"touch", -2}, {"url", "/usb1/sda/rec \"1\".ts"}, {"genre", 3}, {"time", 60},
             {"f_size", 1234567}, {"start_time", 1700000000}, {"end_time", 1700003600},
             {"ch_num", 5}, {"type", 1}, {"err_id", -9}},
            {{"url", std::string(300, 'u')}}}}}}};
    // The query asks for 0 and 0 while the answer says -1 and 200, which proves that the document
    // prints the answer's values. The second file sets just a url, cut from 300 to 259 characters,
    // and its other fields print as 0.
    EXPECT_EQ(document("web_play_list", fixture, {"cmd=1&dev_type=0&gdir_index=0"}),
              "{\"type\" : \"FILE_LIST\",\n\"dev_type\" : -1,\n\"gdir_index\" : 200,\n\"count\" : 2,\n"
              "\"FILEs\" :\n[\n"
              "{\n\"touch\" : -2\n,\"url\" : \"/usb1/sda/rec \\\"1\\\".ts\"\n,\"genre\" : 3\n,\"time\" : 60\n"
              ",\"f_size\" : 1234567\n,\"start_time\" : 1700000000\n,\"end_time\" : 1700003600\n"
              ",\"ch_num\" : 5\n,\"type\" : 1\n,\"err_id\" : -9\n},\n"
              "{\n\"touch\" : 0\n,\"url\" : \"" + std::string(259, 'u') + "\"\n,\"genre\" : 0\n,\"time\" : 0\n"
              ",\"f_size\" : 0\n,\"start_time\" : 0\n,\"end_time\" : 0\n"
              ",\"ch_num\" : 0\n,\"type\" : 0\n,\"err_id\" : 0\n}\n"
              "]\n}\n");
    const www_msg req = last_request();
    EXPECT_EQ(req.cmd, 10);
    EXPECT_TRUE(webtest::params_zero_from(req, 0));   // dev_type 0 and gdir_index 0

    document("web_play_list", fixture, {"cmd=1&dev_type=300&gdir_index=-1", true});
    // Both numbers travel as single bytes, so only the low 8 bits survive: 300 - 256 = 44, and -1
    // becomes 255. Values out of range are not refused.
    EXPECT_EQ(last_request().param[0], 44);
    EXPECT_EQ(last_request().param[1], 255);
    EXPECT_TRUE(webtest::params_zero_from(last_request(), 2));
}

TEST_F(PlayList, EmptyAndOversizedFileLists)
{
    // Without values in the fixture the application returns the 3 and 4 it was sent.
    EXPECT_EQ(document("web_play_list", {{"file_list", json::object()}}, {"cmd=1&dev_type=3&gdir_index=4"}),
              "{\"type\" : \"FILE_LIST\",\n\"dev_type\" : 3,\n\"gdir_index\" : 4,\n\"count\" : 0,\n"
              "\"FILEs\" :\n[\n]\n}\n");
    const json doc = parse_json(document("web_play_list", {{"file_list", {{"count", 5000}}}},
                                         {"cmd=1&dev_type=3&gdir_index=4"}));
    // The stated 5000 is cut to 916, and the array has exactly as many entries, all blank here.
    EXPECT_EQ(doc["count"], 916);
    EXPECT_EQ(doc["FILEs"].size(), 916u);
}

TEST_F(PlayList, PlayInfoRequestAndDocument)
{
    // Long enough to show that the text is not cut at a small buffer: all 10010 characters must be
    // printed, with the line break escaped.
    const std::string event_text = "Episode 1\n" + std::string(10000, 'e');
    const json fixture = {{"play_info",
                           {{"title", std::string(256, 't')}, {"event_text", event_text}}}};
    // dev_type and gdir_index may be left out for cmd=2 and are then sent as 0; cmd=1 is refused
    // without them.
    EXPECT_EQ(document("web_play_list", fixture, {"cmd=2&link=%2Fusb1%2Fsda%2Frec+1.ts"}),
              "{\"type\" : \"PLAY_INFO\",\n\"dev_type\" : 0,\n\"gdir_index\" : 0,\n"
              "\"link\" : \"/usb1/sda/rec 1.ts\",\n\"title\" : \"" + std::string(256, 't') + "\",\n"
              "\"event_text\" : \"Episode 1\\u000a" + std::string(10000, 'e') + "\"\n}\n");
    const www_msg req = last_request();
    EXPECT_EQ(req.cmd, 11);
    const auto p = param_of<play_info_param>(req);
    EXPECT_EQ(p.dev_type, 0);
    EXPECT_EQ(p.gdir_index, 0);
    EXPECT_STREQ(p.link, "/usb1/sda/rec 1.ts");
    for (unsigned char b : p.zero1)
        EXPECT_EQ(b, 0);
    // The link starts at byte 12 of the parameters. This one has 18 characters, so everything from
    // byte 30 on, its terminator included, must be zero.
    EXPECT_TRUE(webtest::params_zero_from(req, 12 + std::strlen(p.link)));

    // A reply status of 0 does not suppress this document either.
    const json doc = parse_json(document("web_play_list", {{"play_info", {{"status", 0}}}},
                                         {"cmd=2&dev_type=300&gdir_index=7&link=x"}));
    EXPECT_EQ(doc["dev_type"], 44);     // the application echoes what it was sent
    EXPECT_EQ(doc["gdir_index"], 7);
    EXPECT_EQ(doc["link"], "x");
}

TEST_F(PlayList, RequestsForNothing)
{
    // The cases are a missing or non-numeric field for cmd=1, a missing or empty link for cmd=2,
    // an unknown command, and no usable command at all.
    for (const char *query : {"cmd=1&gdir_index=1", "cmd=1&dev_type=1", "cmd=1&dev_type=x&gdir_index=1",
                              "cmd=2&dev_type=1", "cmd=2&link=", "cmd=3&link=x", "", "cmd=abc"}) {
        expect_refused("web_play_list", {query}, 1);
    }
    // A link of 256 characters is refused as a whole rather than shortened, since a cut path would
    // name another file.
    expect_refused("web_play_list", {"cmd=2&link=" + std::string(256, 'l')}, 1);
    // A value holding a NUL byte is not a usable text, wherever the NUL is.
    for (const char *query : {"cmd=2&link=%00", "cmd=2&link=%00x", "cmd=2&link=%2Fusb1%00%2Fx.ts"})
        expect_refused("web_play_list", {query}, 1);
}

} // namespace
