// The raw texts of the main application (two prefix bytes, then UTF-16LE)
// turned into UTF-8 for the documents.
#ifndef WEBAPI_UTF16_H
#define WEBAPI_UTF16_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Converts *in_len bytes at `in` from `from_code` to `to_code` into `out`,
// decreasing *out_len by the bytes written. The bytes written, or -1; on a
// failure what was converted before it stays in `out`.
int convert_character_code(const char *in, const std::size_t *in_len, char *out,
                           std::size_t *out_len, const char *to_code, const char *from_code);

// Converts the raw text of `len` bytes at `src` (two prefix bytes, then
// UTF-16LE) to UTF-8 at `dst`, a zero-filled buffer of 4096 bytes. What
// convert_character_code returned.
int get_str_type(const char *src, int len, char *dst);

} // extern "C"

namespace box::web {

// The byte count of a raw text to convert, given the count the area states
// and the width of the field that holds the text: never below 0, never past
// the field, never above raw_text_max.
int raw_text_length(std::int32_t count, std::size_t field_width);

} // namespace box::web

#endif
