// The ASF header reader in-process, on files the ASF writer makes with
// exactly the property under test, read through the SoC stand-in's file
// calls: the fields it records for each player's form, the files it
// refuses, the objects it skips by their declared size, and a file cut
// short or declaring a length that does not fit, at every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asf_header.h"
#include "asf_writer.h"
#include "soc_base.h"
#include "test_support.h"

namespace {

using asfw::Bytes;

// Each form goes to parseHeader as the player's demands on a file. The first member is the audio
// format tag it accepts; a stream with the other tag is refused. The two numbers after it are 1
// for the forms that take video and record stream numbers and preroll, and 0 for the form that
// refuses video and leaves those fields alone.
constexpr asf_header_form wmv_wmapro{ASF_FORMAT_WMA_PRO, 1, 1};
constexpr asf_header_form asf_wma{ASF_FORMAT_WMA, 1, 1};
constexpr asf_header_form wmapro{ASF_FORMAT_WMA_PRO, 0, 0};

// A value no field of a file below has: what the reader must leave alone.
constexpr uint32_t untouched = 0xA5A5A5A5;

// What one parse leaves behind. Besides status and fields it keeps the file position, in the form
// of the bytes found there, so a test can tell a reader that stopped at the right place from one
// that merely returned OK.
struct Read {
    RMstatus status = 0;
    AsfHeaderInfo info{};
    Bytes next;     // the 4 bytes after where the reader stopped
};

class AsfReader : public ::testing::Test {
protected:
    // Parses the bytes as a real file and then reads on from the same handle, without a seek, so
    // that next depends on where parseHeader left the position.
    Read read(const Bytes &file, const asf_header_form &form)
    {
        const std::string path = dir_ / ("f" + std::to_string(++n_));
        boxtest::write_file(path, std::string(file.begin(), file.end()));
        Read r;
        // The fill is 0xA5 rather than zero, so a field the reader skipped can be told from one it
        // set to 0. A 16-bit field left alone reads 0xA5A5, a 32-bit one equals untouched.
        std::memset(&r.info, 0xA5, sizeof r.info);
        RMfile f = RMOpenFile(path.c_str(), RM_FILE_READ);
        EXPECT_NE(f, nullptr);
        // EXPECT_NE records the failure but goes on, and an ASSERT cannot be used in a function
        // that returns a value, so the null handle has to be kept from the calls below by hand.
        if (f == nullptr)
            return r;
        r.status = parseHeader(f, &r.info, &form);
        r.next.resize(4);
        // Starts at 0, so a read that stores no count leaves next empty. At the end of a file next
        // is shorter than 4 bytes.
        uint32_t got = 0;
        RMReadFile(f, r.next.data(), 4, &got);
        r.next.resize(got);
        RMCloseFile(f);
        return r;
    }
    boxtest::TempDir dir_;
    // Counted up before each use, so the many reads of one test get files of their own: f1, f2 and
    // so on.
    int n_ = 0;
};

// Header, then the Data Object (its file id starts with 0x33).
Bytes file_of(const std::vector<Bytes> &children)
{
    asfw::file_plan plan;
    plan.header_objects = children;
    return asfw::make_file(plan);
}

// The numeric fields all differ from one another, so two fields swapped by the reader show up. The
// options, 0x00E1, also differ from the low half of the second codec word, 0x00E0. The last
// argument of wma_pro_codec is the length of the codec data.
asfw::audio_stream wma_pro_audio()
{
    asfw::audio_stream a;
    a.number = 3;
    a.tag = 0x0162;
    a.channels = 6;
    a.rate = 48000;
    a.bytes_per_second = 24000;
    a.block_align = 8192;
    a.bits = 24;
    a.codec = asfw::wma_pro_codec(0x18, 0x003F00E0, 0x00E1, 18);
    return a;
}

asfw::audio_stream wma_audio()
{
    asfw::audio_stream a;
    a.number = 1;
    a.tag = 0x0161;
    a.channels = 1;
    a.rate = 22050;
    a.bytes_per_second = 4000;
    a.block_align = 743;
    a.bits = 16;
    a.codec = asfw::wma_codec(0x0017);
    return a;
}

// Finding these bytes in next means the reader has passed the Data Object's 16-byte GUID and
// 8-byte size and stands in the file id.
const Bytes data_start = {0x33, 0x33, 0x33, 0x33};

TEST_F(AsfReader, RecordsEveryFieldOfAWmvAndWmaProFile)
{
    asfw::video_stream v;
    v.number = 5;
    v.width = 640;
    v.height = 360;
    v.codec = {0x4B, 0xF1, 0x0A, 0x01};
    const Read r = read(file_of({asfw::file_properties(77, 3100, 3200, 3200), asfw::audio_properties(wma_pro_audio()),
                                 asfw::video_properties(v)}),
                        wmv_wmapro);
    ASSERT_EQ(r.status, RM_STATUS_OK);
    EXPECT_EQ(r.next, data_start) << "stops just after the Data Object's 24-byte object header";
    EXPECT_EQ(r.info.audio_stream, 3u);
    EXPECT_EQ(r.info.video_stream, 5u);
    EXPECT_EQ(r.info.audio_format_tag, 0x0162);
    EXPECT_EQ(r.info.audio_channels, 6);
    EXPECT_EQ(r.info.audio_sample_rate, 48000u);
    EXPECT_EQ(r.info.audio_bytes_per_second, 24000u);
    EXPECT_EQ(r.info.audio_block_align, 8192);
    EXPECT_EQ(r.info.audio_bits_per_sample, 24);
    EXPECT_EQ(r.info.audio_codec_word1, 0x18);
    EXPECT_EQ(r.info.audio_codec_word2, 0x003F00E0u);
    EXPECT_EQ(r.info.audio_codec_options, 0x00E1);
    EXPECT_EQ(r.info.max_packet_size, 3200u);
    EXPECT_EQ(r.info.packet_count, 77u);
    EXPECT_EQ(r.info.preroll, 3100u);
    EXPECT_EQ(r.info.video_width, 640u);
    EXPECT_EQ(r.info.video_height, 360u);
    // Read little-endian, like the other numbers of the file, the bytes 4B F1 0A 01 would give
    // 0x010AF14B.
    EXPECT_EQ(r.info.video_sequence_header, 0x4BF10A01u) << "the codec bytes taken big-endian";
    // The 50 bytes taken off are the Data Object without packets: 24 of object header, 16 of file
    // id, 8 of packet count and 2 reserved. What remains is the Header Object.
    EXPECT_EQ(r.info.header_size, file_of({asfw::file_properties(77, 3100, 3200, 3200),
                                           asfw::audio_properties(wma_pro_audio()), asfw::video_properties(v)})
                                          .size() - 50);
}

TEST_F(AsfReader, WmaTakesItsOptionsFromCodecOffsetFourAndHasNoCodecWords)
{
    // The audio stream stands before the file properties here, the reverse of the test above: the
    // reader must not depend on their order.
    const Read r = read(file_of({asfw::audio_properties(wma_audio()), asfw::file_properties(9, 0, 1000)}), asf_wma);
    ASSERT_EQ(r.status, RM_STATUS_OK);
    EXPECT_EQ(r.next, data_start);
    EXPECT_EQ(r.info.audio_format_tag, 0x0161);
    EXPECT_EQ(r.info.audio_codec_options, 0x0017);
    EXPECT_EQ(r.info.audio_codec_word1, 0xA5A5) << "not a field of WMA";
    EXPECT_EQ(r.info.audio_codec_word2, untouched);
    EXPECT_EQ(r.info.video_stream, untouched) << "no video stream: the caller's value stays";
    EXPECT_EQ(r.info.video_width, untouched);
    EXPECT_EQ(r.info.audio_stream, 1u);
}

TEST_F(AsfReader, TheAudioOnlyFormRecordsNeitherStreamNumbersNorPreroll)
{
    const Read r = read(file_of({asfw::file_properties(9, 3000, 1000), asfw::audio_properties(wma_pro_audio())}),
                        wmapro);
    ASSERT_EQ(r.status, RM_STATUS_OK);
    EXPECT_EQ(r.info.audio_stream, untouched);
    // The file does declare a preroll, 3000, so the fill left in this 64-bit field is the form's
    // doing and not the file's.
    EXPECT_EQ(r.info.preroll, 0xA5A5A5A5A5A5A5A5u);
    EXPECT_EQ(r.info.audio_codec_options, 0x00E1);
    EXPECT_EQ(r.info.max_packet_size, 1000u);
}

TEST_F(AsfReader, ASecondStreamOfOneKindOverwritesTheFirst)
{
    asfw::audio_stream second = wma_pro_audio();
    second.number = 7;
    second.rate = 32000;
    // There are no file properties here and the parse still succeeds: the reader does not demand
    // them, so a caller has to check the packet size itself.
    const Read r = read(file_of({asfw::audio_properties(wma_pro_audio()), asfw::audio_properties(second)}),
                        wmv_wmapro);
    ASSERT_EQ(r.status, RM_STATUS_OK);
    EXPECT_EQ(r.info.audio_stream, 7u);
    EXPECT_EQ(r.info.audio_sample_rate, 32000u);
}

// Objects to skip, each holding what would be taken for a stream if it
// were read from the wrong place.
TEST_F(AsfReader, OtherObjectsAreSkippedByTheirDeclaredSizeChildrenIncluded)
{
    asfw::audio_stream decoy = wma_pro_audio();
    decoy.number = 9;
    // As long as the fixed fields of a Header Extension Object, 16 + 2 + 4 bytes, so the decoy
    // begins where that object's children would.
    Bytes extension_body(22, 0);
    const Bytes inner = asfw::audio_properties(decoy);
    extension_body.insert(extension_body.end(), inner.begin(), inner.end());
    for (const auto &guid : {asfw::header_extension_guid, asfw::content_description_guid, asfw::codec_list_guid,
                             asfw::unknown_guid}) {
        const Read r = read(file_of({asfw::object(guid, extension_body), asfw::audio_properties(wma_pro_audio()),
                                     asfw::object(guid, Bytes(3, 0))}),
                            wmv_wmapro);
        ASSERT_EQ(r.status, RM_STATUS_OK);
        EXPECT_EQ(r.info.audio_stream, 3u);
        EXPECT_EQ(r.next, data_start);
    }
}

TEST_F(AsfReader, DeclaredLengthsBeyondTheFixedFieldsAreSkipped)
{
    // Video codec data longer than the 4 bytes taken, audio type-specific
    // data longer than its codec data, error correction data: the next
    // object is still read from its start.
    asfw::video_stream v;
    v.codec = {0x4E, 0xF9, 0x0A, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};
    v.error_correction = Bytes(5, 0x77);
    asfw::audio_stream a = wma_pro_audio();
    a.extra_specific = Bytes(6, 0x66);
    a.error_correction = Bytes(12, 0x55);
    // The file properties come last on purpose: their values are right only if both streams before
    // them were passed by their full declared lengths.
    const Read r = read(file_of({asfw::video_properties(v), asfw::audio_properties(a),
                                 asfw::file_properties(5, 1, 4000)}),
                        wmv_wmapro);
    ASSERT_EQ(r.status, RM_STATUS_OK);
    EXPECT_EQ(r.info.video_sequence_header, 0x4EF90A01u);
    EXPECT_EQ(r.info.max_packet_size, 4000u);
    EXPECT_EQ(r.info.packet_count, 5u);
    EXPECT_EQ(r.next, data_start);
}

TEST_F(AsfReader, WmaProCodecDataOfSixteenBytesIsEnoughAndFifteenIsNot)
{
    asfw::audio_stream a = wma_pro_audio();
    // The options are the two bytes at offset 14, so 16 bytes of codec data just hold them and 15
    // cut them in half.
    a.codec = asfw::wma_pro_codec(0x18, 0x1234, 0x00E1, 16);
    const Read exact = read(file_of({asfw::audio_properties(a)}), wmv_wmapro);
    ASSERT_EQ(exact.status, RM_STATUS_OK);
    EXPECT_EQ(exact.info.audio_codec_options, 0x00E1);
    EXPECT_EQ(exact.next, data_start);
    a.codec = asfw::wma_pro_codec(0x18, 0x1234, 0x00E1, 15);
    EXPECT_EQ(read(file_of({asfw::audio_properties(a)}), wmv_wmapro).status, RM_STATUS_ERROR);
    asfw::audio_stream w = wma_audio();
    // Nine bytes still contain the WMA options at offset 4, yet the file is refused: the length of
    // the codec data is checked as a whole.
    w.codec.resize(9);
    EXPECT_EQ(read(file_of({asfw::audio_properties(w)}), asf_wma).status, RM_STATUS_ERROR);
}

// The form is part of the case because the same stream can be right for one player and wrong for
// another.
struct Refusal {
    const char *what;
    std::vector<Bytes> children;
    asf_header_form form;
};

TEST_F(AsfReader, RefusesWhatThePlayerCannotPlay)
{
    asfw::video_stream vc1;
    vc1.fourcc = 0x31435657;   // "WVC1"
    asfw::audio_stream wma = wma_audio();
    const std::vector<Refusal> cases = {
        {"a script-command stream", {asfw::audio_properties(wma_pro_audio()), asfw::other_properties(asfw::command_media_guid, 3)}, wmv_wmapro},
        {"video in the audio-only player", {asfw::video_properties({}), asfw::audio_properties(wma_pro_audio())}, wmapro},
        {"video that is not WMV3", {asfw::video_properties(vc1)}, wmv_wmapro},
        {"WMA in the WMA Pro player", {asfw::audio_properties(wma)}, wmv_wmapro},
        {"WMA Pro in the WMA player", {asfw::audio_properties(wma_pro_audio())}, asf_wma},
    };
    for (const Refusal &c : cases)
        EXPECT_EQ(read(file_of(c.children), c.form).status, RM_STATUS_ERROR) << c.what;
}

TEST_F(AsfReader, AFileThatDoesNotStartWithTheHeaderIsRefusedAfterItsFirstSixteenBytes)
{
    Bytes file = file_of({asfw::audio_properties(wma_pro_audio())});
    // One flipped bit inside the header's GUID is enough; the rest of the file stays valid.
    file[3] ^= 1;
    const Read r = read(file, wmv_wmapro);
    EXPECT_EQ(r.status, RM_STATUS_ERROR);
    EXPECT_EQ(r.next, Bytes(file.begin() + 16, file.begin() + 20)) << "nothing read beyond the GUID";
    EXPECT_EQ(r.info.header_size, 0xA5A5A5A5A5A5A5A5u);
}

// Every length the file declares must fit where it is declared.
TEST_F(AsfReader, ALengthThatDoesNotFitItsObjectIsRefused)
{
    asfw::audio_stream long_specific = wma_pro_audio();
    // The type-specific data really has 36 bytes, 18 of fixed fields and 18 of codec data, so 200
    // runs past the object's end.
    long_specific.specific_length = 200;
    asfw::audio_stream long_codec = wma_pro_audio();
    // 18 bytes of fixed fields and 40 of codec data make 58, more than the 36 bytes of
    // type-specific data that hold them.
    long_codec.codec_size = 40;
    asfw::video_stream short_video;
    // One byte short: 11 bytes of video fields, a 40-byte BITMAPINFOHEADER and the 4 codec bytes
    // taken make 55.
    short_video.specific_length = 54;
    const Bytes audio = asfw::audio_properties(wma_pro_audio());
    // Several lengths miss their limit by one: 23 against an object header of 24, 79 against the
    // 80 bytes of file properties after theirs, 29 against the Header Object's 30. The number
    // given last to asfw::object is the size it declares, whatever its body holds.
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"type-specific data beyond the object", file_of({asfw::audio_properties(long_specific)})},
        {"codec data beyond the type-specific data", file_of({asfw::audio_properties(long_codec)})},
        {"video type-specific data shorter than its fixed fields", file_of({asfw::video_properties(short_video)})},
        {"an object smaller than its own header", file_of({asfw::object(asfw::unknown_guid, {}, 23), audio})},
        {"an object beyond the Header Object", file_of({asfw::object(asfw::unknown_guid, Bytes(8, 0), 1000), audio})},
        {"file properties shorter than their fields", file_of({asfw::object(asfw::file_properties_guid, Bytes(79, 0))})},
        {"a header smaller than its fixed fields", asfw::header({}, 29)},
    };
    for (const auto &[what, file] : cases)
        EXPECT_EQ(read(file, wmv_wmapro).status, RM_STATUS_ERROR) << what;
}

TEST_F(AsfReader, AFileCutShortAnywhereInTheHeaderIsRefused)
{
    const Bytes file = file_of({asfw::file_properties(3, 0, 500), asfw::audio_properties(wma_pro_audio()),
                                asfw::object(asfw::content_description_guid, Bytes(10, 1)),
                                asfw::video_properties({})});
    // Of the Data Object's 50 bytes the reader needs the first 24, so the last 26 may be missing.
    const std::size_t needed = file.size() - 26;   // up to the Data Object's object header
    // Runs from an empty file to one that lacks only the last byte needed, so it also cuts inside
    // the Data Object's own header. ASSERT ends the loop at the first cut wrongly accepted.
    for (std::size_t cut = 0; cut < needed; ++cut)
        ASSERT_EQ(read(Bytes(file.begin(), file.begin() + static_cast<long>(cut)), wmv_wmapro).status,
                  RM_STATUS_ERROR)
            << "cut at " << cut;
    // With exactly the needed bytes the same file is accepted, which shows that the refusals above
    // come from the cut and not from the content.
    EXPECT_EQ(read(Bytes(file.begin(), file.begin() + static_cast<long>(needed)), wmv_wmapro).status, RM_STATUS_OK);
}

} // namespace
