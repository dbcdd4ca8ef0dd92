// web_channel, web_news and web_system_info against the stand-in main
// application: documents byte by byte and the layout's limits.
#include <gtest/gtest.h>

#include <optional>

#include "webapi_harness.h"

namespace {

using nlohmann::json;
using webtest::body_of;
using webtest::parse_json;
using webtest::run_cgi;

// Checks the three programs that are run here without any query: what they print for a given
// fixture, byte by byte where the format matters, and how they treat counts and lengths that do
// not fit the shared layout. Each test hands a fixture section to document(), which runs the
// program and returns its text, and the messages the application received are then read from peer.
// Counts that are too large are cut to what the area holds, while negative counts are printed as
// they are with an empty list.
class FieldlessPrograms : public webtest::ProgramTest {
protected:
    // Hides the base version so that tests need not pass an empty request each time.
    std::string document(const std::string &program, const json &fixture)
    {
        return ProgramTest::document(program, fixture);
    }
};

TEST_F(FieldlessPrograms, ChannelDocumentWithSignedNumbersEscapesAndUtf16)
{
    const json fixture = {{"channel_list",
                           {{"channels",
                             {{{"number", 1}, {"service_id", 1024}, {"name", "BBC \"One\"\\"},
                               {"genre_index", 2}},
                              {{"number", -1}, {"service_id", 65535},
                               {"name", "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80\t\x01"},
                               {"genre_index", -3}}}}}}};
    EXPECT_EQ(document("web_channel", fixture),
              "{\"type\" : \"channel\",\n"
              "\"count\" : 2,\n"
              "\"channels\" :\n[\n"
              "{\n\"number\" : 1,\n\"name\" : \"BBC \\\"One\\\"\\\\\"\n,\"service_id\" : 1024\n"
              ",\"genre_index\" : 2\n},\n"
              "{\n\"number\" : -1,\n\"name\" : \"\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80\\u0009\\u0001\"\n"
              ",\"service_id\" : 65535\n,\"genre_index\" : -3\n}\n"
              "]\n}\n");
    // The request carries command 3 and nothing else.
    const auto reqs = peer->requests();
    // document() ran once, so exactly one message may have arrived.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, 3);
    EXPECT_EQ(reqs[0].status, 0);
    EXPECT_TRUE(webtest::params_zero_from(reqs[0], 0));
}

TEST_F(FieldlessPrograms, ChannelCountsOutsideTheLayout)
{
    // "stated" is the count the document prints and "printed" the length of its array. They differ
    // only for a negative count: -3 is passed on, but no record is read.
    struct Case {
        const char *what;
        int count;
        std::size_t printed;
        int stated;
    };
    const Case cases[] = {
        {"none", 0, 0, 0},
        {"negative", -3, 0, -3},
        {"beyond the 1000 records the area holds", 1200, 1000, 1000},
        {"far beyond", 2147483647, 1000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const json fixture = {{"channel_list",
                               {{"count", c.count},
                                {"channels", {{{"number", 7}, {"name", "A"}}}}}}};
        const json doc = parse_json(document("web_channel", fixture));
        EXPECT_EQ(doc["count"], c.stated);
        ASSERT_EQ(doc["channels"].size(), c.printed);
        // Only the first record comes from the fixture. With a count of 1200 the array still runs
        // to record 999, which is blank and so has number 0.
        if (c.printed > 1) {
            EXPECT_EQ(doc["channels"][0]["name"], "A");
            EXPECT_EQ(doc["channels"][c.printed - 1]["number"], 0);
        }
    }
    // An empty list keeps its brackets on separate lines, which the parsed comparison above could
    // not show.
    EXPECT_EQ(document("web_channel", {{"channel_list", {{"count", 0}}}}),
              "{\"type\" : \"channel\",\n\"count\" : 0,\n\"channels\" :\n[\n]\n}\n");
}

TEST_F(FieldlessPrograms, ChannelNameCountsNeverReachPastTheField)
{
    // The 258-byte name field holds the prefix and 128 characters; "genre"
    // follows it directly in the record.
    const std::string full(128, 'x');
    struct Case {
        const char *what;
        json channel;
        std::string name;
    };
    // Name counts are in bytes and include the 2-byte prefix. A count of 5 over ff fe 41 00 42 00
    // covers "A" and half of "B", so "B" is dropped. In the invalid case 0xD800 is followed by an
    // ordinary character instead of its second half, and the text ends after "A". The genre_index
    // of 0x41414141 would show up as two extra characters if the 30000 were believed.
    const Case cases[] = {
        {"count 0", {{"name", "abc"}, {"name_len", 0}}, ""},
        {"negative count", {{"name", "abc"}, {"name_len", -20}}, ""},
        {"count beyond the field", {{"name", full}, {"name_len", 30000}, {"genre_index", 0x41414141}},
         full},
        {"half a character at the end", {{"name_hex", "fffe41004200"}, {"name_len", 5}}, "A"},
        {"only the prefix", {{"name_hex", "fffe"}}, ""},
        {"one byte", {{"name_hex", "ff"}}, ""},
        {"invalid UTF-16 stops the text", {{"name_hex", "fffe410000d84200"}}, "A"},
        {"custom prefix is skipped", {{"prefix", "1100"}, {"name", "Zed"}}, "Zed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy is needed because the case array is const and the fixture is built from a plain
        // json value.
        json channel = c.channel;
        const json doc =
            parse_json(document("web_channel", {{"channel_list", {{"channels", {channel}}}}}));
        ASSERT_EQ(doc["channels"].size(), 1u);
        EXPECT_EQ(doc["channels"][0]["name"], c.name);
    }
}

TEST_F(FieldlessPrograms, NewsLeavesOutLineBreakItemsWithoutStrayCommas)
{
    // An item is left out when its second byte is CR or LF and its third byte is 0. The rule looks
    // at raw bytes, so item 4 goes although its text is not empty: U+0100 is stored as 00 01. Item
    // 5 stays because its third byte is 0x41.
    const json items = {
        {{"news_type", 1}, {"text", "first"}},
        {{"news_type", 2}, {"prefix", "410d"}, {"text", ""}},            // byte 2 CR, byte 3 0
        {{"news_type", -3}, {"text", "tab\there \"q\""}},
        {{"news_type", 4}, {"prefix", "000a"}, {"text", "\xc4\x80"}},     // LF, then U+0100: low byte 0
        {{"news_type", 5}, {"prefix", "000d"}, {"text", "A"}},            // CR but byte 3 is 'A'
        {{"news_type", 6}, {"prefix", "ff0a"}, {"text", ""}},              // last one left out
    };
    // The count still says 6 although three items are printed. text_len is in bytes with the
    // prefix: "first" gives 2 + 5 * 2 = 12. With the last item left out, no comma may follow item
    // 5.
    EXPECT_EQ(document("web_news", {{"news", {{"items", items}}}}),
              "{\"type\" : \"NEWS\",\n\"count\" : 6,\n\"NEWS\" :\n[\n"
              "{\n\"news_type\" : 1\n,\"text_len\" : 12\n,\"text\" : \"first\"\n},\n"
              "{\n\"news_type\" : -3\n,\"text_len\" : 26\n,\"text\" : \"tab\\u0009here \\\"q\\\"\"\n},\n"
              "{\n\"news_type\" : 5\n,\"text_len\" : 4\n,\"text\" : \"A\"\n}\n"
              "]\n}\n");
    EXPECT_EQ(peer->requests().back().cmd, 12);
}

TEST_F(FieldlessPrograms, NewsCountsAndTextLengthsStayInTheLayout)
{
    json items = json::array();
    for (int i = 0; i < 20; ++i)
        items.push_back({{"news_type", i}, {"text", "n" + std::to_string(i)}});
    // A text count beyond the 255-byte item: the item's bytes only.
    items[0] = {{"news_type", 0}, {"text", std::string(200, 'w')}, {"text_len", 100000}};
    // The count of 45 is cut to the 20 items of the layout.
    const json doc = parse_json(document("web_news", {{"news", {{"count", 45}, {"items", items}}}}));
    EXPECT_EQ(doc["count"], 20);
    ASSERT_EQ(doc["NEWS"].size(), 20u);
    // The stated length is printed unchanged; only the conversion is limited. 255 bytes less the
    // prefix leave 253, which is 126 whole characters and one odd byte.
    EXPECT_EQ(doc["NEWS"][0]["text_len"], 100000);
    EXPECT_EQ(doc["NEWS"][0]["text"], std::string(126, 'w'));
    EXPECT_EQ(doc["NEWS"][19]["text"], "n19");

    const json none = parse_json(document("web_news", {{"news", {{"count", -1}, {"items", items}}}}));
    EXPECT_EQ(none["count"], -1);
    EXPECT_TRUE(none["NEWS"].empty());
}

TEST_F(FieldlessPrograms, SystemInfoDocument)
{
    // 5000000000 does not fit in 32 bits, so the sizes must stay 64-bit all the way to the text.
    // The overlong label and directory name show where the fields end: 300 characters are cut to
    // 256 and 200 to 128. The second mount leaves its numbers out and prints them as 0.
    const json fixture = {
        {"storage_info",
         {{"mounts",
           {{{"total_mb", 5000000000LL}, {"used_mb", -1}, {"free_mb", 3}, {"dev", "/dev/sda1"},
             {"path", "/usb1/sda"}, {"fs_type", "vfat"}, {"label", "My \"USB\""}, {"type", 2},
             {"index", -1}},
            {{"dev", "/dev/sdb1"}, {"path", "/usb1/sdb"}, {"fs_type", std::string(16, 'f')},
             {"label", std::string(300, 'L')}}}},
          {"dirs", {"Movies", "a\\b", std::string(200, 'd')}}}}};
    EXPECT_EQ(document("web_system_info", fixture),
              "{\"type\" : \"system_info\",\n\"mount_count\" : 2,\n\"mounts\" :["
              "{\"total_mb\" : 5000000000,\"used_mb\" : -1,\"free_mb\" : 3,\"dev\" : \"/dev/sda1\","
              "\"path\" : \"/usb1/sda\",\"fs_type\" : \"vfat\",\"label\" : \"My \\\"USB\\\"\","
              "\"type\" : 2,\"index\" : -1},\n"
              "{\"total_mb\" : 0,\"used_mb\" : 0,\"free_mb\" : 0,\"dev\" : \"/dev/sdb1\","
              "\"path\" : \"/usb1/sdb\",\"fs_type\" : \"" + std::string(16, 'f') +
                  "\",\"label\" : \"" + std::string(256, 'L') + "\",\"type\" : 0,\"index\" : 0}\n"
              "]\n,\"dir_count\" : 3,\n\"dirs\" :[\"Movies\",\"a\\\\b\",\"" +
                  std::string(128, 'd') + "\"]\n}\n");
    EXPECT_EQ(peer->requests().back().cmd, 9);
}

TEST_F(FieldlessPrograms, SystemInfoEmptyAndOversizedCounts)
{
    // Both arrays open and close on one line when empty, unlike the lists of web_channel and
    // web_news.
    EXPECT_EQ(document("web_system_info", {{"storage_info", json::object()}}),
              "{\"type\" : \"system_info\",\n\"mount_count\" : 0,\n\"mounts\" :[]\n,"
              "\"dir_count\" : 0,\n\"dirs\" :[]\n}\n");
    const json doc = parse_json(document(
        "web_system_info",
        {{"storage_info", {{"mount_count", 9}, {"dir_count", 100000}, {"dirs", {"x"}}}}}));
    // The two counts have separate limits: 9 mounts become 5, and 100000 directories become 2061.
    // Entries the fixture does not set are printed as well, so the array sizes match the counts.
    EXPECT_EQ(doc["mount_count"], 5);
    EXPECT_EQ(doc["mounts"].size(), 5u);
    EXPECT_EQ(doc["dir_count"], 2061);
    EXPECT_EQ(doc["dirs"].size(), 2061u);
    EXPECT_EQ(doc["dirs"][0], "x");
    const json negative = parse_json(document(
        "web_system_info", {{"storage_info", {{"mount_count", -2}, {"dir_count", -5}}}}));
    // As with channels, a negative count is printed but yields no entries.
    EXPECT_EQ(negative["mount_count"], -2);
    EXPECT_TRUE(negative["mounts"].empty());
    EXPECT_TRUE(negative["dirs"].empty());
}

} // namespace
