/*
 * Gives each packet of a transport stream held in memory a time, and hands the stream out in
 * datagrams with the moment each is due. A load must succeed first: it checks the packets,
 * collects the PCRs of one PID and draws each packet's time from them. Each call of next then
 * takes up to seven packets, reads the due time through stream_time, and on later rounds moves the
 * stamps of the copy forward. The packet position and the round count are the state that next
 * advances and stream_time reads.
 */
#include "media/ts_pacer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace live {

namespace {

constexpr uint64_t ticks_mask = (uint64_t{1} << 33) - 1;

// Offset of the payload in a packet, or ts_packet_size when there is none.
std::size_t payload_offset(const uint8_t *p)
{
    // Bit 0 says a payload is present, bit 1 that an adaptation field comes before it. With both
    // set and p[4] = 7 the payload starts at 4 + 1 + 7 = 12; a length that reaches past the packet
    // counts as no payload.
    const uint8_t control = (p[3] >> 4) & 3;
    if ((control & 1) == 0)
        return ts_packet_size;
    std::size_t offset = 4;
    if (control & 2)
        offset += 1 + p[4];
    return offset < ts_packet_size ? offset : ts_packet_size;
}

uint64_t read_stamp(const uint8_t *s)
{
    // The 33 bits lie in groups of 3, 8, 7, 8 and 7, with marker bits between them that the shifts
    // drop.
    return (uint64_t{static_cast<uint8_t>(s[0] >> 1) & 7u} << 30) | (uint64_t{s[1]} << 22) |
           (uint64_t{static_cast<uint8_t>(s[2] >> 1)} << 15) | (uint64_t{s[3]} << 7) | (s[4] >> 1);
}

// Keeps the marker bits and the prefix nibble of the stamp.
void write_stamp(uint8_t *s, uint64_t v)
{
    s[0] = static_cast<uint8_t>((s[0] & 0xF1) | ((v >> 29) & 0x0E));
    s[1] = static_cast<uint8_t>(v >> 22);
    s[2] = static_cast<uint8_t>((s[2] & 0x01) | ((v >> 14) & 0xFE));
    s[3] = static_cast<uint8_t>(v >> 7);
    s[4] = static_cast<uint8_t>((s[4] & 0x01) | ((v << 1) & 0xFE));
}

} // namespace

bool packet_pcr(const uint8_t *p, uint64_t &pcr)
{
    // The field length must be at least 7: one flags byte and the six PCR bytes read below.
    if (p[0] != media::ts::sync_byte || (p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
        return false;
    const uint64_t base = (uint64_t{p[6]} << 25) | (uint64_t{p[7]} << 17) | (uint64_t{p[8]} << 9) |
                          (uint64_t{p[9]} << 1) | (p[10] >> 7);
    const uint64_t ext = (uint64_t{p[10] & 1u} << 8) | p[11];
    pcr = base * 300 + ext;
    return true;
}

void shift_time_stamps(uint8_t *p, uint64_t ticks)
{
    uint64_t pcr = 0;
    if (packet_pcr(p, pcr)) {
        // Only the 90 kHz base moves; the 27 MHz remainder in p[11] and the low bit of p[10]
        // stays, which is exact because ticks are whole base units.
        const uint64_t base = (pcr / 300 + ticks) & ticks_mask;
        p[6] = static_cast<uint8_t>(base >> 25);
        p[7] = static_cast<uint8_t>(base >> 17);
        p[8] = static_cast<uint8_t>(base >> 9);
        p[9] = static_cast<uint8_t>(base >> 1);
        p[10] = static_cast<uint8_t>((p[10] & 0x7F) | ((base & 1) << 7));
    }
    // Without the payload start bit no PES header begins here, so payload bytes are left alone.
    if ((p[1] & 0x40) == 0)
        return;
    const std::size_t o = payload_offset(p);
    // A PES header with its flags, of a stream that has time stamps.
    if (o + 14 > ts_packet_size || p[o] != 0 || p[o + 1] != 0 || p[o + 2] != 1 ||
        (p[o + 3] != 0xBD && (p[o + 3] < 0xC0 || p[o + 3] > 0xEF)))
        return;
    const uint8_t flags = p[o + 7] >> 6;
    if (flags & 2)
        write_stamp(p + o + 9, (read_stamp(p + o + 9) + ticks) & ticks_mask);
    // The DTS lies behind the PTS and ends at o + 19, beyond the 14 bytes checked above, so it
    // needs its own bound.
    if (flags == 3 && o + 19 <= ts_packet_size)
        write_stamp(p + o + 14, (read_stamp(p + o + 14) + ticks) & ticks_mask);
}

bool TsPacer::load_file(const std::string &path, int64_t ppm, bool loop, std::string &why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    return load(std::string(std::istreambuf_iterator<char>(in), {}), ppm, loop, why);
}

bool TsPacer::load(std::string data, int64_t ppm, bool loop, std::string &why)
{
    // next divides by 1 + ppm / 1000000, which must stay above zero.
    if (ppm <= -1000000) {
        why = "a clock error of -1000000 ppm or less stops the clock";
        return false;
    }
    // Bytes after the last whole packet are ignored.
    const std::size_t packets = data.size() / ts_packet_size;
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    // The PCRs of the first PID that carries one.
    std::vector<std::pair<std::size_t, uint64_t>> pcrs;
    int pcr_pid = -1;
    for (std::size_t i = 0; i < packets; ++i) {
        const uint8_t *p = bytes + i * ts_packet_size;
        if (p[0] != media::ts::sync_byte) {
            why = "packet " + std::to_string(i) + " does not start with 0x47";
            return false;
        }
        uint64_t pcr = 0;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (!packet_pcr(p, pcr) || (pcr_pid >= 0 && pid != pcr_pid))
            continue;
        pcr_pid = pid;
        // A PCR that goes back (a stream cut together) restarts nothing here:
        // such a file is not paced.
        if (!pcrs.empty() && pcr <= pcrs.back().second) {
            why = "the PCR goes back at packet " + std::to_string(i);
            return false;
        }
        pcrs.emplace_back(i, pcr);
    }
    if (pcrs.size() < 2) {
        why = "fewer than two PCRs on one PID";
        return false;
    }
    // Packets take the time of the line through the PCRs around them;
    // before the first and after the last, of the line through the outer two.
    std::vector<uint64_t> times(packets);
    std::size_t k = 0;
    const uint64_t first = pcrs.front().second;
    for (std::size_t i = 0; i < packets; ++i) {
        // Stopping at the last pair keeps k + 1 valid. With PCRs at packets 0, 10 and 20, packet
        // 10 moves on to the second pair and packet 25 still uses it.
        while (k + 2 < pcrs.size() && i >= pcrs[k + 1].first)
            ++k;
        const auto [i0, t0] = pcrs[k];
        const auto [i1, t1] = pcrs[k + 1];
        const double slope = static_cast<double>(t1 - t0) / static_cast<double>(i1 - i0);
        const double t = static_cast<double>(t0 - first) + slope * (static_cast<double>(i) - static_cast<double>(i0));
        // Packets ahead of the first PCR come out negative and are set to 0.
        times[i] = t > 0 ? static_cast<uint64_t>(t) : 0;
    }
    // One round lasts as long as its packets at the stream's mean rate.
    const double per_packet = static_cast<double>(pcrs.back().second - first) /
                              static_cast<double>(pcrs.back().first - pcrs.front().first);
    // Rounded to whole ticks so that stamps and due times advance equally per round. PCRs 2700000
    // apart over 100 packets give 27000 a packet, so 200 packets last 18000 ticks.
    const uint64_t span_ticks = static_cast<uint64_t>(per_packet * static_cast<double>(packets) / 300.0 + 0.5);
    // Members change only from here on, so a failed load leaves the earlier stream in place.
    data_ = std::move(data);
    packets_ = packets;
    time_ = std::move(times);
    span_ = span_ticks * 300;
    ppm_ = ppm;
    loop_ = loop;
    next_ = 0;
    round_ = 0;
    return true;
}

uint64_t TsPacer::stream_time() const
{
    // At the end of the file this answers for packet 0 of the following round, without starting
    // it.
    const std::size_t i = next_ < packets_ ? next_ : 0;
    const uint64_t round = next_ < packets_ ? round_ : round_ + 1;
    return round * span_ + (packets_ != 0 ? time_[i] : 0);
}

bool TsPacer::next(std::vector<uint8_t> &datagram, uint64_t &due_us)
{
    if (packets_ == 0)
        return false;
    if (next_ >= packets_) {
        // With a limit of 2, round 0 is followed by round 1 and then the end; the position stays
        // put, so further calls also return false.
        if (!loop_ || (max_rounds_ != 0 && round_ + 1 >= max_rounds_))
            return false;
        next_ = 0;
        ++round_;
    }
    // Read after the wrap and before next_ advances, so that it is the time of this datagram's
    // first packet.
    const uint64_t stream = stream_time();
    // A clock that runs fast by ppm gets through the stream's time sooner.
    due_us = static_cast<uint64_t>(static_cast<long double>(stream) / 27.0L /
                                   (1.0L + static_cast<long double>(ppm_) / 1e6L));
    // A datagram never spans two rounds, so one shift fits all its packets; a file of 10 packets
    // gives 7, then 3.
    const std::size_t count = std::min(packets_per_datagram, packets_ - next_);
    datagram.assign(data_.begin() + static_cast<std::ptrdiff_t>(next_ * ts_packet_size),
                    data_.begin() + static_cast<std::ptrdiff_t>((next_ + count) * ts_packet_size));
    // The stored data stays unshifted, so each round adds its whole offset to a new copy.
    if (round_ > 0)
        for (std::size_t i = 0; i < count; ++i)
            shift_time_stamps(datagram.data() + i * ts_packet_size, round_ * (span_ / 300));
    next_ += count;
    return true;
}

} // namespace live
