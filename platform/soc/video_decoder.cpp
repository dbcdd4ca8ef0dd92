// The video decoder's own properties (module 26): the profile it is sized
// for and the memory that takes, its codec, the H.264 time base and the WMV
// sequence record. Open, close, commands and times: decoders.cpp.
#include "instance.h"

using namespace socsim;

namespace {

// What the decoders ask for their memory, computed from the open request.
uint32_t frame_bytes(uint32_t width, uint32_t height)
{
    // Both sides are rounded up to a multiple of 16, at one and a half bytes per pixel: 1920x1080
    // becomes 1920x1088 and takes 3133440 bytes. With sides of at most 4096, as exchange()
    // ensures, the product fits in 32 bits.
    return ((width + 15) & ~15u) * ((height + 15) & ~15u) * 3 / 2;
}

// WMV needs a further region of module 25 (4101); the others none.
constexpr uint32_t wmv_extra_memory = 0x200000;

} // namespace

RMstatus VideoDecoder::set(RUA &rua, const PropertySet &p)
{
    // Properties that shared_set() answers end here, accepted or refused; the switch sees only the
    // rest.
    if (auto shared = shared_set(rua, p))
        return *shared;
    switch (p.property) {
    case SOC_PROP_VIDEO_CODEC:
        if (!p.sized())
            return p.bad_size();
        // A profile_codec of 0 means no profile has been exchanged, and then this check lets any
        // codec through.
        if (profile_codec != 0 && word(p.v, 0) != profile_codec)
            return p.refuse("not the codec of the profile the decoder was sized for (4133)");
        codec = word(p.v, 0);
        codec_set = true;
        return store(p);
    case SOC_PROP_VIDEO_TIME_BASE:
        if (!p.sized())
            return p.bad_size();
        if (word(p.v, 0) == 0 || word(p.v, 1) == 0)
            return p.refuse("a time base needs both its words");
        return store(p);
    case SOC_PROP_VIDEO_SEQUENCE: {
        if (!p.sized())
            return p.bad_size();
        const auto sequence = p.record<soc::VideoSequence>();
        const std::string why = wmv_sequence_problem(*this, sequence);
        if (!why.empty())
            return p.refuse(why);
        // An empty record is accepted and kept too, but leaves sequence_set false.
        sequence_set = !wmv_sequence_empty(sequence);
        stream_record.assign(p.v, p.v + p.size);
        return store(p);
    }
    default:
        return p.refuse("unknown property");
    }
}

RMstatus VideoDecoder::exchange(RUA &rua, const PropertyExchange &p)
{
    if (p.property == SOC_PROP_VIDEO_PROFILE) {
        if (!p.sized())
            return p.bad_size();
        const uint32_t codec = word(p.in, 0);
        const uint32_t width = word(p.in, 4);
        const uint32_t height = word(p.in, 5);
        if ((codec != mpeg_video_codec && codec != wmv_codec && codec != h264_codec) || width == 0 || height == 0 ||
            width > 4096 || height > 4096)
            return p.refuse("unsupported profile");
        // Reached only once codec and dimensions have passed, so a refused request leaves the
        // previous profile in place.
        profile_codec = codec;
        profile_width = width;
        profile_height = height;
        const uint32_t extra = codec == wmv_codec ? wmv_extra_memory : 0;
        // For codecs other than WMV the reply says 0 extra bytes, while the need recorded here is
        // 1.
        rua.memory.module25_4101_needed = extra != 0 ? extra : 1;
        put_words(p.out, p.out_size, {frame_bytes(width, height), 4, extra});
        return RM_STATUS_OK;
    }
    if (p.property == SOC_PROP_VIDEO_MEMORY_QUERY) {
        if (!p.sized())
            return p.bad_size();
        const uint8_t *in = p.in;
        // With word 1 or word 3 zero the call still returns OK; the refusal shows in the reply,
        // whose first word is 1, and no need is remembered.
        if (word(in, 1) == 0 || word(in, 3) == 0) {
            put_words(p.out, p.out_size, {1, 0, 0});
            return RM_STATUS_OK;
        }
        // Words 1 and 2 count bytes, word 3 counts units of 4 and words 5 and 6 multiply into
        // units of 64: 1000, 500, 10, 2 and 3 give 1000 + 500 + 40 + 384 = 1924.
        const uint32_t need = word(in, 1) + word(in, 2) + word(in, 3) * 4 + word(in, 5) * word(in, 6) * 64;
        remember_need(p, need);
        put_words(p.out, p.out_size, {0, 0, need});
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}
