/*
 * Writes a document piece by piece to stdout, so the pieces appear in call order. A raw text goes
 * from put_raw_text through get_str_type into a local UTF-8 buffer and on to put_json_text, which
 * does the escaping; put_text and put_format escape nothing.
 */
#include "json_output.h"

#include <cstdarg>
#include <cstdio>

#include "utf16.h"

namespace box::web {

void put_char(char c)
{
    std::putchar(static_cast<unsigned char>(c));
}

void put_line(const char *line)
{
    std::puts(line);
}

void put_text(const char *text)
{
    std::fputs(text, stdout);
}

void put_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void put_json_text(const char *text, std::size_t width)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < width && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            std::putchar('\\');
            std::putchar(c);
        } else if (c < 0x20) {
            char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '\0'};
            std::fputs(esc, stdout);
        } else {
            std::putchar(c);
        }
    }
}

void end_element(bool more)
{
    std::putchar('}');
    if (more)
        std::putchar(',');
    std::putchar('\n');
}

void put_text_field(const char *before, const char *text, std::size_t width, const char *after)
{
    put_text(before);
    put_json_text(text, width);
    put_text(after);
}

void put_raw_text(const char *raw, std::int32_t count, std::size_t width)
{
    // Zero-filled because get_str_type returns without writing when there is nothing to convert;
    // the text is then empty.
    char utf8[text_buffer_size] = {};
    get_str_type(raw, raw_text_length(count, width), utf8);
    put_json_text(utf8, sizeof utf8 - 1);
}

} // namespace box::web
