#include "form_data.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "hex_digit.h"

namespace box::cgi {

namespace {

using box::hex_digit_value;

constinit Form the_form;

} // namespace

std::size_t url_decode(const char *in, std::size_t len, char *out)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < len; ++i) {
        char c = in[i];
        if (c == '+') {
            out[n++] = ' ';
        } else if (c == '%' && i + 2 < len && hex_digit_value(in[i + 1]) >= 0 &&
                   hex_digit_value(in[i + 2]) >= 0) {
            out[n++] = static_cast<char>(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2]));
            i += 2;
        } else {
            out[n++] = c;
        }
    }
    return n;
}

bool Form::parse(const char *text, std::size_t len)
{
    count_ = 0;
    if (len > max_form_bytes)
        return false;
    // Decoding never makes a piece longer, so every decoded name and value
    // fits where its text was; each is written once into the store.
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < len && count_ < max_fields) {
        const char *piece = text + pos;
        const void *amp = std::memchr(piece, '&', len - pos);
        std::size_t piece_len = amp != nullptr ? static_cast<std::size_t>(static_cast<const char *>(amp) - piece)
                                               : len - pos;
        pos += piece_len + 1;
        if (piece_len == 0)
            continue;
        const void *eq = std::memchr(piece, '=', piece_len);
        std::size_t name_len = eq != nullptr ? static_cast<std::size_t>(static_cast<const char *>(eq) - piece)
                                             : piece_len;
        std::size_t value_len = eq != nullptr ? piece_len - name_len - 1 : 0;
        FormField &f = fields_[count_];
        f.name = store_ + used;
        f.name_len = url_decode(piece, name_len, store_ + used);
        used += f.name_len;
        f.value = store_ + used;
        f.value_len = eq != nullptr ? url_decode(piece + name_len + 1, value_len, store_ + used) : 0;
        used += f.value_len;
        ++count_;
    }
    return true;
}

const FormField *Form::find(const char *name) const
{
    if (name == nullptr)
        return nullptr;
    const std::size_t len = std::strlen(name);
    for (std::size_t i = 0; i < count_; ++i) {
        const FormField &f = fields_[i];
        if (f.name_len == len && std::memcmp(f.name, name, len) == 0)
            return &f;
    }
    return nullptr;
}

cgiFormResultType Form::get_string(const char *name, char *result, int max) const
{
    const FormField *f = find(name);
    if (result != nullptr && max > 0)
        result[0] = '\0';
    if (f == nullptr)
        return cgiFormNotFound;
    if (f->value_len == 0)
        return cgiFormEmpty;
    if (result == nullptr || max <= 0)
        return cgiFormTruncated;
    const std::size_t room = static_cast<std::size_t>(max) - 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < f->value_len; ++i) {
        char c = f->value[i];
        if (c == '\r' && i + 1 < f->value_len && f->value[i + 1] == '\n')
            continue;   // CR LF from a browser's text area: one line break
        // The caller gets a C text, which ends at its first NUL: a value
        // with an encoded NUL (%00) cannot be handed over whole. Cut it
        // there and say so, as for a value too long for the buffer, so that
        // no caller takes the cut text for what was sent.
        if (c == '\0' || n == room) {
            result[n] = '\0';
            return cgiFormTruncated;
        }
        result[n++] = c;
    }
    result[n] = '\0';
    return cgiFormSuccess;
}

cgiFormResultType Form::get_integer(const char *name, int *result, int default_value) const
{
    const FormField *f = find(name);
    cgiFormResultType r = cgiFormSuccess;
    long long value = 0;
    if (f == nullptr) {
        r = cgiFormNotFound;
    } else if (f->value_len == 0) {
        r = cgiFormEmpty;
    } else {
        std::size_t i = 0;
        const std::size_t n = f->value_len;
        while (i < n && std::isspace(static_cast<unsigned char>(f->value[i])))
            ++i;
        bool negative = false;
        if (i < n && (f->value[i] == '-' || f->value[i] == '+'))
            negative = f->value[i++] == '-';
        if (i == n || !std::isdigit(static_cast<unsigned char>(f->value[i]))) {
            r = cgiFormBadType;
        } else {
            for (; i < n && std::isdigit(static_cast<unsigned char>(f->value[i])); ++i) {
                if (value <= static_cast<long long>(INT_MAX) + 1)
                    value = value * 10 + (f->value[i] - '0');
            }
            if (negative)
                value = -value;
            if (value > INT_MAX)
                value = INT_MAX;
            if (value < INT_MIN)
                value = INT_MIN;
        }
    }
    if (result != nullptr)
        *result = r == cgiFormSuccess ? static_cast<int>(value) : default_value;
    return r;
}

Form &request_form()
{
    return the_form;
}

} // namespace box::cgi

namespace box::web {

std::int32_t decimal_low32(const char *text)
{
    if (text == nullptr)
        return 0;
    // Worked in 32 bits all along, so that no number is too large: the low
    // 32 bits of a sum and a product depend only on the low 32 bits of
    // their terms (a library conversion would stop at the 64-bit limits).
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (std::isspace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    std::uint32_t value = 0;
    for (; std::isdigit(*p); ++p)
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

} // namespace box::web
