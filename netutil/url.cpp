// URL records and percent-escaping. The request builder escapes its request
// target with ix_url_escape_string.
#include "ix_url.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "text.h"

// The record as the middleware sees it on the box (32-bit pointers).
static_assert(sizeof(void *) != 4 ||
              (offsetof(ix_url, url) == 0 && offsetof(ix_url, scheme) == 4 && offsetof(ix_url, host) == 8 &&
               offsetof(ix_url, file) == 12 && offsetof(ix_url, port) == 16 && offsetof(ix_url, user) == 20 &&
               offsetof(ix_url, password) == 24 && sizeof(ix_url) == 28));

namespace {

using ixnet::dup_text;

struct UrlDeleter {
    void operator()(ix_url *u) const { ix_url_free(u); }
};

// The port after a host's ":" as strtol reads it (no digits give 0), held
// to the range of int so that the box and a PC agree on overflow.
int read_port(const char *text)
{
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The URL text for the progress line, with a password replaced by "***":
// the line goes to the console and into logs.
std::string loggable(std::string_view text)
{
    size_t start = text.find("://");
    if (start != std::string_view::npos)
        start += 3;
    else if (text.substr(0, 4) == "sip:")
        start = 4;
    else
        return std::string(text);
    size_t at = text.find('@', start);
    size_t slash = text.find('/', start);
    if (at == std::string_view::npos || slash < at)
        return std::string(text);
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos || colon > at)
        return std::string(text);
    return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

bool parse_into(ix_url &u, std::string_view text)
{
    // Scheme: "://" anywhere in the text, else the SIP form.
    std::string_view address;
    size_t sep = text.find("://");
    if (sep != std::string_view::npos) {
        if ((u.scheme = dup_text(text.substr(0, sep))) == nullptr)
            return false;
        address = text.substr(sep + 3);
    } else {
        if ((u.scheme = dup_text("sip")) == nullptr)
            return false;
        address = text.substr(4);
    }

    // User part: a "@" with no "/" before it.
    std::string_view hostpart = address;
    size_t at = address.find('@');
    if (at != std::string_view::npos && address.substr(0, at).find('/') == std::string_view::npos) {
        std::string_view userpart = address.substr(0, at);
        hostpart = address.substr(at + 1);
        size_t colon = userpart.find(':');
        if ((u.user = dup_text(userpart.substr(0, colon))) == nullptr)
            return false;
        if (colon != std::string_view::npos &&
            (u.password = dup_text(userpart.substr(colon + 1))) == nullptr)
            return false;
    }

    // Host, port and path. For a bracketed host, port and path come after
    // the "]".
    std::string_view host;
    std::string_view rest = hostpart;
    bool bracketed = false;
    if (!hostpart.empty() && hostpart[0] == '[') {
        size_t close = hostpart.find(']');
        if (close != std::string_view::npos) {
            host = hostpart.substr(1, close - 1);
            rest = hostpart.substr(close + 1);
            bracketed = true;
        }
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos && (colon == std::string_view::npos || slash < colon)) {
        if (!bracketed)
            host = rest.substr(0, slash);  // the colon, if any, lies in the path
    } else if (colon != std::string_view::npos) {
        // The text after the colon runs to the end of the whole URL, which is
        // zero-terminated, so strtol may read it in place.
        u.port = read_port(rest.data() + colon + 1);
        if (!bracketed)
            host = rest.substr(0, colon);
    } else if (!bracketed) {
        host = rest.substr(0, slash);
    }
    if ((u.host = dup_text(host)) == nullptr)
        return false;

    std::string_view file = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    return (u.file = dup_text(file)) != nullptr;
}

constexpr bool kept_unescaped(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x7F)
        return true;
    for (char k : std::string_view("-_.!~*'()%;/?:@&=+$,"))
        if (c == static_cast<unsigned char>(k))
            return true;
    return false;
}

constexpr std::array<bool, 256> kKeep = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = kept_unescaped(static_cast<unsigned char>(c));
    return t;
}();

// Value of an upper-case hexadecimal digit, or -1.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" {

ix_url *ix_url_new(const char *text)
{
    if (text == nullptr)
        return nullptr;
    std::string_view t(text);
    std::printf("url[%s]\n", loggable(t).c_str());

    auto *raw = static_cast<ix_url *>(std::calloc(1, sizeof(ix_url)));
    if (raw == nullptr) {
        std::puts("Memory allocation failed!");
        return nullptr;
    }
    std::unique_ptr<ix_url, UrlDeleter> u(raw);
    u->port = 80;
    if ((u->url = dup_text(t)) == nullptr) {
        std::puts("Memory allocation failed!");
        return nullptr;
    }
    if (t.find("://") == std::string_view::npos && t.substr(0, 4) != "sip:") {
        std::printf("Not an URL!\n sip[%s]\n", text);
        return nullptr;
    }
    if (!parse_into(*u, t)) {
        std::puts("Memory allocation failed!");
        return nullptr;
    }
    return u.release();
}

void ix_url_free(ix_url *u)
{
    if (u == nullptr)
        return;
    std::free(u->url);
    std::free(u->scheme);
    std::free(u->host);
    std::free(u->file);
    std::free(u->user);
    std::free(u->password);
    std::free(u);
}

char *ix_url_change_file(ix_url *u, const char *path)
{
    if (u == nullptr)
        return nullptr;
    if (path == nullptr)
        path = "/";
    if (path[0] != '/') {
        // The record keeps its previous path.
        std::puts("Invalid filepath! filepath should be started with '/'");
        return nullptr;
    }
    if (!ixnet::replace_text(u->file, path)) {
        std::puts("Memory allocation failed!");
        return nullptr;
    }
    return u->file;
}

void ix_url_escape_string(char *dst, const char *src)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (;; ++src) {
        auto c = static_cast<unsigned char>(*src);
        if (c == '\0' || kKeep[c]) {
            *dst++ = static_cast<char>(c);
            if (c == '\0')
                return;
        } else {
            *dst++ = '%';
            *dst++ = kHex[c >> 4];
            *dst++ = kHex[c & 0x0F];
        }
    }
}

void ix_url_unescape_string(char *dst, const char *src)
{
    while (*src != '\0') {
        if (*src == '%') {
            // src[1] is read only when it is not the terminator, so the
            // terminator is never passed.
            int hi = hex_value(src[1]);
            int lo = hi < 0 ? -1 : hex_value(src[2]);
            if (lo >= 0) {
                char c = static_cast<char>(hi * 16 + lo);
                if (c == '\0')
                    break;
                *dst++ = c;
                src += 3;
                continue;
            }
        }
        *dst++ = *src++;
    }
    *dst = '\0';
}

} // extern "C"
