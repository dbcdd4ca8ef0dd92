// The pace of a live transport stream: a file cut into datagrams of seven
// packets, each with the moment it is due, taken from the stream's program
// clock references (PCR) and stretched or shrunk by a clock error given in
// parts per million, as a sender whose clock runs off nominal would send
// them. Played in a loop, the time stamps (PCR, PTS, DTS) of each further
// round are moved on by the length of the file, so that the receiver sees
// one endless stream.
//
// Used by the live sender program (real time) and by the SoC stand-in's
// virtual-time stream source, so both send the same datagrams at the same
// moments; it calls nothing of the platform.
#ifndef MEDIA_TS_PACER_H
#define MEDIA_TS_PACER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/ts.h"

namespace live {

inline constexpr std::size_t ts_packet_size = media::ts::packet_size;
inline constexpr std::size_t packets_per_datagram = 7;
inline constexpr std::size_t datagram_size = ts_packet_size * packets_per_datagram;
inline constexpr uint64_t pcr_hz = media::ts::pcr_hz;

// The PCR of a packet (27 MHz units), if its adaptation field carries one.
bool packet_pcr(const uint8_t *packet, uint64_t &pcr);

class TsPacer {
public:
    // ppm > 0: the sender's clock runs fast, the datagrams come early.
    // False with why set when the data is no transport stream with at least
    // two PCRs on one PID.
    bool load(std::string data, int64_t ppm, bool loop, std::string &why);
    bool load_file(const std::string &path, int64_t ppm, bool loop, std::string &why);

    // Looping, ends after this many rounds (0: never).
    void limit_rounds(uint64_t rounds) { max_rounds_ = rounds; }

    // The next datagram and when it is due, in microseconds of the sender's
    // own time since the first datagram. False at the end of the file when
    // not looping.
    bool next(std::vector<uint8_t> &datagram, uint64_t &due_us);

    // The stream's time (27 MHz, rounds added) of the datagram next() gives
    // next; how many rounds were started.
    uint64_t stream_time() const;
    uint64_t rounds() const { return round_; }
    uint64_t span() const { return span_; }

private:
    std::string data_;
    std::size_t packets_ = 0;
    std::vector<uint64_t> time_;   // 27 MHz time of each packet, from 0
    uint64_t span_ = 0;            // one round, 27 MHz, a whole number of 90 kHz ticks
    int64_t ppm_ = 0;
    bool loop_ = false;
    std::size_t next_ = 0;         // packet
    uint64_t round_ = 0;
    uint64_t max_rounds_ = 0;
};

// Adds ticks (90 kHz) to the PCR and to the PTS and DTS of a PES header
// starting in the packet, modulo 2 to the 33rd.
void shift_time_stamps(uint8_t *packet, uint64_t ticks);

} // namespace live

#endif
