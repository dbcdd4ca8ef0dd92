#include "feeder.h"

#include <cstring>
#include <utility>

#include "media/soc_records.h"
#include "standin_rua.h"

namespace rmfp {

namespace {

// Waits: a command's completion and a display set's event; a pool buffer
// and room in a module, each time-out asked again; the end of the stream.
constexpr uint32_t command_wait_us = 1000000;
constexpr uint32_t buffer_wait_us = 10000;
constexpr uint32_t room_wait_us = 10000;
constexpr uint32_t end_wait_us = 100000;
// How long time-outs in a row may go on before a wait gives up: five
// minutes, far beyond what a decoder busy with its backlog needs.
constexpr uint64_t give_up_after_us = 300'000'000;
// A display set or a decoder's set asked again while it answers 7, at
// most this many times.
constexpr uint32_t set_attempts = 5;

constexpr bool not_yet(RMstatus status)
{
    return status == RM_STATUS_PENDING;
}

// The resource-access calls on one instance.
class Calls : public socsim::StandinRua {
public:
    explicit Calls(RUA *on) : socsim::StandinRua{on} {}

    RMstatus video_command(uint32_t c) { return command(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, c); }
    RMstatus audio_command(uint32_t c) { return command(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, c); }
    RMstatus demux_command(uint32_t c) { return command(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_COMMAND, c); }

    // The main video scaler's surface word: while it answers 7, the
    // display's event is awaited and the set made again.
    RMstatus scaler_surface(uint32_t surface)
    {
        RUAEvent event{SOC_MODULE_DISPLAY_EVENTS, SOC_DISPLAY_EVENT_VIDEO_SCALER};
        RMstatus status = RM_STATUS_PENDING;
        for (uint32_t attempt = 0; attempt < set_attempts && not_yet(status); ++attempt) {
            const RMstatus reset = RUAResetEvent(instance, &event);
            if (reset != RM_STATUS_OK)
                return reset;
            status = set_word(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, surface);
            if (not_yet(status)) {
                uint32_t index = 0;
                const RMstatus wait = RUAWaitForMultipleEvents(instance, &event, 1, command_wait_us, &index);
                if (wait != RM_STATUS_OK && !not_yet(wait))
                    return wait;
                status = set_word(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, surface);
            }
        }
        return status;
    }

    // The video decoder's memory, asked for and then opened with: the
    // bitstream size, three words of the player's picture set-up and the
    // decoder's answer x to the profile (SOC_PROP_VIDEO_PROFILE).
    RMstatus open_video_decoder(uint32_t bitstream, const uint32_t (&picture)[3], const uint32_t (&x)[3],
                                uint32_t &memory)
    {
        uint32_t request[8] = {0, bitstream, 4096, x[0], picture[0], picture[1], picture[2], 0};
        uint32_t y[3] = {0, 0, 0};
        const RMstatus status =
            exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_MEMORY_QUERY, request, sizeof request, y, sizeof y);
        if (status != RM_STATUS_OK)
            return status;
        if (y[0] != 0 || y[1] != 0 || y[2] == 0 || (memory = allocate(y[2])) == 0)
            return RM_STATUS_ERROR;
        uint32_t open[18] = {0, bitstream, 4096, x[0], x[1], 0, picture[0], picture[1], picture[2],
                             0, 0,         0,    0,    0,    0, 0,          memory,     y[2]};
        return set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_OPEN, open, sizeof open);
    }

    // The audio decoder's memory, asked for with the player's four words
    // and then opened with them.
    RMstatus open_audio_decoder(const uint32_t (&profile)[4], uint32_t &memory)
    {
        uint32_t request[4] = {profile[0], profile[1], profile[2], profile[3]};
        uint32_t z[2] = {0, 0};
        const RMstatus status =
            exchange(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MEMORY_QUERY, request, sizeof request, z, sizeof z);
        if (status != RM_STATUS_OK)
            return status;
        if (z[0] != 0 || z[1] == 0 || (memory = allocate(z[1])) == 0)
            return RM_STATUS_ERROR;
        uint32_t open[10] = {profile[0], profile[1], profile[2], profile[3], 0, 0, memory, z[1], 0, 0};
        return set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OPEN, open, sizeof open);
    }

    // The decoder's surface to the main video scaler.
    RMstatus attach_surface()
    {
        uint32_t surface = 0;
        const RMstatus status = get(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SURFACE, &surface, sizeof surface);
        return status == RM_STATUS_OK ? scaler_surface(surface) : status;
    }

    // A free pool buffer; asks again only while the pool answers 7.
    static RMstatus take_buffer(RUABufferPool *pool, uint8_t **buffer)
    {
        const uint64_t limit = give_up_after_us / buffer_wait_us;
        RMstatus status;
        uint64_t timeouts = 0;
        do
            status = RUAGetBuffer(pool, buffer, buffer_wait_us);
        while (not_yet(status) && ++timeouts < limit);
        return status;
    }

    // Sends until the module takes the data: after each 7 it waits for
    // room, resets the room event (it stays up until reset, and a wait on
    // a raised event would not sleep) and sends again; any other answer is
    // returned.
    RMstatus send(uint32_t module, RUABufferPool *pool, uint8_t *data, uint32_t size, void *info, uint32_t flags)
    {
        const uint64_t limit = give_up_after_us / room_wait_us;
        uint64_t timeouts = 0;
        RMstatus status = RUASendData(instance, module, pool, data, size, info, flags);
        while (not_yet(status)) {
            RUAEvent room{module, SOC_EVENT_ROOM};
            if (not_yet(RUAWaitForMultipleEvents(instance, &room, 1, room_wait_us, nullptr))) {
                if (++timeouts >= limit)
                    return status;
            } else {
                timeouts = 0;
            }
            const RMstatus reset = RUAResetEvent(instance, &room);
            if (reset != RM_STATUS_OK)
                return reset;
            status = RUASendData(instance, module, pool, data, size, info, flags);
        }
        return status;
    }

    // The end-of-stream wait for the first event of the list; its count is
    // read to acknowledge it.
    template <typename Count>
    void wait_end(RUAEvent *events)
    {
        const uint64_t limit = give_up_after_us / end_wait_us;
        for (uint64_t timeouts = 0;;) {
            uint32_t index = 0;
            const RMstatus status = RUAWaitForMultipleEvents(instance, events, 1, end_wait_us, &index);
            if (not_yet(status)) {
                if (++timeouts >= limit)
                    return;
                continue;
            }
            if (status == RM_STATUS_OK && index == 0) {
                // Both decoders count the ends they showed under one number.
                static_assert(SOC_PROP_VIDEO_END_MARK == SOC_PROP_AUDIO_END_MARK);
                Count count{};
                get(events[0].module_id, SOC_PROP_VIDEO_END_MARK, &count, sizeof count);
            }
            return;
        }
    }
};

// Gives a held buffer back.
void give_back(RUABufferPool *pool, uint8_t *&held)
{
    if (held != nullptr) {
        RUAReleaseBuffer(pool, held);
        held = nullptr;
    }
}

} // namespace

TsFeeder::TsFeeder(RUA *instance, uint16_t video_pid, uint16_t audio_pid, uint32_t video_codec)
    : instance_(instance), video_pid_(video_pid), audio_pid_(audio_pid), video_codec_(video_codec)
{
}

RMstatus TsFeeder::setup()
{
    Calls c(instance_);
    RMstatus status = RUAOpenPool(instance_, SOC_MODULE_DEMUX_TASK, 16, 15, RUA_POOL_SEND, &pool_);
    if (status != RM_STATUS_OK)
        return status;

    // Memory of module 25 and of the audio engine.
    uint32_t region[2] = {0, 0};
    if ((status = c.get(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, region, sizeof region)) != RM_STATUS_OK)
        return status;
    if (region[0] != 0 || region[1] == 0 || (memory25_ = c.allocate(region[1])) == 0)
        return RM_STATUS_ERROR;
    region[0] = memory25_;
    if ((status = c.set(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, region, sizeof region)) != RM_STATUS_OK)
        return status;
    uint32_t request[2] = {0, 0};
    uint32_t size = 0;
    if ((status = c.exchange(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY, request, sizeof request, &size, sizeof size)) != RM_STATUS_OK)
        return status;
    uint32_t engine[2] = {0, 0};
    if ((status = c.get(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, engine, sizeof engine)) != RM_STATUS_OK)
        return status;
    if (engine[0] != 0)
        return RM_STATUS_ERROR;
    engine[1] = size;
    if (size != 0) {
        if ((memory27_ = c.allocate(size)) == 0)
            return RM_STATUS_ERROR;
        engine[0] = memory27_;
        if ((status = c.set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, engine, sizeof engine)) != RM_STATUS_OK)
            return status;
    }
    uint8_t flag = 1;
    if ((status = c.set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_FLAG, &flag, sizeof flag)) != RM_STATUS_OK)
        return status;
    uint32_t clock[9] = {0, 0, 90000, 1, 90000, 0, 2, 90000, 0};
    if ((status = c.set(SOC_MODULE_STC, SOC_PROP_STC_OPEN, clock, sizeof clock)) != RM_STATUS_OK)
        return status;

    // The demux task.
    uint32_t task[6] = {0, 0x80000, 4, 512, 0, 0};
    uint32_t answer[2] = {0, 0};
    if ((status = c.exchange(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_MEMORY_QUERY, task, sizeof task, answer, sizeof answer)) != RM_STATUS_OK)
        return status;
    if (answer[0] != 0 || answer[1] == 0 || (demux_memory_ = c.allocate(answer[1])) == 0)
        return RM_STATUS_ERROR;
    uint32_t open[14] = {0, 0x80000, 4, 0, 0, 3, 512, 0, 0, demux_memory_, answer[1], 0, 0, 0};
    uint32_t mode[2] = {0, 4};
    if ((status = c.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_OPEN, open, sizeof open)) != RM_STATUS_OK ||
        (status = c.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_INPUT, mode, sizeof mode)) != RM_STATUS_OK ||
        (status = c.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOCK, 1)) != RM_STATUS_OK)
        return status;

    // A PID filter each to the video (1) and the audio (2) output.
    const std::pair<uint16_t, uint32_t *> filters[2] = {{video_pid_, &video_slot_}, {audio_pid_, &audio_slot_}};
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t &slot = *filters[i].second;
        if ((status = c.get(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_SLOT, &slot, sizeof slot)) != RM_STATUS_OK)
            return status;
        soc::PidFilter filter{};
        filter.slot = slot;
        filter.pid = filters[i].first;
        filter.kind = SOC_PID_FILTER_KIND;
        uint32_t route[2] = {slot, i + 1};
        if ((status = c.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FILTER, &filter, sizeof filter)) != RM_STATUS_OK ||
            (status = c.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_OUTPUTS, route, sizeof route)) != RM_STATUS_OK ||
            (status = c.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_ENABLE, slot)) != RM_STATUS_OK)
            return status;
    }

    // The video decoder: H.264 with its own profile and time base.
    const bool h264 = video_codec_ == SOC_VIDEO_CODEC_H264;
    uint32_t profile[6] = {h264 ? 7u : 1u, 0, h264 ? 10u : 0u, 0, 1920, 1080};
    uint32_t x[3] = {0, 0, 0};
    if ((status = c.exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_PROFILE, profile, sizeof profile, x, sizeof x)) != RM_STATUS_OK)
        return status;
    if (x[2] != 0)
        return RM_STATUS_ERROR;
    if ((status = c.open_video_decoder(1835008, {0, 128, 64}, x, video_memory_)) != RM_STATUS_OK)
        return status;

    // The audio decoder.
    if ((status = c.open_audio_decoder({10, 0x800, 0x40000, 0}, audio_memory_)) != RM_STATUS_OK)
        return status;

    // The demux outputs to the decoders.
    const uint32_t outputs[2][3] = {{SOC_MODULE_DEMUX_OUTPUT_VIDEO, SOC_MODULE_VIDEO_DECODER, SOC_OUTPUT_TYPE_VIDEO},
                                    {SOC_MODULE_DEMUX_OUTPUT_AUDIO, SOC_MODULE_AUDIO_DECODER, SOC_OUTPUT_TYPE_AUDIO}};
    for (const auto &o : outputs) {
        uint32_t connect[2] = {SOC_MODULE_DEMUX_TASK, o[1]};
        if ((status = c.set(o[0], SOC_PROP_OUTPUT_CONNECT, connect, sizeof connect)) != RM_STATUS_OK ||
            (status = c.set_word(o[0], SOC_PROP_OUTPUT_TYPE, o[2])) != RM_STATUS_OK ||
            (status = c.set_word(o[0], SOC_PROP_OUTPUT_FILTER, 0)) != RM_STATUS_OK)
            return status;
    }
    if ((status = c.attach_surface()) != RM_STATUS_OK)
        return status;

    // Start: the video decoder, the audio decoder (MPEG audio), the task.
    if ((status = c.video_command(SOC_VIDEO_COMMAND_INIT)) != RM_STATUS_OK ||
        (status = c.set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CODEC, video_codec_)) != RM_STATUS_OK)
        return status;
    if (h264) {
        uint32_t time_base[2] = {1, 90000};
        if ((status = c.set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_TIME_BASE, time_base, sizeof time_base)) != RM_STATUS_OK)
            return status;
    }
    if ((status = c.video_command(SOC_VIDEO_COMMAND_CONFIGURE)) != RM_STATUS_OK || (status = c.video_command(SOC_VIDEO_COMMAND_PLAY)) != RM_STATUS_OK ||
        (status = c.audio_command(SOC_AUDIO_COMMAND_INIT)) != RM_STATUS_OK ||
        (status = c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_FORMAT, SOC_AUDIO_FORMAT_MPEG)) != RM_STATUS_OK)
        return status;
    soc::MpegAudioParams format{};
    format.word8 = 2;
    format.word20 = 3;
    if ((status = c.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MPEG_PARAMS, &format, sizeof format)) != RM_STATUS_OK ||
        (status = c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, SOC_AUDIO_OUTPUT_MPEG)) != RM_STATUS_OK ||
        (status = c.audio_command(SOC_AUDIO_COMMAND_CONFIGURE)) != RM_STATUS_OK || (status = c.audio_command(SOC_AUDIO_COMMAND_PLAY)) != RM_STATUS_OK)
        return status;
    return c.demux_command(SOC_DEMUX_COMMAND_RUN);
}

uint8_t *TsFeeder::take_buffer()
{
    uint8_t *buffer = nullptr;
    if (Calls::take_buffer(pool_, &buffer) != RM_STATUS_OK)
        return nullptr;
    held_ = buffer;
    return buffer;
}

bool TsFeeder::send_held(uint32_t count)
{
    if (Calls(instance_).send(SOC_MODULE_DEMUX_TASK, pool_, held_, count, nullptr, 0) != RM_STATUS_OK)
        return false;
    give_back(pool_, held_);
    return true;
}

// Both end-of-stream events are reset before the markers go out: a decoder
// with nothing left raises its event as soon as the marker reaches it, and
// a reset after that would wait in vain. Only the video decoder's end is
// awaited.
void TsFeeder::end_of_stream()
{
    Calls c(instance_);
    give_back(pool_, held_);
    RUAEvent events[2] = {{SOC_MODULE_VIDEO_DECODER, SOC_EVENT_END_OF_STREAM}, {SOC_MODULE_AUDIO_DECODER, SOC_EVENT_END_OF_STREAM}};
    RUAResetEvent(instance_, &events[0]);
    RUAResetEvent(instance_, &events[1]);
    const uint32_t marks[2][2] = {{SOC_END_MARK_VIDEO, SOC_MODULE_DEMUX_OUTPUT_VIDEO}, {SOC_END_MARK_AUDIO, SOC_MODULE_DEMUX_OUTPUT_AUDIO}};
    for (const auto &m : marks) {
        soc::EndMark marker{};
        marker.marker = m[0];
        marker.output = m[1];
        if (c.set(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_END_MARK, &marker, sizeof marker) != RM_STATUS_OK)
            return;
    }
    c.wait_end<uint64_t>(events);
}

// Every step is tried once; one that fails leaves what depends on it.
void TsFeeder::teardown()
{
    Calls c(instance_);
    give_back(pool_, held_);
    c.audio_command(SOC_AUDIO_COMMAND_STOP);
    c.video_command(SOC_VIDEO_COMMAND_STOP);
    c.demux_command(SOC_DEMUX_COMMAND_STOP);
    c.scaler_surface(0);
    uint32_t video_link[2] = {SOC_MODULE_DEMUX_TASK, SOC_MODULE_VIDEO_DECODER};
    if (c.set(SOC_MODULE_DEMUX_OUTPUT_VIDEO, SOC_PROP_OUTPUT_DISCONNECT, video_link, sizeof video_link) == RM_STATUS_OK) {
        uint32_t audio_link[2] = {SOC_MODULE_DEMUX_TASK, SOC_MODULE_AUDIO_DECODER};
        c.set(SOC_MODULE_DEMUX_OUTPUT_AUDIO, SOC_PROP_OUTPUT_DISCONNECT, audio_link, sizeof audio_link);
    }
    if (c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, 0) == RM_STATUS_OK &&
        c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_CLOSE, 0) == RM_STATUS_OK && audio_memory_ != 0)
        RUAFree(instance_, audio_memory_);
    if (c.set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CLOSE, 0) == RM_STATUS_OK && video_memory_ != 0)
        RUAFree(instance_, video_memory_);
    if (c.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE, video_slot_) == RM_STATUS_OK &&
        c.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FREE, video_slot_) == RM_STATUS_OK &&
        c.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE, audio_slot_) == RM_STATUS_OK)
        c.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FREE, audio_slot_);
    if (c.set_word(SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOSE, 0) == RM_STATUS_OK && demux_memory_ != 0)
        RUAFree(instance_, demux_memory_);
    c.set_word(SOC_MODULE_STC, SOC_PROP_STC_CLOSE, 0);
    uint32_t none[2] = {0, 0};
    if (memory27_ != 0 && c.set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, none, sizeof none) == RM_STATUS_OK)
        RUAFree(instance_, memory27_);
    if (memory25_ != 0 && c.set(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, none, sizeof none) == RM_STATUS_OK)
        RUAFree(instance_, memory25_);
    if (pool_ != nullptr)
        RUAClosePool(pool_);
    pool_ = nullptr;
}

namespace {

constexpr uint32_t asf_pool_buffers = 64;
constexpr uint32_t asf_pool_log2 = 16;
constexpr uint32_t asf_pool_buffer_size = 1U << asf_pool_log2;
// Send flags of a payload that starts a media object once a key frame was seen.
constexpr uint32_t send_flags_key = 24;

// {address, size} of a new memory region set on a module; 9 when the
// memory cannot be had.
RMstatus region(Calls &c, uint32_t module, uint32_t property, uint32_t size, uint32_t &address)
{
    if ((address = c.allocate(size)) == 0)
        return RM_STATUS_ERROR;
    uint32_t r[2] = {address, size};
    return c.set(module, property, r, sizeof r);
}

// A decoder's set asked again while it answers 7, a few times at most.
RMstatus set_retrying(Calls &c, uint32_t module, uint32_t property, void *value, uint32_t size)
{
    RMstatus status = RM_STATUS_PENDING;
    for (uint32_t i = 0; i < set_attempts && not_yet(status); ++i)
        status = c.set(module, property, value, size);
    return status;
}

} // namespace

AsfFeeder::AsfFeeder(RUA *instance, const asf_header &header, read_bytes read)
    : instance_(instance), header_(header), read_(std::move(read))
{
}

RMstatus AsfFeeder::setup()
{
    Calls c(instance_);
    const asf_header &h = header_;
    RMstatus status = RUAOpenPool(instance_, 0, asf_pool_buffers, asf_pool_log2, RUA_POOL_SEND, &pool_);
    if (status != RM_STATUS_OK) {
        pool_ = nullptr;
        return status;
    }
    // Module 25's region must be free.
    uint32_t r[2] = {0, 0};
    if ((status = c.get(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, r, sizeof r)) != RM_STATUS_OK)
        return status;
    if (r[0] != 0 || r[1] == 0)
        return RM_STATUS_ERROR;
    if ((status = region(c, SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, r[1], memory_4102_)) != RM_STATUS_OK)
        return status;

    // The audio engine's memory, its sample rate and the clock.
    uint32_t request[2] = {0, 0};
    uint32_t size = 0;
    uint32_t engine[2] = {0, 0};
    if ((status = c.exchange(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY, request, sizeof request, &size, sizeof size)) !=
            RM_STATUS_OK ||
        (status = c.get(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, engine, sizeof engine)) != RM_STATUS_OK)
        return status;
    if (engine[0] != 0)
        return RM_STATUS_ERROR;
    if (size != 0 && (status = region(c, SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, size, memory27_)) != RM_STATUS_OK)
        return status;
    uint32_t clock[9] = {0, 0, 1000, 1, 1000, 0, 2, 1000, 0};
    if ((status = c.set_word(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_SAMPLE_RATE, h.audio_sample_rate)) != RM_STATUS_OK ||
        (status = c.set(SOC_MODULE_STC, SOC_PROP_STC_OPEN, clock, sizeof clock)) != RM_STATUS_OK)
        return status;

    // The video decoder, with the further region module 25 keeps for it.
    uint32_t profile[6] = {6, 0, 0, 0, 1440, 816};
    uint32_t x[3] = {0, 0, 0};
    if ((status = c.exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_PROFILE, profile, sizeof profile, x, sizeof x)) != RM_STATUS_OK ||
        (status = c.get(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, r, sizeof r)) != RM_STATUS_OK)
        return status;
    bool open_video = true;
    if (r[0] == 0) {
        if (x[2] != 0 && (status = region(c, SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, x[2], memory_4101_)) != RM_STATUS_OK)
            return status;
    } else if (r[1] >= x[2]) {
        memory_4101_ = r[0];
        uint32_t keep[2] = {r[0], 0};
        if ((status = c.set(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, keep, sizeof keep)) != RM_STATUS_OK)
            return status;
    } else {
        // A region smaller than the decoder asks for: the decoder is not
        // opened, and the set-up fails at its output surface.
        open_video = false;
    }
    if (open_video && (status = c.open_video_decoder(5242880, {2048, 180, 16}, x, video_memory_)) != RM_STATUS_OK)
        return status;

    // The audio decoder.
    if ((status = c.open_audio_decoder({12, 3840, 1048576, 128}, audio_memory_)) != RM_STATUS_OK ||
        (status = c.attach_surface()) != RM_STATUS_OK)
        return status;

    // The video stream's codec and sequence record: header, size, size in
    // 16-pixel units.
    uint32_t codec = video_codec;
    uint8_t sequence[12];
    const uint16_t dims[4] = {static_cast<uint16_t>(h.video_width), static_cast<uint16_t>(h.video_height),
                              static_cast<uint16_t>((h.video_width + 15) >> 4),
                              static_cast<uint16_t>((h.video_height + 15) >> 4)};
    std::memcpy(sequence, &h.video_sequence_header, 4);
    std::memcpy(sequence + 4, dims, sizeof dims);
    if ((status = c.video_command(SOC_VIDEO_COMMAND_INIT)) != RM_STATUS_OK ||
        (status = set_retrying(c, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CODEC, &codec, sizeof codec)) != RM_STATUS_OK ||
        (status = set_retrying(c, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SEQUENCE, sequence, sizeof sequence)) != RM_STATUS_OK ||
        (status = c.video_command(SOC_VIDEO_COMMAND_CONFIGURE)) != RM_STATUS_OK)
        return status;

    // The audio stream's format record.
    soc::WmaFormat record{};
    record.format_tag = h.audio_format_tag;
    record.sample_rate = h.audio_sample_rate;
    record.channels = static_cast<uint8_t>(h.audio_channels);
    record.bits_per_second = static_cast<uint32_t>(uint64_t{h.audio_bytes_per_second} * 8);
    record.block_bits = static_cast<uint32_t>(uint64_t{h.audio_block_align} * 8);
    record.codec_options = h.audio_codec_options;
    record.bits_per_sample = static_cast<uint8_t>(h.audio_bits_per_sample);
    record.word32 = 3;
    record.word36 = 2;
    uint8_t on = 1;
    if ((status = c.audio_command(SOC_AUDIO_COMMAND_INIT)) != RM_STATUS_OK ||
        (status = c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_FORMAT, audio_format)) != RM_STATUS_OK ||
        (status = c.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_WMA_FORMAT, &record, sizeof record)) != RM_STATUS_OK ||
        (status = c.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_WMA_FLAG, &on, sizeof on)) != RM_STATUS_OK)
        return status;
    c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, SOC_AUDIO_OUTPUT_WMA);   // what it answers does not matter

    // Run: the audio decoder, the clock, the video decoder, the audio.
    if ((status = c.audio_command(SOC_AUDIO_COMMAND_CONFIGURE)) != RM_STATUS_OK ||
        (status = c.set(SOC_MODULE_STC, SOC_PROP_STC_RUN, nullptr, 0)) != RM_STATUS_OK ||
        (status = c.video_command(SOC_VIDEO_COMMAND_PLAY)) != RM_STATUS_OK)
        return status;
    return c.audio_command(SOC_AUDIO_COMMAND_PLAY);
}

RMstatus AsfFeeder::send(uint32_t module, uint8_t *data, uint32_t length, void *time, uint32_t flags)
{
    Calls c(instance_);
    const RMstatus status = c.send(module, pool_, data, length, time, flags);
    if (status == RM_STATUS_OK) {
        // The room event is reset after a send the decoder took.
        RUAEvent room{module, SOC_EVENT_ROOM};
        RUAResetEvent(instance_, &room);
    }
    return status;
}

// Whole packets are read straight into pool buffers, each payload sent
// from where it lies to the decoder of its stream.
AsfFeeder::end AsfFeeder::feed()
{
    const asf_header &h = header_;
    const uint32_t packet_size = h.max_packet_size;
    if (packet_size == 0 || packet_size > asf_pool_buffer_size)
        return end::failed;
    const uint32_t per_buffer = asf_pool_buffer_size / packet_size;
    const bool counted = (h.packet_count >> 32) == 0;
    const auto count = static_cast<uint32_t>(h.packet_count);
    uint64_t processed = 0;
    bool key_seen = false;
    asf_packet packet;
    for (;;) {
        uint8_t *buffer = nullptr;
        if (Calls::take_buffer(pool_, &buffer) != RM_STATUS_OK)
            return end::refused;
        held_ = buffer;
        const std::size_t got = read_(buffer, std::size_t{per_buffer} * packet_size);
        if (got == 0) {
            give_back(pool_, held_);
            return end::end_of_stream;
        }
        // Only whole packets; a piece at the end of the input is none.
        const auto packets = static_cast<uint32_t>(got / packet_size);
        for (uint32_t i = 0; i < packets; ++i) {
            if (counted && count < processed + 1)
                return end::end_of_stream;   // the buffer stays held until the teardown
            ++processed;
            uint8_t *at = buffer + static_cast<std::size_t>(i) * packet_size;
            if (!read_asf_packet(at, packet_size, packet))
                return end::failed;
            for (uint32_t k = 0; k < packet.count; ++k) {
                const asf_payload &pl = packet.payloads[k];
                key_seen = key_seen || (pl.stream_byte & 0x80U) != 0;
                // ASF numbers its streams from 1: 0 names none, and a
                // payload of a stream no decoder plays is passed over.
                const uint32_t stream = pl.stream_byte & 0x7FU;
                uint32_t module = 0;
                if (stream != 0 && stream == h.audio_stream)
                    module = SOC_MODULE_AUDIO_DECODER;
                else if (stream != 0 && stream == h.video_stream)
                    module = SOC_MODULE_VIDEO_DECODER;
                if (module == 0)
                    continue;
                const uint32_t flags = pl.object_offset == 0 && key_seen ? send_flags_key : 0;
                soc::PresentationTime time{1, 0, uint64_t{pl.presentation_time} - h.preroll};
                if (send(module, at + pl.offset, pl.length, &time, flags) != RM_STATUS_OK)
                    return end::refused;
            }
        }
        give_back(pool_, held_);
    }
}

// The events are reset before the markers go out (see TsFeeder); only the
// audio decoder's end is awaited.
void AsfFeeder::end_of_stream()
{
    Calls c(instance_);
    RUAEvent events[2] = {{SOC_MODULE_AUDIO_DECODER, SOC_EVENT_END_OF_STREAM}, {SOC_MODULE_VIDEO_DECODER, SOC_EVENT_END_OF_STREAM}};
    if (RUAResetEvent(instance_, &events[0]) != RM_STATUS_OK || RUAResetEvent(instance_, &events[1]) != RM_STATUS_OK)
        return;
    uint32_t audio_marker[2] = {0x24016, 0};
    uint32_t video_marker[2] = {0x24010, 0};
    if (c.set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_END_MARK, audio_marker, sizeof audio_marker) != RM_STATUS_OK ||
        c.set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_END_MARK, video_marker, sizeof video_marker) != RM_STATUS_OK)
        return;
    c.wait_end<uint32_t[2]>(events);
}

void AsfFeeder::teardown()
{
    Calls c(instance_);
    auto release_region = [&](uint32_t module, uint32_t property, uint32_t address) {
        uint32_t none[2] = {0, 0};
        const RMstatus status = c.set(module, property, none, sizeof none);
        if (status == RM_STATUS_OK && address != 0)
            RUAFree(instance_, address);
        return status;
    };
    give_back(pool_, held_);
    c.audio_command(SOC_AUDIO_COMMAND_STOP);
    c.video_command(SOC_VIDEO_COMMAND_STOP);
    c.scaler_surface(0);
    if (c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, 0) == RM_STATUS_OK &&
        c.set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_CLOSE, 0) == RM_STATUS_OK && audio_memory_ != 0)
        RUAFree(instance_, audio_memory_);
    if (c.set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CLOSE, 0) == RM_STATUS_OK && video_memory_ != 0)
        RUAFree(instance_, video_memory_);
    c.set_word(SOC_MODULE_STC, SOC_PROP_STC_CLOSE, 0);
    release_region(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, memory27_);
    if (release_region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, memory_4102_) == RM_STATUS_OK) {
        uint32_t r[2] = {0, 0};
        if (c.get(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, r, sizeof r) == RM_STATUS_OK)
            release_region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, memory_4101_);
    }
    if (pool_ != nullptr)
        RUAClosePool(pool_);
    pool_ = nullptr;
}

} // namespace rmfp
