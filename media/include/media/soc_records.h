// The records the SoC's properties and sends take, as programs lay them out
// and the PC stand-in of the SoC reads them: one type each, with its size
// and the offset of every field fixed here, so a field moved or widened
// stops the build. Little-endian, as on the box; "unset" bytes are left as
// the record was cleared (zero). Which property takes which record is in
// soc_interface.def. Each side still fills and reads a record with code of
// its own; the tests keep literal byte tables as the check of both.
#ifndef MEDIA_SOC_RECORDS_H
#define MEDIA_SOC_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace soc {

// A record read from the bytes of a value of its size.
template <typename Record>
Record record_from(const uint8_t *bytes)
{
    Record r;
    std::memcpy(&r, bytes, sizeof r);
    return r;
}

// {address, size} of a working memory region (25/4101, 25/4102, 27/4176).
struct Region {
    uint32_t address;
    uint32_t size;
};
static_assert(sizeof(Region) == 8);
static_assert(offsetof(Region, size) == 4);

// The end-of-stream marker record (4115 of either decoder or the demux
// task): the marker, then for the demux task the output it is for (words
// 1 and 3 are 0 there; a decoder fed straight is given them by the ASF
// players).
struct EndMark {
    uint32_t marker;       // SOC_END_MARK_*
    uint32_t word1;
    uint32_t output;       // demux task: the output's module number (low 16 bits)
    uint32_t word3;
    uint8_t unset[48];
};
static_assert(sizeof(EndMark) == 64);
static_assert(offsetof(EndMark, marker) == 0);
static_assert(offsetof(EndMark, word1) == 4);
static_assert(offsetof(EndMark, output) == 8);
static_assert(offsetof(EndMark, word3) == 12);
static_assert(offsetof(EndMark, unset) == 16);

// The WMV sequence record (26/4117).
struct VideoSequence {
    uint32_t header;        // the stream's sequence header word
    uint16_t width;
    uint16_t height;
    uint16_t width_mb;      // (width + 15) >> 4
    uint16_t height_mb;     // (height + 15) >> 4
};
static_assert(sizeof(VideoSequence) == 12);
static_assert(offsetof(VideoSequence, width) == 4);
static_assert(offsetof(VideoSequence, height) == 6);
static_assert(offsetof(VideoSequence, width_mb) == 8);
static_assert(offsetof(VideoSequence, height_mb) == 10);

// The parameters of MPEG audio (28/4212), fixed on the box.
struct MpegAudioParams {
    uint32_t word0;         // 0
    uint8_t byte4;          // 0
    uint8_t unset1[3];
    uint32_t word8;         // 2
    uint8_t byte12;         // 0
    uint8_t unset2[3];
    uint32_t word16;        // 0
    uint32_t word20;        // 3
    uint32_t word24;        // 0
};
static_assert(sizeof(MpegAudioParams) == 28);
static_assert(offsetof(MpegAudioParams, byte4) == 4);
static_assert(offsetof(MpegAudioParams, word8) == 8);
static_assert(offsetof(MpegAudioParams, byte12) == 12);
static_assert(offsetof(MpegAudioParams, word16) == 16);
static_assert(offsetof(MpegAudioParams, word20) == 20);
static_assert(offsetof(MpegAudioParams, word24) == 24);

// The WMA format record (28/4213): the stream's audio format, as its ASF
// header gives it, and the words fixed on the box.
struct WmaFormat {
    uint16_t format_tag;        // 0x0161 WMA, 0x0162 WMA Pro
    uint8_t unset2[2];
    uint32_t sample_rate;
    uint8_t channels;
    uint8_t zero9;
    uint8_t unset10[2];
    uint32_t bits_per_second;   // bytes per second x 8
    uint32_t block_bits;        // block alignment x 8
    uint16_t codec_options;
    uint8_t bits_per_sample;
    uint8_t codec_word1;        // WMA Pro: low byte of codec word 1; else 0
    uint16_t codec_word2;       // WMA Pro: low 16 bits of codec word 2; else 0
    uint8_t zero26;
    uint8_t unset27;
    uint32_t zero28;
    uint32_t word32;            // 3
    uint32_t word36;            // 2
    uint32_t zero40;
    uint8_t zero44;
    uint8_t unset45[259];
    uint32_t zero304;
    uint8_t unset308[20];
    uint32_t zero328;
};
static_assert(sizeof(WmaFormat) == 332);
static_assert(offsetof(WmaFormat, sample_rate) == 4);
static_assert(offsetof(WmaFormat, channels) == 8);
static_assert(offsetof(WmaFormat, zero9) == 9);
static_assert(offsetof(WmaFormat, bits_per_second) == 12);
static_assert(offsetof(WmaFormat, block_bits) == 16);
static_assert(offsetof(WmaFormat, codec_options) == 20);
static_assert(offsetof(WmaFormat, bits_per_sample) == 22);
static_assert(offsetof(WmaFormat, codec_word1) == 23);
static_assert(offsetof(WmaFormat, codec_word2) == 24);
static_assert(offsetof(WmaFormat, zero26) == 26);
static_assert(offsetof(WmaFormat, zero28) == 28);
static_assert(offsetof(WmaFormat, word32) == 32);
static_assert(offsetof(WmaFormat, word36) == 36);
static_assert(offsetof(WmaFormat, zero40) == 40);
static_assert(offsetof(WmaFormat, zero44) == 44);
static_assert(offsetof(WmaFormat, zero304) == 304);
static_assert(offsetof(WmaFormat, zero328) == 328);

// A section filter of the demux task (44/4457).
inline constexpr std::size_t section_filter_depth = 12;
struct SectionFilter {
    uint32_t slot;
    uint8_t ff4;                          // 0xFF
    uint8_t ff5;                          // 0xFF
    uint8_t value[section_filter_depth];
    uint8_t mask[section_filter_depth];
    uint8_t mode[section_filter_depth];   // SOC_FILTER_MODE_*
    uint8_t unset[2];
};
static_assert(sizeof(SectionFilter) == 44);
static_assert(offsetof(SectionFilter, ff4) == 4);
static_assert(offsetof(SectionFilter, value) == 6);
static_assert(offsetof(SectionFilter, mask) == 18);
static_assert(offsetof(SectionFilter, mode) == 30);

// A PID filter of the demux task (44/4462).
struct PidFilter {
    uint32_t slot;
    uint16_t pid;
    uint8_t unset[2];
    uint32_t zero;
    uint32_t kind;          // SOC_PID_FILTER_KIND_*
};
static_assert(sizeof(PidFilter) == 16);
static_assert(offsetof(PidFilter, pid) == 4);
static_assert(offsetof(PidFilter, zero) == 8);
static_assert(offsetof(PidFilter, kind) == 12);

// The presentation time sent with a payload fed straight to a decoder
// (RUASendData's info).
struct PresentationTime {
    uint32_t present;       // 1: the time below holds
    uint32_t unset;
    uint64_t time;          // milliseconds, the preroll taken off
};
static_assert(sizeof(PresentationTime) == 16);
static_assert(offsetof(PresentationTime, present) == 0);
static_assert(offsetof(PresentationTime, time) == 8);

} // namespace soc

#endif
