// The fixed numbers of an MPEG-2 transport stream that the programs, the
// stand-ins and their tests all read and write: the packet's size and sync
// byte, the PIDs with a fixed meaning, the table ids of the two tables the
// box reads itself, and the stream types its decoders know.
#ifndef MEDIA_TS_H
#define MEDIA_TS_H

#include <cstddef>
#include <cstdint>

namespace media::ts {

inline constexpr std::size_t packet_size = 188;
inline constexpr uint8_t sync_byte = 0x47;

// PIDs are 13 bits; the highest names the null packets, which carry no
// stream, and so also serves as "no PID".
inline constexpr uint16_t pid_mask = 0x1FFF;
inline constexpr uint16_t null_pid = 0x1FFF;
inline constexpr uint16_t pat_pid = 0x0000;

inline constexpr uint8_t pat_table_id = 0x00;
inline constexpr uint8_t pmt_table_id = 0x02;
// A PSI section's 12-bit length field stays below this.
inline constexpr uint32_t max_section_length = 0x3FE;

// Stream types of a PMT entry that the box's decoders play, and the one of
// the AC-3 audio it does not.
inline constexpr uint8_t stream_type_mpeg1_video = 0x01;
inline constexpr uint8_t stream_type_mpeg2_video = 0x02;
inline constexpr uint8_t stream_type_mpeg1_audio = 0x03;
inline constexpr uint8_t stream_type_mpeg2_audio = 0x04;
inline constexpr uint8_t stream_type_h264_video = 0x1B;
inline constexpr uint8_t stream_type_ac3_audio = 0x81;

// The program clock reference counts at 27 MHz; the time stamps at 90 kHz.
inline constexpr uint64_t pcr_hz = 27000000;
inline constexpr uint64_t stamp_hz = 90000;

} // namespace media::ts

#endif
