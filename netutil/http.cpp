// HTTP/1.x request building and response parsing over one record. Every
// search stays within raw_length: a response is binary data from a peer and
// may hold zero bytes anywhere.
#include "ix_http.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "http_scan.h"
#include "ix_url.h"
#include "ix_util.h"
#include "text.h"

// The middleware reads the record through its own copy of this layout; on
// the box (32-bit pointers) the offsets are these.
static_assert(sizeof(void *) != 4 || (offsetof(ix_http_header, protocol) == 0 &&
                                      offsetof(ix_http_header, method) == 4 &&
                                      offsetof(ix_http_header, uri) == 8 &&
                                      offsetof(ix_http_header, status_code) == 12 &&
                                      offsetof(ix_http_header, reason_phrase) == 16 &&
                                      offsetof(ix_http_header, minor_version) == 20 &&
                                      offsetof(ix_http_header, header_size) == 24 &&
                                      offsetof(ix_http_header, fields) == 28 &&
                                      offsetof(ix_http_header, field_count) == 36 &&
                                      offsetof(ix_http_header, search_name) == 40 &&
                                      offsetof(ix_http_header, search_cursor) == 44 &&
                                      offsetof(ix_http_header, body) == 48 &&
                                      offsetof(ix_http_header, body_size) == 52 &&
                                      offsetof(ix_http_header, raw) == 56 &&
                                      offsetof(ix_http_header, raw_length) == 60 &&
                                      offsetof(ix_http_header, parsed) == 64 &&
                                      sizeof(ix_http_header) == 68 && sizeof(ix_http_field) == 8));

namespace {

using ixnet::replace_text;

constexpr size_t npos = std::string_view::npos;

void report_no_memory()
{
    std::puts("Memory allocation failed");
}

// Header line nodes are allocated in runs: one allocation holds a count,
// then that many nodes side by side, then their texts. A parsed response's
// lines are one run (one malloc for all of them), a line set by the caller
// a run of one. Runs are only ever appended to the list whole, so the list
// is a sequence of runs and the first node of each follows its count.
struct alignas(alignof(std::max_align_t)) field_run {
    size_t count;
};

field_run *run_of(ix_http_field *first_node)
{
    return reinterpret_cast<field_run *>(first_node) - 1;
}

// A run for these lines of text (each `length` bytes from `at`), linked in
// order; null when there is no memory.
template <typename Span>
ix_http_field *new_run(const char *text_base, const Span *lines, size_t count)
{
    size_t text_bytes = 0;
    for (size_t i = 0; i < count; ++i)
        text_bytes += lines[i].length + 1;
    auto *run = static_cast<field_run *>(
        std::malloc(sizeof(field_run) + count * sizeof(ix_http_field) + text_bytes));
    if (run == nullptr)
        return nullptr;
    run->count = count;
    auto *nodes = reinterpret_cast<ix_http_field *>(run + 1);
    char *text = reinterpret_cast<char *>(nodes + count);
    for (size_t i = 0; i < count; ++i) {
        if (lines[i].length != 0)
            std::memcpy(text, text_base + lines[i].at, lines[i].length);
        text[lines[i].length] = '\0';
        nodes[i].text = text;
        nodes[i].next = i + 1 < count ? &nodes[i + 1] : nullptr;
        text += lines[i].length + 1;
    }
    return nodes;
}

ix_http_field *new_field(std::string_view line)
{
    struct {
        size_t at;
        size_t length;
    } whole{0, line.size()};
    return new_run(line.data(), &whole, 1);
}

void free_fields(ix_http_field *node)
{
    while (node != nullptr) {
        field_run *run = run_of(node);
        ix_http_field *next = node[run->count - 1].next;
        std::free(run);
        node = next;
    }
}

void append_field(ix_http_header &h, ix_http_field *node)
{
    if (h.fields.last != nullptr)
        h.fields.last->next = node;
    else
        h.fields.first = node;
    h.fields.last = node;
    ++h.field_count;
}

// Reads a decimal number as scanf's "%d" does: leading white space, an
// optional sign, at least one digit (held to the range of int).
bool scan_int(std::string_view s, int &out)
{
    // White space of the C locale, as scanf sees it.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t i = 0;
    while (i < s.size() && space(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    size_t first_digit = i;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v <= INT_MAX)
            v = v * 10 + (s[i] - '0');
    if (i == first_digit)
        return false;
    if (negative)
        v = -v;
    out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && ixnet::equal_ignoring_case(s.substr(0, prefix.size()), prefix);
}

std::string_view raw_view(const ix_http_header &h)
{
    if (h.raw == nullptr || h.raw_length <= 0)
        return {};
    return {h.raw, static_cast<size_t>(h.raw_length)};
}

// Header lines are short: the searches below look at eight bytes at a time
// and find a word that holds the bytes wanted without a branch per byte
// and without the set-up of a library search, which costs more than such a
// line. The high bit of each byte of zero_marks(w) is clear exactly where
// that byte of w is zero (no carry crosses bytes).
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t zero_marks(uint64_t w)
{
    return ((w & ~kHighs) + ~kHighs) | w;
}

// The index of the first byte of w (in memory order) whose high bit is set
// in marks, which must not be 0.
inline size_t first_marked(uint64_t marks)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(marks)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(marks)) / 8;
}

// Position of the next "\n" from pos on, or the size.
size_t next_line_feed(std::string_view s, size_t pos)
{
    const char *p = s.data();
    const size_t size = s.size();
    for (; pos + 8 <= size; pos += 8) {
        uint64_t w;
        std::memcpy(&w, p + pos, 8);
        const uint64_t marks = ~zero_marks(w ^ (kOnes * '\n')) & kHighs;
        if (marks != 0)
            return pos + first_marked(marks);
    }
    while (pos < size && p[pos] != '\n')
        ++pos;
    return pos;
}

// Position of the next "\r" or "\n" from pos on, or the size.
size_t line_end(std::string_view s, size_t pos)
{
    const char *p = s.data();
    const size_t size = s.size();
    for (; pos + 8 <= size; pos += 8) {
        uint64_t w;
        std::memcpy(&w, p + pos, 8);
        const uint64_t marks = ~(zero_marks(w ^ (kOnes * '\n')) & zero_marks(w ^ (kOnes * '\r'))) & kHighs;
        if (marks != 0)
            return pos + first_marked(marks);
    }
    while (pos < size && p[pos] != '\n' && p[pos] != '\r')
        ++pos;
    return pos;
}

using Separator = ixnet::HeaderEnd;

// The end of the header part: the earlier of the first "\r\n\r\n" and the
// first "\n\n", so that a body holding an empty CRLF line cannot move the
// end of a header part written with bare line feeds. Both hold a "\n" at
// their second character, and at any "\n" at most one of them can match,
// so the first match met going from "\n" to "\n" is the earlier one.
Separator find_separator(std::string_view raw)
{
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t i = next_line_feed(raw, pos);
        if (i == raw.size())
            break;
        if (i + 1 < raw.size() && raw[i + 1] == '\n')
            return {i, 2};
        if (i >= 1 && i + 2 < raw.size() && raw[i - 1] == '\r' && raw[i + 1] == '\r' && raw[i + 2] == '\n')
            return {i - 1, 4};
        pos = i + 1;
    }
    return {};
}

// The body of a parsed response lies in raw after the header part; keep
// it there when raw moves or grows.
void place_body(ix_http_header &h)
{
    if (h.header_size < h.raw_length) {
        h.body = h.raw + h.header_size;
        h.body_size = h.raw_length - h.header_size;
    } else {
        h.body = nullptr;
        h.body_size = 0;
    }
}

} // namespace

namespace ixnet {

bool SpanTable::push(size_t at, size_t length)
{
    if (count_ == room_) {
        if (room_ > SIZE_MAX / 2 / sizeof(LineSpan))
            return false;
        std::unique_ptr<LineSpan[]> more(new (std::nothrow) LineSpan[2 * room_]);
        if (!more)
            return false;
        std::copy(spans_, spans_ + count_, more.get());
        heap_ = std::move(more);
        spans_ = heap_.get();
        room_ *= 2;
    }
    spans_[count_++] = {at, length};
    return true;
}

// The plain search: the separator first, then the lines up to it. The lines
// after the status line run to the next "\r" or "\n"; one that ends in
// "\r" is taken to end in "\r\n".
HeaderScan scan_header_reference(std::string_view raw, SpanTable &lines)
{
    lines.clear();
    const Separator sep = find_separator(raw);
    if (sep.pos == npos)
        return {HeaderScan::no_end, sep};
    size_t pos = next_line_feed(raw, 0) + 1;  // the separator holds a "\n": found
    while (pos < raw.size() && raw[pos] != '\r' && raw[pos] != '\n') {
        size_t end = line_end(raw, pos);  // at the separator at the latest
        if (!lines.push(pos, end - pos))
            return {HeaderScan::no_memory, sep};
        pos = end + (raw[end] == '\r' ? 2 : 1);
        if (pos >= sep.pos)
            break;
    }
    return {HeaderScan::found, sep};
}

// The same result in one walk over the lines, for a header whose lines
// each end in "\r\n" or "\n": such a header holds no "\n\n" or
// "\r\n\r\n" before its empty line, so the separator is where the empty
// line is. Anything else (a lone "\r", no empty line in the data) is left
// to the plain search, which gives the answer for every input.
HeaderScan scan_header(std::string_view raw, SpanTable &lines)
{
    lines.clear();
    const size_t size = raw.size();
    size_t lf = next_line_feed(raw, 0);   // the status line's end
    while (lf < size) {
        const size_t pos = lf + 1;
        if (pos >= size)
            break;
        if (raw[pos] == '\n')
            return {HeaderScan::found, {lf, 2}};
        if (raw[pos] == '\r') {
            if (lf >= 1 && raw[lf - 1] == '\r' && pos + 1 < size && raw[pos + 1] == '\n')
                return {HeaderScan::found, {lf - 1, 4}};
            break;
        }
        const size_t end = line_end(raw, pos);
        if (end == size)
            break;
        if (raw[end] == '\r') {
            if (end + 1 >= size || raw[end + 1] != '\n')
                break;
            lf = end + 1;
        } else {
            lf = end;
        }
        if (!lines.push(pos, end - pos))
            return {HeaderScan::no_memory, {}};
    }
    return scan_header_reference(raw, lines);
}

} // namespace ixnet

namespace {

const char *or_null(const char *s)
{
    return s != nullptr ? s : "(null)";
}

// Credentials must not reach the console or a log through the dump.
bool holds_credentials(std::string_view line)
{
    size_t colon = line.find(':');
    if (colon == npos)
        return false;
    std::string_view name = line.substr(0, colon);
    return ixnet::equal_ignoring_case(name, "Authorization") ||
           ixnet::equal_ignoring_case(name, "Proxy-Authorization");
}

// Overwrites a work text that held a password before it is released.
void wipe_and_free(char *p, size_t n)
{
    if (p == nullptr)
        return;
    volatile char *v = p;
    for (size_t i = 0; i < n; ++i)
        v[i] = 0;
    std::free(p);
}

} // namespace

extern "C" {

ix_http_header *ix_http_new_header(void)
{
    return static_cast<ix_http_header *>(std::calloc(1, sizeof(ix_http_header)));
}

void ix_http_free(ix_http_header *h)
{
    if (h == nullptr)
        return;
    std::free(h->protocol);
    std::free(h->method);
    std::free(h->uri);
    std::free(h->reason_phrase);
    free_fields(h->fields.first);
    std::free(h->search_name);
    std::free(h->raw);
    std::free(h);
}

void ix_http_set_method(ix_http_header *h, const char *method)
{
    if (h == nullptr || method == nullptr)
        return;
    if (!replace_text(h->method, method))
        report_no_memory();
}

void ix_http_set_uri(ix_http_header *h, const char *uri)
{
    if (h == nullptr || uri == nullptr)
        return;
    if (!replace_text(h->uri, uri))
        report_no_memory();
}

void ix_http_change_uri(ix_http_header *h, const char *uri)
{
    ix_http_set_uri(h, uri);
}

void ix_http_set_field(ix_http_header *h, const char *line)
{
    if (h == nullptr || line == nullptr)
        return;
    ix_http_field *node = new_field(line);
    if (node == nullptr) {
        report_no_memory();
        return;
    }
    append_field(*h, node);
}

int ix_http_add_basic_authentication(ix_http_header *h, const char *user, const char *password)
{
    if (h == nullptr || user == nullptr)
        return -1;
    if (password == nullptr)
        password = "";
    size_t ulen = std::strlen(user);
    size_t plen = std::strlen(password);
    size_t n = ulen + 1 + plen;
    if (n > static_cast<size_t>(INT_MAX / 2 - 1)) {
        std::puts("Base64 out overflow");
        return -1;
    }
    char *text = static_cast<char *>(std::malloc(n + 1));
    char *enc = static_cast<char *>(std::malloc(2 * n + 1));
    if (text == nullptr || enc == nullptr) {
        std::free(text);
        std::free(enc);
        report_no_memory();
        return -1;
    }
    std::memcpy(text, user, ulen);
    text[ulen] = ':';
    std::memcpy(text + ulen + 1, password, plen + 1);

    int r = ix_base64_encode(reinterpret_cast<const unsigned char *>(text), static_cast<int>(n), enc,
                             static_cast<int>(2 * n));
    int result = -1;
    if (r >= 0) {
        enc[r] = '\0';
        static constexpr std::string_view kPrefix = "Authorization: Basic ";
        size_t line_len = kPrefix.size() + static_cast<size_t>(r);
        char *line = static_cast<char *>(std::malloc(line_len + 1));
        if (line != nullptr) {
            std::memcpy(line, kPrefix.data(), kPrefix.size());
            std::memcpy(line + kPrefix.size(), enc, static_cast<size_t>(r) + 1);
            int before = h->field_count;
            ix_http_set_field(h, line);
            if (h->field_count > before)
                result = 0;
            wipe_and_free(line, line_len);
        }
    }
    if (result != 0)
        std::puts("Base64 out overflow");
    wipe_and_free(text, n);
    wipe_and_free(enc, 2 * n);
    return result;
}

char *ix_http_build_request(ix_http_header *h)
{
    if (h == nullptr)
        return nullptr;
    if ((h->method == nullptr && !replace_text(h->method, "GET")) ||
        (h->uri == nullptr && !replace_text(h->uri, "/"))) {
        report_no_memory();
        return nullptr;
    }
    size_t uri_len = std::strlen(h->uri);
    std::unique_ptr<char, decltype(&std::free)> escaped(
        static_cast<char *>(std::malloc(3 * uri_len + 1)), &std::free);
    if (!escaped) {
        report_no_memory();
        return nullptr;
    }
    ix_url_escape_string(escaped.get(), h->uri);

    int line_len = std::snprintf(nullptr, 0, "%s %s HTTP/1.%d\r\n", h->method, escaped.get(), h->minor_version);
    if (line_len < 0) {
        report_no_memory();
        return nullptr;
    }
    size_t header_size = static_cast<size_t>(line_len) + 2;
    for (const ix_http_field *f = h->fields.first; f != nullptr; f = f->next)
        header_size += std::strlen(f->text) + 2;
    size_t body_size = (h->body != nullptr && h->body_size > 0) ? static_cast<size_t>(h->body_size) : 0;
    if (header_size + body_size >= static_cast<size_t>(INT_MAX)) {
        report_no_memory();
        return nullptr;
    }

    // The new text is complete before the old one goes: a body may point
    // into it.
    char *raw = static_cast<char *>(std::malloc(header_size + body_size + 1));
    if (raw == nullptr) {
        report_no_memory();
        return nullptr;
    }
    char *p = raw;
    std::snprintf(p, static_cast<size_t>(line_len) + 1, "%s %s HTTP/1.%d\r\n", h->method, escaped.get(),
                  h->minor_version);
    p += line_len;
    for (const ix_http_field *f = h->fields.first; f != nullptr; f = f->next) {
        size_t n = std::strlen(f->text);
        std::memcpy(p, f->text, n);
        p += n;
        *p++ = '\r';
        *p++ = '\n';
    }
    *p++ = '\r';
    *p++ = '\n';
    if (body_size > 0)
        std::memcpy(p, h->body, body_size);
    p[body_size] = '\0';

    std::free(h->raw);
    h->raw = raw;
    h->header_size = static_cast<int>(header_size);
    h->raw_length = static_cast<int>(header_size + body_size);
    return raw;
}

int ix_http_response_append(ix_http_header *h, const char *data, int len)
{
    if (h == nullptr || data == nullptr || len < 0)
        return -1;
    int old_len = h->raw_length > 0 ? h->raw_length : 0;
    if (len > INT_MAX - 1 - old_len) {
        std::printf("Memory (re)allocation failed\n");
        return -1;
    }
    char *raw = static_cast<char *>(std::realloc(h->raw, static_cast<size_t>(old_len) + len + 1));
    if (raw == nullptr) {
        std::printf("Memory (re)allocation failed\n");
        return -1;
    }
    if (len > 0)
        std::memcpy(raw + old_len, data, static_cast<size_t>(len));
    raw[old_len + len] = '\0';
    h->raw = raw;
    h->raw_length = old_len + len;
    if (h->parsed == 1)
        place_body(*h);
    return h->raw_length;
}

int ix_http_is_header_entire(ix_http_header *h)
{
    if (h == nullptr)
        return -1;
    return find_separator(raw_view(*h)).pos != npos ? 1 : 0;
}

int ix_http_response_parse(ix_http_header *h)
{
    if (h == nullptr)
        return -1;
    if (h->parsed == 1)
        return 0;
    std::string_view raw = raw_view(*h);

    size_t space = raw.find(' ');
    if (space == npos) {
        std::puts("Malformed answer. No space separator found.");
        return -1;
    }
    std::string_view protocol = raw.substr(0, space);
    if (!replace_text(h->protocol, protocol)) {
        report_no_memory();
        return -1;
    }
    if (starts_with_ignoring_case(protocol, "HTTP")) {
        // "HTTP/1.x": the version follows the five characters "HTTP/".
        int minor = 0;
        std::string_view version = protocol.size() > 5 ? protocol.substr(5) : std::string_view{};
        if (version.substr(0, 2) != "1." || !scan_int(version.substr(2), minor)) {
            std::puts("Malformed answer. Unable to get HTTP minor version.");
            return -1;
        }
        h->minor_version = minor;
    }
    if (!scan_int(raw.substr(space + 1), h->status_code)) {
        std::puts("Malformed answer. Unable to get status code.");
        return -1;
    }

    // The reason phrase follows a three-digit code and a space; a status
    // line that ends before that has an empty one.
    size_t line_end = next_line_feed(raw, space + 1);
    if (line_end == raw.size()) {
        std::puts("Malformed answer. Unable to get the reason phrase.");
        return -1;
    }
    size_t reason_start = std::min(space + 5, line_end);
    std::string_view reason = raw.substr(reason_start, line_end - reason_start);
    if (!reason.empty() && reason.back() == '\r')
        reason.remove_suffix(1);
    if (!replace_text(h->reason_phrase, reason)) {
        report_no_memory();
        return -1;
    }

    ixnet::SpanTable lines;
    const ixnet::HeaderScan scan = ixnet::scan_header(raw, lines);
    if (scan.result == ixnet::HeaderScan::no_end) {
        std::puts("Header may be incomplete. No CRLF CRLF found.");
        return -1;
    }
    if (scan.result == ixnet::HeaderScan::no_memory || lines.size() > static_cast<size_t>(INT_MAX)) {
        report_no_memory();
        return -1;
    }
    const Separator sep = scan.end;
    if (lines.size() != 0) {
        ix_http_field *first = new_run(raw.data(), lines.data(), lines.size());
        if (first == nullptr) {
            report_no_memory();
            return -1;
        }
        (h->fields.last != nullptr ? h->fields.last->next : h->fields.first) = first;
        h->fields.last = first + (lines.size() - 1);
        h->field_count += static_cast<int>(lines.size());
    }

    h->header_size = static_cast<int>(sep.pos + sep.length);
    place_body(*h);
    h->parsed = 1;
    return 0;
}

char *ix_http_get_field(ix_http_header *h, const char *name)
{
    if (h == nullptr || name == nullptr)
        return nullptr;
    if (!replace_text(h->search_name, name)) {
        report_no_memory();
        return nullptr;
    }
    h->search_cursor = h->fields.first;
    return ix_http_get_next_field(h);
}

char *ix_http_get_next_field(ix_http_header *h)
{
    if (h == nullptr || h->search_name == nullptr)
        return nullptr;
    std::string_view wanted(h->search_name);
    for (ix_http_field *f = h->search_cursor; f != nullptr; f = f->next) {
        char *colon = std::strchr(f->text, ':');
        if (colon == nullptr)
            return nullptr;
        // As many characters as the line's own name has are compared.
        std::string_view name(f->text, static_cast<size_t>(colon - f->text));
        if (wanted.size() >= name.size() && ixnet::equal_ignoring_case(name, wanted.substr(0, name.size()))) {
            h->search_cursor = f->next;
            char *value = colon + 1;
            while (*value == ' ')
                ++value;
            return value;
        }
    }
    h->search_cursor = nullptr;
    return nullptr;
}

void ix_http_debug_hdr(ix_http_header *h)
{
    if (h == nullptr)
        return;
    std::puts("--- HTTP DEBUG HEADER --- START ---");
    std::printf("protocol:           [%s]\n", or_null(h->protocol));
    std::printf("http minor version: [%d]\n", h->minor_version);
    std::printf("uri:                [%s]\n", or_null(h->uri));
    std::printf("method:             [%s]\n", or_null(h->method));
    std::printf("status code:        [%d]\n", h->status_code);
    std::printf("reason phrase:      [%s]\n", or_null(h->reason_phrase));
    std::printf("body size:          [%d]\n", h->body_size);
    std::puts("Fields:");
    int i = 0;
    for (const ix_http_field *f = h->fields.first; f != nullptr; f = f->next, ++i) {
        std::string_view line(f->text);
        if (holds_credentials(line))
            std::printf(" %d - %.*s: ***\n", i, static_cast<int>(line.find(':')), f->text);
        else
            std::printf(" %d - %s\n", i, f->text);
    }
    std::puts("--- HTTP DEBUG HEADER --- END ---");
}

} // extern "C"
