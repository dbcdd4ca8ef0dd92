#include "ts_writer.h"

#include <algorithm>
#include <stdexcept>

namespace tsw {

std::string sequence_header(unsigned width, unsigned height, uint8_t frc)
{
    std::string s = {0, 0, 1, static_cast<char>(0xB3)};
    s += static_cast<char>(width >> 4);
    s += static_cast<char>(((width & 0xF) << 4) | (height >> 8));
    s += static_cast<char>(height & 0xFF);
    s += static_cast<char>(0x10 | (frc & 0xF));
    s += std::string("\x12\x34\x56\x78", 4);  // bit rate, marker, buffer size, flags
    return s;
}

std::string picture(uint8_t coding_type, std::size_t body, unsigned temporal_reference)
{
    std::string s = {0, 0, 1, 0};
    s += static_cast<char>((temporal_reference >> 2) & 0xFF);
    s += static_cast<char>(((temporal_reference & 3) << 6) | ((coding_type & 7) << 3) | 0x7);
    s += static_cast<char>(0xFF);
    s += static_cast<char>(0xF8);
    s += std::string{0, 0, 1, 1};  // slice 1
    s += std::string(body, static_cast<char>(0x55));
    return s;
}

std::string mp2_frame()
{
    std::string s = {static_cast<char>(0xFF), static_cast<char>(0xFD), static_cast<char>(0x44),
                     static_cast<char>(0xC0)};
    s += std::string(188, static_cast<char>(0x33));
    return s;
}

std::string pes_header(uint8_t stream_id, std::optional<uint64_t> pts, std::size_t es_size,
                       std::size_t header_stuffing)
{
    const std::size_t header_data = (pts ? 5 : 0) + header_stuffing;
    const std::size_t length = 3 + header_data + es_size;
    std::string s = {0, 0, 1, static_cast<char>(stream_id)};
    // Video PES packets may leave their length open.
    const std::size_t field = (stream_id >= 0xE0 && length > 0xFFFF) ? 0 : length;
    s += static_cast<char>(field >> 8);
    s += static_cast<char>(field & 0xFF);
    s += static_cast<char>(0x80);
    s += static_cast<char>(pts ? 0x80 : 0x00);
    s += static_cast<char>(header_data);
    if (pts) {
        const uint64_t p = *pts;
        s += static_cast<char>(0x21 | ((p >> 29) & 0x0E));
        s += static_cast<char>((p >> 22) & 0xFF);
        s += static_cast<char>(((p >> 14) & 0xFE) | 1);
        s += static_cast<char>((p >> 7) & 0xFF);
        s += static_cast<char>(((p << 1) & 0xFE) | 1);
    }
    s += std::string(header_stuffing, static_cast<char>(0xFF));
    return s;
}

void Writer::packet(uint16_t pid, bool unit_start, std::string_view payload, std::size_t adaptation)
{
    if (payload.size() > 184 || (adaptation > 0 && adaptation + payload.size() > 184))
        throw std::logic_error("payload does not fit a packet");
    std::size_t af = adaptation;
    if (af + payload.size() < 184)
        af = 184 - payload.size();
    std::string p;
    p += static_cast<char>(0x47);
    p += static_cast<char>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p += static_cast<char>(pid & 0xFF);
    uint8_t &cc = continuity_[pid];
    p += static_cast<char>((af > 0 ? 0x30 : 0x10) | (cc & 0xF));
    cc = static_cast<uint8_t>((cc + 1) & 0xF);
    if (af > 0) {
        p += static_cast<char>(af - 1);
        if (af > 1) {
            p += static_cast<char>(0x00);
            p += std::string(af - 2, static_cast<char>(0xFF));
        }
    }
    p += payload;
    data_ += p;
}

void Writer::pes(uint16_t pid, uint8_t stream_id, std::optional<uint64_t> pts, std::string_view es,
                 const std::vector<std::size_t> &chunks, std::size_t first_adaptation)
{
    const std::string all = pes_header(stream_id, pts, es.size()) + std::string(es);
    std::size_t at = 0;
    std::size_t n = 0;
    while (at < all.size()) {
        std::size_t room = 184 - (n == 0 ? first_adaptation : 0);
        std::size_t take = n < chunks.size() ? chunks[n] : room;
        take = std::min({take, room, all.size() - at});
        packet(pid, n == 0, std::string_view(all).substr(at, take), n == 0 ? first_adaptation : 0);
        at += take;
        ++n;
    }
}

std::string make_stream(const stream_plan &plan)
{
    Writer w;
    uint64_t pts = plan.first_pts;
    uint64_t audio_pts = plan.first_pts;
    for (unsigned g = 0; g < plan.gops; ++g) {
        for (std::size_t i = 0; i < plan.gop.size(); ++i) {
            const char c = plan.gop[i];
            const uint8_t type = c == 'I' ? I : c == 'P' ? P : B;
            std::string es;
            if (i == 0)
                es += sequence_header();
            es += picture(type, plan.picture_body, static_cast<unsigned>(i));
            w.pes(plan.vpid, 0xE0, pts, es);
            pts += 3600;
            if (plan.audio) {
                w.pes(plan.apid, 0xC0, audio_pts, mp2_frame());
                audio_pts += mp2_frame_ticks;
            }
        }
    }
    return w.data();
}

unsigned plan_pictures(const stream_plan &plan)
{
    return static_cast<unsigned>(plan.gop.size()) * plan.gops;
}

} // namespace tsw
