// The common layer in-process: form decoding and the CGI library calls,
// text conversion, JSON text output and the layout rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "cgic.h"
#include "form_data.h"
#include "json_output.h"
#include "result_area.h"
#include "utf16.h"
#include "test_support.h"

namespace {

using box::cgi::Form;

// What `fn` writes on standard output.
std::string captured(const std::function<void()> &fn)
{
    boxtest::TempDir dir;
    const std::string path = dir / "out";
    // Text buffered earlier must reach the real standard output before descriptor 1 is switched.
    // The second flush, after fn(), pushes its text into the file before the descriptor is
    // switched back.
    std::fflush(stdout);
    // The duplicate keeps the original standard output open while descriptor 1 points at the file.
    const int saved = dup(1);
    FILE *f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(f);
    return boxtest::read_file(path);
}

std::unique_ptr<Form> parsed(const std::string &text)
{
    auto form = std::make_unique<Form>();
    EXPECT_TRUE(form->parse(text.data(), text.size()));
    return form;
}

std::string value_of(const Form &form, const char *name)
{
    const box::cgi::FormField *f = form.find(name);
    return f == nullptr ? "<none>" : std::string(f->value, f->value_len);
}

TEST(FormData, DecodesNamesAndValues)
{
    struct Case {
        const char *text;
        const char *name;
        std::string value;
    };
    // Escapes are decoded once, so 100%25 gives 100%, and broken ones such as %zz or a final %4
    // stay as written. A field is split at its first equals sign, so x==1 has the value "=1", and
    // the first of two fields with the same name wins. The expected value with a NUL is given its
    // length of 2, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"a=1&b=2", "b", "2"},
        {"a=x+y%20z", "a", "x y z"},
        {"a=%41%6a%4A", "a", "AjJ"},
        {"a=100%25", "a", "100%"},
        {"a=%zz%4", "a", "%zz%4"},
        {"a=%", "a", "%"},
        {"a=%00b", "a", std::string("\0b", 2)},
        {"my+name=v", "my name", "v"},
        {"%6eame=v", "name", "v"},
        {"a=first&a=second", "a", "first"},
        {"flag&x=1", "flag", ""},
        {"&&x=1&&", "x", "1"},
        {"x==1", "x", "=1"},
        {"x=", "x", ""},
        {"=v&x=2", "x", "2"},
        {"x=1", "y", "<none>"},
        {"", "x", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(value_of(*parsed(c.text), c.name), c.value);
    }
}

TEST(FormData, RefusesTextsLargerThanTheStore)
{
    auto form = std::make_unique<Form>();
    // The two bytes of "a=" push this text over the limit by 2. It must be refused as a whole and
    // leave no fields behind, while the same text cut to exactly the limit is accepted.
    std::string big = "a=" + std::string(box::cgi::max_form_bytes, 'x');
    EXPECT_FALSE(form->parse(big.data(), big.size()));
    EXPECT_EQ(form->size(), 0u);
    big.resize(box::cgi::max_form_bytes);
    EXPECT_TRUE(form->parse(big.data(), big.size()));
    EXPECT_EQ(value_of(*form, "a").size(), box::cgi::max_form_bytes - 2);
}

TEST(FormData, StringResults)
{
    // The lengths surround the limit of the 256-byte buffer below: 255 characters and the NUL just
    // fit, 256 do not. In crlf, the pair %0D%0A becomes one newline, but the lone %0D stays a
    // carriage return.
    const auto form = parsed("e=&s=abc&crlf=a%0D%0Ab%0Dc&long=" + std::string(300, 'L') +
                             "&f255=" + std::string(255, 'f') + "&f256=" + std::string(256, 'g') +
                             "&nul=%00&nulx=%00x&abnul=ab%00cd&endnul=abc%00");
    char buf[256];
    struct Case {
        const char *name;
        cgiFormResultType result;
        std::string text;
    };
    const Case cases[] = {
        {"missing", cgiFormNotFound, ""},
        {"e", cgiFormEmpty, ""},
        {"s", cgiFormSuccess, "abc"},
        {"crlf", cgiFormSuccess, "a\nb\rc"},
        {"long", cgiFormTruncated, std::string(255, 'L')},
        {"f255", cgiFormSuccess, std::string(255, 'f')},
        {"f256", cgiFormTruncated, std::string(255, 'g')},
        // A text ends at its first NUL, so a value holding one cannot be
        // handed over whole: it is cut there, and said so.
        {"nul", cgiFormTruncated, ""},
        {"nulx", cgiFormTruncated, ""},
        {"abnul", cgiFormTruncated, "ab"},
        {"endnul", cgiFormTruncated, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The filler shows whether get_string() wrote a terminated text, also for missing and
        // empty fields: a buffer left alone would compare as a run of z.
        std::memset(buf, 'z', sizeof buf);
        EXPECT_EQ(form->get_string(c.name, buf, sizeof buf), c.result);
        EXPECT_EQ(std::string(buf), c.text);
    }
}

TEST(FormData, IntegerResults)
{
    // A plus sign in form text means a space, so g is three spaces and a 9, whereas %2B3 in c is a
    // real "+3".
    const auto form = parsed("a=42&b=-7&c=%2B3&d=12abc&e=abc&f=&g=+++9&h=99999999999&i=-99999999999&j=-");
    struct Case {
        const char *name;
        cgiFormResultType result;
        int value;
    };
    // Reading stops at the first character that is not a digit, so 12abc gives 12, and numbers
    // beyond the range of int are held at its limits. Where no number can be read, the default of
    // -1 is expected.
    const Case cases[] = {
        {"a", cgiFormSuccess, 42},       {"b", cgiFormSuccess, -7},
        {"c", cgiFormSuccess, 3},        {"d", cgiFormSuccess, 12},
        {"e", cgiFormBadType, -1},       {"f", cgiFormEmpty, -1},
        {"g", cgiFormSuccess, 9},        {"h", cgiFormSuccess, INT_MAX},
        {"i", cgiFormSuccess, INT_MIN},  {"j", cgiFormBadType, -1},
        {"missing", cgiFormNotFound, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This start value differs from the default, so the check fails if get_integer() leaves
        // the variable untouched.
        int value = 12345;
        EXPECT_EQ(form->get_integer(c.name, &value, -1), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(CgiRequest, GetAndPostFormsAndBadBodies)
{
    // The bodies are small enough for the pipe's buffer, so the write ends without a reader.
    // Closing the write end lets a read past the body see its end, where it would otherwise block
    // on a body shorter than announced.
    auto body_fd = [](const std::string &body) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
        close(fds[1]);
        return fds[0];
    };
    char buf[256];
    struct Case {
        const char *what;
        const char *method;
        const char *query;
        const char *type;
        const char *length;
        std::string body;
        bool ok;
        const char *x;
    };
    // The query string counts for GET and for a request without a method, but not for POST, even
    // when the body's type is not a form. The last column is the value of x afterwards; a refused
    // request must leave it empty.
    const Case cases[] = {
        {"GET", "GET", "x=1+2", nullptr, nullptr, "", true, "1 2"},
        {"no method", nullptr, "x=q", nullptr, nullptr, "", true, "q"},
        {"POST body", "POST", "x=fromquery", "application/x-www-form-urlencoded", "6", "x=a%21", true, "a!"},
        {"POST with charset", "post", nullptr, "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "3",
         "x=b", true, "b"},
        {"POST reads only the announced length", "POST", nullptr, "application/x-www-form-urlencoded",
         "3", "x=cdef", true, "c"},
        {"POST of another type has no fields", "POST", "x=q", "multipart/form-data; boundary=z", "3",
         "x=d", true, ""},
        {"POST without length", "POST", nullptr, "application/x-www-form-urlencoded", nullptr, "x=e",
         true, ""},
        {"body shorter than announced", "POST", nullptr, "application/x-www-form-urlencoded", "10",
         "x=f", false, ""},
        {"length not a number", "POST", nullptr, "application/x-www-form-urlencoded", "3x", "x=g",
         false, ""},
        {"negative length", "POST", nullptr, "application/x-www-form-urlencoded", "-1", "", false, ""},
        {"body too large", "POST", nullptr, "application/x-www-form-urlencoded", "65537", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = body_fd(c.body);
        EXPECT_EQ(box::cgi::load_request_form(c.method, c.query, c.type, c.length, fd), c.ok);
        close(fd);
        // Both buf and the loaded form carry over from the case before, so an expected empty text
        // also checks that the earlier fields are gone.
        cgiFormString("x", buf, sizeof buf);
        EXPECT_STREQ(buf, c.x);
    }
    int n = 0;
    // The descriptor is -1 because a GET request must not need a body.
    ASSERT_TRUE(box::cgi::load_request_form("GET", "n=17", nullptr, nullptr, -1));
    EXPECT_EQ(cgiFormInteger("n", &n, 0), cgiFormSuccess);
    EXPECT_EQ(n, 17);
}

TEST(CgiOutput, HeaderComesAsCgiLineEnds)
{
    // cgiOut has to be set before the library writes. It can stay on stdout, since captured()
    // switches the descriptor beneath that stream.
    cgiOut = stdout;
    EXPECT_EQ(captured([] { cgiHeaderContentType("text/html"); }), "Content-type: text/html\r\n\r\n");
}

// Raw text: the two prefix bytes and UTF-16LE.
std::string raw(const std::u16string &text, const std::string &prefix = "\xff\xfe")
{
    std::string out = prefix;
    // The low byte goes first, so U+65E5 becomes e5 65.
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

TEST(RawText, ConvertsToUtf8)
{
    struct Case {
        const char *what;
        std::string bytes;
        int len;
        std::string utf8;
    };
    const std::string ab = raw(u"AB");
    // The count is in bytes and includes the two prefix bytes: "AB" takes 6, and a count of 5
    // leaves one and a half characters, of which A is kept. The surrogate pair case has 2 + 2 + 2
    // + 4 = 10 bytes.
    const Case cases[] = {
        {"empty", "", 0, ""},
        {"prefix only", "\xff\xfe", 2, ""},
        {"one byte", "\xff", 1, ""},
        {"negative count", ab, -4, ""},
        {"ASCII", ab, 6, "AB"},
        {"count shorter than the text", ab, 4, "A"},
        {"half a character at the end", ab, 5, "A"},
        {"half of the only character", ab, 3, ""},
        {"BMP and a surrogate pair", raw(u"\u00e9\u65e5\U0001F600"), 10,
         "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {"lone high surrogate ends the text", raw(u"A\xd800" u"B"), 8, "A"},
        {"an embedded NUL ends the printed text", raw(std::u16string(u"A\0B", 3)), 8, "A"},
        {"any prefix is skipped", raw(u"Z", std::string("\x11\x00", 2)), 4, "Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string src = c.bytes;
        // The padding puts 4200 readable bytes behind the pointer, however short the case's own
        // text is.
        src.resize(4200, '\0');
        char dst[4096] = {};
        get_str_type(src.data(), c.len, dst);
        EXPECT_EQ(std::string(dst), c.utf8);
    }
}

TEST(RawText, CountsBeyondTheWorkBufferAndFullDestinations)
{
    // 5000 bytes of text offered: only 4094 are taken (2046 characters).
    std::string src = raw(std::u16string(2600, u'x'));
    // src holds 2 + 2600 * 2 = 5202 bytes, so the count of 5000 stays inside it. Of the 4094 bytes
    // taken, 2 are the prefix, and the other 4092 make 2046 characters.
    char dst[4096] = {};
    EXPECT_EQ(get_str_type(src.data(), 5000, dst), 2047);   // 2046 characters and the NUL
    EXPECT_EQ(std::string(dst), std::string(2046, 'x'));

    // Three UTF-8 bytes per character overflow the destination: the
    // conversion fails, keeps what fitted, and the last byte stays NUL.
    src = raw(std::u16string(2000, u'\u65e5'));
    char full[4096];
    std::memset(full, 0, sizeof full);
    // The count is 2 + 2000 * 2 = 4002 bytes. The result would need 2000 * 3 = 6000 bytes, more
    // than the 4095 available before the final NUL.
    EXPECT_EQ(get_str_type(src.data(), 4002, full), -1);
    EXPECT_EQ(full[4095], '\0');
    // Only whole characters are kept: 4095 / 3 = 1365 of them, which here fill the room exactly.
    EXPECT_EQ(std::strlen(full), 4095u / 3 * 3);
}

TEST(RawText, ConvertCharacterCode)
{
    const char in[] = "h\xc3\xa9";
    std::size_t in_len = 3;
    char out[16] = {};
    std::size_t out_len = sizeof out;
    // The target character set is named before the source. The result is the number of bytes
    // written, 4 for two UTF-16 characters; in_len keeps its value, while out_len drops to the
    // room left, 16 - 4 = 12.
    EXPECT_EQ(convert_character_code(in, &in_len, out, &out_len, "UTF-16LE", "UTF-8"), 4);
    EXPECT_EQ(in_len, 3u);
    EXPECT_EQ(out_len, sizeof out - 4);
    EXPECT_EQ(std::string(out, 4), std::string("h\0\xe9\0", 4));
    EXPECT_EQ(convert_character_code(nullptr, &in_len, out, &out_len, "UTF-8", "UTF-16LE"), -1);
    EXPECT_EQ(convert_character_code(in, nullptr, out, &out_len, "UTF-8", "UTF-16LE"), -1);
    EXPECT_EQ(convert_character_code(in, &in_len, nullptr, &out_len, "UTF-8", "UTF-16LE"), -1);
    EXPECT_EQ(convert_character_code(in, &in_len, out, &out_len, "UTF-8", "NO-SUCH-CHARSET"), -1);
}

TEST(JsonText, EscapesQuotesBackslashesAndControlCharacters)
{
    struct Case {
        std::string text;
        std::size_t width;
        std::string printed;
    };
    const Case cases[] = {
        {"plain", 100, "plain"},
        {"say \"hi\"", 100, "say \\\"hi\\\""},
        {"C:\\dir\\", 100, "C:\\\\dir\\\\"},
        {"a\nb\tc\rd\x01\x1f", 100, "a\\u000ab\\u0009c\\u000dd\\u0001\\u001f"},
        {"\x7f\xc3\xa9/", 100, "\x7f\xc3\xa9/"},
        {"cut here", 3, "cut"},
        {std::string("stop\0more", 9), 9, "stop"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string out = captured([&] { box::web::put_json_text(c.text.data(), c.width); });
        EXPECT_EQ(out, c.printed);
    }
}

TEST(Layout, CountsAndTextLengths)
{
    using namespace box::web;
    // count_in_room() limits only the upper side and passes a negative count through;
    // records_in_room() turns a negative count into 0.
    EXPECT_EQ(count_in_room(-5, 10), -5);
    EXPECT_EQ(count_in_room(0, 10), 0);
    EXPECT_EQ(count_in_room(10, 10), 10);
    EXPECT_EQ(count_in_room(11, 10), 10);
    EXPECT_EQ(count_in_room(INT_MAX, 1000), 1000);
    EXPECT_EQ(records_in_room(-5, 10), 0u);
    EXPECT_EQ(records_in_room(7, 10), 7u);
    EXPECT_EQ(records_in_room(70, 54), 54u);

    // The length is held between 0 and the field's width, and never exceeds 4094 bytes: 4095 in a
    // field of 8000 still gives 4094.
    EXPECT_EQ(raw_text_length(-1, 258), 0);
    EXPECT_EQ(raw_text_length(100, 258), 100);
    EXPECT_EQ(raw_text_length(300, 258), 258);
    EXPECT_EQ(raw_text_length(5000, 4096), 4094);
    EXPECT_EQ(raw_text_length(4095, 8000), 4094);

    // The room is the number of whole records that fit between the given offset and the end of the
    // payload. An offset beyond the end gives 0, not a negative or wrapped count.
    EXPECT_EQ(payload_room(reservation_records_at, sizeof(reservation_record)), 54u);
    EXPECT_EQ(payload_room(epg_day_events_at, sizeof(epg_event)), 61u);
    EXPECT_EQ(payload_room(file_records_at, sizeof(file_record)), 916u);
    EXPECT_EQ(payload_room(dirs_at, dir_name_size), 2061u);
    EXPECT_EQ(payload_room(payload_size + 8, 4), 0u);
}

TEST(Layout, PayloadReadsNeverLeaveTheArea)
{
    using namespace box::web;
    // With every byte set to 0xab, a value really read from the area cannot be 0, so a 0 below
    // shows that the read was refused.
    std::vector<unsigned char> area(sizeof(www_shm), 0xab);
    const Payload p(area.data());
    // This is the last offset at which four bytes still fit; one byte further, only three are
    // left.
    EXPECT_EQ(p.i32(payload_size - 4), static_cast<std::int32_t>(0xabababab));
    EXPECT_EQ(p.i32(payload_size - 3), 0);                  // would cross the end
    EXPECT_EQ(p.record<channel_record>(payload_size).number, 0);
    // text() must replace this start value with the bytes left before the end: 10 at ten bytes
    // before it, and 0 past it.
    std::size_t width = 99;
    p.text(payload_size - 10, &width);
    EXPECT_EQ(width, 10u);
    p.text(payload_size + 5, &width);
    EXPECT_EQ(width, 0u);
}

TEST(Layout, DecimalLow32)
{
    using box::web::decimal_low32;
    EXPECT_EQ(decimal_low32("1700000000"), 1700000000);
    // This is 2^32 + 5, so the low 32 bits are 5. The next value, 2^31, sets just the sign bit and
    // reads as INT_MIN.
    EXPECT_EQ(decimal_low32("4294967301"), 5);
    EXPECT_EQ(decimal_low32("2147483648"), INT_MIN);
    EXPECT_EQ(decimal_low32("-1"), -1);
    // Beyond 64 bits too, the low 32 bits of the number as written.
    EXPECT_EQ(decimal_low32("99999999999999999999999"), -159383553);
    EXPECT_EQ(decimal_low32("-99999999999999999999999"), 159383553);
    // 2^64 + 5 again leaves 5.
    EXPECT_EQ(decimal_low32("18446744073709551621"), 5);
    // The low 32 bits of 2^63 are all zero. Holding the number at the largest signed 64-bit value
    // instead would give -1.
    EXPECT_EQ(decimal_low32("9223372036854775808"), 0);
    // The digits are 2^63 + 1, whose low 32 bits are 1; the sign is applied to that.
    EXPECT_EQ(decimal_low32("-9223372036854775809"), -1);
    EXPECT_EQ(decimal_low32("+7"), 7);
    EXPECT_EQ(decimal_low32("\t\n 42"), 42);
    // Leading white space and one sign are accepted, and reading stops at the first character that
    // is not a digit. Without digits, or with a null pointer, the result is 0.
    EXPECT_EQ(decimal_low32("-"), 0);
    EXPECT_EQ(decimal_low32(" 12x"), 12);
    EXPECT_EQ(decimal_low32("x12"), 0);
    EXPECT_EQ(decimal_low32(""), 0);
    EXPECT_EQ(decimal_low32(nullptr), 0);
}

} // namespace
