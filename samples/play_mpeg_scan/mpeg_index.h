// The I-picture index of an MPEG transport stream: where each I-picture of
// the video PID starts, how many bytes carry it, and its presentation time.
// Forward scan sends only these pieces of the file.
#ifndef PLAY_MPEG_SCAN_MPEG_INDEX_H
#define PLAY_MPEG_SCAN_MPEG_INDEX_H

#include <cstddef>
#include <cstdint>

#include "media/ts.h"
#include "soc_base.h"
#include "ts_player.h"

namespace mpeg_scan {

inline constexpr uint32_t packet_size = media::ts::packet_size;
inline constexpr uint32_t max_entries = 65536;
// The index keeps one entry less than it has room for.
inline constexpr uint32_t entry_limit = max_entries - 1;

struct index_entry {
    uint32_t start_packet;   // packet at which sending starts
    uint32_t byte_count;     // bytes to send from there
    uint32_t pts;            // low 32 bits of the presentation time
};
static_assert(sizeof(index_entry) == 12);

// The program's context; the index lives in it (768 KB).
struct context {
    samples::ts_player_context player;
    index_entry entries[max_entries];
    uint32_t entry_count;
    double scan_factor;
};

// Builds the index packet by packet. One transport packet at a time, in
// file order, as the index pass reads them.
class index_builder {
public:
    index_builder(uint16_t video_pid, index_entry *entries, uint32_t *entry_count)
        : video_pid_(video_pid), entries_(entries), count_(entry_count) {}

    // False when the index is full and the pass must end.
    bool add(const uint8_t *packet);

private:
    void scan(const uint8_t *packet, uint32_t from);

    uint16_t video_pid_;
    index_entry *entries_;
    uint32_t *count_;
    uint32_t packet_ = 0;
    uint32_t last_pts_ = 0;
    uint32_t pes_packet_ = 0;
    bool open_ = false;
};

enum class index_result { done, read_error };

// Reads the file from its start in transport packets and indexes it.
index_result build_index(RMfile file, uint16_t video_pid, index_entry *entries, uint32_t *entry_count);

// Ten times the average I-picture spacing in seconds (the PTS span divided
// by the number of entries); 0 for an empty index.
double scan_factor(const index_entry *entries, uint32_t count);

// The numerator of the scan speed (over 1000000): the scan factor times a
// million, truncated. The clock takes a 32-bit word; a factor beyond it (a
// span of minutes per entry, or time stamps that run backwards so that the
// unsigned span is huge) gives the largest word instead of an undefined
// conversion.
uint32_t scan_speed_numerator(double factor);

// The entry to resume at for the picture on display at pts: the first
// entry whose PTS is not below it, never outside the index.
uint32_t reposition(const index_entry *entries, uint32_t count, uint32_t next, uint32_t pts);

} // namespace mpeg_scan

#endif
