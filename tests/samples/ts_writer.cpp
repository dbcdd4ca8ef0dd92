/*
 * Builds MPEG-TS test data in strings, from the bits up. The free functions each return one piece:
 * a video header and picture, an audio frame, a PES header, a PSI section or an H.264 NAL unit.
 * Writer cuts such pieces into 188-byte packets and appends them to one buffer, keeping a
 * continuity counter per PID, so the order of its calls is the order in the stream. The two make
 * functions walk a plan picture by picture, hand each one to Writer as PES packets with 90 kHz
 * time stamps, and return the buffer. H.264 fields go through BitWriter first, then h264_nal adds
 * the start code and escapes the payload.
 */
#include "ts_writer.h"

#include <algorithm>
#include <stdexcept>

#include "media/crc32.h"

namespace tsw {

std::string sequence_header(unsigned width, unsigned height, uint8_t frc)
{
    std::string s = {0, 0, 1, static_cast<char>(0xB3)};
    // Width and height are 12 bits each and share the middle byte, so both must stay below 4096.
    // 320 x 240 gives 14 00 F0.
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
    // The 10-bit temporal reference is split 8 and 2, followed by the 3-bit coding type. Reference
    // 5 with type 2 gives 01 57. The low three bits set here begin a 16-bit vbv_delay of all ones,
    // which ends in the top five bits of 0xF8.
    s += static_cast<char>((temporal_reference >> 2) & 0xFF);
    s += static_cast<char>(((temporal_reference & 3) << 6) | ((coding_type & 7) << 3) | 0x7);
    s += static_cast<char>(0xFF);
    s += static_cast<char>(0xF8);
    s += std::string{0, 0, 1, 1};  // slice 1
    // The filler has no zero byte, so a parser searching for 00 00 01 can't find a false start
    // code in it.
    s += std::string(body, static_cast<char>(0x55));
    return s;
}

std::string mp2_frame()
{
    std::string s = {static_cast<char>(0xFF), static_cast<char>(0xFD), static_cast<char>(0x44),
                     static_cast<char>(0xC0)};
    // Four header bytes and 188 of filler make the 192 bytes that 64 kbit/s needs for 24 ms.
    s += std::string(188, static_cast<char>(0x33));
    return s;
}

std::string pes_header(uint8_t stream_id, std::optional<uint64_t> pts, std::size_t es_size,
                       std::size_t header_stuffing)
{
    const std::size_t header_data = (pts ? 5 : 0) + header_stuffing;
    // The length field counts what follows it: two flag bytes, the header length byte, the header
    // data and the payload. A 192-byte audio frame with a PTS gives 3 + 5 + 192 = 200. For stream
    // ids below 0xE0 the result must fit 16 bits.
    const std::size_t length = 3 + header_data + es_size;
    std::string s = {0, 0, 1, static_cast<char>(stream_id)};
    // Video PES packets may leave their length open.
    const std::size_t field = (stream_id >= 0xE0 && length > 0xFFFF) ? 0 : length;
    s += static_cast<char>(field >> 8);
    s += static_cast<char>(field & 0xFF);
    s += static_cast<char>(0x80);
    s += static_cast<char>(pts ? 0x80 : 0x00);
    // This is a single byte, so stuffing may be at most 250 bytes with a PTS and 255 without.
    s += static_cast<char>(header_data);
    if (pts) {
        const uint64_t p = *pts;
        // The 33-bit PTS is stored as 3, 15 and 15 bits, each group closed by a marker bit of 1
        // that keeps the field from imitating a start code. 90000 becomes 21 00 05 BF 21.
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
    // The check comes before anything is changed, so a refused packet neither advances the counter
    // nor leaves bytes in the buffer.
    if (payload.size() > 184 || (adaptation > 0 && adaptation + payload.size() > 184))
        throw std::logic_error("payload does not fit a packet");
    std::size_t af = adaptation;
    // The adaptation field takes up whatever the payload leaves free, even when a smaller one was
    // asked for. A 100-byte payload gives 84: a length byte of 83, a flags byte of 0 and 82 bytes
    // of 0xFF.
    if (af + payload.size() < 184)
        af = 184 - payload.size();
    std::string p;
    p += static_cast<char>(0x47);
    p += static_cast<char>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p += static_cast<char>(pid & 0xFF);
    // The map creates a counter of 0 for a new PID. It is a reference, so the increment below is
    // kept for that PID's next packet and wraps from 15 to 0.
    uint8_t &cc = continuity_[pid];
    p += static_cast<char>((af > 0 ? 0x30 : 0x10) | (cc & 0xF));
    cc = static_cast<uint8_t>((cc + 1) & 0xF);
    if (af > 0) {
        p += static_cast<char>(af - 1);
        // A field of one byte is only its length byte, with value 0; there is no room for flags.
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
        // Once chunks runs out, packets are filled completely. An audio frame with its 14-byte PES
        // header is 206 bytes and goes out as 184 and 22. A chunk of 0 yields a packet of
        // adaptation field only, and the loop goes on with the next one.
        std::size_t take = n < chunks.size() ? chunks[n] : room;
        take = std::min({take, room, all.size() - at});
        packet(pid, n == 0, std::string_view(all).substr(at, take), n == 0 ? first_adaptation : 0);
        at += take;
        ++n;
    }
}

void Writer::sections(uint16_t pid, const std::vector<std::string> &list, std::size_t per_packet)
{
    std::string all;
    std::vector<std::size_t> starts;
    for (const std::string &sec : list) {
        starts.push_back(all.size());
        all += sec;
    }
    // A pointer field costs one payload byte, so a packet in which a section starts holds one
    // section byte less. per_packet must be at least 1, or the loop below would make no progress.
    const std::size_t with_pointer = std::min<std::size_t>(per_packet, 183);
    const std::size_t without = std::min<std::size_t>(per_packet, 184);
    std::size_t at = 0;
    while (at < all.size()) {
        // Finds the first section start not yet written. The pointer value is its distance from
        // here, which is the number of bytes left of the section before it. Later starts in the
        // same packet get no pointer; a reader finds them by section length.
        const auto next = std::lower_bound(starts.begin(), starts.end(), at);
        std::string payload;
        bool start = false;
        std::size_t take = std::min(without, all.size() - at);
        if (next != starts.end() && *next < at + with_pointer) {
            // A section starts here: the packet points to it.
            start = true;
            payload += static_cast<char>(*next - at);
            take = std::min(with_pointer, all.size() - at);
        } else if (next != starts.end() && *next < at + take) {
            // It would start in the last byte, with no room for a pointer:
            // this packet ends before it (an adaptation field fills it).
            take = *next - at;
        }
        payload += all.substr(at, take);
        at += take;
        // Only the last packet is stuffed inside its payload. Shorter packets before it are filled
        // by packet() with an adaptation field, because 0xFF between the pieces of a section would
        // be read as section data.
        if (at == all.size())
            payload.resize(184, static_cast<char>(0xFF));  // stuffing after the last section
        packet(pid, start, payload);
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
            // 90000 / 25 ticks. An audio frame lasts only 2160, so with one frame per picture the
            // audio stamps fall behind: after 8 pictures video has advanced 28800 ticks and audio
            // 17280.
            pts += 3600;
            if (plan.audio) {
                w.pes(plan.apid, 0xC0, audio_pts, mp2_frame());
                audio_pts += mp2_frame_ticks;
            }
        }
    }
    return w.data();
}

namespace {

// Writes the bits of an RBSP, most significant first.
class BitWriter {
public:
    void u(unsigned count, uint64_t v)
    {
        for (unsigned i = count; i-- > 0;) {
            cur_ = static_cast<uint8_t>((cur_ << 1) | ((v >> i) & 1));
            if (++have_ == 8) {
                out_ += static_cast<char>(cur_);
                cur_ = 0;
                have_ = 0;
            }
        }
    }
    // Exp-Golomb code: v + 1 in binary, preceded by one zero fewer than it has digits. For 19 that
    // is 20, or 10100, written as 0000 10100; for 0 it is the single bit 1.
    void ue(uint64_t v)
    {
        const uint64_t x = v + 1;
        unsigned len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        u(len + 1, x);
    }
    // Positive values map to odd codes, zero and negative ones to even: 3 becomes 5 and -2 becomes
    // 4.
    void se(int64_t v) { ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
    // rbsp_trailing_bits
    std::string finish()
    {
        // The stop bit is written even when the data ends on a byte boundary, which then adds a
        // whole byte 0x80.
        u(1, 1);
        while (have_ != 0)
            u(1, 0);
        return out_;
    }

private:
    std::string out_;
    uint8_t cur_ = 0;
    unsigned have_ = 0;
};

} // namespace

std::string h264_nal(uint8_t type, const std::string &rbsp, uint8_t ref_idc)
{
    std::string s = {0, 0, 0, 1, static_cast<char>(((ref_idc & 3) << 5) | (type & 0x1F))};
    unsigned zeros = 0;
    for (char c : rbsp) {
        const auto b = static_cast<uint8_t>(c);
        // After two zero bytes, a byte of 0 to 3 could look like a start code or be ambiguous, so
        // a 3 goes in front. The count restarts there: 00 00 00 00 becomes 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            s += static_cast<char>(3);
            zeros = 0;
        }
        s += c;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return s;
}

// The fields have no separators, so adding or dropping one shifts the meaning of everything after
// it. The VUI fields before the timing are there for a parser to step over bit by bit.
std::string h264_sps_rbsp(h264_vui vui, h264_timing timing, bool high)
{
    BitWriter w;
    w.u(8, high ? 100 : 66);  // profile_idc
    w.u(8, 0);                // constraint flags
    w.u(8, 30);               // level_idc
    w.ue(0);                  // seq_parameter_set_id
    if (high) {
        w.ue(1);              // chroma_format_idc 4:2:0
        w.ue(0);              // bit depths
        w.ue(0);
        w.u(1, 0);
        w.u(1, 1);            // seq_scaling_matrix_present_flag
        for (unsigned i = 0; i < 8; ++i) {
            // One list of 16 entries and one of 64 are sent; the others have only their 0 flag.
            // The deltas 3 and -2 move the scale from its initial 8 to 11, 9, 12, 10 and so on,
            // never to 0, which would end a list early.
            const bool present = i == 0 || i == 6;
            w.u(1, present);
            for (unsigned j = 0; present && j < (i < 6 ? 16u : 64u); ++j)
                w.se(j % 2 == 0 ? 3 : -2);
        }
    }
    w.ue(0);                  // log2_max_frame_num_minus4
    w.ue(0);                  // pic_order_cnt_type
    w.ue(2);
    w.ue(1);                  // max_num_ref_frames
    w.u(1, 0);
    // Sizes are in macroblocks of 16, minus one: 20 x 16 = 320 and 15 x 16 = 240.
    w.ue(19);                 // 320 x 240
    w.ue(14);
    w.u(1, 1);                // frame_mbs_only_flag
    w.u(1, 1);
    w.u(1, 0);                // no cropping
    w.u(1, vui != h264_vui::none);
    if (vui != h264_vui::none) {
        w.u(1, 1);            // aspect ratio: extended SAR 1:1
        w.u(8, 255);
        w.u(16, 1);
        w.u(16, 1);
        w.u(1, 0);            // overscan
        w.u(1, 1);            // video signal type, with colour description
        w.u(3, 5);
        w.u(1, 0);
        w.u(1, 1);
        w.u(24, 0x010101);
        w.u(1, 0);            // chroma location
        w.u(1, vui == h264_vui::with_timing);
        if (vui == h264_vui::with_timing) {
            // A tick count of 1 leaves 31 zero bits in a row, so h264_nal has to put an emulation
            // prevention byte into this field. A parser must remove it before reading the values.
            // 1 and 50 mean 25 frames/s, as a frame lasts two ticks.
            w.u(32, timing.units_in_tick);
            w.u(32, timing.time_scale);
            w.u(1, 1);
        }
        w.u(5, 0);            // no HRD, no pic_struct, no restrictions
    }
    return w.finish();
}

std::string h264_pps()
{
    BitWriter w;
    // Both ids are 0, matching the id in h264_sps_rbsp and the one h264_slice refers to.
    w.ue(0);
    w.ue(0);
    w.u(2, 0);
    w.ue(0);
    return h264_nal(8, w.finish());
}

std::string h264_delimiter(uint8_t primary_pic_type)
{
    BitWriter w;
    w.u(3, primary_pic_type);
    // The standard requires a ref_idc of 0 for a delimiter. The default type 7 gives the bytes 09
    // F0 after the start code.
    return h264_nal(9, w.finish(), 0);
}

std::string h264_slice(bool idr, unsigned first_mb, unsigned slice_type, std::size_t body)
{
    BitWriter w;
    w.ue(first_mb);
    w.ue(slice_type);
    w.ue(0);  // pic_parameter_set_id
    return h264_nal(idr ? 5 : 1, w.finish() + std::string(body, static_cast<char>(0x55)));
}

std::string make_h264_stream(const h264_plan &plan)
{
    Writer w;
    uint64_t pts = plan.first_pts;
    uint64_t audio_pts = plan.first_pts;
    unsigned audio_left = plan.audio_frames;
    auto audio = [&] {
        w.pes(plan.apid, 0xC0, audio_pts, mp2_frame());
        audio_pts += mp2_frame_ticks;
        // The count is unsigned, so callers check that it is above 0 before each call.
        --audio_left;
    };
    unsigned n = 0;
    for (unsigned g = 0; g < plan.gops; ++g) {
        for (const char c : plan.pictures) {
            const unsigned slice_type = c == 'I' ? 2 : c == 'P' ? 0 : 1;
            std::string es;
            if (plan.delimiters)
                es += h264_delimiter();
            // Each I-picture is coded as IDR and carries its own parameter sets, so decoding can
            // begin at any of them.
            if (c == 'I')
                es += h264_nal(7, h264_sps_rbsp(plan.vui, plan.timing)) + h264_pps();
            for (unsigned s = 0; s < plan.slices; ++s)
                es += h264_slice(c == 'I', s * 20, slice_type, plan.slice_body);
            const std::optional<uint64_t> stamp =
                plan.pts_every_picture || n == 0 ? std::optional<uint64_t>(pts) : std::nullopt;
            if (plan.split_in_start_code) {
                // Escaping keeps this pattern out of NAL payloads, so the last match is the last
                // slice's start code. The first PES ends with its three zeros and the second
                // begins with 01. The picture must hold at least one NAL unit for a match.
                const std::size_t at = es.rfind(std::string("\0\0\0\1", 4)) + 3;
                w.pes(plan.vpid, 0xE0, stamp, std::string_view(es).substr(0, at));
                w.pes(plan.vpid, 0xE0, std::nullopt, std::string_view(es).substr(at));
            } else {
                w.pes(plan.vpid, 0xE0, stamp, es);
            }
            pts += 3600;
            ++n;
            if (audio_left > 0)
                audio();
        }
    }
    while (audio_left > 0)
        audio();
    return w.data();
}

unsigned plan_pictures(const stream_plan &plan)
{
    // Counts every letter of gop, whatever its coding type: "IPBB" twice gives 8.
    return static_cast<unsigned>(plan.gop.size()) * plan.gops;
}

// ---------------------------------------------------------------- PSI

uint32_t crc32_mpeg(std::string_view bytes)
{
    // Bits go in most significant first and the result is not inverted at the end; that is why
    // running on over the stored CRC comes out as 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::string long_section(uint8_t table_id, uint16_t id_extension, std::string_view body,
                         const section_options &options)
{
    // Counts the bytes after the length field: five header bytes, the body and the CRC. A PAT with
    // one programme gives 5 + 4 + 4 = 13. An override changes only the field, not the bytes
    // written, and just its low 12 bits are used.
    const std::size_t length = options.length ? *options.length : 5 + body.size() + 4;
    std::string s;
    s += static_cast<char>(table_id);
    s += static_cast<char>(0xB0 | ((length >> 8) & 0x0F));
    s += static_cast<char>(length & 0xFF);
    s += static_cast<char>(id_extension >> 8);
    s += static_cast<char>(id_extension & 0xFF);
    s += static_cast<char>(0xC1);  // version 0, current
    s += static_cast<char>(options.section_number);
    s += static_cast<char>(options.last_section_number);
    s += body;
    // Taken over everything so far, including an overridden length, so such a section still has a
    // matching CRC. It must be computed before the CRC bytes are appended.
    const uint32_t crc = options.with_crc ? crc32_mpeg(s) : 0;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((crc >> shift) & 0xFF);
    return s;
}

std::string pat_section(const std::vector<pat_entry> &programs, uint16_t transport_stream_id,
                        const section_options &options)
{
    std::string body;
    for (const pat_entry &e : programs) {
        body += static_cast<char>(e.program >> 8);
        body += static_cast<char>(e.program & 0xFF);
        // PIDs have 13 bits; the three bits above them are reserved and set. PID 0x100 becomes E1
        // 00.
        body += static_cast<char>(0xE0 | (e.pid >> 8));
        body += static_cast<char>(e.pid & 0xFF);
    }
    return long_section(0x00, transport_stream_id, body, options);
}

std::string pmt_section(uint16_t program, uint16_t pcr_pid, const std::vector<pmt_stream> &streams,
                        std::string_view program_info, const section_options &options)
{
    std::string body;
    body += static_cast<char>(0xE0 | (pcr_pid >> 8));
    body += static_cast<char>(pcr_pid & 0xFF);
    body += static_cast<char>(0xF0 | ((program_info.size() >> 8) & 0x0F));
    body += static_cast<char>(program_info.size() & 0xFF);
    body += program_info;
    for (const pmt_stream &e : streams) {
        body += static_cast<char>(e.type);
        body += static_cast<char>(0xE0 | (e.pid >> 8));
        body += static_cast<char>(e.pid & 0xFF);
        // Descriptor lengths are 12 bits under four reserved ones. Each stream takes five bytes
        // plus its descriptors, so two plain streams make a body of 4 + 10 = 14 bytes and a
        // section length of 23.
        body += static_cast<char>(0xF0 | ((e.info.size() >> 8) & 0x0F));
        body += static_cast<char>(e.info.size() & 0xFF);
        body += e.info;
    }
    return long_section(0x02, program, body, options);
}

} // namespace tsw
