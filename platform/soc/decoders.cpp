// What the video decoder (26) and the audio decoder (28) share (decoders.h):
// opening in the memory they asked for, closing, their commands, the
// end-of-stream markers of a stream fed straight to them, and the times
// they report.
#include <algorithm>
#include <cstring>

#include "instance.h"

using namespace socsim;

namespace {

void put_u64(uint8_t *out, uint64_t v)
{
    std::memcpy(out, &v, 8);
}

// Where each decoder's open record keeps what the open needs.
struct OpenRecord {
    uint32_t address_word;   // the memory block: {address, size} from here
    uint32_t capacity_word;  // the bitstream buffer's size
    uint32_t query;          // the memory query whose answer the block must hold
};

constexpr OpenRecord video_open{16, 1, SOC_PROP_VIDEO_MEMORY_QUERY};
constexpr OpenRecord audio_open{6, 2, SOC_PROP_AUDIO_MEMORY_QUERY};
constexpr OpenRecord audio_pro_open{14, 1, SOC_PROP_AUDIO_PRO_MEMORY_QUERY};

} // namespace

std::optional<RMstatus> DecoderModule::shared_set(RUA &rua, const PropertySet &p)
{
    const bool is_video = video;
    if ((is_video && p.property == SOC_PROP_VIDEO_OPEN) ||
        (!is_video && (p.property == SOC_PROP_AUDIO_OPEN || p.property == SOC_PROP_AUDIO_PRO_OPEN))) {
        const OpenRecord &r = is_video ? video_open : p.property == SOC_PROP_AUDIO_PRO_OPEN ? audio_pro_open : audio_open;
        if (!p.sized())
            return p.bad_size();
        if (opened)
            return p.refuse("decoder already open");
        const uint32_t address = word(p.v, r.address_word);
        const uint32_t length = word(p.v, r.address_word + 1);
        const auto needed = stored_.find(property_key(p.module, r.query));
        const uint32_t need = needed == stored_.end() ? UINT32_MAX : word(needed->second.data(), 0);
        if (length < need || !rua.memory.holds(address, length))
            return p.refuse("memory is not an allocated block of the size the decoder asked for");
        if (is_video && profile_codec == wmv_codec && !rua.memory.has_region(SOC_PROP_MEMORY_A_EXTRA))
            return p.refuse("WMV needs its region of module 25 (4101) first");
        opened = true;
        memory_address = address;
        memory_size = length;
        capacity = word(p.v, r.capacity_word);
        if (Soc::get().bitstream_limit != 0)
            capacity = std::min(capacity, Soc::get().bitstream_limit);
        hang_after = is_video ? Soc::get().hang_video : Soc::get().hang_audio;
        flush();
        rua.memory.attach(address, is_video ? "video decoder" : "audio decoder");
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    }
    // Closing what is not open, and switching the audio output off,
    // succeed: a teardown after a half-done set-up gets its memory back.
    if ((is_video && p.property == SOC_PROP_VIDEO_CLOSE) ||
        (!is_video && (p.property == SOC_PROP_AUDIO_CLOSE || p.property == SOC_PROP_AUDIO_OUTPUT))) {
        if (!p.sized())
            return p.bad_size();
        if (p.property == SOC_PROP_AUDIO_OUTPUT) {
            stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
            return RM_STATUS_OK;
        }
        if (opened)
            rua.memory.detach(memory_address);
        close();
        rua.demux.disconnect(p.module);
        return RM_STATUS_OK;
    }
    if (!opened)
        return p.refuse("decoder not open");
    if ((is_video && p.property == SOC_PROP_VIDEO_COMMAND) || (!is_video && p.property == SOC_PROP_AUDIO_COMMAND)) {
        if (!p.sized())
            return p.bad_size();
        const uint32_t command = word(p.v, 0);
        if (command > SOC_AUDIO_COMMAND_INIT || (is_video && command > SOC_VIDEO_COMMAND_SCAN) || (!is_video && command == 0))
            return p.refuse("unknown command");
        if (is_video && command == SOC_VIDEO_COMMAND_CONFIGURE && !codec_set)
            return p.refuse("configure before the codec was set");
        // H.264 time stamps mean nothing to the decoder without a time base.
        if (is_video && command == SOC_VIDEO_COMMAND_CONFIGURE && codec == h264_codec &&
            stored_.count(property_key(p.module, SOC_PROP_VIDEO_TIME_BASE)) == 0)
            return p.refuse("H.264 configured before its time base (4113) was set");
        run_command(rua, command);
        return RM_STATUS_OK;
    }
    // The end-of-stream markers have the same numbers on both decoders.
    static_assert(SOC_PROP_VIDEO_END_MARK == SOC_PROP_AUDIO_END_MARK &&
                  SOC_PROP_VIDEO_END_MARK_LONG == SOC_PROP_AUDIO_END_MARK_LONG);
    if (p.property == SOC_PROP_VIDEO_END_MARK_LONG || p.property == SOC_PROP_VIDEO_END_MARK) {
        if (!p.sized())
            return p.bad_size();
        if (!end_marker_known(word(p.v, 0)))
            return p.refuse("not an end-of-stream marker");
        // Markers set on the decoder itself belong to a stream fed
        // straight to it, even one that never got a payload.
        direct = true;
        mark_end(rua.sim_now);
        rua.advance_to(rua.sim_now);
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    }
    return std::nullopt;
}

void DecoderModule::run_command(RUA &rua, uint32_t command)
{
    const bool video_decoder = video;
    const uint32_t play = video_decoder ? uint32_t{SOC_VIDEO_COMMAND_PLAY} : uint32_t{SOC_AUDIO_COMMAND_PLAY};
    const uint32_t stop = video_decoder ? uint32_t{SOC_VIDEO_COMMAND_STOP} : uint32_t{SOC_AUDIO_COMMAND_STOP};
    if (command == play || (video_decoder && command == SOC_VIDEO_COMMAND_SCAN)) {
        run = command == SOC_VIDEO_COMMAND_SCAN ? Run::scanning : Run::playing;
        // What reached the buffer while stopped is from before the stop.
        held = 0;
        // A decoder that starts takes the clock along: it is set again from
        // the first picture or frame that arrives.
        rua.stc.rearm(rua.sim_now);
        if (has_pending())
            rua.stc.lock(first_pending_pts(), rua.sim_now);
    } else if (command == stop) {
        run = Run::stopped;
        flush();
    }
    rua.events.raise(module, SOC_EVENT_COMMAND_DONE);
}

RMstatus DecoderModule::get(RUA &rua, const PropertyGet &p)
{
    if (p.property == SOC_PROP_VIDEO_TIME) {
        if (!p.sized())
            return p.bad_size();
        // Reading a time is how a program waits for the picture on display: a
        // virtual clock lets the hardware run to its next change meanwhile.
        rua.idle();
        put_u64(p.v, decoded_pts / 2);
        return RM_STATUS_OK;
    }
    if (p.property == SOC_PROP_VIDEO_END_MARK) {
        if (!p.sized())
            return p.bad_size();
        put_words(p.v, p.size, {static_cast<uint32_t>(count.eos), 0});
        return RM_STATUS_OK;
    }
    if (p.module == SOC_MODULE_VIDEO_DECODER && p.property == SOC_PROP_VIDEO_SURFACE) {
        if (!p.sized())
            return p.bad_size();
        put_words(p.v, p.size, {rua.video.surface()});
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}

// A memory query's answer, remembered for the check of the open.
void DecoderModule::remember_need(const PropertyCall &p, uint32_t need)
{
    std::vector<uint8_t> &s = stored_[property_key(p.module, p.property)];
    s.assign(4, 0);
    put_words(s.data(), 4, {need});
}

RMstatus DecoderModule::store(const PropertySet &p)
{
    stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
    return RM_STATUS_OK;
}

void DecoderModule::check_eos(Events &events, uint64_t now)
{
    if (!eos_ready())
        return;
    eos_done = true;
    ++count.eos;
    if (Viewer *v = viewer())
        v->end_shown(*this, now);
    events.raise(module, SOC_EVENT_END_OF_STREAM);
    Soc::get().note("module " + std::to_string(module) + ": end of stream shown, event 0x8 raised");
    // The display's own notice that the last picture of a stream fed
    // straight to the video decoder is on screen.
    if (video && direct) {
        events.raise(SOC_MODULE_DISPLAY_EVENTS, SOC_EVENT_ROOM);
        Soc::get().note("module 3: last picture shown, event 0x20000 raised");
    }
}
