#include "orvanix_cgi.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>

#include "box_util.h"
#include "cgic.h"

extern "C" {

key_t sema_key = 0;
int sema_id = 0;
key_t shm_key = 0;
int shm_id = 0;
unsigned char *shm_buf = nullptr;
key_t r_msqkey = 0;
int r_msqid = 0;
key_t s_msqkey = 0;
int s_msqid = 0;

int orvanix_cgi_init(void)
{
    constexpr int permissions = 0664;
    sema_key = g_make_ipc_key("WWW_SEMA_KEY");
    sema_id = g_sema_init(sema_key, permissions);
    shm_key = g_make_ipc_key("WWW_SHM_KEY");
    shm_id = g_shm_create(shm_key, box::web::area_size, permissions);
    if (shm_id >= 0)
        shm_buf = static_cast<unsigned char *>(g_shm_attach(shm_id));
    r_msqkey = g_make_ipc_key("ORVANIX_SEND_MSG");
    if (r_msqkey != 0)
        r_msqid = g_msq_create(r_msqkey, 0);
    s_msqkey = g_make_ipc_key("WWW_SEND_MSG");
    if (s_msqkey != 0)
        s_msqid = g_msq_create(s_msqkey, 0);
    return 0;
}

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

const char *Payload::text(std::size_t offset, std::size_t *width) const
{
    if (offset >= payload_size) {
        *width = 0;
        return "";
    }
    *width = payload_size - offset;
    return reinterpret_cast<const char *>(base_ + offset);
}

std::int32_t count_in_room(std::int32_t count, std::size_t room)
{
    if (count > 0 && static_cast<std::size_t>(count) > room)
        return static_cast<std::int32_t>(room);
    return count;
}

std::size_t records_in_room(std::int32_t count, std::size_t room)
{
    const std::int32_t n = count_in_room(count, room);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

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
    char utf8[text_buffer_size] = {};
    get_str_type(raw, raw_text_length(count, width), utf8);
    put_json_text(utf8, sizeof utf8 - 1);
}

void detach_area()
{
    if (shm_buf != nullptr) {
        g_shm_detach(shm_buf);
        shm_buf = nullptr;
    }
}

int run_exchange(www_msg &msg, bool check_status, void (*print)(std::int32_t code, const Payload &))
{
    const std::int32_t sent = msg.cmd;
    g_msq_send(s_msqid, &msg);
    if (g_msq_receive(r_msqid, &msg, 1) <= 0 || (check_status && msg.status == 0)) {
        detach_area();
        return 1;
    }
    g_sema_p(sema_id);
    if (shm_buf == nullptr) {
        g_sema_v(sema_id);
        return 0;
    }
    std::int32_t area_code;
    std::memcpy(&area_code, shm_buf + offsetof(www_shm, cmd), sizeof area_code);
    // Every CGI takes the next reply from the one reply queue, so a reply
    // (and the area) may belong to another program's request: print only an
    // answer to the command this run sent.
    if (area_code == sent && msg.cmd == sent)
        print(area_code, Payload(shm_buf));
    g_sema_v(sema_id);
    detach_area();
    return 1;
}

} // namespace box::web

namespace box::web {

int run_fieldless_command(std::int32_t code, void (*print)(std::int32_t code, const Payload &))
{
    cgiHeaderContentType("text/html");
    orvanix_cgi_init();
    www_msg msg{};
    msg.cmd = code;
    return run_exchange(msg, true, print);
}

} // namespace box::web
