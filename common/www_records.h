// Records exchanged with the main application: the command message, the
// result area and the parameter blocks and answers of each command.
//
// Every layout is fixed by byte offsets that the main application shares;
// the static_asserts below hold them on the box (32-bit MIPS) and on a PC.
// Integers are in the platform's byte order (little-endian on both).
#ifndef WWW_RECORDS_H
#define WWW_RECORDS_H

#include <cstddef>
#include <cstdint>

// The command record: the request, and after the receive the reply.
struct www_msg {
    unsigned char reserved[8];      // not set by the CGIs
    std::int32_t cmd;               // command code
    std::int32_t status;            // 0 in a request; non-zero: the area holds the answer
    unsigned char param[8000];      // command parameters
};

// The result area, as far as the CGIs read it.
struct www_shm {
    unsigned char head[8];
    std::int32_t cmd;               // command code of the answer the area holds
    unsigned char head_rest[8004];
    unsigned char payload[268004];  // answer, laid out per command
};

static_assert(sizeof(www_msg) == 8016);
static_assert(offsetof(www_msg, cmd) == 8 && offsetof(www_msg, status) == 12 &&
              offsetof(www_msg, param) == 16);
static_assert(sizeof(www_shm) == 276020);
static_assert(offsetof(www_shm, cmd) == 8 && offsetof(www_shm, payload) == 8016);

namespace box::web {

inline constexpr int area_size = sizeof(www_shm);
inline constexpr std::size_t payload_size = sizeof(www_shm::payload);

// Command codes.
enum : std::int32_t {
    cmd_channel_list = 3,
    cmd_epg_day = 4,
    cmd_epg_search = 5,
    cmd_reservation_list = 6,
    cmd_reservation_add = 7,
    cmd_reservation_delete = 8,
    cmd_storage_info = 9,
    cmd_file_list = 10,
    cmd_play_info = 11,
    cmd_news = 12,
};

// Texts that come as a byte count and a two-byte prefix followed by UTF-16LE.
inline constexpr std::size_t raw_text_prefix = 2;
// The longest raw text the conversion takes (its work buffer holds 4096
// bytes and the conversion reads two zero bytes past the text).
inline constexpr std::size_t raw_text_max = 4094;
// Conversion buffers (work buffer and converted text).
inline constexpr std::size_t text_buffer_size = 4096;

// ---- reservations (web_reservation) --------------------------------------

struct reservation_param {
    std::int32_t ch_num;
    std::uint16_t event_id;
    unsigned char zero1[2];
    std::int32_t start_time;
    std::int32_t res_type;
    std::int32_t repeat;
    std::int32_t mask;
    std::uint8_t dev_type;
    std::uint8_t gdir_index;
    unsigned char zero2[2];
    char series_name[116];          // no terminator when the name fills it
};
static_assert(sizeof(reservation_param) == 144);
static_assert(offsetof(reservation_param, start_time) == 8 &&
              offsetof(reservation_param, dev_type) == 24 &&
              offsetof(reservation_param, series_name) == 28);

struct reservation_record {
    std::uint16_t ch_num;
    std::uint16_t service_id;
    std::uint16_t event_id;
    unsigned char app6[2];
    std::int32_t start_time;
    std::int32_t duration;
    std::int32_t res_type;
    std::int32_t repeat;
    std::int32_t mask;
    std::uint8_t gdir_index;
    unsigned char app29;
    std::uint16_t series_length;    // bytes of the series name within the event name
    unsigned char app32;
    char dev_name[259];
    char series_name[258];
    char event_name[258];
    char event_detail[4096];
};
static_assert(sizeof(reservation_record) == 4904);
static_assert(offsetof(reservation_record, start_time) == 8 &&
              offsetof(reservation_record, gdir_index) == 28 &&
              offsetof(reservation_record, series_length) == 30 &&
              offsetof(reservation_record, dev_name) == 33 &&
              offsetof(reservation_record, series_name) == 292 &&
              offsetof(reservation_record, event_name) == 550 &&
              offsetof(reservation_record, event_detail) == 808);

// Payload offsets of the reservation answers.
inline constexpr std::size_t reservation_count_at = 0;
inline constexpr std::size_t reservation_records_at = 4;
inline constexpr std::size_t reservation_ret_at = 84;
inline constexpr std::size_t reservation_message_at = 85;
inline constexpr std::size_t series_copy_max = 255;

// ---- EPG (web_epg) ---------------------------------------------------------

struct epg_day_param {
    std::int32_t ch_num;
    std::int32_t window_start;
    std::int32_t window_length;
};
static_assert(sizeof(epg_day_param) == 12);

struct epg_search_param {
    char name[256];
};

struct epg_event {
    std::uint16_t service_id;
    std::uint16_t event_id;
    std::int32_t start_time;
    std::int32_t duration;
    std::int16_t name_len;
    char name[256];                 // raw text
    std::int16_t detail_len;
    char detail[4096];              // raw text
};
static_assert(sizeof(epg_event) == 4368);
static_assert(offsetof(epg_event, name_len) == 12 && offsetof(epg_event, name) == 14 &&
              offsetof(epg_event, detail_len) == 270 && offsetof(epg_event, detail) == 272);

struct epg_day_header {
    std::int16_t ch_num;
    unsigned char app2[2];
    std::int32_t start_time;
    std::int32_t end_time;
    std::int32_t gdir_index;
    std::int32_t count;
};
static_assert(sizeof(epg_day_header) == 20 && offsetof(epg_day_header, count) == 16);

inline constexpr std::size_t epg_day_events_at = 20;
inline constexpr std::size_t epg_search_count_at = 0;
inline constexpr std::size_t epg_search_events_at = 4;
inline constexpr std::int32_t seconds_per_day = 86400;

// ---- play list (web_play_list) --------------------------------------------

struct file_list_param {
    std::uint8_t dev_type;
    std::uint8_t gdir_index;
};

struct play_info_param {
    std::uint8_t dev_type;
    std::uint8_t gdir_index;
    unsigned char zero1[10];
    char link[256];
    unsigned char zero2[4356];
};
static_assert(sizeof(play_info_param) == 4624 && offsetof(play_info_param, link) == 12);

struct file_list_header {
    std::int8_t dev_type;
    std::uint8_t gdir_index;
    unsigned char app2[2];
    std::int32_t count;
};
static_assert(sizeof(file_list_header) == 8 && offsetof(file_list_header, count) == 4);

struct file_record {
    std::int8_t touch;
    char url[259];
    std::int32_t genre;
    std::int32_t time;
    std::int32_t f_size;
    std::int32_t start_time;
    std::int32_t end_time;
    std::int32_t ch_num;
    std::int32_t type;
    std::int32_t err_id;
};
static_assert(sizeof(file_record) == 292);
static_assert(offsetof(file_record, genre) == 260 && offsetof(file_record, err_id) == 288);

inline constexpr std::size_t file_records_at = 524;

struct play_info_answer {
    std::int8_t dev_type;
    std::uint8_t gdir_index;
    unsigned char app2[10];
    char link[256];
    char title[256];
};
static_assert(sizeof(play_info_answer) == 524 && offsetof(play_info_answer, link) == 12 &&
              offsetof(play_info_answer, title) == 268);

inline constexpr std::size_t play_info_event_text_at = 524;

// ---- storage, news, channels (web_system_info, web_news, web_channel) -----

struct mount_record {
    std::int64_t total_mb;
    std::int64_t used_mb;
    std::int64_t free_mb;
    char dev[256];
    char path[256];
    char fs_type[16];
    char label[256];
    std::int32_t type;
    std::int32_t index;
};
static_assert(sizeof(mount_record) == 816);
static_assert(offsetof(mount_record, dev) == 24 && offsetof(mount_record, path) == 280 &&
              offsetof(mount_record, fs_type) == 536 && offsetof(mount_record, label) == 552 &&
              offsetof(mount_record, type) == 808 && offsetof(mount_record, index) == 812);

inline constexpr std::size_t mount_count_at = 0;
inline constexpr std::size_t mounts_at = 8;
inline constexpr std::size_t mounts_max = 5;    // 8 to 4088
inline constexpr std::size_t dir_count_at = 4088;
inline constexpr std::size_t dirs_at = 4092;
inline constexpr std::size_t dir_name_size = 128;
static_assert(mounts_at + mounts_max * sizeof(mount_record) == dir_count_at);

struct news_item {
    std::int8_t news_type;
    char text[255];                 // raw text
};
static_assert(sizeof(news_item) == 256);

inline constexpr std::size_t news_count_at = 0;
inline constexpr std::size_t news_lengths_at = 4;
inline constexpr std::size_t news_max = 20;     // length table 4 to 84
inline constexpr std::size_t news_items_at = 84;
static_assert(news_lengths_at + 4 * news_max == news_items_at);

struct channel_record {
    std::int16_t number;
    std::uint16_t service_id;
    std::int16_t name_len;
    char name[258];                 // raw text
    std::int32_t genre_index;
};
static_assert(sizeof(channel_record) == 268);
static_assert(offsetof(channel_record, name) == 6 && offsetof(channel_record, genre_index) == 264);

inline constexpr std::size_t channel_count_at = 0;
inline constexpr std::size_t channels_at = 4;

// How many whole records of `size` bytes fit in the payload from `first` on.
constexpr std::size_t payload_room(std::size_t first, std::size_t size)
{
    return first >= payload_size ? 0 : (payload_size - first) / size;
}

static_assert(payload_room(channels_at, sizeof(channel_record)) == 1000);

} // namespace box::web

#endif
