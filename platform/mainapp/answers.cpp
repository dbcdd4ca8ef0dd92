/*
 * Turns a JSON fixture into the binary answer to a www_msg request. build_answer finds the table
 * row for the request's code, takes the fixture section the row names and lets the row's builder
 * lay out its records in a payload of fixed size. Builders write through Payload, which refuses
 * what does not fit and keeps the high-water mark in the Answer; the next build_answer on the same
 * Answer clears just that far, so a write that bypassed Payload would leave stale bytes. Missing
 * keys fall back to defaults, while values of the wrong JSON type throw.
 */
#include "answers.h"

#include <cstring>
#include <stdexcept>

#include "hex_digit.h"

namespace mainapp {

using nlohmann::json;
using namespace box::web;

namespace {

// Default prefix of raw texts: a UTF-16LE byte-order mark.
const std::vector<unsigned char> default_prefix{0xff, 0xfe};

// Only an absent key, or an o that is no object, gives the fallback; a null or a 1.0 under the key
// throws. The callers narrow the result with static_cast, so a fixture value has to fit its field:
// 70000 in a 16-bit field becomes 4464.
long long number(const json &o, const char *key, long long fallback)
{
    if (!o.is_object() || !o.contains(key))
        return fallback;
    const json &v = o.at(key);
    if (!v.is_number_integer())
        throw std::runtime_error(std::string("\"") + key + "\" must be an integer");
    return v.get<long long>();
}

std::string string_of(const json &o, const char *key)
{
    if (!o.is_object() || !o.contains(key))
        return {};
    const json &v = o.at(key);
    if (!v.is_string())
        throw std::runtime_error(std::string("\"") + key + "\" must be a string");
    return v.get<std::string>();
}

// Returns a reference into o, so the fixture must outlive its use. The empty array is static for
// the same reason: a local one would be gone when the caller reads it.
const json &array_of(const json &o, const char *key)
{
    static const json empty = json::array();
    if (!o.is_object() || !o.contains(key))
        return empty;
    const json &v = o.at(key);
    if (!v.is_array())
        throw std::runtime_error(std::string("\"") + key + "\" must be an array");
    return v;
}

// Spaces are dropped before the digits are paired, so "ff fe" and "fffe" give the same two bytes
// and "4 1" gives 0x41. The length check comes after that and guarantees that digits[i + 1] exists
// in the loop.
std::vector<unsigned char> from_hex(const std::string &hex)
{
    std::vector<unsigned char> out;
    constexpr auto digit = box::hex_digit_value;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2 != 0)
        throw std::runtime_error("hex text of odd length: " + hex);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = digit(digits[i]);
        int lo = digit(digits[i + 1]);
        if (hi < 0 || lo < 0)
            throw std::runtime_error("not a hex text: " + hex);
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

// A NUL-terminated text field; a text as long as the field or longer fills
// it without terminator.
template <std::size_t N>
void put_text(char (&field)[N], const std::string &text)
{
    // No terminator is written here; it is the zero already in the field. Callers must therefore
    // pass a field of a value-initialised record, or old text would show behind a shorter one.
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// A raw text field: "<key>" (UTF-8, encoded with "prefix", by default FF FE)
// or "<key>_hex" (the bytes as they are); "<key>_len" overrides the count.
template <std::size_t N>
long long put_raw(const json &o, const std::string &key, char (&field)[N])
{
    std::vector<unsigned char> bytes;
    const std::string hex_key = key + "_hex";
    // The hex form wins when both keys are present, and neither a prefix nor an encoding is
    // applied to it.
    if (o.contains(hex_key)) {
        bytes = from_hex(string_of(o, hex_key.c_str()));
        // raw_text keeps to N by itself, but from_hex has no limit, so the cut here keeps the
        // memcpy below inside the field.
        if (bytes.size() > N)
            bytes.resize(N);
    } else {
        std::vector<unsigned char> prefix = default_prefix;
        if (o.contains("prefix"))
            prefix = from_hex(string_of(o, "prefix"));
        bytes = raw_text(string_of(o, key.c_str()), prefix, N);
    }
    std::memcpy(field, bytes.data(), bytes.size());
    // The override changes just the reported length, not the bytes stored, so a fixture can make
    // the two disagree. Without it the text "A" with the default prefix is stored as ff fe 41 00
    // and gives 4.
    return number(o, (key + "_len").c_str(), static_cast<long long>(bytes.size()));
}

// Bounds-checked writer over an Answer's buffer. It holds references to the buffer and to the used
// mark, so it must not outlive the Answer, and the mark is up to date after each put, even if a
// builder throws halfway.
class Payload {
public:
    Payload(std::vector<unsigned char> &bytes, std::size_t &used) : bytes_(bytes), used_(used) {}

    // Writes `value` at `offset` when it fits in the area; false otherwise.
    template <typename T>
    bool put(std::size_t offset, const T &value)
    {
        // The offset is tested first so that the subtraction cannot wrap below zero. Adding offset
        // and size instead could overflow for a huge offset.
        if (offset > bytes_.size() || sizeof(T) > bytes_.size() - offset)
            return false;
        std::memcpy(bytes_.data() + offset, &value, sizeof(T));
        // The mark only grows, so builders may write in any order, such as a count that lies
        // before records already written.
        if (offset + sizeof(T) > used_)
            used_ = offset + sizeof(T);
        return true;
    }

private:
    std::vector<unsigned char> &bytes_;
    std::size_t &used_;
};

// Copying the bytes out avoids reading param through a pointer of another type or alignment. T
// must be trivially copyable and no larger than param.
template <typename T>
T request_param(const www_msg &request)
{
    T value{};
    std::memcpy(&value, request.param, sizeof(T));
    return value;
}

// Records of `items` made by `make`, written from `first` on as far as the
// area holds them; the count ("count" overrides it) at `count_at`.
template <typename Record, typename Make>
void put_records(Payload &out, const json &section, const char *key, std::size_t count_at,
                 std::size_t first, Make make)
{
    const json &items = array_of(section, key);
    // The default count is the size of the fixture's array, set before it is known how many
    // records fit.
    out.put(count_at, static_cast<std::int32_t>(
                          number(section, "count", static_cast<long long>(items.size()))));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A fresh zeroed record for each item: put_text relies on it for terminators, and fields
        // that make does not set go out as zero.
        Record r{};
        make(items[i], r);
        // Records have one size and rising offsets, so once one does not fit, no later one can.
        if (!out.put(first + i * sizeof(Record), r))
            break;
    }
}

void channel_list(Payload &out, const json &s, const www_msg &)
{
    put_records<channel_record>(out, s, "channels", channel_count_at, channels_at,
                                [](const json &o, channel_record &r) {
        r.number = static_cast<std::int16_t>(number(o, "number", 0));
        r.service_id = static_cast<std::uint16_t>(number(o, "service_id", 0));
        // The length counts bytes, prefix included, not characters.
        r.name_len = static_cast<std::int16_t>(put_raw(o, "name", r.name));
        r.genre_index = static_cast<std::int32_t>(number(o, "genre_index", 0));
    });
}

// Shared by the day and the search answers, which carry the same event record; a change here shows
// in both.
void make_event(const json &o, epg_event &r)
{
    r.service_id = static_cast<std::uint16_t>(number(o, "service_id", 0));
    r.event_id = static_cast<std::uint16_t>(number(o, "event_id", 0));
    r.start_time = static_cast<std::int32_t>(number(o, "start_time", 0));
    r.duration = static_cast<std::int32_t>(number(o, "duration", 0));
    r.name_len = static_cast<std::int16_t>(put_raw(o, "name", r.name));
    r.detail_len = static_cast<std::int16_t>(put_raw(o, "detail", r.detail));
}

void epg_day(Payload &out, const json &s, const www_msg &request)
{
    const auto asked = request_param<epg_day_param>(request);
    epg_day_header head{};
    head.ch_num = static_cast<std::int16_t>(number(s, "ch_num", asked.ch_num));
    head.start_time = static_cast<std::int32_t>(number(s, "start_time", asked.window_start));
    // The sum is formed in 64 bits, so start plus length cannot overflow before it is narrowed. A
    // start of 1000 and a length of 86400 give 87400.
    head.end_time = static_cast<std::int32_t>(
        number(s, "end_time", static_cast<long long>(asked.window_start) + asked.window_length));
    head.gdir_index = static_cast<std::int32_t>(number(s, "gdir_index", 0));
    // The header has to go out before the records: its count is still zero, and put_records then
    // writes the real one over it. In the other order the count would be lost.
    out.put(0, head);
    put_records<epg_event>(out, s, "events", offsetof(epg_day_header, count), epg_day_events_at,
                           make_event);
}

void epg_search(Payload &out, const json &s, const www_msg &)
{
    put_records<epg_event>(out, s, "events", epg_search_count_at, epg_search_events_at, make_event);
}

void reservation_list(Payload &out, const json &s, const www_msg &)
{
    put_records<reservation_record>(out, s, "reservations", reservation_count_at,
                                    reservation_records_at,
                                    [](const json &o, reservation_record &r) {
        r.ch_num = static_cast<std::uint16_t>(number(o, "ch_num", 0));
        r.service_id = static_cast<std::uint16_t>(number(o, "service_id", 0));
        r.event_id = static_cast<std::uint16_t>(number(o, "event_id", 0));
        r.start_time = static_cast<std::int32_t>(number(o, "start_time", 0));
        r.duration = static_cast<std::int32_t>(number(o, "duration", 0));
        r.res_type = static_cast<std::int32_t>(number(o, "res_type", 0));
        r.repeat = static_cast<std::int32_t>(number(o, "repeat", 0));
        r.mask = static_cast<std::int32_t>(number(o, "mask", 0));
        r.gdir_index = static_cast<std::uint8_t>(number(o, "gdir_index", 0));
        const std::string series = string_of(o, "series_name");
        // The default length is that of the JSON text in bytes, taken before put_text cuts the
        // text to its field.
        r.series_length = static_cast<std::uint16_t>(
            number(o, "series_length", static_cast<long long>(series.size())));
        put_text(r.dev_name, string_of(o, "dev_name"));
        put_text(r.series_name, series);
        put_text(r.event_name, string_of(o, "event_name"));
        put_text(r.event_detail, string_of(o, "event_detail"));
    });
}

// Answers both adding and deleting. The message is stored byte by byte without a terminator, since
// build_answer has zeroed the area behind it; bytes beyond the area's end are dropped by put.
void reservation_result(Payload &out, const json &s, const www_msg &)
{
    out.put(reservation_ret_at, static_cast<std::int8_t>(number(s, "ret", 0)));
    const std::string message = string_of(s, "ret_message");
    std::vector<char> bytes(message.begin(), message.end());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out.put(reservation_message_at + i, bytes[i]);
}

void storage_info(Payload &out, const json &s, const www_msg &)
{
    const json &mounts = array_of(s, "mounts");
    out.put(mount_count_at, static_cast<std::int32_t>(
                                number(s, "mount_count", static_cast<long long>(mounts.size()))));
    // put guards just the end of the whole area, so this limit is what bounds the mount table
    // itself.
    for (std::size_t i = 0; i < mounts.size() && i < mounts_max; ++i) {
        const json &o = mounts[i];
        mount_record m{};
        m.total_mb = number(o, "total_mb", 0);
        m.used_mb = number(o, "used_mb", 0);
        m.free_mb = number(o, "free_mb", 0);
        put_text(m.dev, string_of(o, "dev"));
        put_text(m.path, string_of(o, "path"));
        put_text(m.fs_type, string_of(o, "fs_type"));
        put_text(m.label, string_of(o, "label"));
        m.type = static_cast<std::int32_t>(number(o, "type", 0));
        m.index = static_cast<std::int32_t>(number(o, "index", 0));
        out.put(mounts_at + i * sizeof m, m);
    }
    const json &dirs = array_of(s, "dirs");
    out.put(dir_count_at, static_cast<std::int32_t>(
                              number(s, "dir_count", static_cast<long long>(dirs.size()))));
    for (std::size_t j = 0; j < dirs.size(); ++j) {
        // Zeroed on each turn, so a short name keeps nothing of the one before. The struct is
        // exactly one slot wide, and slot j starts at dirs_at + j * dir_name_size.
        struct {
            char text[dir_name_size];
        } name{};
        if (!dirs[j].is_string())
            throw std::runtime_error("\"dirs\" holds strings");
        put_text(name.text, dirs[j].get<std::string>());
        if (!out.put(dirs_at + j * dir_name_size, name))
            break;
    }
}

void file_list(Payload &out, const json &s, const www_msg &request)
{
    const auto asked = request_param<file_list_param>(request);
    file_list_header head{};
    head.dev_type = static_cast<std::int8_t>(number(s, "dev_type", asked.dev_type));
    head.gdir_index = static_cast<std::uint8_t>(number(s, "gdir_index", asked.gdir_index));
    // Written ahead of the records for the same reason as in epg_day: the header's zero count must
    // not replace the real one.
    out.put(0, head);
    put_records<file_record>(out, s, "files", offsetof(file_list_header, count), file_records_at,
                             [](const json &o, file_record &r) {
        r.touch = static_cast<std::int8_t>(number(o, "touch", 0));
        put_text(r.url, string_of(o, "url"));
        r.genre = static_cast<std::int32_t>(number(o, "genre", 0));
        r.time = static_cast<std::int32_t>(number(o, "time", 0));
        r.f_size = static_cast<std::int32_t>(number(o, "f_size", 0));
        r.start_time = static_cast<std::int32_t>(number(o, "start_time", 0));
        r.end_time = static_cast<std::int32_t>(number(o, "end_time", 0));
        r.ch_num = static_cast<std::int32_t>(number(o, "ch_num", 0));
        r.type = static_cast<std::int32_t>(number(o, "type", 0));
        r.err_id = static_cast<std::int32_t>(number(o, "err_id", 0));
    });
}

void play_info(Payload &out, const json &s, const www_msg &request)
{
    const auto asked = request_param<play_info_param>(request);
    play_info_answer info{};
    info.dev_type = static_cast<std::int8_t>(number(s, "dev_type", asked.dev_type));
    info.gdir_index = static_cast<std::uint8_t>(number(s, "gdir_index", asked.gdir_index));
    // The test is for the key, not for a non-empty text: a fixture can set an empty link, and only
    // without the key does the request's own link go back.
    if (s.contains("link"))
        put_text(info.link, string_of(s, "link"));
    else
        std::memcpy(info.link, asked.link, sizeof info.link);
    put_text(info.title, string_of(s, "title"));
    out.put(0, info);
    const std::string text = string_of(s, "event_text");
    for (std::size_t i = 0; i < text.size(); ++i)
        out.put(play_info_event_text_at + i, text[i]);
}

void news(Payload &out, const json &s, const www_msg &)
{
    const json &items = array_of(s, "items");
    out.put(news_count_at, static_cast<std::int32_t>(
                               number(s, "count", static_cast<long long>(items.size()))));
    // Lengths and items lie in two tables with the same index; the fourth item's length is at
    // news_lengths_at + 12. The limit keeps both tables to news_max entries.
    for (std::size_t i = 0; i < items.size() && i < news_max; ++i) {
        news_item item{};
        item.news_type = static_cast<std::int8_t>(number(items[i], "news_type", 0));
        const long long len = put_raw(items[i], "text", item.text);
        out.put(news_lengths_at + 4 * i, static_cast<std::int32_t>(len));
        out.put(news_items_at + i * sizeof item, item);
    }
}

// One row per known command. The section is both the fixture key that build_answer looks up and
// the name that section_name returns.
struct Command {
    std::int32_t code;
    const char *section;
    void (*build)(Payload &, const json &, const www_msg &);
};

// Codes must be unique: section_name takes the first match and build_answer the last, so a
// repeated code would make them disagree.
constexpr Command commands[] = {
    {cmd_channel_list, "channel_list", channel_list},
    {cmd_epg_day, "epg_day", epg_day},
    {cmd_epg_search, "epg_search", epg_search},
    {cmd_reservation_list, "reservation_list", reservation_list},
    {cmd_reservation_add, "reservation_add", reservation_result},
    {cmd_reservation_delete, "reservation_delete", reservation_result},
    {cmd_storage_info, "storage_info", storage_info},
    {cmd_file_list, "file_list", file_list},
    {cmd_play_info, "play_info", play_info},
    {cmd_news, "news", news},
};

} // namespace

// Converts UTF-8 to UTF-16LE behind the prefix and returns at most width bytes, which put_raw
// relies on when it copies into its field.
std::vector<unsigned char> raw_text(const std::string &text, const std::vector<unsigned char> &prefix,
                                    std::size_t width)
{
    std::vector<unsigned char> out(prefix.begin(), prefix.end());
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<unsigned char>(u & 0xff));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The default for a byte that starts no sequence, or whose sequence runs past the end of
        // the text: the replacement character, moving on by one byte so that the loop always
        // advances.
        std::uint32_t cp = 0xfffd;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < text.size()) {
            // The lead byte's low five bits go above six from the next byte: c3 a9 gives 3 << 6 |
            // 0x29 = 0xe9. The longer forms below work alike, e3 81 82 giving 0x3042.
            cp = ((c & 0x1fu) << 6) | (text[i + 1] & 0x3fu);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < text.size()) {
            cp = ((c & 0x0fu) << 12) | ((text[i + 1] & 0x3fu) << 6) | (text[i + 2] & 0x3fu);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3fu) << 12) |
                 ((text[i + 2] & 0x3fu) << 6) | (text[i + 3] & 0x3fu);
            len = 4;
        }
        i += len;
        const std::size_t before = out.size();
        // Code points above 16 bits become a surrogate pair: 0x1f600 less 0x10000 is 0xf600, whose
        // upper part 0x3d gives d83d and whose lower ten bits 0x200 give de00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xd800 + (cp >> 10));
            unit(0xdc00 + (cp & 0x3ff));
        } else {
            unit(cp);
        }
        // With a width of 5 and a two-byte prefix, "AB" keeps A at 4 bytes; B would make 6, so it
        // is taken back whole. A surrogate pair is likewise never split.
        if (out.size() > width) {   // cut at whole characters
            out.resize(before);
            break;
        }
    }
    // Still needed after the loop, for a prefix that is by itself longer than the width.
    if (out.size() > width)
        out.resize(width);
    return out;
}

// An unknown code gives an empty string here, not the "other" that build_answer uses.
std::string section_name(std::int32_t code)
{
    for (const Command &c : commands)
        if (c.code == code)
            return c.section;
    return {};
}

// Fills every field of a that it handles anew, so one Answer can serve many requests. It may throw
// on a malformed fixture with a partly filled; the used mark then still covers what was written,
// and the next call clears it.
void build_answer(const json &fixture, const www_msg &request, Answer &a)
{
    a.reply_code = request.cmd;
    a.area_code = request.cmd;
    // The buffer is kept from one answer to the next: clear what the last
    // one wrote.
    if (a.payload.size() != payload_size)
        a.payload.assign(payload_size, 0);
    else
        std::memset(a.payload.data(), 0, a.payload_used);
    // Reset only after the clearing above has used the old value, and before a builder raises it
    // again.
    a.payload_used = 0;
    const Command *command = nullptr;
    for (const Command &c : commands)
        if (c.code == request.cmd)
            command = &c;
    // An unknown command is answered by the section "other": by default with
    // status 0 and the area unchanged.
    static const json empty = json::object();
    const char *name = command != nullptr ? command->section : "other";
    // A missing section counts as an empty object, so a known command still gets an answer with
    // status 1, zero counts and defaults taken from the request where its builder does so.
    const json *section = &empty;
    if (fixture.is_object() && fixture.contains(name))
        section = &fixture.at(name);
    if (!section->is_object())
        throw std::runtime_error(std::string("section \"") + name + "\" must be an object");
    a.status = static_cast<std::int32_t>(number(*section, "status", command != nullptr ? 1 : 0));
    // For an unknown command the area is written only if the fixture names an area_code; its
    // payload is then all zeros, as no builder runs.
    a.write_area = command != nullptr || section->contains("area_code");
    a.reply = !section->contains("reply") || section->at("reply").get<bool>();
    // The request's code, set at the top, serves as the fallback here and for the area code, so
    // those assignments must come first.
    a.reply_code = static_cast<std::int32_t>(number(*section, "reply_code", a.reply_code));
    a.area_code = static_cast<std::int32_t>(number(*section, "area_code", a.area_code));
    if (command != nullptr) {
        Payload out(a.payload, a.payload_used);
        command->build(out, *section, request);
    }
}

} // namespace mainapp
