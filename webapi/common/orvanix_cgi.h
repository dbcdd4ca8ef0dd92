// What the six web API programs share: the IPC objects of the main
// application, the exchange of one command, the text conversion of raw texts
// and the printing of the JSON documents.
#ifndef ORVANIX_CGI_H
#define ORVANIX_CGI_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

#include "www_records.h"

extern "C" {

// Keys and identifiers of the main application's objects; 0 and null until
// orvanix_cgi_init.
extern key_t sema_key;
extern int sema_id;
extern key_t shm_key;
extern int shm_id;
extern unsigned char *shm_buf;
extern key_t r_msqkey;
extern int r_msqid;
extern key_t s_msqkey;
extern int s_msqid;

// Finds the semaphore, the result area (and maps it), the reply queue and
// the request queue. Always 0.
int orvanix_cgi_init(void);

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

// The answer part of the result area, read field by field; nothing outside
// its bytes can be reached.
class Payload {
public:
    explicit Payload(const unsigned char *area) : base_(area + offsetof(www_shm, payload)) {}

    // A copy of the record at `offset`; zero-filled when it would not fit.
    template <typename T>
    T record(std::size_t offset) const
    {
        T value{};
        if (offset <= payload_size && sizeof(T) <= payload_size - offset)
            std::memcpy(&value, base_ + offset, sizeof(T));
        return value;
    }
    std::int32_t i32(std::size_t offset) const { return record<std::int32_t>(offset); }
    std::int8_t i8(std::size_t offset) const { return record<std::int8_t>(offset); }

    // A text at `offset` that may run to the end of the area; its width.
    const char *text(std::size_t offset, std::size_t *width) const;

private:
    const unsigned char *base_;
};

// The count a document states for an array whose layout has room for
// `room` records: the area's count, cut to the room when it is larger.
std::int32_t count_in_room(std::int32_t count, std::size_t room);
// How many records to print for such a count: none for 0 or less.
std::size_t records_in_room(std::int32_t count, std::size_t room);

// A decimal text (leading blanks and a sign allowed, reading stops at the
// first non-digit; 0 when there is no number) cut to its low 32 bits, at
// any length.
std::int32_t decimal_low32(const char *text);

// The byte count of a raw text to convert, given the count the area states
// and the width of the field that holds the text: never below 0, never past
// the field, never above raw_text_max.
int raw_text_length(std::int32_t count, std::size_t field_width);

// Output. The documents go to standard output through stdio.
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

// The count a document states for `count` records of type Record from
// payload offset `first` on (see count_in_room).
template <typename Record>
std::int32_t stated_count(std::int32_t count, std::size_t first)
{
    return count_in_room(count, payload_room(first, sizeof(Record)));
}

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

// The exchange with the main application for a request in `msg`: send,
// wait for the reply, take the semaphore, check the result area, call
// `print` with the payload, give the semaphore back, unmap the area. The
// document is printed only when both the reply and the area carry the
// command code that was sent. With `check_status`, a reply status of 0 also
// ends the run. Returns cgiMain's result: 1, or 0 when the area is not mapped.
int run_exchange(www_msg &msg, bool check_status, void (*print)(std::int32_t code, const Payload &));

// The whole run of a program whose request has no fields: header, objects,
// command `code` with an all-zero parameter block, the exchange with the
// reply-status check. cgiMain's result.
int run_fieldless_command(std::int32_t code, void (*print)(std::int32_t code, const Payload &));

// Unmaps the result area when it is mapped (a run that ends without an
// exchange).
void detach_area();

} // namespace box::web

#endif
