// What the video decoder (26) and the audio decoder (28) share: opening in
// the memory they asked for, closing, their commands, the end-of-stream
// markers of a stream fed straight to them, and the times they report.
// Each decoder's own properties are in video_decoder.cpp and
// audio_decoder.cpp; the decoder model itself (socsim::Decoder) in media.h.
#include <algorithm>
#include <cstring>

#include "instance.h"
#include "values.h"

using namespace socsim;

namespace socsim {
// direct.cpp
bool end_marker_known(uint32_t kind);
} // namespace socsim

namespace {

void put_u64(uint8_t *out, uint64_t v)
{
    std::memcpy(out, &v, 8);
}

// Where each decoder's open record keeps what the open needs.
struct OpenRecord {
    uint32_t size;           // bytes
    uint32_t address_word;   // the memory block: {address, size} from here
    uint32_t capacity_word;  // the bitstream buffer's size
    uint32_t query;          // the memory query whose answer the block must hold
};

constexpr OpenRecord video_open{72, 16, 1, SOC_PROP_VIDEO_MEMORY_QUERY};
constexpr OpenRecord audio_open{40, 6, 2, SOC_PROP_AUDIO_MEMORY_QUERY};
constexpr OpenRecord audio_pro_open{64, 14, 1, SOC_PROP_AUDIO_PRO_MEMORY_QUERY};

} // namespace

RMstatus RUA::decoder_set(const PropertySet &p)
{
    Decoder &d = *decoder(p.module);
    const bool is_video = p.module == SOC_MODULE_VIDEO_DECODER;
    if ((is_video && p.property == SOC_PROP_VIDEO_OPEN) ||
        (!is_video && (p.property == SOC_PROP_AUDIO_OPEN || p.property == SOC_PROP_AUDIO_PRO_OPEN))) {
        const OpenRecord &r = is_video ? video_open : p.property == SOC_PROP_AUDIO_PRO_OPEN ? audio_pro_open : audio_open;
        if (!p.sized(r.size))
            return p.bad_size();
        if (d.opened)
            return p.refuse("decoder already open");
        const uint32_t address = word(p.v, r.address_word);
        const uint32_t length = word(p.v, r.address_word + 1);
        const auto needed = stored.find(property_key(p.module, r.query));
        const uint32_t need = needed == stored.end() ? UINT32_MAX : word(needed->second.data(), 0);
        if (length < need || !dram_holds(address, length))
            return p.refuse("memory is not an allocated block of the size the decoder asked for");
        if (is_video && d.profile_codec == wmv_codec && memory_regions[SOC_PROP_MEMORY_A_EXTRA].size() != 8)
            return p.refuse("WMV needs its region of module 25 (4101) first");
        d.opened = true;
        d.memory_address = address;
        d.memory_size = length;
        d.capacity = word(p.v, r.capacity_word);
        if (Soc::get().bitstream_limit != 0)
            d.capacity = std::min(d.capacity, Soc::get().bitstream_limit);
        d.flush();
        attach(address, is_video ? "video decoder" : "audio decoder");
        stored[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    }
    // Closing what is not open, and switching the audio output off,
    // succeed: a teardown after a half-done set-up gets its memory back.
    if ((is_video && p.property == SOC_PROP_VIDEO_CLOSE) ||
        (!is_video && (p.property == SOC_PROP_AUDIO_CLOSE || p.property == SOC_PROP_AUDIO_OUTPUT))) {
        if (!p.sized(4))
            return p.bad_size();
        if (p.property == SOC_PROP_AUDIO_OUTPUT) {
            stored[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
            return RM_STATUS_OK;
        }
        if (d.opened)
            detach(d.memory_address);
        d.close();
        for (auto &[m, out] : demux.outputs)
            if (out.connected && out.destination == p.module)
                out.connected = false;
        return RM_STATUS_OK;
    }
    if (!d.opened)
        return p.refuse("decoder not open");
    if ((is_video && p.property == SOC_PROP_VIDEO_COMMAND) || (!is_video && p.property == SOC_PROP_AUDIO_COMMAND)) {
        if (!p.sized(4))
            return p.bad_size();
        const uint32_t command = word(p.v, 0);
        if (command > 7 || (is_video && command > SOC_VIDEO_COMMAND_SCAN) || (!is_video && command == 0))
            return p.refuse("unknown command");
        if (is_video && command == SOC_VIDEO_COMMAND_CONFIGURE && !d.codec_set)
            return p.refuse("configure before the codec was set");
        // H.264 time stamps mean nothing to the decoder without a time base.
        if (is_video && command == SOC_VIDEO_COMMAND_CONFIGURE && d.codec == h264_codec &&
            stored.count(property_key(p.module, SOC_PROP_VIDEO_TIME_BASE)) == 0)
            return p.refuse("H.264 configured before its time base (4113) was set");
        decoder_command(d, command);
        return RM_STATUS_OK;
    }
    // The end-of-stream markers have the same numbers on both decoders.
    static_assert(SOC_PROP_VIDEO_END_MARK == SOC_PROP_AUDIO_END_MARK &&
                  SOC_PROP_VIDEO_END_MARK_LONG == SOC_PROP_AUDIO_END_MARK_LONG);
    if (p.property == SOC_PROP_VIDEO_END_MARK_LONG || p.property == SOC_PROP_VIDEO_END_MARK) {
        if (!p.sized(p.property == SOC_PROP_VIDEO_END_MARK_LONG ? 64 : 8))
            return p.bad_size();
        if (!end_marker_known(word(p.v, 0)))
            return p.refuse("not an end-of-stream marker");
        // Markers set on the decoder itself belong to a stream fed
        // straight to it, even one that never got a payload.
        d.direct = true;
        d.eos_marked = true;
        advance_to(sim_now);
        stored[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    }
    return is_video ? video_decoder_set(p) : audio_decoder_set(p);
}

void RUA::decoder_command(Decoder &d, uint32_t command)
{
    const bool video_decoder = d.video;
    const uint32_t play = video_decoder ? SOC_VIDEO_COMMAND_PLAY : SOC_AUDIO_COMMAND_PLAY;
    const uint32_t stop = video_decoder ? SOC_VIDEO_COMMAND_STOP : SOC_AUDIO_COMMAND_STOP;
    if (command == play || (video_decoder && command == SOC_VIDEO_COMMAND_SCAN)) {
        d.run = command == SOC_VIDEO_COMMAND_SCAN ? Run::scanning : Run::playing;
        // What reached the buffer while stopped is from before the stop.
        d.held = 0;
        // A decoder that starts takes the clock along: it is set again from
        // the first picture or frame that arrives.
        stc.rearm(sim_now);
        if (d.has_pending())
            stc.lock(d.first_pending_pts(), sim_now);
    } else if (command == stop) {
        d.run = Run::stopped;
        d.flush();
    }
    raise(d.module, SOC_EVENT_COMMAND_DONE);
}

RMstatus RUA::decoder_get(const PropertyGet &p)
{
    Decoder &d = *decoder(p.module);
    if (p.property == SOC_PROP_VIDEO_TIME) {
        if (!p.sized(8))
            return p.bad_size();
        // Reading a time is how a program waits for the picture on display: a
        // virtual clock lets the hardware run to its next change meanwhile.
        idle();
        put_u64(p.v, d.decoded_pts / 2);
        return RM_STATUS_OK;
    }
    if (p.property == SOC_PROP_VIDEO_END_MARK) {
        if (!p.sized(8))
            return p.bad_size();
        put_words(p.v, 8, {static_cast<uint32_t>(d.count.eos), 0});
        return RM_STATUS_OK;
    }
    if (p.module == SOC_MODULE_VIDEO_DECODER && p.property == SOC_PROP_VIDEO_SURFACE) {
        if (!p.sized(4))
            return p.bad_size();
        put_words(p.v, 4, {video_surface()});
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}

RMstatus RUA::decoder_exchange(const PropertyExchange &p)
{
    return p.module == SOC_MODULE_VIDEO_DECODER ? video_decoder_exchange(p) : audio_decoder_exchange(p);
}

// A memory query's answer, remembered for the check of the open.
void RUA::remember_need(const PropertyCall &p, uint32_t need)
{
    std::vector<uint8_t> &s = stored[property_key(p.module, p.property)];
    s.assign(4, 0);
    put_words(s.data(), 4, {need});
}
