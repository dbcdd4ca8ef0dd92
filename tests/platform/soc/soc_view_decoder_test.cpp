// The stand-in's real decoder (view/) driven directly: set-ups it cannot
// decode are reported, never crash, and leave it taking further calls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/soc_names.h"
#include "outputs.h"
#include "stream_decoder.h"

namespace {

// A WMA Pro format record whose bits per sample FFmpeg's decoder refuses.
socview::StreamSetup refused_wma_pro()
{
    socview::StreamSetup s;
    s.video = false;
    s.codec = SOC_AUDIO_FORMAT_WMA_PRO;
    s.record.assign(332, 0);
    s.record[0] = 0x62;
    s.record[1] = 0x01;
    s.record[4] = 0x44;  // 44100 Hz
    s.record[5] = 0xAC;
    s.record[8] = 2;
    s.record[22] = 197;  // bits per sample
    return s;
}

TEST(SocViewDecoder, ADecoderThatDoesNotOpenIsReportedAndTakesEveryCallAfter)
{
    socview::StreamDecoder d(refused_wma_pro());
    ASSERT_EQ(d.problems.size(), 1u);
    EXPECT_NE(d.problems[0].find("does not open"), std::string::npos) << d.problems[0];
    const std::vector<uint8_t> payload(4096, 0x5A);
    // A stop, payloads, the end of the stream: what a program may do next
    // (the fuzz target found the stop crashing on the unopened decoder).
    d.restart();
    d.payload(payload.data(), payload.size(), 9000, true);
    d.bytes(payload.data(), payload.size(), std::nullopt, false);
    d.drain();
    d.restart();
    EXPECT_TRUE(d.out.empty());
    EXPECT_EQ(d.errors, 1u);
}

TEST(SocViewDecoder, BytesWithNoPictureStartAreReportedAtTheEnd)
{
    socview::StreamSetup s;
    s.video = true;
    s.codec = SOC_VIDEO_CODEC_MPEG;
    socview::StreamDecoder d(s);
    const std::vector<uint8_t> noise(1000, 0x47);
    d.bytes(noise.data(), noise.size(), 3600, false);
    EXPECT_TRUE(d.problems.empty());
    d.drain();
    ASSERT_EQ(d.problems.size(), 1u);
    EXPECT_NE(d.problems[0].find("no picture start in 1000 bytes"), std::string::npos) << d.problems[0];
}

} // namespace

namespace {

// FFmpeg's parser reads a padding's length past what it is given: the
// decoder hands it a padded copy, so bytes at the very end of a block the
// program sent are never followed by a read outside it (the sanitizer
// build sees such a read; the fuzz target found it).
TEST(SocViewDecoder, TheParserReadsOnlyTheBytesItIsGiven)
{
    socview::StreamSetup s;
    s.video = true;
    s.codec = SOC_VIDEO_CODEC_MPEG;
    socview::StreamDecoder d(s);
    // A sequence header, its extension (MPEG-2), a picture start and the
    // start of its first slice.
    const std::vector<uint8_t> head = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                                       0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00,
                                       0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8,
                                       0, 0, 1, 0x01, 0x12, 0x34};
    d.bytes(head.data(), head.size(), 3600, false);
    // Then the rest of the picture and the start of the next one a few
    // bytes before the end of an exactly sized block: the parser, joining
    // the picture it kept with this block, reads on past the picture's end.
    const std::size_t size = 1006;
    auto *block = new uint8_t[size];
    for (std::size_t i = 0; i < 1000; ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint8_t next_picture[6] = {0, 0, 1, 0x00, 0x00, 0x0F};
    std::copy(next_picture, next_picture + 6, block + 1000);
    d.bytes(block, size, 7200, false);
    delete[] block;
    d.drain();
    EXPECT_EQ(d.kind(), socview::Kind::mpeg2_video);
}

} // namespace

namespace {

// Where the picture goes on the television, for the outputs the box sets up
// and for windows a program could set anywhere.
TEST(SocViewScreen, ThePictureKeepsItsShapeInsideTheWindowAndTheRaster)
{
    struct Case {
        const char *what;
        socsim::ScreenSettings s;
        int width, height;       // the picture
        AVRational sar;
        int raster_width, raster_height;
        socview::Placement want;
    };
    const Case cases[] = {
        {"4:3 picture, 1080 lines (16:9): pillarbox", {}, 320, 240, {1, 1}, 1920, 1080, {240, 0, 1440, 1080}},
        {"PAL 4:3 television: the whole raster", {{0, 0, 4096, 4096}, 2, 4, 3}, 320, 240, {1, 1}, 720, 576,
         {0, 0, 720, 576}},
        {"PAL 16:9 television: 540 of 720 columns", {{0, 0, 4096, 4096}, 2, 16, 9}, 320, 240, {0, 1}, 720, 576,
         {90, 0, 540, 576}},
        {"16:9 anamorphic picture on 4:3 PAL: letterbox", {{0, 0, 4096, 4096}, 2, 4, 3}, 720, 576, {64, 45}, 720,
         576, {0, 72, 720, 432}},
        {"right half of 720p", {{2048, 0, 2048, 4096}, 120, 0, 0}, 1280, 720, {1, 1}, 1280, 720, {640, 180, 640, 360}},
        {"window beyond the raster", {{0, 23809, 0, 0}, 0, 0, 0}, 320, 240, {1, 1}, 1920, 1080, {0, 1079, 1, 1}},
        {"window wider than what is left", {{4000, 4000, 4096, 4096}, 2, 4, 3}, 320, 240, {1, 1}, 720, 576,
         {703, 562, 17, 14}},
    };
    for (const Case &c : cases) {
        const socview::Raster r = socview::raster_of(c.s);
        EXPECT_EQ(r.width, c.raster_width) << c.what;
        EXPECT_EQ(r.height, c.raster_height) << c.what;
        const socview::Placement p = socview::place(c.s, r, c.width, c.height, c.sar);
        EXPECT_EQ(p.x, c.want.x) << c.what;
        EXPECT_EQ(p.y, c.want.y) << c.what;
        EXPECT_EQ(p.width, c.want.width) << c.what;
        EXPECT_EQ(p.height, c.want.height) << c.what;
    }
}

} // namespace
