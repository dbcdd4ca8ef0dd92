#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_output.h"
#include "ix_url.h"

namespace {

struct UrlDeleter {
    void operator()(ix_url *u) const { ix_url_free(u); }
};
using Url = std::unique_ptr<ix_url, UrlDeleter>;

Url parse(const char *text, std::string *out = nullptr)
{
    ix_url *u = nullptr;
    auto o = boxtest::capture_output([&] { u = ix_url_new(text); });
    if (out != nullptr)
        *out = o.out;
    return Url(u);
}

std::optional<std::string> opt(const char *s)
{
    return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
}

struct UrlCase {
    const char *text;
    const char *scheme;
    const char *host;
    int port;
    const char *file;
    const char *user;      // null: none
    const char *password;  // null: none
};

TEST(UrlNew, SplitsTheAcceptedForms)
{
    const UrlCase cases[] = {
        {"http://joe:s3cret@media.box:8000/a/b?x=1", "http", "media.box", 8000, "/a/b?x=1", "joe", "s3cret"},
        {"http://host", "http", "host", 80, "/", nullptr, nullptr},
        {"http://host/", "http", "host", 80, "/", nullptr, nullptr},
        {"http://host/x:1", "http", "host", 80, "/x:1", nullptr, nullptr},
        {"http://[::1]:8080/v", "http", "::1", 8080, "/v", nullptr, nullptr},
        {"http://[::1]/v", "http", "::1", 80, "/v", nullptr, nullptr},
        {"http://host/a[1]", "http", "host", 80, "/a[1]", nullptr, nullptr},
        {"sip:user@pbx", "sip", "pbx", 80, "/", "user", nullptr},
        {"sip:user:pw@pbx:5060", "sip", "pbx", 5060, "/", "user", "pw"},
        {"a@b/c://d", "a@b/c", "d", 80, "/", nullptr, nullptr},
        {"rtsp://cam:554", "rtsp", "cam", 554, "/", nullptr, nullptr},
        {"ftp://anon@files", "ftp", "files", 80, "/", "anon", nullptr},
        {"http://host/p@q", "http", "host", 80, "/p@q", nullptr, nullptr},  // "@" after a "/" is path
        {"http://host:abc/x", "http", "host", 0, "/x", nullptr, nullptr},   // no digits: port 0
        {"http://host:99999999999", "http", "host", 2147483647, "/", nullptr, nullptr},
        {"http://", "http", "", 80, "/", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Url u = parse(c.text);
        ASSERT_NE(u, nullptr);
        EXPECT_STREQ(u->url, c.text);
        EXPECT_STREQ(u->scheme, c.scheme);
        EXPECT_STREQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_STREQ(u->file, c.file);
        EXPECT_EQ(opt(u->user), opt(c.user));
        EXPECT_EQ(opt(u->password), opt(c.password));
    }
}

TEST(UrlNew, PrintsTheUrlWithItsPasswordHidden)
{
    std::string out;
    Url u = parse("http://host/x", &out);
    EXPECT_EQ(out, "url[http://host/x]\n");
    u = parse("http://joe:s3cret@host:81/x", &out);
    EXPECT_EQ(out, "url[http://joe:***@host:81/x]\n");
    EXPECT_STREQ(u->password, "s3cret");
    u = parse("sip:joe:pw@pbx", &out);
    EXPECT_EQ(out, "url[sip:joe:***@pbx]\n");
}

TEST(UrlNew, RefusesTextsOfNeitherForm)
{
    for (const char *text : {"ftp:host", "host/path", "", "SIP:user@pbx"}) {
        SCOPED_TRACE(text);
        std::string out;
        EXPECT_EQ(parse(text, &out), nullptr);
        EXPECT_EQ(out, "url[" + std::string(text) + "]\nNot an URL!\n sip[" + text + "]\n");
    }
    ix_url *u = nullptr;
    auto o = boxtest::capture_output([&] { u = ix_url_new(nullptr); });
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(o.out, "");
}

TEST(UrlChangeFile, ReplacesAbsolutePathsAndRefusesRelativeOnes)
{
    Url u = parse("http://host/old");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(ix_url_change_file(u.get(), "/new?q=1"), "/new?q=1");
    EXPECT_STREQ(u->file, "/new?q=1");

    char *r = nullptr;
    auto o = boxtest::capture_output([&] { r = ix_url_change_file(u.get(), "relative"); });
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(o.out, "Invalid filepath! filepath should be started with '/'\n");
    EXPECT_STREQ(u->file, "/new?q=1");  // the previous path stays

    EXPECT_STREQ(ix_url_change_file(u.get(), nullptr), "/");
    EXPECT_EQ(ix_url_change_file(nullptr, "/x"), nullptr);
}

// Source texts in buffers of exactly their own size, so that a read past
// the terminator is caught by AddressSanitizer.
std::unique_ptr<char[]> exact_copy(const std::string &s)
{
    auto p = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

std::string escape(const std::string &s)
{
    auto src = exact_copy(s);
    std::vector<char> dst(3 * s.size() + 1, '#');
    ix_url_escape_string(dst.data(), src.get());
    return dst.data();
}

std::string unescape(const std::string &s)
{
    auto src = exact_copy(s);
    std::vector<char> dst(s.size() + 1, '#');
    ix_url_unescape_string(dst.data(), src.get());
    return std::string(dst.data());
}

TEST(UrlEscape, EscapesAllButTheKeptCharacters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a b", "a%20b"},
        {"100%", "100%"},
        {"\xE9", "\xE9"},
        {"\x7F", "\x7F"},
        {"-_.!~*'()%;/?:@&=+$,", "-_.!~*'()%;/?:@&=+$,"},
        {"AZaz09", "AZaz09"},
        {"\"#<>[\\]^`{|}", "%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {"\r\n\t\x01", "%0D%0A%09%01"},
        {"", ""},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(escape(in), want) << in;
}

TEST(UrlEscape, FillsAtMostThreeCharactersPerSourceCharacter)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    std::string e = escape(all);
    EXPECT_LE(e.size(), 3 * all.size());
    EXPECT_EQ(unescape(e), all);  // escaping is undone exactly
}

TEST(UrlUnescape, DecodesUpperCaseHexadecimalOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        {"%41%42", "AB"},
        {"%4A", "J"},
        {"%4a", "%4a"},  // lower case is not decoded
        {"a+b", "a+b"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {"x%00y", "x"},  // a decoded zero ends the text
        {"%", "%"},
        {"a%", "a%"},
        {"a%4", "a%4"},
        {"%4", "%4"},
        {"100%25", "100%"},
        {"", ""},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(unescape(in), want) << in;
}

} // namespace
