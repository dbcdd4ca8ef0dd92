// The smart-card block framing and the reading of the reader's answers on
// any data: a command block built from the input (data of any length, any
// frame type and header bytes), then answers of any length and content taken
// up into the card information. The reader is a table of operations that
// serves the input; nothing reaches a device.
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "pm_smartcard.h"
#include "scard_device.h"

namespace {

FuzzInput *input;
std::vector<unsigned char> written;

int fake_open(const char *, int) { return 42; }
int fake_close(int) { return 0; }
int fake_ioctl(int, unsigned long, unsigned long) { return input->byte() % 4; }
ssize_t fake_read(int, void *buffer, std::size_t count)
{
    std::string answer = input->take(std::min<std::size_t>(count, input->byte()));
    std::memcpy(buffer, answer.data(), answer.size());
    return static_cast<ssize_t>(answer.size());
}
ssize_t fake_write(int, const void *data, std::size_t count)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    written.assign(bytes, bytes + count);
    return static_cast<ssize_t>(count);
}
void fake_sleep(unsigned) {}

const pmsc::DeviceOps fake_ops{fake_open, fake_close, fake_ioctl, fake_read, fake_write, fake_sleep};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    input = &in;
    pmsc::set_device_ops(&fake_ops);
    const int reader = in.byte() % 6;   // 5 is outside the table
    if (card_open(reader) >= 0) {
        const unsigned char instruction = in.byte(), p1 = in.byte(), p2 = in.byte();
        const int frame_type = static_cast<signed char>(in.byte());
        const int length = static_cast<int16_t>(in.u16());
        std::string payload = in.take(PMSC_DATA_MAX + 16);
        std::vector<unsigned char> block(payload.begin(), payload.end());
        // The length is the caller's word: it may disagree with the data,
        // but never point past what the caller owns.
        int usable = std::min<int>(length, static_cast<int>(block.size()));
        card_write(block.empty() ? nullptr : block.data(), instruction, p1, p2, usable, frame_type, reader);
        unsigned char answer[PMSC_RESPONSE_MAX];
        while (in.left() > 0) {
            card_check(reader);
            card_read(answer, reader);
            init_smartcard();
            (void)get_card_num()->number;
        }
        card_close(reader);
    }
    pmsc::set_device_ops(nullptr);
    return 0;
}
