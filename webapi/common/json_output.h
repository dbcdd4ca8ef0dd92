// The documents' output: every program writes its JSON document to standard
// output through stdio with these calls, so that texts are escaped and
// arrays are shaped the same way in all six.
#ifndef WEBAPI_JSON_OUTPUT_H
#define WEBAPI_JSON_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "result_area.h"

namespace box::web {

void put_char(char c);
void put_line(const char *line);                // the text and a line break
void put_text(const char *text);                // the text as it stands
[[gnu::format(printf, 1, 2)]] void put_format(const char *format, ...);
// The bytes of `text` up to its terminator or `width` bytes, as the contents
// of a JSON string: a double quote or backslash gets a backslash before it,
// a byte below 0x20 becomes \u00XX, every other byte stays.
void put_json_text(const char *text, std::size_t width);
// The end of an array element: "}", "," when another element follows, a
// line break.
void end_element(bool more);
// `before`, the JSON text, `after`.
void put_text_field(const char *before, const char *text, std::size_t width, const char *after);
// The raw text of `count` bytes in a field of `width` bytes, converted to
// UTF-8 and written as put_json_text does.
void put_raw_text(const char *raw, std::int32_t count, std::size_t width);

// The array that ends a document: the line `name_line`, "[", one element per
// record (as many of `count` as the layout holds from payload offset
// `first`): a line "{", the fields that `print` writes, the element's end;
// then the lines "]" and "}".
template <typename Record, typename Print>
void put_record_array(const Payload &area, const char *name_line, std::size_t first,
                      std::int32_t count, Print print)
{
    const std::size_t n = records_in_room(count, payload_room(first, sizeof(Record)));
    put_line(name_line);
    put_line("[");
    for (std::size_t i = 0; i < n; ++i) {
        put_line("{");
        print(area.record<Record>(first + i * sizeof(Record)));
        end_element(i + 1 < n);
    }
    put_line("]");
    put_line("}");
}

} // namespace box::web

#endif
