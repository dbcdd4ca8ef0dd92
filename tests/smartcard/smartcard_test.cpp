/*
 * Drives the smart card module, chiefly through its public calls, and checks return values,
 * printed lines and the bytes that reach the device. The SmartCard fixture puts a simulated reader
 * behind the module, so tests can queue responses, schedule card states on a simulated clock,
 * inject failures and then inspect the recorded operations. The module keeps descriptors, the
 * sequence toggle, the last states and the id table between calls, so it is reset around the
 * tests. The last test uses a plain file instead of the simulator.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "pm_smartcard.h"
#include "scard_block.h"
#include "scard_sim.h"
#include "smartcard_internal.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Captures cannot nest, so the call must not use this helper itself. A gtest failure raised inside
// the call also prints to stdout and ends up in the returned text.
std::string stdout_of(const std::function<void()> &call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// Over a block without its check byte this gives the check byte; over a finished block it gives 0,
// because a value XORed with itself cancels.
std::uint8_t xor_all(const Bytes &bytes)
{
    std::uint8_t x = 0;
    for (auto b : bytes)
        x ^= b;
    return x;
}

// Byte i depends on i alone (1, 8, 15 and so on, modulo 256), so a shorter pattern is a prefix of
// a longer one.
Bytes pattern(std::size_t n)
{
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return data;
}

// Every test starts from a freshly loaded module, with BOX_ROOT on a
// directory of its own and a simulated reader behind its /dev/scard.
class SmartCard : public ::testing::Test {
protected:
    SmartCard()
    {
        setenv("BOX_ROOT", root.path().c_str(), 1);
        pmsc::reset_module_state();
    }
    // The body runs before the members are destroyed, so the module is reset while the simulated
    // reader and its directory still exist.
    ~SmartCard() override
    {
        pmsc::reset_module_state();
        unsetenv("BOX_ROOT");
    }

    int open_reader(int index)
    {
        int fd = -1;
        stdout_of([&] { fd = card_open(index); });
        return fd;
    }

    int write_block(const Bytes &data, int frame_type, int index = 0)
    {
        // An empty vector becomes a null pointer with length 0, the form of a command without
        // data.
        return card_write(data.empty() ? nullptr : data.data(), 0xA4, 0x04, 0x00,
                          static_cast<int>(data.size()), frame_type, index);
    }

    boxtest::TempDir root;
    scardsim::SimulatedReader reader{root / "dev/scard"};
};

// --- opening and closing -------------------------------------------------

TEST_F(SmartCard, OpenReachesTheDeviceUnderTheBoxRootAndReportsTheDescriptor)
{
    int fd = -2;
    std::string out = stdout_of([&] { fd = card_open(0); });
    ASSERT_GE(fd, 0);
    EXPECT_EQ(out, "open " + std::to_string(fd) + "\n");
    EXPECT_EQ(reader.opens(), 1);
    EXPECT_EQ(reader.open_descriptors(), std::set<int>{fd});
}

TEST_F(SmartCard, FailedOpenIsSilentAndLeavesTheReaderClosed)
{
    // With the device file gone the open fails by itself; below, the file is back and the failure
    // is injected. Both must give -1 and no output.
    std::remove(reader.device_path().c_str());
    std::string out = stdout_of([&] { EXPECT_EQ(card_open(1), -1); });
    EXPECT_EQ(out, "");

    reader.fail_next(scardsim::Op::open, EACCES);
    boxtest::write_file(reader.device_path(), "");
    out = stdout_of([&] { EXPECT_EQ(card_open(1), -1); });
    EXPECT_EQ(out, "");

    out = stdout_of([&] { EXPECT_EQ(card_close(1), 1); });
    EXPECT_EQ(out, "close -1\n");
    EXPECT_TRUE(reader.close_calls().empty());
}

TEST_F(SmartCard, CloseOfAReaderNeverOpenedClosesNothingAndEmptiesTheIdTable)
{
    // The id table belongs to the module and not to a reader: this entry is added with no reader
    // open, and closing reader 2 removes it.
    ASSERT_EQ(add_scard_id(7, 70), 1);
    int result = 0;
    std::string out = stdout_of([&] { result = card_close(2); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "close -1\n");
    EXPECT_TRUE(reader.close_calls().empty());
    EXPECT_EQ(get_scard_id(70), -1);
}

TEST_F(SmartCard, ClosedReaderNoLongerReachesItsOldDescriptorNumber)
{
    int fd = open_reader(1);
    ASSERT_GE(fd, 0);
    std::string out = stdout_of([&] { EXPECT_EQ(card_close(1), 1); });
    EXPECT_EQ(out, "close " + std::to_string(fd) + "\n");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    // Another file of the process takes the freed number.
    int other = ::open((root / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    // open takes the lowest free number, normally the one just freed. If it got another, dup2 puts
    // the file on the old number, because the checks below prove something only when that number
    // is in use again.
    if (other != fd) {
        ASSERT_EQ(dup2(other, fd), fd);
        ::close(other);
        other = fd;
    }

    // Had the module kept the old number, these calls would close, write to or query the unrelated
    // file.
    out = stdout_of([&] {
        EXPECT_EQ(card_close(1), 1);
        EXPECT_EQ(write_block({}, 0, 1), -1);
        EXPECT_EQ(card_check(1), 0);
    });
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(close -1\n\[card_write \d+\] write failed\n)"))) << out;
    EXPECT_NE(fcntl(other, F_GETFD), -1) << "another file's descriptor was closed";
    EXPECT_EQ(boxtest::read_file(root / "other"), "");
    ::close(other);
}

// --- refusals --------------------------------------------------------------

TEST_F(SmartCard, ReaderIndicesOutsideTheFiveAreRefusedWithoutTouchingTheDevice)
{
    unsigned char buffer[PMSC_RESPONSE_MAX];
    // Valid indices are 0 to 4, so -1 and 5 are the nearest misses; INT_MIN and INT_MAX would
    // expose index arithmetic that overflows.
    for (int index : {-1, 5, 6, 1000, INT_MIN, INT_MAX}) {
        std::string out = stdout_of([&] {
            EXPECT_EQ(card_open(index), -1) << index;
            EXPECT_EQ(card_check(index), -1) << index;
            EXPECT_EQ(card_read(buffer, index), -1) << index;
            EXPECT_EQ(write_block({1, 2}, 0, index), -1) << index;
            // A valid reader that was never opened closes with 1 and a printed line; a bad index
            // gives -1 and silence.
            EXPECT_EQ(card_close(index), -1) << index;
        });
        EXPECT_EQ(out, "") << index;
    }
    EXPECT_EQ(reader.opens(), 0);
    EXPECT_TRUE(reader.requests().empty());
    EXPECT_TRUE(reader.pauses().empty());
    EXPECT_TRUE(reader.reads().empty());
    EXPECT_TRUE(reader.written().empty());
    EXPECT_TRUE(reader.close_calls().empty());
}

TEST_F(SmartCard, DataLengthsOutsideTheBlockBufferAreRefused)
{
    open_reader(0);
    Bytes big = pattern(PMSC_DATA_MAX + 1);
    std::string out = stdout_of([&] {
        EXPECT_EQ(card_write(big.data(), 0xA4, 0, 0, -1, 0, 0), -1);
        EXPECT_EQ(card_write(big.data(), 0xA4, 0, 0, INT_MIN, 0, 0), -1);
        EXPECT_EQ(card_write(big.data(), 0xA4, 0, 0, PMSC_DATA_MAX + 1, 0, 0), -1);
        EXPECT_EQ(card_write(big.data(), 0xA4, 0, 0, INT_MAX, 0, 0), -1);
        EXPECT_EQ(card_write(nullptr, 0xA4, 0, 0, 3, 0, 0), -1);
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(reader.written().empty());

    // The largest block fills the buffer exactly. Nothing was sent before,
    // so the refusals did not advance the sequence toggle.
    big.pop_back();
    // 8 header bytes, 1014 data bytes, the zero byte and the check byte make 1024.
    EXPECT_EQ(write_block(big, 0), 1024);
    ASSERT_EQ(reader.written().size(), 1u);
    const Bytes &block = reader.written()[0].bytes;
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(block[1], 0x00);
    // The header keeps the low eight bits of the data length: 1014 is 0x3F6, so 0xF6 is stored.
    EXPECT_EQ(block[7], PMSC_DATA_MAX & 0xFF);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), block.begin() + 8));
    EXPECT_EQ(block[1022], 0x00);
    EXPECT_EQ(xor_all(block), 0);
}

// --- block framing ---------------------------------------------------------

TEST_F(SmartCard, BlockWithoutDataIsNineBytesWithItsCheckByte)
{
    open_reader(0);
    EXPECT_EQ(card_write(nullptr, 0xA4, 0x04, 0x00, 0, 0, 0), 9);
    ASSERT_EQ(reader.written().size(), 1u);
    // The check byte is the XOR of the eight bytes before it: 05 ^ 80 ^ A4 ^ 04 = 25. Without data
    // no zero byte is added.
    EXPECT_EQ(reader.written()[0].bytes, (Bytes{0x00, 0x00, 0x05, 0x80, 0xA4, 0x04, 0x00, 0x00, 0x25}));
}

TEST_F(SmartCard, BlockWithDataCarriesItsLengthAZeroByteAndTheCheckByte)
{
    open_reader(0);
    const unsigned char data[] = {0x3F, 0x00};
    EXPECT_EQ(card_write(data, 0xA4, 0x00, 0x0C, 2, 1, 0), 12);
    ASSERT_EQ(reader.written().size(), 1u);
    // Length byte 08 is the 2 data bytes plus 6. The check byte works out as 08 ^ 80 ^ A4 ^ 0C ^
    // 02 ^ 3F = 1D.
    Bytes expected{0x00, 0x00, 0x08, 0x80, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00, 0x00};
    expected.push_back(xor_all(expected));
    EXPECT_EQ(reader.written()[0].bytes, expected);
}

TEST_F(SmartCard, LengthByteFollowsTheFrameTypeWithAndWithoutData)
{
    struct Case {
        int frame_type;
        std::size_t n;
        std::uint8_t length_byte;
    };
    // Frame types 0 and 1 give 5 without data and n + 6 with it, cut to eight bits: 249 gives 255,
    // 250 gives 256 and so 0, and 1014 gives 1020, which is stored as 0xFC. Types 6 and 7 give 1
    // whatever the length, and the other types listed give 0.
    const Case cases[] = {
        {0, 0, 5},   {1, 0, 5},   {0, 2, 8},     {1, 2, 8},     {0, 249, 255}, {1, 250, 0},
        {0, 1014, 0xFC},          {2, 0, 0},     {3, 2, 0},     {4, 0, 0},     {5, 9, 0},
        {6, 0, 1},   {6, 2, 1},   {7, 0, 1},     {7, 300, 1},   {8, 0, 0},     {8, 2, 0},
        {-1, 0, 0},  {-1, 2, 0},  {255, 0, 0},   {INT_MAX, 4, 0},
    };
    open_reader(0);
    std::size_t sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("frame type " + std::to_string(c.frame_type) + ", " + std::to_string(c.n) + " bytes");
        Bytes data = pattern(c.n);
        std::size_t size = c.n == 0 ? 9 : c.n + 10;
        EXPECT_EQ(write_block(data, c.frame_type), static_cast<int>(size));
        ASSERT_EQ(reader.written().size(), ++sent);
        const Bytes &block = reader.written().back().bytes;
        ASSERT_EQ(block.size(), size);
        EXPECT_EQ(block[0], 0x00);
        // sent already counts this block, so the first block after a reset is number 1 and carries
        // 0x00, the second 0x40.
        EXPECT_EQ(block[1], (sent % 2 == 1) ? 0x00 : 0x40);
        EXPECT_EQ(block[2], c.length_byte);
        EXPECT_EQ(block[3], 0x80);
        EXPECT_EQ(block[4], 0xA4);
        EXPECT_EQ(block[5], 0x04);
        EXPECT_EQ(block[6], 0x00);
        EXPECT_EQ(block[7], static_cast<std::uint8_t>(c.n));
        if (c.n > 0) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + 8));
            EXPECT_EQ(block[8 + c.n], 0x00);
        }
        // The check byte makes the XOR over the whole block zero.
        EXPECT_EQ(xor_all(block), 0);
    }
}

// The toggle advances with each block that is sent, whether or not the write succeeds: a lost or
// cut block uses up its value, while a refused call leaves it alone.
TEST_F(SmartCard, SequenceToggleAlternatesAcrossCallsAndFailedWrites)
{
    open_reader(0);
    std::regex write_failed(R"(\[card_write \d+\] write failed\n)");

    EXPECT_EQ(write_block({}, 0), 9);                          // 0x00
    reader.fail_next(scardsim::Op::write, EIO);
    std::string out = stdout_of([&] { EXPECT_EQ(write_block({}, 0), -1); });   // 0x40, lost
    EXPECT_TRUE(std::regex_match(out, write_failed)) << out;
    EXPECT_EQ(write_block({}, 0), 9);                          // 0x00
    // Three data bytes make a block of 13. When the device takes 5 of them the write counts as
    // failed, though those 5 stay recorded.
    reader.short_next_write(5);
    out = stdout_of([&] { EXPECT_EQ(write_block({1, 2, 3}, 0), -1); });         // 0x40, cut
    EXPECT_TRUE(std::regex_match(out, write_failed)) << out;
    EXPECT_EQ(write_block({}, 0), 9);                          // 0x00
    EXPECT_EQ(write_block({}, 0, 7), -1);                      // refused: no block
    EXPECT_EQ(write_block({9}, 0), 11);                        // 0x40

    std::vector<int> seen;
    for (const auto &w : reader.written())
        seen.push_back(w.bytes.at(1));
    // The block lost to EIO was not recorded, which is why two 0x00 entries come in a row; the
    // third entry is the cut block.
    EXPECT_EQ(seen, (std::vector<int>{0x00, 0x00, 0x40, 0x00, 0x40}));
    EXPECT_EQ(reader.written()[2].bytes.size(), 5u);
}

TEST(SmartCardBlock, DataLongerThanTheBufferIsNotFramed)
{
    std::array<std::uint8_t, pmsc::kBlockBufferSize> out;
    Bytes data = pattern(PMSC_DATA_MAX + 1);
    EXPECT_EQ(pmsc::build_block(out, false, 0xA4, 0, 0, data, 0), 0u);
}

// --- state polls -------------------------------------------------------------

struct Poll {
    std::uint64_t at_ms;
    int result;
    const char *printed;
};

// Moves the simulated clock to the time of each poll and calls card_check there. Times must not go
// backwards: the difference is unsigned and would wrap, so the assertion stops the run first.
void run_polls(scardsim::SimulatedReader &reader, int index, const std::vector<Poll> &polls)
{
    for (const Poll &p : polls) {
        SCOPED_TRACE("poll at " + std::to_string(p.at_ms) + " ms");
        ASSERT_GE(p.at_ms, reader.now_ms());
        reader.advance(p.at_ms - reader.now_ms());
        int result = -9;
        std::string out = stdout_of([&] { result = card_check(index); });
        EXPECT_EQ(result, p.result);
        EXPECT_EQ(out, p.printed);
    }
}

TEST_F(SmartCard, StateIsReportedOncePerChangeAndAnEmptyReaderNotAtFirst)
{
    reader.state_from(1000, scardsim::kInserted);
    reader.state_from(2000, scardsim::kInitialised);
    reader.state_from(4000, scardsim::kNoCard);
    reader.state_from(5000, scardsim::kInserted);
    open_reader(0);
    // Result 2 is inserted, 1 initialised, 3 removed and 0 nothing new. The empty reader is silent
    // at 0 ms but reported at 4000 ms, because a card had been seen in between.
    run_polls(reader, 0,
              {{0, 0, ""},
               {500, 0, ""},
               {1000, 2, "Smart Card is inserted\n"},
               {1500, 0, ""},
               {1900, 0, ""},
               {2000, 1, "Start Smart Card is initialized\n"},
               {3000, 0, ""},
               {4000, 3, "Smart Card is not inserted\n"},
               {4500, 0, ""},
               {5000, 2, "Smart Card is inserted\n"}});
    EXPECT_EQ(reader.requests(), std::vector<unsigned long>(10, scardsim::kStateRequest));
}

TEST_F(SmartCard, CardPresentAtTheFirstPollIsReported)
{
    reader.set_state(scardsim::kInserted);
    open_reader(0);
    run_polls(reader, 0, {{0, 2, "Smart Card is inserted\n"}});

    // Both indices reach the same simulated device. Reader 0 last saw the card as inserted, so it
    // still reports the change at 150 ms although reader 1 did so at 100 ms.
    reader.state_from(100, scardsim::kInitialised);
    open_reader(1);
    run_polls(reader, 1, {{100, 1, "Start Smart Card is initialized\n"}});
    run_polls(reader, 0, {{150, 1, "Start Smart Card is initialized\n"}});
}

TEST_F(SmartCard, EachReaderKeepsItsOwnLastReportedState)
{
    reader.set_state(scardsim::kInserted);
    open_reader(0);
    open_reader(1);
    run_polls(reader, 0, {{0, 2, "Smart Card is inserted\n"}, {10, 0, ""}});
    run_polls(reader, 1, {{20, 2, "Smart Card is inserted\n"}, {30, 0, ""}});
}

TEST_F(SmartCard, UnknownStatesAndFailedRequestsAreNotReported)
{
    reader.state_from(0, scardsim::kInserted);
    reader.state_from(100, 2);
    reader.state_from(300, scardsim::kInserted);
    open_reader(0);
    run_polls(reader, 0,
              {{0, 2, "Smart Card is inserted\n"},
               {100, 0, ""},
               {200, 0, ""},
               // The unknown state was the last one seen: the card is
               // reported again.
               {300, 2, "Smart Card is inserted\n"}});
    // A failed request gives the same 0 and silence as an unchanged state, so a caller cannot tell
    // the two apart.
    reader.fail_next(scardsim::Op::ioctl, EIO);
    run_polls(reader, 0, {{400, 0, ""}});
    // A reader that was never opened has no state to report.
    run_polls(reader, 3, {{500, 0, ""}, {600, 0, ""}});
}

// --- reading -------------------------------------------------------------------

TEST_F(SmartCard, ReadGivesTheReaderTimeToAnswerBeforeTakingTheResponse)
{
    open_reader(0);
    reader.advance(1234);
    ASSERT_EQ(write_block({0x3F, 0x00}, 0), 12);
    // The card answers half a second after the command: a read without the
    // pause would find nothing.
    Bytes response{0x61, 0x10, 0x90, 0x00};
    reader.queue_response(response, 500);

    std::array<unsigned char, PMSC_RESPONSE_MAX> buffer{};
    int got = -9;
    std::string out = stdout_of([&] { got = card_read(buffer.data(), 0); });
    EXPECT_EQ(out, "");
    ASSERT_EQ(got, 4);
    EXPECT_TRUE(std::equal(response.begin(), response.end(), buffer.begin()));
    // One pause of 600 ms outlasts the 500 ms that the answer takes, so the read that follows
    // finds it.
    EXPECT_EQ(reader.pauses(), std::vector<unsigned>{600});
    ASSERT_EQ(reader.reads().size(), 1u);
    EXPECT_EQ(reader.reads()[0].at_ms, reader.written()[0].at_ms + 600);
    // The full size is requested however short the answer is, so a caller's buffer must hold
    // PMSC_RESPONSE_MAX bytes.
    EXPECT_EQ(reader.reads()[0].requested, std::size_t{PMSC_RESPONSE_MAX});
}

TEST_F(SmartCard, ReadTakesAtMostTheLargestResponse)
{
    open_reader(0);
    reader.queue_response(pattern(300));
    std::array<unsigned char, 300> buffer;
    // The filling shows whether card_read wrote a byte past the largest response, since 300 bytes
    // are waiting.
    buffer.fill(0xEE);
    EXPECT_EQ(card_read(buffer.data(), 0), PMSC_RESPONSE_MAX);
    Bytes expected = pattern(PMSC_RESPONSE_MAX);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    for (std::size_t i = PMSC_RESPONSE_MAX; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written";
}

TEST_F(SmartCard, ReadFailuresAreReportedAfterThePause)
{
    open_reader(0);
    std::array<unsigned char, PMSC_RESPONSE_MAX> buffer{};
    std::regex read_error(R"(\[card_read \d+\] Error on block read\n)");

    std::string out = stdout_of([&] { EXPECT_EQ(card_read(buffer.data(), 0), -1); });   // no answer
    EXPECT_TRUE(std::regex_match(out, read_error)) << out;

    reader.queue_response({0x90, 0x00});
    reader.fail_next(scardsim::Op::read, EIO);
    out = stdout_of([&] { EXPECT_EQ(card_read(buffer.data(), 0), -1); });
    EXPECT_TRUE(std::regex_match(out, read_error)) << out;

    // A reader that was never opened.
    out = stdout_of([&] { EXPECT_EQ(card_read(buffer.data(), 2), -1); });
    EXPECT_TRUE(std::regex_match(out, read_error)) << out;

    // Three failed reads, three pauses: even the reader that was never opened costs its 600 ms
    // before the error appears.
    EXPECT_EQ(reader.pauses(), std::vector<unsigned>(3, 600));
    // The queued answer is still there for the next read.
    EXPECT_EQ(card_read(buffer.data(), 0), 2);
}

// --- card number -------------------------------------------------------------

TEST_F(SmartCard, InitialisedCardTakesItsNumberFromTheLastResponse)
{
    // The pointer is fetched once and kept, because the module updates the record in place and the
    // checks below read through it.
    const card_num_t *num = get_card_num();
    ASSERT_NE(num, nullptr);
    EXPECT_EQ(num->number, 0u);

    open_reader(0);
    write_block({}, 0);
    // Counting from 0, bytes 5 to 8 are the number, low byte first (78 56 34 12 gives 0x12345678),
    // and bytes 9 and 10 are the code.
    reader.queue_response({0x00, 0x40, 0x09, 0x80, 0x00, 0x78, 0x56, 0x34, 0x12, 0xAB, 0xCD, 0x90, 0x00});
    std::array<unsigned char, PMSC_RESPONSE_MAX> buffer{};
    ASSERT_EQ(card_read(buffer.data(), 0), 13);

    // Inserted is not initialised: the record is not refreshed yet.
    reader.set_state(scardsim::kInserted);
    stdout_of([&] { EXPECT_EQ(card_check(0), 2); });
    EXPECT_EQ(num->number, 0u);

    reader.set_state(scardsim::kInitialised);
    stdout_of([&] { EXPECT_EQ(card_check(0), 1); });
    EXPECT_EQ(num, get_card_num());
    EXPECT_EQ(num->number, 0x12345678u);
    EXPECT_EQ(num->code[0], 0xAB);
    EXPECT_EQ(num->code[1], 0xCD);

    // A short response leaves no bytes of the earlier one behind.
    reader.queue_response({0x6A, 0x82});
    ASSERT_EQ(card_read(buffer.data(), 0), 2);
    EXPECT_EQ(init_smartcard(), 1);
    EXPECT_EQ(num->number, 0u);
    EXPECT_EQ(num->code[0], 0);
    EXPECT_EQ(num->code[1], 0);
}

// --- id table --------------------------------------------------------------------

TEST_F(SmartCard, IdTableMapsKeysToIdsAndRefusesASixthEntry)
{
    EXPECT_EQ(get_scard_id(10), -1);
    const int ids[] = {100, 101, 102, 103, 104};
    // Key 11 appears twice and -5 is negative; the table takes both. add_scard_id returns the
    // number of entries now in use, here 1 to 5.
    const int keys[] = {10, 11, 12, 11, -5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(add_scard_id(ids[i], keys[i]), i + 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(card_st[i].id, ids[i]);
        EXPECT_EQ(card_st[i].key, keys[i]);
    }
    EXPECT_EQ(get_scard_id(10), 100);
    EXPECT_EQ(get_scard_id(11), 101);   // the first entry with the key
    EXPECT_EQ(get_scard_id(-5), 104);
    EXPECT_EQ(get_scard_id(13), -1);

    scard_id_t before[PMSC_ID_TABLE_SIZE];
    std::memcpy(before, card_st, sizeof before);
    EXPECT_EQ(add_scard_id(999, 13), -1);
    EXPECT_EQ(std::memcmp(before, card_st, sizeof before), 0);
    EXPECT_EQ(get_scard_id(13), -1);

    // Closing reader 0 empties the table although that reader was never opened, so the next entry
    // counts as number 1 again.
    stdout_of([] { card_close(0); });
    for (int key : keys)
        EXPECT_EQ(get_scard_id(key), -1) << key;
    EXPECT_EQ(add_scard_id(200, 20), 1);
    EXPECT_EQ(get_scard_id(20), 200);
}

// --- version -------------------------------------------------------------------------

TEST_F(SmartCard, VersionShowsTheRevisionAndBuildTime)
{
    std::string out = stdout_of([] { PMSmartCard_version(); });
    // The whole output must match, tabs and newline included. A one-digit day is padded with a
    // space, which is why its first position allows one.
    std::regex line("\t\t  BUILD PMSmartCard : r4991 "
                    R"(\[[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\] )"
                    "\n");
    EXPECT_TRUE(std::regex_match(out, line)) << out;
}

// --- the system calls ---------------------------------------------------------------

// Without the simulator the module uses the system calls. A plain file in
// place of the device takes the blocks as written and does not answer the
// state request.
TEST(SmartCardSystemCalls, OpenWriteCheckAndCloseReachTheFile)
{
    boxtest::TempDir root;
    boxtest::make_dirs(root / "dev");
    boxtest::write_file(root / "dev/scard", "");
    // No fixture does this here, so the root and the reset are set up by hand and undone at the
    // end.
    setenv("BOX_ROOT", root.path().c_str(), 1);
    pmsc::reset_module_state();

    int fd = -1;
    std::string out = stdout_of([&] { fd = card_open(4); });
    ASSERT_GE(fd, 0);
    EXPECT_EQ(out, "open " + std::to_string(fd) + "\n");
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);

    EXPECT_EQ(card_write(nullptr, 0xA4, 0x04, 0x00, 0, 0, 4), 9);
    // The explicit length is needed because the text starts with a zero byte and would otherwise
    // be taken as empty.
    EXPECT_EQ(boxtest::read_file(root / "dev/scard"),
              std::string("\x00\x00\x05\x80\xA4\x04\x00\x00\x25", 9));
    out = stdout_of([&] { EXPECT_EQ(card_check(4), 0); });
    EXPECT_EQ(out, "");

    out = stdout_of([&] { EXPECT_EQ(card_close(4), 1); });
    EXPECT_EQ(out, "close " + std::to_string(fd) + "\n");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    pmsc::reset_module_state();
    unsetenv("BOX_ROOT");
}

} // namespace
