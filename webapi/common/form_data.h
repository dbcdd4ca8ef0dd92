// The form fields of one request: decoding of
// application/x-www-form-urlencoded text into a fixed store, and the lookups
// behind cgiFormString / cgiFormInteger.
#ifndef WEBAPI_FORM_DATA_H
#define WEBAPI_FORM_DATA_H

#include <cstddef>
#include <cstdint>

#include "cgic.h"

namespace box::cgi {

// Largest request text (query string or body) that is decoded; a larger one
// is refused as a whole.
inline constexpr std::size_t max_form_bytes = 65536;
// Fields kept per request; later ones are ignored.
inline constexpr std::size_t max_fields = 128;

struct FormField {
    const char *name;
    std::size_t name_len;
    const char *value;
    std::size_t value_len;
};

class Form {
public:
    // Decodes `len` bytes of name=value pairs separated by "&". False (and
    // no fields) when the text is longer than max_form_bytes.
    bool parse(const char *text, std::size_t len);
    void clear() { count_ = 0; }

    // The first field called `name`, or null.
    const FormField *find(const char *name) const;
    std::size_t size() const { return count_; }

    cgiFormResultType get_string(const char *name, char *result, int max) const;
    cgiFormResultType get_integer(const char *name, int *result, int default_value) const;

private:
    char store_[max_form_bytes] = {};
    FormField fields_[max_fields] = {};
    std::size_t count_ = 0;
};

// Decodes %XX escapes and "+" of `in` into `out` (at least `len` bytes);
// returns the decoded length. A "%" not followed by two hex digits stays.
std::size_t url_decode(const char *in, std::size_t len, char *out);

// The process's form, filled by the library's main().
Form &request_form();

// Fills the process's form from a request as the web server describes it
// (REQUEST_METHOD, QUERY_STRING, CONTENT_TYPE, CONTENT_LENGTH; null when
// unset) and the body on `body_fd`. POST reads a url-encoded body, every other
// method the query string. False when the request cannot be read: a body
// larger than max_form_bytes, a bad length, or a body shorter than announced.
bool load_request_form(const char *method, const char *query, const char *content_type,
                       const char *content_length, int body_fd);

} // namespace box::cgi

namespace box::web {

// A decimal text (leading blanks and a sign allowed, reading stops at the
// first non-digit; 0 when there is no number) cut to its low 32 bits, at
// any length.
std::int32_t decimal_low32(const char *text);

} // namespace box::web

#endif
