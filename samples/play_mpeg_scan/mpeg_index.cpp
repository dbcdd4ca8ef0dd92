#include "mpeg_index.h"

#include <cstring>

namespace mpeg_scan {

namespace {

constexpr uint8_t video_stream_id = 0xE0;
constexpr uint32_t i_picture = 1;

uint32_t read_pts32(const uint8_t *b)
{
    // Bit 32 of the time stamp does not fit and is dropped.
    return (static_cast<uint32_t>(b[0] & 0x0E) << 29) + (static_cast<uint32_t>(b[1]) << 22) +
           (static_cast<uint32_t>(b[2] & 0xFE) << 14) + (static_cast<uint32_t>(b[3]) << 7) + (b[4] >> 1);
}

} // namespace

bool index_builder::add(const uint8_t *p)
{
    if (*count_ > entry_limit) {
        --*count_;
        return false;
    }
    uint32_t offset = (p[3] & 0x20) != 0 ? p[4] + 5u : 4u;
    // A video PES header (any PID). Its fields are taken only where they
    // lie inside the packet.
    if (offset + 4 <= packet_size && p[offset] == 0 && p[offset + 1] == 0 && p[offset + 2] == 1 &&
        p[offset + 3] == video_stream_id) {
        if (offset + 9 <= packet_size) {
            if ((p[offset + 7] & 0x80) != 0 && offset + 14 <= packet_size)
                last_pts_ = read_pts32(p + offset + 9);
            offset += 9u + p[offset + 8];
        } else {
            offset = packet_size;
        }
        pes_packet_ = packet_;
    }
    const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    if (offset < packet_size && pid == video_pid_)
        scan(p, offset);
    ++packet_;
    return true;
}

// Looks for picture start codes (00 00 01 00) from `from` to the end of the
// packet. The zeros of a prefix must lie in the scanned part of this packet:
// a start code split across packets is not seen.
void index_builder::scan(const uint8_t *p, uint32_t from)
{
    uint32_t region = from;  // where the current run of the zero counter began
    uint32_t i = from;
    while (i < packet_size) {
        const void *hit = std::memchr(p + i, 0x01, packet_size - i);
        if (hit == nullptr)
            return;
        const auto at = static_cast<uint32_t>(static_cast<const uint8_t *>(hit) - p);
        if (at < region + 2 || p[at - 1] != 0 || p[at - 2] != 0) {
            i = at + 1;
            continue;
        }
        // Start code prefix; the next byte is the start code value.
        if (at + 1 >= packet_size)
            return;
        const uint8_t value = p[at + 1];
        i = at + 2;
        region = i;
        if (value != 0x00)
            continue;
        // Picture header: temporal reference, then the coding type.
        if (at + 3 >= packet_size)
            return;
        const uint32_t coding_type = (p[at + 3] >> 3) & 7;
        i = at + 4;
        region = i;
        if (open_) {
            if (coding_type == 0)
                continue;
            index_entry &e = entries_[*count_];
            e.byte_count = (packet_ + 1 - e.start_packet) * packet_size;
            ++*count_;
            open_ = false;
            return;
        }
        if (coding_type == i_picture) {
            index_entry &e = entries_[*count_];
            e.start_packet = pes_packet_;
            e.pts = last_pts_;
            open_ = true;
            return;
        }
    }
}

index_result build_index(RMfile file, uint16_t video_pid, index_entry *entries, uint32_t *entry_count)
{
    index_builder builder(video_pid, entries, entry_count);
    uint8_t packet[packet_size];
    for (;;) {
        uint32_t got = 0;
        const RMstatus status = RMReadFile(file, packet, packet_size, &got);
        if (status == RM_STATUS_EOF)
            return index_result::done;
        if (status != RM_STATUS_OK)
            return index_result::read_error;
        // A piece shorter than a packet at the end of the file is no packet.
        if (got < packet_size || !builder.add(packet))
            return index_result::done;
    }
}

double scan_factor(const index_entry *entries, uint32_t count)
{
    if (count == 0)
        return 0.0;
    uint32_t sum = 0;
    for (uint32_t i = 1; i < count; ++i)
        sum += entries[i].pts - entries[i - 1].pts;
    const uint32_t average = sum / count;
    return average / 90000.0 * 10.0;
}

uint32_t scan_speed_numerator(double factor)
{
    const double numerator = factor * 1000000.0;
    if (!(numerator >= 0.0))
        return 0;
    if (numerator >= 4294967296.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(numerator);
}

uint32_t reposition(const index_entry *entries, uint32_t count, uint32_t next, uint32_t pts)
{
    if (count == 0)
        return 0;
    if (next >= count)
        next = count - 1;
    while (next > 0 && pts < entries[next].pts)
        --next;
    while (next + 1 < count && entries[next].pts < pts)
        ++next;
    return next;
}

} // namespace mpeg_scan
