/*
 * Talks to the card readers through the device table and offers the result as C functions. A
 * command goes out with card_write; card_read then waits, reads the response and keeps a copy in
 * card_info. When card_check sees the state change to initialised, init_smartcard takes the card
 * number from that copy. The copy, the card number, the sequence toggle and the id table are
 * shared by all readers; only the descriptor and the last state belong to one.
 */
#include <array>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>

#include "box_path.h"
#include "pm_smartcard.h"
#include "scard_block.h"
#include "scard_device.h"
#include "smartcard_internal.h"

// Layouts the middleware reads directly.
static_assert(sizeof(scard_id_t) == 8 && offsetof(scard_id_t, id) == 0 &&
              offsetof(scard_id_t, key) == 4);
static_assert(sizeof card_st == PMSC_ID_TABLE_SIZE * 8);
static_assert(offsetof(card_num_t, number) == 0 && offsetof(card_num_t, code) == 4 &&
              sizeof(card_num_t) == 8);

extern "C" {
scard_id_t card_st[PMSC_ID_TABLE_SIZE];
}

namespace pmsc {

namespace {

struct Reader {
    int fd = -1;          // -1: not open
    int last_state = 0;   // an empty reader is not reported on the first poll
};

std::array<Reader, PMSC_READER_COUNT> readers;
int sequence_toggle = 0;
// Number of valid entries at the front of card_st; lookups stop here, whatever lies behind.
int card_st_count = 0;
card_num_t card_number;

// The card information the card-number record is taken from: the last
// response read from a reader, zero-filled behind it.
std::array<std::uint8_t, PMSC_RESPONSE_MAX> card_info;

Reader *reader_at(int index)
{
    if (index < 0 || index >= PMSC_READER_COUNT)
        return nullptr;
    return &readers[static_cast<std::size_t>(index)];
}

} // namespace

void reset_module_state()
{
    // Descriptors are closed through the table in use, so call this before swapping out the table
    // that opened them.
    for (Reader &r : readers) {
        if (r.fd >= 0)
            device_ops().close(r.fd);
        r = Reader{};
    }
    sequence_toggle = 0;
    card_st_count = 0;
    std::memset(card_st, 0, sizeof card_st);
    card_number = card_num_t{};
    card_info.fill(0);
}

} // namespace pmsc

using namespace pmsc;

extern "C" int card_open(int index)
{
    Reader *reader = reader_at(index);
    if (reader == nullptr)
        return -1;
    char path[PATH_MAX];
    // The index only picks the slot: every reader opens the same device path.
    reader->fd = box::fixed_path(path, sizeof path, kDevicePath) ? device_ops().open(path, O_RDWR) : -1;
    if (reader->fd < 0) {
        reader->fd = -1;
        return -1;
    }
    std::printf("open %d\n", reader->fd);
    return reader->fd;
}

extern "C" int card_close(int index)
{
    Reader *reader = reader_at(index);
    if (reader == nullptr)
        return -1;
    std::printf("close %d\n", reader->fd);
    if (reader->fd >= 0)
        device_ops().close(reader->fd);
    // Forget the descriptor: its number is free for the next file the
    // process opens, and a later call on this reader must not reach that
    // file (nor close it a second time).
    reader->fd = -1;
    // Empties the id table for all readers. The old entries stay in card_st until overwritten, but
    // get_scard_id no longer reaches them.
    card_st_count = 0;
    return 1;
}

extern "C" int card_check(int index)
{
    Reader *reader = reader_at(index);
    if (reader == nullptr)
        return -1;
    int state = device_ops().ioctl(reader->fd, kStateRequest, 0);
    // Only changes are reported, so 0 means either no change or a state not listed below. A failed
    // request is remembered too: answers 1, -1, 1 return 2, 0 and 2.
    if (state == reader->last_state)
        return 0;
    reader->last_state = state;
    switch (state) {
    case kStateNoCard:
        std::puts("Smart Card is not inserted");
        return 3;
    case kStateInserted:
        std::puts("Smart Card is inserted");
        return 2;
    case kStateInitialised:
        std::puts("Start Smart Card is initialized");
        init_smartcard();
        return 1;
    default:
        return 0;
    }
}

// The buffer must have room for PMSC_RESPONSE_MAX bytes, whatever length the caller expects. A
// failed read leaves the previous copy in card_info.
extern "C" int card_read(unsigned char *buffer, int index)
{
    Reader *reader = reader_at(index);
    if (reader == nullptr)
        return -1;
    device_ops().sleep_ms(kReadPauseMs);
    ssize_t got = device_ops().read(reader->fd, buffer, PMSC_RESPONSE_MAX);
    if (got < 0) {
        std::printf("[%s %d] Error on block read\n", __func__, __LINE__);
        return -1;
    }
    std::size_t count = static_cast<std::size_t>(got) < card_info.size() ? static_cast<std::size_t>(got)
                                                                          : card_info.size();
    // Cleared first so that a short response does not keep the tail of a longer one: 7 bytes after
    // 11 leave card_info[7] to [10] at zero.
    card_info.fill(0);
    if (count > 0)
        std::memcpy(card_info.data(), buffer, count);
    return static_cast<int>(count);
}

extern "C" int card_write(const unsigned char *data, unsigned char instruction, unsigned char param1,
                          unsigned char param2, int length, int frame_type, int index)
{
    Reader *reader = reader_at(index);
    // Refused before the toggle moves, so a bad call does not disturb the sequence.
    if (reader == nullptr || length < 0 || length > PMSC_DATA_MAX || (length > 0 && data == nullptr))
        return -1;
    // The toggle advances with every block built, sent or not.
    bool sequence_set = sequence_toggle != 0;
    sequence_toggle = sequence_set ? 0 : 1;

    std::array<std::uint8_t, kBlockBufferSize> block;
    std::span<const std::uint8_t> payload(data, static_cast<std::size_t>(length));
    std::size_t size = build_block(block, sequence_set, instruction, param1, param2, payload, frame_type);
    ssize_t written = device_ops().write(reader->fd, block.data(), size);
    // A short write counts as a failure and is not continued.
    if (written < 0 || static_cast<std::size_t>(written) != size) {
        std::printf("[%s %d] write failed\n", __func__, __LINE__);
        return -1;
    }
    return static_cast<int>(written);
}

extern "C" int add_scard_id(int id, int key)
{
    if (card_st_count >= PMSC_ID_TABLE_SIZE)
        return -1;
    card_st[card_st_count] = scard_id_t{id, key};
    // Returns the new count, so the first entry gives 1. Duplicate keys are accepted, and
    // get_scard_id finds the earliest.
    return ++card_st_count;
}

extern "C" int get_scard_id(int key)
{
    for (int i = 0; i < card_st_count; ++i) {
        if (card_st[i].key == key)
            return card_st[i].id;
    }
    return -1;
}

// Bytes 0x78 0x56 0x34 0x12 at offsets 5 to 8 give 0x12345678. Bytes the last response did not
// reach count as zero.
extern "C" int init_smartcard(void)
{
    // Little-endian and unaligned in the card information, whatever the
    // host's byte order.
    card_number.number = static_cast<std::uint32_t>(card_info[5]) |
                         static_cast<std::uint32_t>(card_info[6]) << 8 |
                         static_cast<std::uint32_t>(card_info[7]) << 16 |
                         static_cast<std::uint32_t>(card_info[8]) << 24;
    card_number.code[0] = card_info[9];
    card_number.code[1] = card_info[10];
    return 1;
}

// Points at the module's own record: the caller must not free it, and the next init_smartcard
// changes what it shows.
extern "C" card_num_t *get_card_num(void) { return &card_number; }

extern "C" void PMSmartCard_version(void)
{
    std::printf("\t\t  BUILD PMSmartCard : r%d [%s %s] ", kRevision, __DATE__, __TIME__);
    std::putchar('\n');
}
