/*
 * Runs an ASF player from opened file to closed file, for three kinds of player that share this
 * code and differ in a constant player_form table. play_file drives the order: start reads the
 * header and seeks to the first packet, setup brings up the pool, memory, decoders and outputs,
 * feed sends the packets, end_of_stream marks the end and waits, and teardown undoes it all. The
 * player struct is the shared state: addresses, pool and held buffer are recorded there as they
 * are obtained, so that teardown can follow a set-up that stopped half way.
 */
#include "asf_player.h"

#include <cstring>

#include "asf_guids.h"
#include "asf_outputs.h"
#include "soc_runtime.h"
#include "media/soc_records.h"
#include "waits.h"

namespace asf {

namespace {

constexpr uint32_t dram_kind = 57;
constexpr uint32_t property_retries = 5;

} // namespace

// The form is a function-local static, built on the first call and alive until the program ends,
// so the pointer in player and the reference in Setup stay valid. The negative entries travel in
// unsigned words: -100 is stored as 0xFFFFFF9C.
const player_form &wmv_wmapro_form()
{
    static const player_form f{
        player_kind::wmv_wmapro,
        {ASF_FORMAT_WMA_PRO, 1, 1},
        0,
        true,
        {0, 0, 1000, 1, 1000, static_cast<uint32_t>(-100), 2, 1000, static_cast<uint32_t>(-100)},
        {SOC_VIDEO_CODEC_WMV, 0, 0, 0, 1920, 1088},
        {0, 5242880, 4096, 0, 2048, 1800, 4, 0},
        {0, 1048576, 128, 1800, 4, 12, 3840, 0},
        SOC_MIXER_LAST_SOURCE_WMV,
        SOC_AUDIO_FORMAT_WMA_PRO,
    };
    return f;
}

// The audio open record is left empty because Setup::audio_decoder builds its own four-word
// request for this kind and does not read the table there.
const player_form &asf_form()
{
    static const player_form f{
        player_kind::asf,
        {ASF_FORMAT_WMA, 1, 1},
        0,
        true,
        {0, 0, 1000, 1, 1000, 0, 2, 1000, 0},
        {SOC_VIDEO_CODEC_WMV, 0, 0, 0, 1440, 816},
        {0, 5242880, 4096, 0, 2048, 180, 16, 0},
        {},
        SOC_MIXER_LAST_SOURCE,
        SOC_AUDIO_FORMAT_WMA,
    };
    return f;
}

// With video false, setup passes over the video decoder, the outputs and the video start, so the
// empty video records and the mixer source of 0 are not used. This form also names the audio
// decoder as the pool's module, where the two video forms give 0.
const player_form &wmapro_form()
{
    static const player_form f{
        player_kind::wmapro,
        {ASF_FORMAT_WMA_PRO, 0, 0},
        SOC_MODULE_AUDIO_DECODER,
        false,
        {0, 0, 1000, static_cast<uint32_t>(-1), 0, 0, 1, 1000, static_cast<uint32_t>(-100)},
        {},
        {},
        {0, 4194304, 128, 0, 4, 12, 3840, 0},
        0,
        SOC_AUDIO_FORMAT_WMA_PRO,
    };
    return f;
}

// Needs p.file at its first byte and p.form set. No device call is made here, so a refusal leaves
// just the file to close. The packet size is checked now because feed divides the pool buffer size
// by it: 0 or a size above one buffer is refused before anything is allocated.
start_result start(player &p)
{
    if (parseHeader(p.file, &p.ctx.header, &p.form->header) != RM_STATUS_OK ||
        !packet_size_fits(p.ctx.header.max_packet_size))
        return start_result::refused;
    // The Data Object's header is 50 bytes; the first packet follows it.
    int64_t first_packet = 0;
    if (p.form->kind == player_kind::asf) {
        if (RMSeekFile(p.file, 0, RM_SEEK_SET) != RM_STATUS_OK)
            return start_result::seek_failed;
        first_packet = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(p.ctx.header.header_size)));
    } else {
        first_packet = static_cast<int64_t>(p.ctx.header.header_size);
    }
    // The header walk stops 24 bytes into the Data Object, short of the packets, so the position
    // is set again from the start of the file. With a header_size of 5000 the first packet lies at
    // 5000 + 50 = 5050.
    first_packet += data_object_header_size;
    if (RMSeekFile(p.file, first_packet, RM_SEEK_SET) != RM_STATUS_OK)
        return start_result::seek_failed;
    return start_result::ok;
}

namespace {

// Each step returns 6 or the status that stops the set-up.
class Setup {
public:
    // Copies the instance pointer, so a Setup must be built after the instance exists. The form is
    // held by reference and the player is written through p_, which is how the allocated addresses
    // reach teardown.
    explicit Setup(player &p) : p_(p), f_(*p.form), instance_(p.ctx.instance) {}

    RMstatus set(uint32_t module, uint32_t property, void *value, uint32_t size)
    {
        // The value pointer is not const, which is why the steps below copy the form's constant
        // records into local arrays before they pass them on.
        return RUASetProperty(instance_, module, property, value, size, 0);
    }
    RMstatus set_word(uint32_t module, uint32_t property, uint32_t value)
    {
        return set(module, property, &value, sizeof value);
    }
    RMstatus get(uint32_t module, uint32_t property, void *value, uint32_t size)
    {
        return RUAGetProperty(instance_, module, property, value, size);
    }
    RMstatus exchange(uint32_t module, uint32_t property, void *in, uint32_t in_size, void *out, uint32_t out_size)
    {
        return RUAExchangeProperty(instance_, module, property, in, in_size, out, out_size);
    }
    // Allocates and sets {address, size} of a memory region; 9 when the
    // memory cannot be had.
    RMstatus region(uint32_t module, uint32_t property, uint32_t size, uint32_t &address)
    {
        // The caller passes a field of the player as address, and it is written before the set. If
        // the set then fails, the memory is already on record and teardown can still free it.
        address = RUAMalloc(instance_, 0, dram_kind, size);
        if (address == 0)
            return RM_STATUS_ERROR;
        uint32_t r[2] = {address, size};
        return set(module, property, r, sizeof r);
    }
    // A set repeated while the decoder answers 7, five times at most.
    RMstatus set_retrying(uint32_t module, uint32_t property, void *value, uint32_t size)
    {
        // Starting from the pending status lets the first attempt through the loop condition. Any
        // other answer ends the loop at once, and a fifth pending answer is returned as it is,
        // which the callers treat as a failure because they test for OK. There is no wait between
        // attempts.
        RMstatus status = RM_STATUS_PENDING;
        for (uint32_t i = 0; i < property_retries && status == RM_STATUS_PENDING; ++i)
            status = set(module, property, value, size);
        return status;
    }

    // Reads the region as {address, size}. A non-zero address means one is already set: it is then
    // not recorded in memory_4102, so this step gives teardown no address to free. With address 0
    // the size says how much to allocate: {0, 65536} leads to 65536 bytes being allocated and set,
    // while {0, 0} is an error.
    RMstatus module25_4102()
    {
        uint32_t r[2] = {0, 0};
        RMstatus status = get(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, r, sizeof r);
        if (status != RM_STATUS_OK)
            return status;
        if (r[0] != 0) {
            // play_asf needs the region free; the others take it as it is.
            return f_.kind == player_kind::asf ? RM_STATUS_ERROR : RM_STATUS_OK;
        }
        if (r[1] == 0)
            return RM_STATUS_ERROR;
        return region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, r[1], p_.memory_4102);
    }

    // Finds out how much memory the audio engine wants and gives it a region. The kinds differ in
    // order and in what they accept: play_asf asks for the size first and fails if a region is
    // already set, the others look at the region first and keep one that is there.
    RMstatus module27()
    {
        uint32_t request[2] = {0, 0};
        uint32_t size = 0;
        uint32_t r[2] = {0, 0};
        RMstatus status;
        if (f_.kind == player_kind::asf) {
            status = exchange(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY, request, sizeof request,
                              &size, sizeof size);
            if (status == RM_STATUS_OK)
                status = get(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, r, sizeof r);
            if (status != RM_STATUS_OK)
                return status;
            if (r[0] != 0)
                return RM_STATUS_ERROR;
        } else {
            status = get(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, r, sizeof r);
            // One return serves two cases: a failed read hands back its error, and a region
            // already present hands back OK, without the size query or an allocation.
            if (status != RM_STATUS_OK || r[0] != 0)
                return status;
            status = exchange(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY, request, sizeof request,
                              &size, sizeof size);
            if (status != RM_STATUS_OK)
                return status;
        }
        // A size of 0 means no region is needed. Going on would ask RUAMalloc for 0 bytes.
        if (size == 0)
            return RM_STATUS_OK;
        return region(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, size, p_.memory_27);
    }

    // The property and its width depend on the kind: a 32-bit flag for wmv_wmapro, the header's
    // sample rate for asf, and a single byte for wmapro. The size passed on follows the variable's
    // type, so changing that type changes what the device receives.
    RMstatus module27_flag()
    {
        switch (f_.kind) {
        case player_kind::wmv_wmapro:
            return set_word(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_FLAG, 1);
        case player_kind::asf:
            return set_word(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_SAMPLE_RATE,
                            p_.ctx.header.audio_sample_rate);
        case player_kind::wmapro:
            break;
        }
        uint8_t flag = 1;
        return set(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_FLAG, &flag, sizeof flag);
    }

    RMstatus clock()
    {
        uint32_t record[9];
        std::memcpy(record, f_.clock, sizeof record);
        return set(SOC_MODULE_STC, SOC_PROP_STC_OPEN, record, sizeof record);
    }

    // Opens the video decoder in three stages: the profile query answers x, the extra region is
    // brought to at least x[2] bytes, and the memory query answers the size of the decoder's own
    // memory. x[0] becomes word 3 of that query and x[1] word 4 of the open record, so the profile
    // query has to come first.
    RMstatus video_decoder()
    {
        uint32_t profile[6];
        std::memcpy(profile, f_.video_profile, sizeof profile);
        uint32_t x[3] = {0, 0, 0};
        RMstatus status = exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_PROFILE, profile, sizeof profile, x,
                                   sizeof x);
        if (status != RM_STATUS_OK)
            return status;
        // The further region module 25 keeps for the decoder (4101).
        uint32_t r[2] = {0, 0};
        status = get(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, r, sizeof r);
        if (status != RM_STATUS_OK)
            return status;
        if (r[0] == 0) {
            // With no region set, one is allocated if the decoder asks for a size; x[2] of 0
            // leaves the region unset and goes on.
            if (x[2] != 0 && (status = region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, x[2],
                                              p_.memory_4101)) != RM_STATUS_OK)
                return status;
        } else if (r[1] >= x[2]) {
            // The region already there is large enough and is kept. Recording its address lets
            // teardown release it in the same way as one allocated here.
            p_.memory_4101 = r[0];
            uint32_t keep[2] = {r[0], 0};
            if ((status = set(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, keep, sizeof keep)) != RM_STATUS_OK)
                return status;
        } else {
            // A region smaller than the decoder asks for: the decoder is
            // not opened, and the set-up fails at its output surface.
            return RM_STATUS_OK;
        }
        uint32_t request[8];
        std::memcpy(request, f_.video_open, sizeof request);
        request[3] = x[0];
        uint32_t y[3] = {0, 0, 0};
        status = exchange(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_MEMORY_QUERY, request, sizeof request, y, sizeof y);
        if (status != RM_STATUS_OK)
            return status;
        // A single block is allocated, for the third answer. A non-zero first or second answer
        // would ask for memory that this code does not provide, so it is refused, as is a third
        // answer of 0.
        if (y[0] != 0 || y[1] != 0 || y[2] == 0)
            return RM_STATUS_ERROR;
        p_.video_memory = RUAMalloc(instance_, 0, dram_kind, y[2]);
        if (p_.video_memory == 0)
            return RM_STATUS_ERROR;
        // The open record is the query with words put in between: query words 0 to 3 keep their
        // places, x[1] and a 0 follow, and query words 4 to 7 move to 6 to 9. In the wmv_wmapro
        // form 2048 therefore moves from word 4 to word 6. Words 16 and 17 carry the memory's
        // address and size.
        uint32_t open[18] = {request[0], request[1], request[2], request[3], x[1], 0, request[4], request[5],
                             request[6], request[7], 0, 0, 0, 0, 0, 0, p_.video_memory, y[2]};
        return set(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_OPEN, open, sizeof open);
    }

    // Both branches ask for the memory size, allocate it and open the decoder, but through
    // different properties and records. For asf the query has 4 words and the open record 10, with
    // address and size in words 6 and 7. For the WMA Pro kinds the query has 8 words and the open
    // record 16, with address and size in words 14 and 15.
    RMstatus audio_decoder()
    {
        if (f_.kind == player_kind::asf) {
            uint32_t request[4] = {12, 3840, 1048576, 128};
            uint32_t answer[2] = {0, 0};
            RMstatus status = exchange(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_MEMORY_QUERY, request, sizeof request,
                                       answer, sizeof answer);
            if (status != RM_STATUS_OK)
                return status;
            if (answer[0] != 0 || answer[1] == 0)
                return RM_STATUS_ERROR;
            p_.audio_memory = RUAMalloc(instance_, 0, dram_kind, answer[1]);
            if (p_.audio_memory == 0)
                return RM_STATUS_ERROR;
            uint32_t open[10] = {12, 3840, 1048576, 128, 0, 0, p_.audio_memory, answer[1], 0, 0};
            return set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OPEN, open, sizeof open);
        }
        uint32_t request[8];
        std::memcpy(request, f_.audio_open, sizeof request);
        uint32_t z[3] = {0, 0, 0};
        RMstatus status = exchange(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_PRO_MEMORY_QUERY, request, sizeof request,
                                   z, sizeof z);
        if (status != RM_STATUS_OK)
            return status;
        // As for the video decoder, just the third size may be non-zero, since one block is all
        // that is allocated.
        if (z[0] != 0 || z[1] != 0 || z[2] == 0)
            return RM_STATUS_ERROR;
        p_.audio_memory = RUAMalloc(instance_, 0, dram_kind, z[2]);
        if (p_.audio_memory == 0)
            return RM_STATUS_ERROR;
        uint32_t open[16] = {};
        std::memcpy(open, request, sizeof request);
        open[14] = p_.audio_memory;
        open[15] = z[2];
        return set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_PRO_OPEN, open, sizeof open);
    }

    // When the program runs the display itself, the decoder's surface is handed to the scaler and
    // nothing else is touched. Otherwise scaler, mixer, routing and analog output are set up in
    // turn, stopping at the first failure. The surface is read from the decoder, so video_decoder
    // must have run before.
    RMstatus outputs()
    {
        if (p_.program_display) {
            uint32_t surface = 0;
            RMstatus status = get(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SURFACE, &surface, sizeof surface);
            if (status == RM_STATUS_OK)
                status = samples::display_set_word(instance_, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE,
                                                   surface);
            return status;
        }
        RUA **instance = &p_.ctx.instance;
        RMstatus status = init_main_video_scaler(instance);
        if (status == RM_STATUS_OK)
            status = main_mixer(instance, f_.mixer_last_source);
        if (status == RM_STATUS_OK)
            status = init_display_routing(instance);
        if (status == RM_STATUS_OK)
            status = f_.kind == player_kind::wmv_wmapro ? main_analog_out_with_format(instance)
                                                        : init_main_analog_out(instance);
        return status;
    }

    // Initialises the decoder, then sets codec and sequence record, then configures it. Each step
    // runs only while status is OK, so the first failure is the one returned. The two sets go
    // through set_retrying because the decoder may answer that it is still busy.
    RMstatus video_start()
    {
        const AsfHeaderInfo &h = p_.ctx.header;
        RMstatus status = issue_video_decoder_command(instance_, SOC_VIDEO_COMMAND_INIT);
        uint32_t codec = f_.video_codec;
        if (status == RM_STATUS_OK)
            status = set_retrying(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CODEC, &codec, sizeof codec);
        // The sequence record: header, size, size in 16-pixel units.
        uint8_t sequence[12];
        // Adding 15 before the shift rounds up to whole 16-pixel units: 1920 gives 120, and 1080
        // gives 1095 >> 4 = 68, which covers 1088 lines. The sizes are cut to 16 bits, and the
        // four words fill bytes 4 to 11 of the record.
        const uint16_t dims[4] = {static_cast<uint16_t>(h.video_width), static_cast<uint16_t>(h.video_height),
                                  static_cast<uint16_t>((h.video_width + 15) >> 4),
                                  static_cast<uint16_t>((h.video_height + 15) >> 4)};
        std::memcpy(sequence, &h.video_sequence_header, 4);
        std::memcpy(sequence + 4, dims, sizeof dims);
        if (status == RM_STATUS_OK)
            status = set_retrying(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SEQUENCE, sequence, sizeof sequence);
        if (status == RM_STATUS_OK)
            status = issue_video_decoder_command(instance_, SOC_VIDEO_COMMAND_CONFIGURE);
        return status;
    }

    // Initialises the audio decoder, names the format and passes on the stream's parameters from
    // the header. The record is filled in even after a failed step, but it is sent only while
    // status is OK.
    RMstatus audio_format()
    {
        const AsfHeaderInfo &h = p_.ctx.header;
        const bool pro = f_.kind != player_kind::asf;
        RMstatus status = issue_audio_decoder_command(instance_, SOC_AUDIO_COMMAND_INIT);
        if (status == RM_STATUS_OK)
            status = set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_FORMAT, f_.audio_format);
        soc::WmaFormat record{};
        record.format_tag = h.audio_format_tag;
        record.sample_rate = h.audio_sample_rate;
        record.channels = static_cast<uint8_t>(h.audio_channels);
        // The header counts bytes and the record bits: 16000 bytes per second become 128000, and a
        // block of 4096 bytes becomes 32768.
        record.bits_per_second = static_cast<uint32_t>(uint64_t{h.audio_bytes_per_second} * 8);
        record.block_bits = static_cast<uint32_t>(uint64_t{h.audio_block_align} * 8);
        record.codec_options = h.audio_codec_options;
        record.bits_per_sample = static_cast<uint8_t>(h.audio_bits_per_sample);
        // The header reader keeps these two words for WMA Pro alone. For asf they stay as record{}
        // initialised them. The narrowing keeps the low 8 bits of the first and the low 16 bits of
        // the second.
        if (pro) {
            record.codec_word1 = static_cast<uint8_t>(h.audio_codec_word1);
            record.codec_word2 = static_cast<uint16_t>(h.audio_codec_word2);
        }
        record.word32 = 3;
        record.word36 = 2;
        if (status == RM_STATUS_OK)
            status = set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_WMA_FORMAT, &record, sizeof record);
        uint8_t on = 1;
        if (status == RM_STATUS_OK)
            status = set(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_WMA_FLAG, &on, sizeof on);
        if (status == RM_STATUS_OK && f_.kind == player_kind::asf)
            set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, SOC_AUDIO_OUTPUT_WMA);   // its result does not matter
        return status;
    }

    // Configures the audio decoder, then starts decoders and clock in an order that depends on the
    // kind: asf runs the clock before the decoders play, the other two run it last. A failed step
    // skips those after it, so the clock may not be running when an error is returned.
    RMstatus run()
    {
        auto run_clock = [&] { return set(SOC_MODULE_STC, SOC_PROP_STC_RUN, nullptr, 0); };
        RMstatus status = issue_audio_decoder_command(instance_, SOC_AUDIO_COMMAND_CONFIGURE);
        switch (f_.kind) {
        case player_kind::wmv_wmapro:
            if (status == RM_STATUS_OK)
                status = issue_video_decoder_command(instance_, SOC_VIDEO_COMMAND_PLAY);
            if (status == RM_STATUS_OK)
                status = issue_audio_decoder_command(instance_, SOC_AUDIO_COMMAND_PLAY);
            if (status == RM_STATUS_OK)
                status = run_clock();
            break;
        case player_kind::asf:
            if (status == RM_STATUS_OK)
                status = run_clock();
            if (status == RM_STATUS_OK)
                status = issue_video_decoder_command(instance_, SOC_VIDEO_COMMAND_PLAY);
            if (status == RM_STATUS_OK)
                status = issue_audio_decoder_command(instance_, SOC_AUDIO_COMMAND_PLAY);
            break;
        case player_kind::wmapro:
            if (status == RM_STATUS_OK)
                status = issue_audio_decoder_command(instance_, SOC_AUDIO_COMMAND_PLAY);
            if (status == RM_STATUS_OK)
                status = run_clock();
            break;
        }
        return status;
    }

private:
    player &p_;
    const player_form &f_;
    RUA *instance_;
};

} // namespace

// Expects start to have filled in the header. With keep_instance set, p.ctx.instance must already
// hold the caller's instance. A failure returns at once and releases nothing: the caller must call
// teardown whatever the result.
RMstatus setup(player &p)
{
    RMstatus status = p.keep_instance ? RM_STATUS_OK : RUACreateInstance(&p.ctx.instance, 0);
    if (status != RM_STATUS_OK)
        return status;
    const player_form &f = *p.form;
    status = RUAOpenPool(p.ctx.instance, f.pool_module, pool_buffer_count, pool_buffer_log2, RUA_POOL_SEND, &p.pool);
    if (status != RM_STATUS_OK) {
        // Clearing the pointer tells teardown that there is no pool to close.
        p.pool = nullptr;
        return status;
    }
    Setup s(p);
    // The assignment sits behind f.video, so without video the step is not called and status keeps
    // the OK of the pool.
    if (f.video && (status = s.module25_4102()) != RM_STATUS_OK)
        return status;
    if ((status = s.module27()) != RM_STATUS_OK || (status = s.module27_flag()) != RM_STATUS_OK ||
        (status = s.clock()) != RM_STATUS_OK)
        return status;
    if (f.video && (status = s.video_decoder()) != RM_STATUS_OK)
        return status;
    if ((status = s.audio_decoder()) != RM_STATUS_OK)
        return status;
    if (f.video && ((status = s.outputs()) != RM_STATUS_OK || (status = s.video_start()) != RM_STATUS_OK))
        return status;
    if ((status = s.audio_format()) != RM_STATUS_OK)
        return status;
    return s.run();
}

namespace {

// An end-of-stream marker record (4115): words 0, 1 and 3 set.
RMstatus mark_end(RUA *instance, uint32_t module, uint32_t kind, uint32_t word1, uint32_t word3)
{
    soc::EndMark marker{};
    marker.marker = kind;
    marker.word1 = word1;
    marker.word3 = word3;
    return RUASetProperty(instance, module, SOC_PROP_DECODER_END_MARK_LONG, &marker, sizeof marker, 0);
}

// The time-out of each end-of-stream wait. A wait that times out is made
// again, but only for samples::end_wait_limit_us in a row: a decoder that
// never reports its end cannot keep the player for ever.
constexpr uint32_t end_wait_us = 100000;
// One second a wait, against a tenth of a second for the two video kinds.
constexpr uint32_t wmapro_end_wait_us = 1000000;

} // namespace

// The events are reset before the markers go out: a decoder with nothing
// left to show raises its end of stream as soon as its marker comes, and a
// reset after that would leave the wait below waiting for ever.
void end_of_stream(player &p)
{
    RUA *instance = p.ctx.instance;
    switch (p.form->kind) {
    case player_kind::wmv_wmapro: {
        RUAEvent events[3] = {{SOC_MODULE_DISPLAY_EVENTS, event_room},
                              {SOC_MODULE_VIDEO_DECODER, event_end_of_stream},
                              {SOC_MODULE_AUDIO_DECODER, event_end_of_stream}};
        for (RUAEvent &e : events)
            RUAResetEvent(instance, &e);
        // feed adds up video_bytes from the lengths of the video payloads. With 1000000 bytes sent
        // and packets of 8000, both video markers carry 992000.
        const uint32_t v = p.video_bytes - p.ctx.header.max_packet_size;
        // A refused marker ends the function without waiting, since a decoder that did not get its
        // marker may not raise the event.
        if (mark_end(instance, SOC_MODULE_VIDEO_DECODER, SOC_END_MARK_VIDEO, v, 2) != RM_STATUS_OK ||
            mark_end(instance, SOC_MODULE_VIDEO_DECODER, SOC_END_MARK_AUDIO, v, 2) != RM_STATUS_OK ||
            mark_end(instance, SOC_MODULE_AUDIO_DECODER, SOC_END_MARK_AUDIO_DIRECT, 0, 0) != RM_STATUS_OK)
            return;
        samples::wait_each_event(instance, events, 3, end_wait_us, true, [](const RUAEvent &) {});
        return;
    }
    case player_kind::asf: {
        // The order matters: the wait below is given a count of 1 and so sees the first entry,
        // which must be the audio decoder's.
        RUAEvent events[2] = {{SOC_MODULE_AUDIO_DECODER, event_end_of_stream},
                              {SOC_MODULE_VIDEO_DECODER, event_end_of_stream}};
        if (RUAResetEvent(instance, &events[0]) != RM_STATUS_OK ||
            RUAResetEvent(instance, &events[1]) != RM_STATUS_OK)
            return;
        uint32_t audio_marker[2] = {SOC_END_MARK_AUDIO_DIRECT, 0};
        uint32_t video_marker[2] = {SOC_END_MARK_VIDEO_DIRECT, 0};
        if (RUASetProperty(instance, SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_END_MARK, audio_marker,
                           sizeof audio_marker, 0) != RM_STATUS_OK ||
            RUASetProperty(instance, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_END_MARK, video_marker,
                           sizeof video_marker, 0) != RM_STATUS_OK)
            return;
        // Only the audio decoder's event is awaited.
        samples::wait_each_event(instance, events, 1, end_wait_us, true, [&](const RUAEvent &e) {
            // The marker property is read back when the event comes; neither the values nor the
            // status are used.
            uint32_t count[2] = {0, 0};
            RUAGetProperty(instance, e.module_id, SOC_PROP_DECODER_END_MARK, count, sizeof count);
        });
        return;
    }
    case player_kind::wmapro: {
        RUAEvent event{SOC_MODULE_AUDIO_DECODER, event_end_of_stream};
        RUAResetEvent(instance, &event);
        if (mark_end(instance, SOC_MODULE_AUDIO_DECODER, SOC_END_MARK_AUDIO, 0, 0) != RM_STATUS_OK)
            return;
        samples::wait_each_event(instance, &event, 1, wmapro_end_wait_us, false, [](const RUAEvent &) {});
        return;
    }
    }
}

// Releases what setup obtained, and copes with a set-up that stopped anywhere: a null instance
// skips the device part, and zero addresses and a null pool are passed over. Errors do not stop
// it; they decide whether a block of memory is freed.
void teardown(player &p)
{
    RUA *instance = p.ctx.instance;
    if (instance != nullptr) {
        const bool video = p.form->video;
        auto set = [&](uint32_t module, uint32_t property, void *value, uint32_t size) {
            return RUASetProperty(instance, module, property, value, size, 0);
        };
        auto set_word = [&](uint32_t module, uint32_t property, uint32_t value) {
            return set(module, property, &value, sizeof value);
        };
        // Takes the region away from the module before freeing it. If the module refuses, the
        // memory stays allocated, because the module may still be using it.
        auto release_region = [&](uint32_t module, uint32_t property, uint32_t address) {
            uint32_t none[2] = {0, 0};
            const RMstatus status = set(module, property, none, sizeof none);
            if (status == RM_STATUS_OK && address != 0)
                RUAFree(instance, address);
            return status;
        };
        // feed can return with a buffer in hand, even at a normal end of stream. It has to go back
        // before the pool is closed below.
        if (p.held != nullptr) {
            RUAReleaseBuffer(p.pool, p.held);
            p.held = nullptr;
        }
        issue_audio_decoder_command(instance, SOC_AUDIO_COMMAND_STOP);
        if (video) {
            issue_video_decoder_command(instance, SOC_VIDEO_COMMAND_STOP);
            samples::display_set_word(instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, 0);
        }
        // The chain frees the audio memory only after the decoder has accepted its close. For asf
        // the output property must be reset first, and if that fails the close is not sent and the
        // memory is kept.
        if ((p.form->kind != player_kind::asf ||
             set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_OUTPUT, 0) == RM_STATUS_OK) &&
            set_word(SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_CLOSE, 0) == RM_STATUS_OK && p.audio_memory != 0)
            RUAFree(instance, p.audio_memory);
        if (video && set_word(SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_CLOSE, 0) == RM_STATUS_OK && p.video_memory != 0)
            RUAFree(instance, p.video_memory);
        set_word(SOC_MODULE_STC, SOC_PROP_STC_CLOSE, 0);
        release_region(SOC_MODULE_AUDIO_ENGINE, SOC_PROP_AUDIO_ENGINE_REGION, p.memory_27);
        // The extra region is released only once the main region has been given up and the extra
        // one can still be read. The values read are not used, just the status.
        if (video && release_region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_REGION, p.memory_4102) == RM_STATUS_OK) {
            uint32_t r[2] = {0, 0};
            if (RUAGetProperty(instance, SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, r, sizeof r) == RM_STATUS_OK)
                release_region(SOC_MODULE_MEMORY_A, SOC_PROP_MEMORY_A_EXTRA, p.memory_4101);
        }
        if (p.pool != nullptr)
            RUAClosePool(p.pool);
        p.pool = nullptr;
        // A kept instance belongs to the caller and is not destroyed, but p.ctx.instance is
        // cleared in either case, so the caller needs its own copy of the pointer.
        if (!p.keep_instance)
            RUADestroyInstance(instance);
        p.ctx.instance = nullptr;
    }
    // With a read function set, the packets came from that source and not from p.file, so there is
    // no file to close.
    if (p.input.read == nullptr)
        RMCloseFile(p.file);
    p.file = nullptr;
}

// Returns 255 when the file cannot be opened or its header is refused, and 0 otherwise. A failed
// seek, set-up or feed therefore also gives 0.
int play_file(const player_form &form, const char *name)
{
    player p;
    p.form = &form;
    // The zeros matter later: a null instance lets teardown run before setup, and a stream number
    // left at 0 tells feed that the header declared no such stream.
    RMMemset(&p.ctx, 0, sizeof p.ctx);
    p.file = RMOpenFile(name, RM_FILE_READ);
    if (p.file == nullptr)
        return 255;
    switch (start(p)) {
    case start_result::refused:
        RMCloseFile(p.file);
        return 255;
    case start_result::seek_failed:
        teardown(p);
        return 0;
    case start_result::ok:
        break;
    }
    // The end markers are sent only if feed reached the end of the stream. After a failed set-up
    // or a refused payload the decoders are stopped straight away by teardown.
    if (setup(p) == RM_STATUS_OK && feed(p) == feed_end::end_of_stream)
        end_of_stream(p);
    teardown(p);
    return 0;
}

} // namespace asf
