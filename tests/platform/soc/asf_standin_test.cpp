// The SoC stand-in's decoders fed straight from the program, in-process:
// what they refuse before a payload may come (the WMV3 sequence, the WMA
// format record, the end-of-stream markers), and how they count, show and
// signal what they are sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "soc_rua.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

// Drives the SoC model's decoders directly through the RUA calls, with numbered modules and
// properties, and checks which orders and records they accept. The fixture holds an instance with
// its clock set and a pool of send buffers; each test opens a decoder by asking for the memory it
// needs, allocating that and passing it back. Payloads are accepted only after the codec and a
// valid format or sequence record have been set, in that order. Refusals show in the returned
// status, while the counts are read from the summary in the trace once the instance has been
// destroyed.
class DirectDecoders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual:1000"), 0);
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(RUACreateInstance(&rua_, 0), RM_STATUS_OK);
        uint32_t clock[9] = {0, 0, 1000, 1, 1000, 0, 2, 1000, 0};
        ASSERT_EQ(RUASetProperty(rua_, 42, 4386, clock, sizeof clock, 0), RM_STATUS_OK);
        ASSERT_EQ(RUAOpenPool(rua_, 0, 2, 16, RUA_POOL_SEND, &pool_), RM_STATUS_OK);
    }
    void TearDown() override
    {
        // The pool goes before the instance it was opened on. A test that has closed both itself
        // leaves null in the two pointers.
        RUAClosePool(pool_);
        RUADestroyInstance(rua_);
        soc_sim_configure("TRACE", "");
        // The clock setting outlives the fixture, so it is put back for later tests in this
        // process.
        soc_sim_configure("CLOCK", "real");
    }
    RMstatus set(uint32_t module, uint32_t property, void *v, uint32_t size)
    {
        return RUASetProperty(rua_, module, property, v, size, 0);
    }
    // The word is passed by the address of the parameter, which lives until the call returns.
    RMstatus word(uint32_t module, uint32_t property, uint32_t w) { return set(module, property, &w, 4); }
    // The WMA Pro decoder opened with its memory.
    void open_audio()
    {
        // Asks first how much memory the decoder needs. The size comes back in out[2]; the open
        // below repeats these eight words and ends with the address and size of that memory.
        uint32_t in[8] = {0, 1048576, 128, 1800, 4, 12, 3840, 0};
        uint32_t out[3] = {};
        ASSERT_EQ(RUAExchangeProperty(rua_, 28, 4222, in, sizeof in, out, sizeof out), RM_STATUS_OK);
        const uint32_t mem = RUAMalloc(rua_, 0, 57, out[2]);
        uint32_t open[16] = {0, 1048576, 128, 1800, 4, 12, 3840, 0, 0, 0, 0, 0, 0, 0, mem, out[2]};
        ASSERT_EQ(set(28, 4223, open, sizeof open), RM_STATUS_OK);
        audio_memory_ = mem;
    }
    void format_record(uint8_t *r, uint16_t tag)
    {
        // The caller's buffer has to hold 332 bytes. Clearing it matters: the record check refuses
        // some words, such as those at 28 and 304, when they are not zero.
        std::memset(r, 0, 332);
        std::memcpy(r, &tag, 2);
        // Two of the figures are given in bytes times 8: 16000 becomes 128000 and 2973 becomes
        // 23784.
        const uint32_t rate = 44100, bps = 16000 * 8, align = 2973 * 8, three = 3, two = 2;
        std::memcpy(r + 4, &rate, 4);
        r[8] = 2;
        std::memcpy(r + 12, &bps, 4);
        std::memcpy(r + 16, &align, 4);
        std::memcpy(r + 32, &three, 4);
        std::memcpy(r + 36, &two, 4);
    }
    // Sends a pool buffer without filling it; these tests look at sizes, times and flags, not at
    // content. The buffer is released whether or not the send was accepted, so refused sends do
    // not drain the pool.
    RMstatus send(uint32_t module, uint32_t size, uint64_t ms, uint32_t flags = 0)
    {
        uint8_t *b = nullptr;
        EXPECT_EQ(RUAGetBuffer(pool_, &b, 0), RM_STATUS_OK);
        // The time is split into a low and a high word: 40 ms gives 40 and 0.
        uint32_t info[4] = {1, 0, static_cast<uint32_t>(ms), static_cast<uint32_t>(ms >> 32)};
        const RMstatus s = RUASendData(rua_, module, pool_, b, size, info, flags);
        RUAReleaseBuffer(pool_, b);
        return s;
    }

    boxtest::TempDir dir_;
    std::string trace_ = dir_ / "trace";
    RUA *rua_ = nullptr;
    RUABufferPool *pool_ = nullptr;
    uint32_t audio_memory_ = 0;
};

TEST_F(DirectDecoders, TheAudioFormatRecordIsCheckedFieldByField)
{
    open_audio();
    uint8_t r[332];
    format_record(r, 0x0162);
    EXPECT_EQ(set(28, 4213, r, sizeof r), RM_STATUS_ERROR) << "before the format (4196)";
    EXPECT_EQ(send(28, 100, 0), RM_STATUS_ERROR) << "no payload before the format record";
    ASSERT_EQ(word(28, 4196, 8), RM_STATUS_OK);
    struct Case {
        const char *what;
        uint32_t at;
        uint8_t value;
    };
    // Each case spoils one byte in a copy of the good record. Numbers are stored low byte first,
    // so 0x61 at offset 0 turns the tag 0x0162 into 0x0161, and 4 at offset 32 makes that whole
    // word 4.
    for (const Case &c : {Case{"WMA tag for WMA Pro", 0, 0x61}, Case{"no channels", 8, 0},
                          Case{"nine channels", 8, 9}, Case{"byte 9", 9, 1}, Case{"word 32 not 3", 32, 4},
                          Case{"word 36 not 2", 36, 3}, Case{"word 28", 28, 1}, Case{"word 304", 304, 1}}) {
        uint8_t bad[332];
        std::memcpy(bad, r, sizeof bad);
        bad[c.at] = c.value;
        EXPECT_EQ(set(28, 4213, bad, sizeof bad), RM_STATUS_ERROR) << c.what;
    }
    uint8_t wma[332];
    format_record(wma, 0x0161);
    EXPECT_EQ(set(28, 4213, wma, sizeof wma), RM_STATUS_ERROR) << "WMA in a WMA Pro decoder";
    // The untouched record is still accepted after all the refusals, so those were due to the
    // changed bytes.
    EXPECT_EQ(set(28, 4213, r, sizeof r), RM_STATUS_OK);
    ASSERT_EQ(word(28, 4196, 7), RM_STATUS_OK);
    wma[23] = 1;
    EXPECT_EQ(set(28, 4213, wma, sizeof wma), RM_STATUS_ERROR) << "WMA has no WMA Pro codec words";
}

TEST_F(DirectDecoders, PayloadsAreCountedShownByTheirTimesAndEndedByTheMarker)
{
    open_audio();
    uint8_t r[332];
    format_record(r, 0x0162);
    ASSERT_EQ(word(28, 4196, 8), RM_STATUS_OK);
    ASSERT_EQ(set(28, 4213, r, sizeof r), RM_STATUS_OK);
    uint32_t play = 1;
    ASSERT_EQ(set(28, 4193, &play, 4), RM_STATUS_OK);
    ASSERT_EQ(set(42, 4397, nullptr, 0), RM_STATUS_OK);
    // Of the three accepted payloads only this one carries flags, and audio_keys ends at 1.
    EXPECT_EQ(send(28, 100, 0, 24), RM_STATUS_OK);
    // The same time as the payload before, so it counts as a payload but not as a new object.
    EXPECT_EQ(send(28, 50, 0), RM_STATUS_OK) << "a second payload of the same media object";
    EXPECT_EQ(send(28, 100, 40), RM_STATUS_OK);
    EXPECT_EQ(send(28, 100, 80, 8), RM_STATUS_ERROR) << "unknown send flags";
    EXPECT_EQ(send(44, 100, 80), RM_STATUS_ERROR) << "no demux task";
    uint32_t marker[16] = {0x12345};
    EXPECT_EQ(set(28, 4115, marker, sizeof marker), RM_STATUS_ERROR) << "not a marker";
    marker[0] = 0x20016;
    RUAEvent eos{28, 8};
    // Reset before the marker is sent, so that the wait below can be ended only by a signal that
    // comes after it.
    ASSERT_EQ(RUAResetEvent(rua_, &eos), RM_STATUS_OK);
    ASSERT_EQ(set(28, 4115, marker, sizeof marker), RM_STATUS_OK);
    uint32_t index = 0;
    ASSERT_EQ(RUAWaitForMultipleEvents(rua_, &eos, 1, 1000000, &index), RM_STATUS_OK);
    uint32_t stop = 3;
    set(28, 4193, &stop, 4);
    uint32_t zero = 0;
    set(28, 4191, &zero, 4);
    RUAFree(rua_, audio_memory_);
    RUAClosePool(pool_);
    pool_ = nullptr;
    // The summary is looked for only after the instance is gone and tracing is off. The pointers
    // are cleared because TearDown still runs.
    RUADestroyInstance(rua_);
    rua_ = nullptr;
    soc_sim_configure("TRACE", "");
    const auto summary = soctrace::read(trace_).summary("instance-summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->at("audio_payloads"), "3");
    EXPECT_EQ(summary->at("audio_objects"), "2");
    EXPECT_EQ(summary->at("audio_keys"), "1");
    // 100 + 50 + 100 = 250: the two refused sends of 100 bytes are not counted, here or in the
    // payloads.
    EXPECT_EQ(summary->at("audio_bytes"), "250");
    EXPECT_EQ(summary->at("audio_shown"), "2");
    // The clock counts 90 units per millisecond, so the last accepted time of 40 ms gives 3600.
    EXPECT_EQ(summary->at("audio_last_pts"), std::to_string(40 * 90)) << "milliseconds in the clock's unit";
    EXPECT_EQ(summary->at("audio_eos"), "1");
}

TEST_F(DirectDecoders, TheWmvSequenceMatchesThePictureSizeAndTheProfile)
{
    uint32_t profile[6] = {6, 0, 0, 0, 1440, 816};
    // The answer is used in three places: x[0] and x[1] go into the open below, x[2] is the size
    // of the region module 25 needs.
    uint32_t x[3] = {};
    ASSERT_EQ(RUAExchangeProperty(rua_, 26, 4133, profile, sizeof profile, x, sizeof x), RM_STATUS_OK);
    uint32_t in[8] = {0, 5242880, 4096, x[0], 2048, 180, 16, 0};
    uint32_t y[3] = {};
    ASSERT_EQ(RUAExchangeProperty(rua_, 26, 4134, in, sizeof in, y, sizeof y), RM_STATUS_OK);
    const uint32_t mem = RUAMalloc(rua_, 0, 57, y[2]);
    uint32_t open[18] = {0, 5242880, 4096, x[0], x[1], 0, 2048, 180, 16, 0, 0, 0, 0, 0, 0, 0, mem, y[2]};
    // Refused for want of the region alone: the same words are accepted once module 25 has it.
    EXPECT_EQ(set(26, 4135, open, sizeof open), RM_STATUS_ERROR) << "WMV without its module 25 region";
    const uint32_t region = RUAMalloc(rua_, 0, 57, x[2]);
    uint32_t small[2] = {region, x[2] - 1};
    EXPECT_EQ(set(25, 4101, small, sizeof small), RM_STATUS_ERROR) << "smaller than the decoder asked for";
    uint32_t enough[2] = {region, x[2]};
    ASSERT_EQ(set(25, 4101, enough, sizeof enough), RM_STATUS_OK);
    ASSERT_EQ(set(26, 4135, open, sizeof open), RM_STATUS_OK);
    // Builds the 12-byte sequence record: the header word, then width and height in pixels and in
    // macroblocks of 16 pixels, two bytes each.
    auto sequence = [&](uint32_t header, uint16_t w, uint16_t h, uint16_t mw, uint16_t mh) {
        uint8_t r[12];
        std::memcpy(r, &header, 4);
        const uint16_t d[4] = {w, h, mw, mh};
        std::memcpy(r + 4, d, 8);
        return set(26, 4117, r, sizeof r);
    };
    EXPECT_EQ(sequence(0x4EF90A01, 320, 240, 20, 15), RM_STATUS_ERROR) << "before the codec (4136)";
    ASSERT_EQ(word(26, 4136, 6), RM_STATUS_OK);
    // 240 / 16 is 15, so 14 contradicts the height.
    EXPECT_EQ(sequence(0x4EF90A01, 320, 240, 20, 14), RM_STATUS_ERROR) << "height in macroblocks";
    // 1920 / 16 = 120 is consistent, so what fails is the width against the profile's 1440.
    EXPECT_EQ(sequence(0x4EF90A01, 1920, 240, 120, 15), RM_STATUS_ERROR) << "wider than the profile";
    // Differs from the accepted header in its top bit only.
    EXPECT_EQ(sequence(0xCEF90A01, 320, 240, 20, 15), RM_STATUS_ERROR) << "advanced profile";
    // Accepted, but it leaves the decoder without a sequence, so the payload that follows is
    // refused.
    EXPECT_EQ(sequence(0, 0, 0, 0, 0), RM_STATUS_OK) << "no video: all zero";
    EXPECT_EQ(send(26, 100, 0), RM_STATUS_ERROR) << "no payload without a sequence";
    // Sizes that do not divide by 16 are rounded up: 321 needs 21 macroblocks and 241 needs 16.
    EXPECT_EQ(sequence(0x4EF90A01, 321, 241, 21, 16), RM_STATUS_OK);
    uint32_t zero = 0;
    set(26, 4106, &zero, 4);
    RUAFree(rua_, mem);
    // Module 25 is given an empty region before the old one is freed, so it is not left pointing
    // at freed memory.
    uint32_t none[2] = {0, 0};
    set(25, 4101, none, sizeof none);
    RUAFree(rua_, region);
}

} // namespace
