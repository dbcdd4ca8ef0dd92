#include "probe.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "media/stream_types.h"
#include "media/ts.h"
#include "psi.h"

namespace rmfp {

namespace {

namespace ts = media::ts;

// A PSI section can be no longer than its 12-bit length field allows.
constexpr std::size_t max_section_bytes = 3 + ts::max_section_length;

// The payload is a view into the probed bytes, not a copy, so a packet must not outlive them.
struct packet {
    uint16_t pid;
    bool unit_start;
    std::span<const uint8_t> payload;   // empty when the packet has none
};

// One packet at offset at (which holds a whole packet); nothing when its
// adaptation field claims more than the packet holds.
std::optional<packet> read_packet(std::span<const uint8_t> bytes, std::size_t at)
{
    const auto p = bytes.subspan(at, ts::packet_size);
    packet out{static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]), (p[1] & 0x40) != 0, {}};
    const uint8_t control = (p[3] >> 4) & 0x3;
    std::size_t start = 4;
    if (control == 2 || control == 3) {
        // The length byte does not count itself, hence 5: a length of 183 gives 188, a packet with
        // no payload, while 184 gives 189 and is rejected.
        start = 5 + static_cast<std::size_t>(p[4]);
        if (start > ts::packet_size)
            return std::nullopt;
    }
    if (control == 1 || control == 3)
        out.payload = p.subspan(start);
    return out;
}

// The first complete section on pid that starts in the range, put
// together from its packets in order; empty when there is none.
std::vector<uint8_t> first_section(std::span<const uint8_t> bytes, uint16_t pid)
{
    std::vector<uint8_t> section;
    bool collecting = false;
    for (std::size_t at = 0; at + ts::packet_size <= bytes.size(); at += ts::packet_size) {
        // Losing sync ends the search, and a section still being collected is dropped.
        if (bytes[at] != ts::sync_byte)
            break;
        const auto pk = read_packet(bytes, at);
        if (!pk || pk->pid != pid || pk->payload.empty())
            continue;
        auto payload = pk->payload;
        if (!collecting) {
            if (!pk->unit_start)
                continue;
            // The first payload byte counts the bytes that precede the new section, often the tail
            // of an earlier one. With 0 the section starts at payload byte 1.
            const std::size_t pointer = payload[0];
            if (1 + pointer >= payload.size())
                continue;
            payload = payload.subspan(1 + pointer);
            section.clear();
            collecting = true;
        }
        section.insert(section.end(), payload.begin(), payload.end());
        if (section.size() >= 3) {
            // The length field counts the bytes after itself, so the three header bytes are added:
            // 0xB0 0x0D gives 3 + 13 = 16. The header may itself be split over packets, hence the
            // size test first.
            const std::size_t length = 3 + (static_cast<std::size_t>(section[1] & 0x0F) << 8 | section[2]);
            if (length > max_section_bytes) {
                collecting = false;   // not a section we can take: wait for the next start
                continue;
            }
            if (section.size() >= length) {
                // Cuts off whatever follows the section in its last packet, so that the parser
                // gets exactly one section.
                section.resize(length);
                return section;
            }
        }
    }
    return {};
}

// The table's entry of a stream type that the decoder of that kind plays;
// nullptr for any other type.
const ts::stream_type_info *played(uint8_t type, ts::stream_kind kind)
{
    const ts::stream_type_info *s = ts::find_stream_type(type);
    return s != nullptr && s->kind == kind && s->codec != ts::not_played ? s : nullptr;
}

std::optional<probe_result> probe_asf(std::span<const uint8_t> bytes, std::string &why)
{
    probe_result r;
    r.kind = container::asf;
    if (read_asf_header(bytes, r.asf))
        return r;
    why = "an ASF file whose header does not read to its data object in the probed bytes, or with audio other "
          "than WMA or WMA Pro or video other than WMV3";
    return std::nullopt;
}

} // namespace

std::optional<probe_result> probe(std::span<const uint8_t> bytes, std::string &why)
{
    if (bytes.size() >= sizeof asf_header_guid && std::equal(asf_header_guid, asf_header_guid + 16, bytes.begin())) {
        return probe_asf(bytes, why);
    }
    if (bytes.size() < ts::packet_size) {
        why = "shorter than one transport packet";
        return std::nullopt;
    }
    const std::size_t packets = std::min(sync_packets, bytes.size() / ts::packet_size);
    for (std::size_t i = 0; i < packets; ++i)
        if (bytes[i * ts::packet_size] != ts::sync_byte) {
            why = "not a transport stream (no sync byte every 188 bytes from the start)";
            return std::nullopt;
        }
    const auto pat = first_section(bytes, ts::pat_pid);
    DCCPATResult programmes{};
    if (pat.empty() || !dccsim::parse_pat(pat.data(), static_cast<uint32_t>(pat.size()), programmes).empty() ||
        programmes.program_count == 0 || programmes.pmt_pid[0] == 0) {
        why = "no PAT naming a programme in the probed bytes";
        return std::nullopt;
    }
    const uint16_t pmt_pid = programmes.pmt_pid[0];
    const auto pmt_section = first_section(bytes, pmt_pid);
    // The result is big (the library's record): not on the stack.
    auto pmt = std::make_unique<DCCPMTResult>();
    if (pmt_section.empty() ||
        !dccsim::parse_pmt(pmt_section.data(), static_cast<uint32_t>(pmt_section.size()), *pmt).empty()) {
        why = "no PMT on PID " + std::to_string(pmt_pid) + " in the probed bytes";
        return std::nullopt;
    }
    probe_result r;
    r.pmt_pid = pmt_pid;
    for (uint32_t i = 0; i < pmt->stream_count; ++i) {
        const uint16_t pid = pmt->pid[i];
        const auto type = static_cast<uint8_t>(pmt->stream_type[i]);
        if (pid == no_pid)
            continue;   // the null packets' PID carries no stream
        const ts::stream_type_info *video = played(type, ts::stream_kind::video);
        const ts::stream_type_info *audio = played(type, ts::stream_kind::audio);
        if (r.video_pid == no_pid && video != nullptr) {
            r.video_pid = pid;
            r.video_stream_type = type;
            r.video_codec = video->codec;
        } else if (r.audio_pid == no_pid && audio != nullptr) {
            r.audio_pid = pid;
            r.audio_stream_type = type;
            r.audio_format = audio->codec;
        }
    }
    if (r.video_pid == no_pid) {
        why = "the first programme has no MPEG-1/2 or H.264 video stream";
        return std::nullopt;
    }
    return r;
}

} // namespace rmfp
