// The video decoder (26) and the audio decoder (28) as modules: the
// decoder model (socsim::Decoder, media.h) with the properties that drive
// it. What both share (open in the memory they asked for, close, commands,
// end-of-stream markers, times) is DecoderModule (decoders.cpp); each
// decoder's own properties are in video_decoder.cpp and audio_decoder.cpp;
// payloads sent straight to a decoder (the ASF players) in direct.cpp.
#ifndef SOC_SIM_DECODERS_H
#define SOC_SIM_DECODERS_H

#include <cstdint>
#include <optional>
#include <string>

#include "events.h"
#include "media.h"
#include "property.h"
#include "values.h"

struct RUA;

namespace socsim {

class DecoderModule : public Decoder {
public:
    using Decoder::Decoder;

    // The properties both decoders answer alike; nothing when the property
    // is the decoder's own (it is open by then).
    std::optional<RMstatus> shared_set(RUA &rua, const PropertySet &p);
    RMstatus get(RUA &rua, const PropertyGet &p);
    // A payload sent straight to the decoder (direct.cpp).
    RMstatus send_direct(RUA &rua, Call &call, const uint8_t *data, uint32_t size, const void *info,
                         uint32_t flags);
    // Once the end of stream is shown: event 0x8, and for a stream fed
    // straight to the video decoder the display's notice on module 3.
    void check_eos(Events &events, uint64_t now);

protected:
    // A memory query's answer, kept for the check of the open.
    void remember_need(const PropertyCall &p, uint32_t need);
    // Stores the value as the program set it.
    RMstatus store(const PropertySet &p);

    Stored stored_;

private:
    void run_command(RUA &rua, uint32_t command);
};

class VideoDecoder : public DecoderModule {
public:
    VideoDecoder() : DecoderModule(SOC_MODULE_VIDEO_DECODER, true) {}

    RMstatus set(RUA &rua, const PropertySet &p);
    RMstatus exchange(RUA &rua, const PropertyExchange &p);
    // The decoder's output surface, 0 while it is closed.
    uint32_t surface() const { return opened ? memory_address + surface_offset : 0; }

private:
    // Where the output surface lies in the decoder's memory block.
    static constexpr uint32_t surface_offset = 0x1000;
};

class AudioDecoder : public DecoderModule {
public:
    AudioDecoder() : DecoderModule(SOC_MODULE_AUDIO_DECODER, false) {}

    RMstatus set(RUA &rua, const PropertySet &p);
    RMstatus exchange(const PropertyExchange &p);
};

// The records checked field by field (direct.cpp): an empty string when
// the record is right, else why not.
bool end_marker_known(uint32_t kind);
bool wmv_sequence_empty(const soc::VideoSequence &record);
std::string wmv_sequence_problem(const Decoder &d, const soc::VideoSequence &record);
std::string wma_format_problem(const Decoder &d, const soc::WmaFormat &record);

} // namespace socsim

#endif
