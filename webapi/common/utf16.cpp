#include "utf16.h"

#include <cstring>
#include <iconv.h>

#include "www_records.h"

extern "C" {

int convert_character_code(const char *in, const std::size_t *in_len, char *out,
                           std::size_t *out_len, const char *to_code, const char *from_code)
{
    if (in == nullptr || in_len == nullptr || out == nullptr || out_len == nullptr)
        return -1;
    iconv_t cd = iconv_open(to_code, from_code);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    char *src = const_cast<char *>(in);     // iconv does not write through it
    std::size_t src_left = *in_len;
    const std::size_t space = *out_len;
    const std::size_t r = iconv(cd, &src, &src_left, &out, out_len);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return -1;
    return static_cast<int>(space - *out_len);
}

// The C library's converter from UTF-16LE is a module that it loads on first
// use, which costs a CGI a good part of its start-up; its converter from
// UCS-2LE is built in. The two give the same bytes for every text without
// surrogates (UTF-16 and UCS-2 differ only there), so UTF-16LE is asked for
// only when the text holds a surrogate code unit.
static const char *utf16le_source_name(const char *text, std::size_t bytes)
{
    for (std::size_t i = 1; i < bytes; i += 2) {
        const unsigned char high = static_cast<unsigned char>(text[i]);
        if (high >= 0xD8 && high <= 0xDF)
            return "UTF-16LE";
    }
    return "UCS-2LE";
}

int get_str_type(const char *src, int len, char *dst)
{
    using namespace box::web;
    if (src == nullptr || dst == nullptr)
        return -1;
    char work[text_buffer_size] = {};
    std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
    if (n > raw_text_max)
        n = raw_text_max;
    // Only whole UTF-16 characters of the text are taken: a trailing half
    // character is dropped rather than completed by the zero after it.
    const std::size_t text = n > raw_text_prefix ? (n - raw_text_prefix) & ~std::size_t{1} : 0;
    if (text == 0)
        return 0;   // nothing to convert: `dst` stays the empty text
    std::memcpy(work, src, raw_text_prefix + text);
    // The two zero bytes after the text are converted too: a NUL ends the
    // output. The last byte of `dst` stays free for a terminator.
    std::size_t in_len = text + 2;
    std::size_t out_len = text_buffer_size - 1;
    return convert_character_code(work + raw_text_prefix, &in_len, dst, &out_len, "UTF-8",
                                  utf16le_source_name(work + raw_text_prefix, text));
}

} // extern "C"

namespace box::web {

int raw_text_length(std::int32_t count, std::size_t field_width)
{
    if (count <= 0)
        return 0;
    std::size_t n = static_cast<std::size_t>(count);
    if (n > field_width)
        n = field_width;
    if (n > raw_text_max)
        n = raw_text_max;
    return static_cast<int>(n);
}

} // namespace box::web
