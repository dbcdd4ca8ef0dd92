// The CGI library functions over the request's form (form_data.h).
#include "cgic.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "form_data.h"

FILE *cgiOut = nullptr;

namespace box::cgi {

namespace {

constinit char body[max_form_bytes];

bool is_form_urlencoded(const char *content_type)
{
    static constexpr char type[] = "application/x-www-form-urlencoded";
    constexpr std::size_t len = sizeof type - 1;
    if (content_type == nullptr || strncasecmp(content_type, type, len) != 0)
        return false;
    // The whole prefix matched, so this index is at worst the terminator. A type followed by ";
    // charset=UTF-8" is accepted, a longer type name is not.
    const char next = content_type[len];
    return next == '\0' || next == ';' || next == ' ' || next == '\t';
}

} // namespace

bool load_request_form(const char *method, const char *query, const char *content_type,
                       const char *content_length, int body_fd)
{
    Form &form = request_form();
    // Cleared first, so that no field of an earlier load is left on the paths that return true
    // without parsing.
    form.clear();
    if (method == nullptr || strcasecmp(method, "POST") != 0) {
        if (query == nullptr)
            return true;
        return form.parse(query, std::strlen(query));
    }
    // Only url-encoded bodies carry fields we read; any other body (for
    // example multipart) gives a request without fields.
    if (!is_form_urlencoded(content_type))
        return true;
    if (content_length == nullptr || *content_length == '\0')
        return true;
    char *end = nullptr;
    errno = 0;
    const long long announced = std::strtoll(content_length, &end, 10);
    // errno was reset above because strtoll sets it only on failure. These checks refuse "12abc",
    // negative lengths and anything larger than the buffer, so the loop below cannot write past
    // its end.
    if (errno != 0 || *end != '\0' || announced < 0 ||
        static_cast<unsigned long long>(announced) > max_form_bytes)
        return false;
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(announced);
    // One read may return less than was asked for, as pipes do. Stopping at the announced length
    // avoids waiting for the end of a stream that the server keeps open.
    while (got < want) {
        ssize_t n = ::read(body_fd, body + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;   // the body ended before its announced length
        got += static_cast<std::size_t>(n);
    }
    return form.parse(body, got);
}

} // namespace box::cgi

extern "C" {

void cgiHeaderContentType(const char *mimeType)
{
    // The empty line ends the header, so this has to be called before any of the document is
    // written.
    std::fprintf(cgiOut != nullptr ? cgiOut : stdout, "Content-type: %s\r\n\r\n",
                 mimeType != nullptr ? mimeType : "text/plain");
}

cgiFormResultType cgiFormString(const char *name, char *result, int max)
{
    // Reads the form that load_request_form filled, so that function has to run first.
    return box::cgi::request_form().get_string(name, result, max);
}

cgiFormResultType cgiFormInteger(const char *name, int *result, int defaultV)
{
    return box::cgi::request_form().get_integer(name, result, defaultV);
}

} // extern "C"
