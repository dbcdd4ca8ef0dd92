#include "probe.h"

#include <algorithm>
#include <vector>

#include "psi.h"

namespace rmfp {

namespace {

// The first bytes of an ASF file: its header object's GUID.
constexpr uint8_t asf_header_guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// A PSI section can be no longer than its 12-bit length field allows.
constexpr std::size_t max_section_bytes = 3 + psi::max_section_length;

struct packet {
    uint16_t pid;
    bool unit_start;
    std::span<const uint8_t> payload;   // empty when the packet has none
};

// One packet at offset at (which holds a whole packet); nothing when its
// adaptation field claims more than the packet holds.
std::optional<packet> read_packet(std::span<const uint8_t> bytes, std::size_t at)
{
    const auto p = bytes.subspan(at, ts_packet_size);
    packet out{static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]), (p[1] & 0x40) != 0, {}};
    const uint8_t control = (p[3] >> 4) & 0x3;
    std::size_t start = 4;
    if (control == 2 || control == 3) {
        start = 5 + static_cast<std::size_t>(p[4]);
        if (start > ts_packet_size)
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
    for (std::size_t at = 0; at + ts_packet_size <= bytes.size(); at += ts_packet_size) {
        if (bytes[at] != ts_sync_byte)
            break;
        const auto pk = read_packet(bytes, at);
        if (!pk || pk->pid != pid || pk->payload.empty())
            continue;
        auto payload = pk->payload;
        if (!collecting) {
            if (!pk->unit_start)
                continue;
            const std::size_t pointer = payload[0];
            if (1 + pointer >= payload.size())
                continue;
            payload = payload.subspan(1 + pointer);
            section.clear();
            collecting = true;
        }
        section.insert(section.end(), payload.begin(), payload.end());
        if (section.size() >= 3) {
            const std::size_t length = 3 + (static_cast<std::size_t>(section[1] & 0x0F) << 8 | section[2]);
            if (length > max_section_bytes) {
                collecting = false;   // not a section we can take: wait for the next start
                continue;
            }
            if (section.size() >= length) {
                section.resize(length);
                return section;
            }
        }
    }
    return {};
}

bool plays_video(uint8_t type)
{
    return type == stream_type_mpeg1_video || type == stream_type_mpeg2_video || type == stream_type_h264_video;
}

bool plays_audio(uint8_t type)
{
    return type == stream_type_mpeg1_audio || type == stream_type_mpeg2_audio;
}

// The probed bytes as the header reader's byte source.
struct memory_source {
    std::span<const uint8_t> bytes;
    std::size_t at = 0;
};

RMstatus read_memory(void *source, void *buffer, uint32_t size, uint32_t *got)
{
    auto &m = *static_cast<memory_source *>(source);
    const std::size_t n = std::min<std::size_t>(size, m.bytes.size() - m.at);
    std::copy_n(m.bytes.begin() + static_cast<std::ptrdiff_t>(m.at), n, static_cast<uint8_t *>(buffer));
    m.at += n;
    *got = static_cast<uint32_t>(n);
    return n > 0 || size == 0 ? RM_STATUS_OK : RM_STATUS_EOF;
}

std::optional<probe_result> probe_asf(std::span<const uint8_t> bytes, std::string &why)
{
    for (const asf_header_form &form : asf_probe_forms) {
        memory_source m{bytes};
        const AsfByteReader reader{read_memory, &m};
        probe_result r;
        r.kind = container::asf;
        if (parseHeaderFrom(&reader, &r.asf, &form) == RM_STATUS_OK)
            return r;
    }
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
    if (bytes.size() < ts_packet_size) {
        why = "shorter than one transport packet";
        return std::nullopt;
    }
    const std::size_t packets = std::min(sync_packets, bytes.size() / ts_packet_size);
    for (std::size_t i = 0; i < packets; ++i)
        if (bytes[i * ts_packet_size] != ts_sync_byte) {
            why = "not a transport stream (no sync byte every 188 bytes from the start)";
            return std::nullopt;
        }
    const auto pat = first_section(bytes, pat_pid);
    const auto pmt_pid = pat.empty() ? std::nullopt : psi::first_pmt_pid(pat);
    if (!pmt_pid) {
        why = "no PAT naming a programme in the probed bytes";
        return std::nullopt;
    }
    const auto pmt_section = first_section(bytes, *pmt_pid);
    const auto pmt = pmt_section.empty() ? std::nullopt : psi::parse_pmt(pmt_section);
    if (!pmt) {
        why = "no PMT on PID " + std::to_string(*pmt_pid) + " in the probed bytes";
        return std::nullopt;
    }
    probe_result r;
    r.pmt_pid = *pmt_pid;
    for (std::size_t i = 0; i < pmt->count; ++i) {
        const psi::es_entry &e = pmt->streams[i];
        if (e.pid == no_pid)
            continue;   // the null packets' PID carries no stream
        if (r.video_pid == no_pid && plays_video(e.stream_type)) {
            r.video_pid = e.pid;
            r.video_stream_type = e.stream_type;
            r.video_codec = e.stream_type == stream_type_h264_video ? video_codec_h264 : video_codec_mpeg2;
        } else if (r.audio_pid == no_pid && plays_audio(e.stream_type)) {
            r.audio_pid = e.pid;
            r.audio_stream_type = e.stream_type;
            r.audio_format = audio_format_mpeg;
        }
    }
    if (r.video_pid == no_pid) {
        why = "the first programme has no MPEG-1/2 or H.264 video stream";
        return std::nullopt;
    }
    return r;
}

} // namespace rmfp
