// What the file player does on the SoC inside RMFPMain, with the
// resource-access calls the box's player makes: for a transport stream the
// demux task, its PID filters and both decoders, fed in 32 KB blocks; for
// an ASF file the two decoders, fed payload by payload straight from the
// packets. The program's instance is used and kept; the program drives the
// display path, so the video decoder's surface is only attached to the
// main video scaler.
//
// How it retries and waits (as the box's programs do): a call is asked
// again only while it answers 7 (not yet), any other answer ends the
// playback and goes to the teardown; a wait for room or for a buffer gives
// up after five minutes of time-outs in a row, a wait for the end of the
// stream likewise, so that a module that stopped for good cannot keep the
// player. Each teardown undoes only what its set-up made.
#ifndef RMFP_FEEDER_H
#define RMFP_FEEDER_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "asf.h"
#include "media/soc_names.h"
#include "soc_base.h"
#include "soc_rua.h"

namespace rmfp {

// The player's source of bytes: up to size bytes, fewer only at the end.
using read_bytes = std::function<std::size_t(uint8_t *buffer, std::size_t size)>;

class TsFeeder {
public:
    static constexpr uint32_t block_size = 32768;

    // video_codec: the video decoder's codec (26/4136), 7 for H.264.
    TsFeeder(RUA *instance, uint16_t video_pid, uint16_t audio_pid, uint32_t video_codec);
    // The set-up up to the start of the demux task: 6, or the status of the
    // first step that failed (9 for an answer it cannot use).
    RMstatus setup();
    // Takes a pool buffer and holds it; null when the pool failed.
    uint8_t *take_buffer();
    // Sends count bytes of the held buffer and gives it back. False when
    // the demux task refused it (the teardown gives it back then).
    bool send_held(uint32_t count);
    // Marks the end on both demux outputs and waits for the video
    // decoder's end of stream.
    void end_of_stream();
    void teardown();

private:
    RUA *instance_;
    uint16_t video_pid_;
    uint16_t audio_pid_;
    uint32_t video_codec_;
    RUABufferPool *pool_ = nullptr;
    uint8_t *held_ = nullptr;
    uint32_t video_slot_ = 0;
    uint32_t audio_slot_ = 0;
    uint32_t memory25_ = 0;
    uint32_t memory27_ = 0;
    uint32_t demux_memory_ = 0;
    uint32_t video_memory_ = 0;
    uint32_t audio_memory_ = 0;
};

class AsfFeeder {
public:
    // The video decoder's codec (WMV3) and the audio decoder's format (WMA)
    // this player sets.
    static constexpr uint32_t video_codec = SOC_VIDEO_CODEC_WMV;
    static constexpr uint32_t audio_format = SOC_AUDIO_FORMAT_WMA;

    AsfFeeder(RUA *instance, const asf_header &header, read_bytes read);
    RMstatus setup();
    // How the packet loop ended: at the end of the stream (the input's end
    // or the counted packets), at a packet it cannot take apart, or at a
    // refusal of the pool or a decoder.
    enum class end { end_of_stream, failed, refused };
    end feed();
    void end_of_stream();
    void teardown();

private:
    RMstatus send(uint32_t module, uint8_t *data, uint32_t length, void *time, uint32_t flags);

    RUA *instance_;
    asf_header header_;
    read_bytes read_;
    RUABufferPool *pool_ = nullptr;
    uint8_t *held_ = nullptr;
    uint32_t memory_4102_ = 0;
    uint32_t memory_4101_ = 0;
    uint32_t memory27_ = 0;
    uint32_t video_memory_ = 0;
    uint32_t audio_memory_ = 0;
};

} // namespace rmfp

#endif
