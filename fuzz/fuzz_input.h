// Taking a fuzzer's input apart: fixed-size values from the front, the rest
// as it is. Reads past the end give zeros, so every input is a valid case.
#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte()
    {
        if (pos_ >= size_)
            return 0;
        return data_[pos_++];
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }

    // Up to `max` bytes as a string (may hold zero bytes).
    std::string take(size_t max)
    {
        size_t n = std::min(max, size_ - pos_);
        std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string rest() { return take(size_ - pos_); }
    const uint8_t *here() const { return data_ + pos_; }
    size_t left() const { return size_ - pos_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

#endif
