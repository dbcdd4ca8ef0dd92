// What the box makes of a PMT entry's stream type: the name the stream
// lister prints for it, whether it is video or audio, and the code the
// SoC's decoder plays it with (the video decoder's codec, 26/4136, or the
// audio decoder's format, 28/4196), or that no decoder of the box plays it.
// The programs and the stand-ins read this one table alike, each with its
// own logic around the lookup. Plain data and constexpr code: no
// allocation, usable from C++17, and no name that leaves the program or
// library that includes it.
#ifndef MEDIA_STREAM_TYPES_H
#define MEDIA_STREAM_TYPES_H

#include <cstddef>
#include <cstdint>

#include "media/soc_names.h"
#include "media/ts.h"

#pragma GCC visibility push(hidden)

namespace media::ts {

enum class stream_kind : uint8_t { video, audio };

// The code of a stream type that no decoder of the box plays.
inline constexpr uint32_t not_played = 0;

struct stream_type_info {
    uint8_t type;
    const char *name;
    stream_kind kind;
    uint32_t codec;   // SOC_VIDEO_CODEC_* (video), SOC_AUDIO_FORMAT_* (audio) or not_played
};

// In ascending order of type, each type once. 0x06 (private data, the
// DTS or AC-3 of some broadcasters) is named like 0x82.
inline constexpr stream_type_info stream_types[] = {
    {stream_type_mpeg1_video, "MPEG-1 Video", stream_kind::video, SOC_VIDEO_CODEC_MPEG},
    {stream_type_mpeg2_video, "MPEG-2 Video", stream_kind::video, SOC_VIDEO_CODEC_MPEG},
    {stream_type_mpeg1_audio, "MPEG-1 Audio", stream_kind::audio, SOC_AUDIO_FORMAT_MPEG},
    {stream_type_mpeg2_audio, "MPEG-2 Audio", stream_kind::audio, SOC_AUDIO_FORMAT_MPEG},
    {0x06, "DTS Audio", stream_kind::audio, not_played},
    {0x0F, "MPEG-2 AAC ADTS Audio", stream_kind::audio, not_played},
    {0x10, "MPEG-4 Video", stream_kind::video, not_played},
    {0x11, "MPEG-4 AAC Audio", stream_kind::audio, not_played},
    {stream_type_h264_video, "H.264 Video", stream_kind::video, SOC_VIDEO_CODEC_H264},
    {0x80, "HDMV LPCM Audio", stream_kind::audio, not_played},
    {stream_type_ac3_audio, "AC-3 Audio", stream_kind::audio, not_played},
    {0x82, "DTS Audio", stream_kind::audio, not_played},
    {0x83, "Dolby Lossless Audio", stream_kind::audio, not_played},
    {0x84, "Dolby Digital Plus Audio", stream_kind::audio, not_played},
    {0x85, "DTS HD Audio", stream_kind::audio, not_played},
    {0xE6, "WMATS", stream_kind::audio, not_played},
    {0xEA, "VC-1 Video", stream_kind::video, not_played},
};

// The entry of a stream type; nullptr for a type not in the table (any
// above 0xFF too: some records keep the type in a wider word).
constexpr const stream_type_info *find_stream_type(uint32_t type)
{
    for (const stream_type_info &s : stream_types)
        if (s.type == type)
            return &s;
    return nullptr;
}

namespace stream_types_checks {

// A code of its kind's decoder. The two decoders' numbers overlap (7 is
// H.264 video and WMA audio): the kind says whose it is.
constexpr bool codec_fits_kind(const stream_type_info &s)
{
    if (s.codec == not_played)
        return true;
    if (s.kind == stream_kind::video)
        return s.codec == SOC_VIDEO_CODEC_MPEG || s.codec == SOC_VIDEO_CODEC_WMV || s.codec == SOC_VIDEO_CODEC_H264;
    return s.codec == SOC_AUDIO_FORMAT_MPEG || s.codec == SOC_AUDIO_FORMAT_WMA || s.codec == SOC_AUDIO_FORMAT_WMA_PRO;
}

constexpr bool well_formed()
{
    for (std::size_t i = 0; i < sizeof stream_types / sizeof stream_types[0]; ++i) {
        if (!codec_fits_kind(stream_types[i]) || stream_types[i].name[0] == '\0')
            return false;
        if (i > 0 && stream_types[i - 1].type >= stream_types[i].type)
            return false;
    }
    return true;
}

static_assert(SOC_VIDEO_CODEC_MPEG != not_played && SOC_VIDEO_CODEC_WMV != not_played &&
                  SOC_VIDEO_CODEC_H264 != not_played && SOC_AUDIO_FORMAT_MPEG != not_played &&
                  SOC_AUDIO_FORMAT_WMA != not_played && SOC_AUDIO_FORMAT_WMA_PRO != not_played,
              "not_played is no code of either decoder");
static_assert(well_formed(), "stream types ascending and once each, each named, each code one of its decoder's");

} // namespace stream_types_checks

} // namespace media::ts

#pragma GCC visibility pop

#endif
