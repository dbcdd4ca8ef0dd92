// The packet loop: whole packets read straight into pool buffers, each
// payload sent from where it lies to its decoder. Kept apart from the
// set-up so that it can be run against a recording double.
#include <cstring>

#include "asf_packet.h"
#include "asf_player.h"
#include "media/soc_records.h"
#include "waits.h"

namespace asf {

bool packet_size_fits(uint32_t size)
{
    return size != 0 && size <= pool_buffer_size;
}

namespace {

// Sends one payload, waiting for room after each 7; any other refusal is
// returned (the caller goes to the teardown with the buffer still held).
// The room event is reset after a send the decoder took.
RMstatus send(player &p, uint32_t module, uint8_t *data, uint32_t length, soc::PresentationTime *time, uint32_t flags)
{
    RUA *instance = p.ctx.instance;
    RUAEvent room{module, event_room};
    const RMstatus status =
        samples::send_until_taken(instance, module, p.pool, data, length, time, flags, room, send_retry_wait_us);
    if (status == RM_STATUS_OK)
        RUAResetEvent(instance, &room);
    return status;
}

// The decoder of a payload's stream: the audio decoder for the audio
// stream, the video decoder for the video stream, none (0) for any other.
// ASF numbers its streams 1 to 127: 0 names no stream, and a stream field
// still 0 is a stream the header did not declare (a file without video),
// so a payload numbered 0 must not reach the decoder of a missing stream.
uint32_t decoder_of(const AsfHeaderInfo &h, uint32_t stream)
{
    if (stream == 0)
        return 0;
    if (stream == h.audio_stream)
        return SOC_MODULE_AUDIO_DECODER;
    if (stream == h.video_stream)
        return SOC_MODULE_VIDEO_DECODER;
    return 0;
}

} // namespace

feed_end feed(player &p)
{
    const AsfHeaderInfo &h = p.ctx.header;
    const uint32_t packet_size = h.max_packet_size;
    if (!packet_size_fits(packet_size))
        return feed_end::failed;
    const uint32_t per_buffer = pool_buffer_size / packet_size;
    const bool counted = (h.packet_count >> 32) == 0;
    const auto count = static_cast<uint32_t>(h.packet_count);
    const bool every_payload_to_audio = p.form->kind == player_kind::wmapro;
    uint64_t processed = 0;
    bool key_seen = false;
    Packet packet;
    for (;;) {
        uint8_t *buffer = nullptr;
        if (samples::take_buffer(p.pool, &buffer, get_buffer_timeout_us) != RM_STATUS_OK)
            return feed_end::refused;
        p.held = buffer;
        uint32_t got = 0;
        const RMstatus status = p.input.read != nullptr
                                    ? p.input.read(p.input.source, buffer, per_buffer * packet_size, &got)
                                    : RMReadFile(p.file, buffer, per_buffer * packet_size, &got);
        if (status == RM_STATUS_EOF) {
            RUAReleaseBuffer(p.pool, buffer);
            p.held = nullptr;
            return feed_end::end_of_stream;
        }
        if (status != RM_STATUS_OK)
            return feed_end::refused;
        // Only the whole packets the read gave; a piece at the file's end
        // is not a packet.
        const uint32_t packets = (got < per_buffer * packet_size ? got : per_buffer * packet_size) / packet_size;
        for (uint32_t i = 0; i < packets; ++i) {
            if (counted && count < processed + 1)
                return feed_end::end_of_stream;   // the buffer stays held until the teardown
            ++processed;
            uint8_t *at = buffer + static_cast<std::size_t>(i) * packet_size;
            if (parse_packet(at, packet_size, packet) != PacketError::none)
                return feed_end::failed;
            for (uint32_t k = 0; k < packet.count; ++k) {
                const Payload &pl = packet.payloads[k];
                uint8_t *data = at + pl.offset;
                if (every_payload_to_audio) {
                    if (send(p, SOC_MODULE_AUDIO_DECODER, data, pl.length, nullptr, 0) != RM_STATUS_OK)
                        return feed_end::refused;
                    continue;
                }
                key_seen = key_seen || (pl.stream_byte & 0x80U) != 0;
                const uint32_t module = decoder_of(h, pl.stream_byte & 0x7FU);
                if (module == 0)
                    continue;   // a stream neither decoder plays
                const uint32_t flags = pl.object_offset == 0 && key_seen ? send_flags_key : 0;
                soc::PresentationTime time{1, 0, uint64_t{pl.presentation_time} - h.preroll};
                if (module == SOC_MODULE_VIDEO_DECODER)
                    p.video_bytes += pl.length;
                if (send(p, module, data, pl.length, &time, flags) != RM_STATUS_OK)
                    return feed_end::refused;
            }
        }
        RUAReleaseBuffer(p.pool, buffer);
        p.held = nullptr;
    }
}

} // namespace asf
