/*
 * Exercises the HTTP message functions from both sides: requests are assembled in a record and
 * built into text, responses are fed in pieces and parsed. Tests that need a record hold it in a
 * Header, which gives it to ix_http_free even when an ASSERT leaves the test early. What the
 * library prints is taken with capture_output and compared afterwards. Several response tests
 * share feed_and_parse and expect_parsed, and two scans of the same header are compared to keep
 * the fast one in step with the plain one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_output.h"
#include "http_scan.h"
#include "ix_http.h"

namespace {

struct HeaderDeleter {
    void operator()(ix_http_header *h) const { ix_http_free(h); }
};
using Header = std::unique_ptr<ix_http_header, HeaderDeleter>;

// Turns a null result into an exception, which GoogleTest reports as a failure of the running
// test, so the callers use the pointer without a check.
Header new_header()
{
    Header h(ix_http_new_header());
    if (!h)
        throw std::bad_alloc();
    return h;
}

// Takes raw_length bytes instead of stopping at a zero byte, so binary bodies are compared in
// full. raw must be set already, by a build or an append.
std::string raw_text(const ix_http_header *h)
{
    return std::string(h->raw, static_cast<size_t>(h->raw_length));
}

// Copies the lines in list order, so comparing the vectors also checks the order in which they
// were set or received.
std::vector<std::string> field_lines(const ix_http_header *h)
{
    std::vector<std::string> v;
    for (const ix_http_field *f = h->fields.first; f != nullptr; f = f->next)
        v.emplace_back(f->text);
    return v;
}

// ---- requests ----

TEST(HttpRequest, EmptyRecordBuildsGetSlashHttp10)
{
    Header h = new_header();
    const char *raw = ix_http_build_request(h.get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw, h->raw);
    EXPECT_STREQ(raw, "GET / HTTP/1.0\r\n\r\n");
    // The request line has 14 characters and the two line breaks 4, which makes 18. Without a body
    // the header size and the raw length agree.
    EXPECT_EQ(h->header_size, 18);
    EXPECT_EQ(h->raw_length, 18);
    // The defaults are stored in the record as well as written to the text.
    EXPECT_STREQ(h->method, "GET");
    EXPECT_STREQ(h->uri, "/");
}

TEST(HttpRequest, CarriesMethodEscapedUriVersionFieldsAndBody)
{
    Header h = new_header();
    ix_http_set_method(h.get(), "POST");
    ix_http_set_uri(h.get(), "/upload dir/a b.txt");
    h->minor_version = 1;
    ix_http_set_field(h.get(), "Host: 127.0.0.1");
    ix_http_set_field(h.get(), "Content-Length: 5");
    const char body[] = {'h', 'e', '\0', 'l', 'o'};  // binary bodies keep their zero bytes
    h->body = const_cast<char *>(body);
    // sizeof counts all 5 elements, where strlen would stop after 2.
    h->body_size = sizeof body;

    ASSERT_NE(ix_http_build_request(h.get()), nullptr);
    const std::string head = "POST /upload%20dir/a%20b.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n";
    EXPECT_EQ(h->header_size, static_cast<int>(head.size()));
    EXPECT_EQ(raw_text(h.get()), head + std::string(body, sizeof body));
    EXPECT_STREQ(h->uri, "/upload dir/a b.txt");  // the stored URI stays unescaped

    // Building again replaces the text; change_uri replaces the URI.
    ix_http_change_uri(h.get(), "/x\r\nInjected: 1");
    // Only the body goes; the fields stay in the record. The text expected next still says
    // Content-Length: 5 with nothing behind it, so the build takes that line as given and does not
    // derive it from body_size.
    h->body = nullptr;
    h->body_size = 0;
    ASSERT_NE(ix_http_build_request(h.get()), nullptr);
    // The line break in the URI comes out as %0D%0A, so it cannot start a header line of its own.
    EXPECT_EQ(raw_text(h.get()),
              "POST /x%0D%0AInjected:%201 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n");
}

TEST(HttpRequest, NullArgumentsDoNothing)
{
    // One record serves the whole test, since a refused call must leave it as it was. Functions
    // that return a pointer answer bad input with null, those that return a count or a status with
    // -1.
    Header h = new_header();
    ix_http_set_method(h.get(), nullptr);
    ix_http_set_uri(h.get(), nullptr);
    ix_http_set_field(h.get(), nullptr);
    EXPECT_EQ(h->method, nullptr);
    EXPECT_EQ(h->field_count, 0);
    ix_http_set_method(nullptr, "GET");
    ix_http_set_field(nullptr, "A: b");
    ix_http_free(nullptr);
    EXPECT_EQ(ix_http_build_request(nullptr), nullptr);
    EXPECT_EQ(ix_http_response_append(nullptr, "x", 1), -1);
    EXPECT_EQ(ix_http_response_append(h.get(), nullptr, 1), -1);
    EXPECT_EQ(ix_http_response_append(h.get(), "x", -1), -1);
    EXPECT_EQ(ix_http_is_header_entire(nullptr), -1);
    EXPECT_EQ(ix_http_response_parse(nullptr), -1);
    EXPECT_EQ(ix_http_get_field(nullptr, "A"), nullptr);
    EXPECT_EQ(ix_http_get_field(h.get(), nullptr), nullptr);
    EXPECT_EQ(ix_http_get_next_field(h.get()), nullptr);
    EXPECT_EQ(ix_http_add_basic_authentication(nullptr, "a", "b"), -1);
    EXPECT_EQ(ix_http_add_basic_authentication(h.get(), nullptr, "b"), -1);
}

TEST(HttpRequest, BasicAuthenticationUsesTheLibrarysBase64)
{
    struct Case {
        const char *user;
        const char *password;
        const char *line;  // null: refused
    };
    // A null and an empty password give the same line, as both leave "a:" to encode, two bytes
    // that become YTo=. The last row has only ":" to encode and is refused.
    const Case cases[] = {
        {"a", nullptr, "Authorization: Basic YTo="},
        {"a", "", "Authorization: Basic YTo="},
        {"user", "pass", "Authorization: Basic dXNlcjpwYXNz="},
        {"~~~", "???", "Authorization: Basic fn5-Oj8_Pw="},  // URL-safe alphabet
        {"", nullptr, nullptr},                              // ":" exceeds its limit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        Header h = new_header();
        int r = 0;
        // The result leaves the lambda through r, because capture_output hands back only the
        // printed text.
        auto o = boxtest::capture_output([&] { r = ix_http_add_basic_authentication(h.get(), c.user, c.password); });
        if (c.line == nullptr) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(o.out, "Base64 out overflow\n");
            // A refusal must not leave a half-made Authorization line behind.
            EXPECT_EQ(h->field_count, 0);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(field_lines(h.get()), std::vector<std::string>{c.line});
        }
    }
}

TEST(HttpDebug, DumpsTheRecordWithCredentialsHidden)
{
    Header h = new_header();
    ix_http_set_uri(h.get(), "/status");
    ix_http_set_field(h.get(), "Host: box");
    ASSERT_EQ(ix_http_add_basic_authentication(h.get(), "user", "pass"), 0);
    auto o = boxtest::capture_output([&] { ix_http_debug_hdr(h.get()); });
    // The whole dump is compared, so unset strings must print as (null) and the fields must be
    // numbered from 0 in the order they were set. The record was never built, which is why the
    // method is still null and not the default GET.
    EXPECT_EQ(o.out, "--- HTTP DEBUG HEADER --- START ---\n"
                     "protocol:           [(null)]\n"
                     "http minor version: [0]\n"
                     "uri:                [/status]\n"
                     "method:             [(null)]\n"
                     "status code:        [0]\n"
                     "reason phrase:      [(null)]\n"
                     "body size:          [0]\n"
                     "Fields:\n"
                     " 0 - Host: box\n"
                     " 1 - Authorization: ***\n"
                     "--- HTTP DEBUG HEADER --- END ---\n");
    // This is the encoded form of user:pass. Looking for it separately keeps the rule checked even
    // if the expected dump above is edited.
    EXPECT_EQ(o.out.find("dXNlcjpwYXNz"), std::string::npos);
}

// ---- responses ----

struct Expected {
    std::string protocol;
    int minor_version;
    int status_code;
    std::string reason;
    std::vector<std::string> fields;
    // Counts the bytes up to and including the empty line, so it is also the offset of the body in
    // raw.
    int header_size;
    // Empty stands for no body at all, which expect_parsed takes as a null pointer and a size of
    // 0.
    std::string body;
};

void expect_parsed(const ix_http_header *h, const Expected &e)
{
    EXPECT_EQ(h->parsed, 1);
    EXPECT_STREQ(h->protocol, e.protocol.c_str());
    EXPECT_EQ(h->minor_version, e.minor_version);
    EXPECT_EQ(h->status_code, e.status_code);
    EXPECT_STREQ(h->reason_phrase, e.reason.c_str());
    EXPECT_EQ(field_lines(h), e.fields);
    EXPECT_EQ(h->field_count, static_cast<int>(e.fields.size()));
    EXPECT_EQ(h->header_size, e.header_size);
    if (e.body.empty()) {
        EXPECT_EQ(h->body, nullptr);
        EXPECT_EQ(h->body_size, 0);
    } else {
        // The body is a view into raw, not a copy: for kOk it begins at raw + 38.
        EXPECT_EQ(h->body, h->raw + h->header_size);
        // A wrong size must stop here, before that many bytes are read from the body. ASSERT_EQ
        // returns from this helper only; the calling test carries on.
        ASSERT_EQ(h->body_size, static_cast<int>(e.body.size()));
        EXPECT_EQ(std::string(h->body, static_cast<size_t>(h->body_size)), e.body);
    }
}

// Appends `text` in the given pieces, checking after each that the header
// counts as entire exactly once its end has arrived, then parses.
void feed_and_parse(ix_http_header *h, const std::string &text, const std::vector<size_t> &cuts,
                    size_t header_end)
{
    // The cuts are end offsets in rising order, not piece lengths: {20} on a text of 43 bytes
    // gives the pieces 0 to 20 and 20 to 43. The last end, the text's size, is added here.
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t to : ends) {
        // Append answers with the total held so far, not with the size of the piece.
        ASSERT_EQ(ix_http_response_append(h, text.data() + from, static_cast<int>(to - from)),
                  static_cast<int>(to));
        EXPECT_EQ(ix_http_is_header_entire(h), to >= header_end ? 1 : 0) << "after " << to << " bytes";
        from = to;
    }
    EXPECT_EQ(raw_text(h), text);
    // Append keeps a zero byte after the data, which raw_length does not count.
    EXPECT_EQ(h->raw[h->raw_length], '\0');
    ASSERT_EQ(ix_http_response_parse(h), 0);
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
// The header's 38 bytes are 17 for the status line, 19 for the field and 2 for the empty line.
const Expected kOkParsed{"HTTP/1.1", 1, 200, "OK", {"Content-Length: 5"}, 38, "hello"};

TEST(HttpResponse, TwoChunksSplitInsideTheHeader)
{
    Header h = new_header();
    // The status line takes 17 bytes, so 20 bytes end after "Con", inside the field's name.
    ASSERT_EQ(ix_http_response_append(h.get(), kOk.data(), 20), 20);
    EXPECT_EQ(ix_http_is_header_entire(h.get()), 0);
    ASSERT_EQ(ix_http_response_append(h.get(), kOk.data() + 20, static_cast<int>(kOk.size() - 20)),
              static_cast<int>(kOk.size()));
    EXPECT_EQ(ix_http_is_header_entire(h.get()), 1);
    ASSERT_EQ(ix_http_response_parse(h.get()), 0);
    expect_parsed(h.get(), kOkParsed);
    EXPECT_STREQ(ix_http_get_field(h.get(), "content-length"), "5");
}

// A typical answer of a web server, fed whole, in two pieces at every split
// point, and byte by byte: always the same result.
TEST(HttpResponse, SameResultWhateverTheChunking)
{
    const std::string head = "HTTP/1.1 200 OK\r\n"
                             "Date: Mon, 06 Jan 2025 10:00:00 GMT\r\n"
                             "Server: Apache/2.4.57 (Debian)\r\n"
                             "Last-Modified: Fri, 03 Jan 2025 08:30:00 GMT\r\n"
                             "ETag: \"5-62ad\"\r\n"
                             "Accept-Ranges: bytes\r\n"
                             "Content-Length: 11\r\n"
                             "Content-Type: text/plain\r\n"
                             "\r\n";
    // The body holds an empty CRLF line of its own, so the header must end at the first one and
    // not at the last. Its 11 bytes match Content-Length.
    const std::string text = head + "hello\r\n\r\nyo";
    const Expected want{"HTTP/1.1",
                        1,
                        200,
                        "OK",
                        {"Date: Mon, 06 Jan 2025 10:00:00 GMT", "Server: Apache/2.4.57 (Debian)",
                         "Last-Modified: Fri, 03 Jan 2025 08:30:00 GMT", "ETag: \"5-62ad\"", "Accept-Ranges: bytes",
                         "Content-Length: 11", "Content-Type: text/plain"},
                        static_cast<int>(head.size()),
                        "hello\r\n\r\nyo"};

    {
        SCOPED_TRACE("whole");
        Header h = new_header();
        feed_and_parse(h.get(), text, {}, head.size());
        expect_parsed(h.get(), want);
    }
    // Cuts run from 1 to size - 1, so neither piece is empty and the empty line that ends the
    // header is split at each of its bytes once.
    for (size_t cut = 1; cut < text.size(); ++cut) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        Header h = new_header();
        feed_and_parse(h.get(), text, {cut}, head.size());
        expect_parsed(h.get(), want);
        // A fatal failure inside a helper returns only from that helper. Leaving here keeps one
        // mistake from being reported again for each remaining split.
        if (HasFailure())
            return;
    }
    {
        SCOPED_TRACE("byte by byte");
        std::vector<size_t> cuts;
        for (size_t i = 1; i < text.size(); ++i)
            cuts.push_back(i);
        Header h = new_header();
        feed_and_parse(h.get(), text, cuts, head.size());
        expect_parsed(h.get(), want);
    }
}

TEST(HttpResponse, EdgeCasesParse)
{
    struct Case {
        const char *name;
        std::string text;
        Expected want;
    };
    // The earliest empty line ends the header, however it is written: in the second row the "\n\n"
    // at offset 20 wins over the CRLF pair in the body, which gives a header of 22 bytes. The
    // binary row states its length, 19 bytes of header and 3 of body, as its zero byte would
    // otherwise end the string.
    const Case cases[] = {
        {"bare line feeds", "HTTP/1.0 404 Not Found\nA: 1\nB: 2\n\nbody",
         {"HTTP/1.0", 0, 404, "Not Found", {"A: 1", "B: 2"}, 34, "body"}},
        {"bare line feeds, body with an empty CRLF line", "HTTP/1.0 200 OK\nA: 1\n\nx\r\n\r\ny",
         {"HTTP/1.0", 0, 200, "OK", {"A: 1"}, 22, "x\r\n\r\ny"}},
        {"ICY keeps the minor version", "ICY 200 OK\r\nicy-name: radio\r\n\r\n",
         {"ICY", 7, 200, "OK", {"icy-name: radio"}, 31, ""}},
        {"lower-case protocol", "http/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n",
         {"http/1.1", 1, 301, "Moved Permanently", {"Location: /x"}, 48, ""}},
        {"no header lines", "HTTP/1.1 204 No Content\r\n\r\n",
         {"HTTP/1.1", 1, 204, "No Content", {}, 27, ""}},
        {"no reason phrase", "HTTP/1.1 200\r\n\r\n", {"HTTP/1.1", 1, 200, "", {}, 16, ""}},
        {"no reason phrase, bare line feeds", "HTTP/1.1 200\nA: b\n\n",
         {"HTTP/1.1", 1, 200, "", {"A: b"}, 19, ""}},
        {"binary body", std::string("HTTP/1.1 200 OK\r\n\r\n\0\x01\xff", 22),
         {"HTTP/1.1", 1, 200, "OK", {}, 19, std::string("\0\x01\xff", 3)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Header h = new_header();
        h->minor_version = 7;  // left alone by protocols other than HTTP
        ASSERT_EQ(ix_http_response_append(h.get(), c.text.data(), static_cast<int>(c.text.size())),
                  static_cast<int>(c.text.size()));
        EXPECT_EQ(ix_http_is_header_entire(h.get()), 1);
        // Starts at the failing value, so that a 0 can only come from the parser.
        int r = -1;
        auto o = boxtest::capture_output([&] { r = ix_http_response_parse(h.get()); });
        ASSERT_EQ(r, 0) << o.out;
        expect_parsed(h.get(), c.want);
    }
}

TEST(HttpResponse, MalformedAnswersFailAndCanBeCompleted)
{
    struct Case {
        std::string first;  // fails to parse
        std::string message;
        std::string rest;   // appended, then the parse succeeds
    };
    // The rows go through the status line from left to right and then to the end of the header. An
    // empty rest marks an answer that more data cannot mend, such as HTTP/2 without a minor
    // version.
    const Case cases[] = {
        {"", "Malformed answer. No space separator found.\n", "HTTP/1.1 200 OK\r\n\r\n"},
        {"HTTP/1.1", "Malformed answer. No space separator found.\n", " 200 OK\r\n\r\n"},
        {"HTTP/2 200 OK\r\n\r\n", "Malformed answer. Unable to get HTTP minor version.\n", ""},
        {"HTTP 200 OK\r\n\r\n", "Malformed answer. Unable to get HTTP minor version.\n", ""},
        {"HTTP/1.x 200 OK\r\n\r\n", "Malformed answer. Unable to get HTTP minor version.\n", ""},
        {"HTTP/1.1 OK\r\n\r\n", "Malformed answer. Unable to get status code.\n", ""},
        {"HTTP/1.1 ", "Malformed answer. Unable to get status code.\n", "200 OK\r\n\r\n"},
        {"HTTP/1.1 200 OK", "Malformed answer. Unable to get the reason phrase.\n", "\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", "Header may be incomplete. No CRLF CRLF found.\n", "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Header h = new_header();
        // The first row appends nothing, so the parse also meets a record without data.
        ix_http_response_append(h.get(), c.first.data(), static_cast<int>(c.first.size()));
        int r = 0;
        auto o = boxtest::capture_output([&] { r = ix_http_response_parse(h.get()); });
        EXPECT_EQ(r, -1);
        EXPECT_EQ(o.out, c.message);
        // A failed parse leaves the record open: the bytes stay and parsed is 0, so the rest can
        // be appended and the parse tried again.
        EXPECT_EQ(h->parsed, 0);
        if (c.rest.empty())
            continue;
        ix_http_response_append(h.get(), c.rest.data(), static_cast<int>(c.rest.size()));
        o = boxtest::capture_output([&] { r = ix_http_response_parse(h.get()); });
        EXPECT_EQ(r, 0) << o.out;
        EXPECT_EQ(h->status_code, 200);
        EXPECT_STREQ(h->protocol, "HTTP/1.1");
        // Only the row completed by a bare "\r\n" has a field, A: b. The failed attempt had that
        // line in its data too, so keeping it from then would give a count of 2 here.
        EXPECT_EQ(h->field_count, c.rest == "\r\n" ? 1 : 0);
    }
}

TEST(HttpResponse, ParseRunsOnceAndTheBodyFollowsLaterData)
{
    Header h = new_header();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    ix_http_response_append(h.get(), head.data(), static_cast<int>(head.size()));
    ASSERT_EQ(ix_http_response_parse(h.get()), 0);
    // All 39 bytes so far are header, so there is no body to point at yet.
    EXPECT_EQ(h->body, nullptr);
    EXPECT_EQ(h->body_size, 0);

    // The rest of the body arrives after the parse, moving raw around.
    std::string body;
    for (int i = 0; i < 10; ++i) {
        body += static_cast<char>('0' + i);
        ix_http_response_append(h.get(), body.data() + i, 1);
        // An append may move raw, which would leave an older body pointer dangling, so pointer and
        // size must be brought up to date each time.
        ASSERT_EQ(h->body, h->raw + h->header_size);
        ASSERT_EQ(std::string(h->body, static_cast<size_t>(h->body_size)), body);
    }
    ASSERT_EQ(ix_http_response_parse(h.get()), 0);
    EXPECT_EQ(h->field_count, 1);  // no second pass over the lines
}

// A response placed in a buffer of exactly raw_length bytes, without a
// terminator: nothing may read past it (AddressSanitizer watches).
TEST(HttpResponse, NothingReadsPastRawLength)
{
    struct Case {
        std::string text;
        int entire;
        int parse;
        std::string body;
    };
    // The third row lacks only the last "\n" of its empty line; the following ones stop ever
    // earlier, down to the bare protocol name. Each cut puts the end of the block where the parser
    // looks for another character.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 1, 0, "body"},
        {"HTTP/1.1 200 OK\n\n", 1, 0, ""},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r", 0, -1, ""},
        {"HTTP/1.1 200 OK\nA", 0, -1, ""},
        {"HTTP/1.1 200", 0, -1, ""},
        {"HTTP/1.1 2", 0, -1, ""},
        {"HTTP/1.1 ", 0, -1, ""},
        {"HTTP", 0, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Header h = new_header();
        // Filled by hand because ix_http_response_append puts a zero byte after the data, which
        // would hide a read one byte too far. Nothing here frees the block; it stays in the record
        // that goes to ix_http_free.
        h->raw = static_cast<char *>(std::malloc(c.text.size()));
        ASSERT_NE(h->raw, nullptr);
        std::memcpy(h->raw, c.text.data(), c.text.size());
        h->raw_length = static_cast<int>(c.text.size());
        EXPECT_EQ(ix_http_is_header_entire(h.get()), c.entire);
        int r = 0;
        // The capture only keeps the expected error lines out of the test log; the text is
        // dropped.
        boxtest::capture_output([&] { r = ix_http_response_parse(h.get()); });
        EXPECT_EQ(r, c.parse);
        if (r == 0) {
            EXPECT_EQ(h->status_code, 200);
            EXPECT_EQ(h->body_size, static_cast<int>(c.body.size()));
            if (!c.body.empty()) {
                EXPECT_EQ(std::string(h->body, static_cast<size_t>(h->body_size)), c.body);
            }
        }
    }
}

// The parser walks a plain header's lines once and leaves anything else to
// the plain search; both must find the same end and the same lines.
TEST(HttpResponse, TheQuickWalkFindsWhatThePlainSearchFinds)
{
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 40; ++i)
        many += "X-Line-" + std::to_string(i) + ": value\r\n";
    many += "\r\nbody";
    const std::string cases[] = {
        "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\nbody\r\n\r\n",
        "HTTP/1.1 200 OK\nA: 1\nB: 2\n\nbody",
        "HTTP/1.1 200 OK\r\nA: 1\nB: 2\r\n\r\n",
        "HTTP/1.1 200 OK\nA: 1\r\n\n",                 // "\r\n\n": the "\n\n"
        "HTTP/1.1 200 OK\r\nA: 1\n\r\n",               // bare "\n", then "\r\n": no "\r\n\r\n" there
        "HTTP/1.1 200 OK\r\nA: 1\rB: 2\r\n\r\n",     // a lone "\r" inside the header
        "HTTP/1.1 200 OK\r\nA: 1\r\r\n\r\n",
        "HTTP/1.1 200 OK\r\n\r\n",                      // no lines
        "HTTP/1.1 200 OK\n\n",
        "HTTP/1.1 200 OK\r\nA: 1\r\n",                  // no end yet
        "HTTP/1.1 200 OK\r\nA: 1\r",
        "HTTP/1.1 200 OK",
        "\n\n",
        "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nA: 1\r\n\r",               // cut inside the empty line
        "HTTP/1.1 200 OK\r\nA: 1\r\n\rX\n\n",
        many,
    };
    for (const std::string &raw : cases) {
        // PrintToString shows "\r" and "\n" as escapes, without which many of these traces would
        // look alike.
        SCOPED_TRACE(::testing::PrintToString(raw));
        ixnet::SpanTable quick;
        ixnet::SpanTable plain;
        const ixnet::HeaderScan q = ixnet::scan_header(raw, quick);
        const ixnet::HeaderScan p = ixnet::scan_header_reference(raw, plain);
        ASSERT_EQ(q.result, p.result);
        // The end is compared even when neither scan found one, so both must leave the same values
        // there too.
        EXPECT_EQ(q.end.pos, p.end.pos);
        EXPECT_EQ(q.end.length, p.end.length);
        // For a header without an end nothing is required of what the tables hold.
        if (q.result != ixnet::HeaderScan::found)
            continue;
        // Equal sizes must be certain before the loop indexes both tables with one counter.
        ASSERT_EQ(quick.size(), plain.size());
        for (size_t i = 0; i < quick.size(); ++i) {
            EXPECT_EQ(quick[i].at, plain[i].at);
            EXPECT_EQ(quick[i].length, plain[i].length);
        }
    }
    // The header of forty lines went past the table's first room.
    ixnet::SpanTable lines;
    ASSERT_EQ(ixnet::scan_header(many, lines).result, ixnet::HeaderScan::found);
    // A fixed number catches a mistake that both scans share. The status line is not in the table:
    // 41 lines come before the empty one and 40 are counted.
    EXPECT_EQ(lines.size(), 40u);
}

TEST(HttpFields, LookupByNameIgnoringCase)
{
    Header h = new_header();
    // The fields have one, no and four spaces after the colon; the value must start behind them in
    // each case.
    const std::string text = "HTTP/1.1 200 OK\r\n"
                             "Set-Cookie: a=1\r\n"
                             "Content-Type:text/html\r\n"
                             "set-cookie:    b=2\r\n"
                             "\r\n";
    ix_http_response_append(h.get(), text.data(), static_cast<int>(text.size()));
    ASSERT_EQ(ix_http_response_parse(h.get()), 0);

    EXPECT_STREQ(ix_http_get_field(h.get(), "SET-COOKIE"), "a=1");
    // This call takes no name: it continues the search begun by the last ix_http_get_field, so the
    // order of these calls matters.
    EXPECT_STREQ(ix_http_get_next_field(h.get()), "b=2");
    EXPECT_EQ(ix_http_get_next_field(h.get()), nullptr);
    EXPECT_STREQ(ix_http_get_field(h.get(), "content-type"), "text/html");
    EXPECT_EQ(ix_http_get_field(h.get(), "Content-Length"), nullptr);
    EXPECT_EQ(ix_http_get_field(h.get(), "Set"), nullptr);  // the wanted name is shorter than the line's
}

TEST(HttpFields, OnlyAsManyCharactersAsTheLinesNameHasAreCompared)
{
    Header h = new_header();
    ix_http_set_field(h.get(), "Content: x");
    ix_http_set_field(h.get(), "Content-Length: 5");
    // The first line's name has 7 characters, and the first 7 of Content-Length match them, so x
    // is found before 5. The order of the two lines decides which comes first.
    EXPECT_STREQ(ix_http_get_field(h.get(), "Content-Length"), "x");
    EXPECT_STREQ(ix_http_get_next_field(h.get()), "5");
}

TEST(HttpFields, ALineWithoutColonEndsTheSearch)
{
    Header h = new_header();
    ix_http_set_field(h.get(), "A: 1");
    ix_http_set_field(h.get(), "garbage");
    ix_http_set_field(h.get(), "Wanted: yes");
    // The lookup goes through the lines in order and gives up at "garbage", so the well-formed
    // line behind it is not reached.
    EXPECT_EQ(ix_http_get_field(h.get(), "Wanted"), nullptr);
    // Lines before the one without a colon are still found.
    EXPECT_STREQ(ix_http_get_field(h.get(), "a"), "1");
}

} // namespace
