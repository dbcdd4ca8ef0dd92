// Base64 with the URL-safe alphabet and one "=" at the end, as the box's
// middleware and its HTTP peers expect it (it is not RFC 4648 padding: the
// "=" is written once, whatever the length).
#include "ix_util.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Two characters for each 12-bit value: one lookup per two characters.
using CharPair = std::array<char, 2>;
constexpr std::array<CharPair, 4096> kPairs = [] {
    std::array<CharPair, 4096> t{};
    for (unsigned v = 0; v < 4096; ++v)
        t[v] = {kAlphabet[v >> 6], kAlphabet[v & 0x3F]};
    return t;
}();

// Characters written for len input bytes, "=" not counted: ceil(8 * len / 6).
constexpr uint64_t encoded_length(uint64_t len)
{
    return (len * 8 + 5) / 6;
}

// Bit by bit, stopping before out_size: what a call that does not fit leaves
// in the buffer (the characters that did fit) is the same as ever.
int encode_checked(const unsigned char *in, int len, char *out, int out_size)
{
    int written = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < len; ++i) {
        acc = (acc << 8) | in[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            if (written >= out_size)
                return -1;
            out[written++] = kAlphabet[(acc >> bits) & 0x3F];
        }
        if (written >= out_size)
            return -1;
    }
    if (bits > 0) {
        if (written >= out_size)
            return -1;
        out[written++] = kAlphabet[(acc << (6 - bits)) & 0x3F];
        if (written >= out_size)
            return -1;
    }
    out[written++] = '=';
    return written;
}

} // namespace

extern "C" int ix_base64_encode(const unsigned char *in, int len, char *out, int out_size)
{
    if (out_size <= 0 || len < 0)
        return -1;
    if (encoded_length(static_cast<uint64_t>(len)) >= static_cast<uint64_t>(out_size))
        return encode_checked(in, len, out, out_size);

    // Everything fits: three bytes at a time.
    char *o = out;
    int i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(o, kPairs[v >> 12].data(), 2);
        std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
        o += 4;
    }
    if (len - i == 1) {
        uint32_t v = in[i];
        *o++ = kAlphabet[v >> 2];
        *o++ = kAlphabet[(v << 4) & 0x3F];
    } else if (len - i == 2) {
        uint32_t v = uint32_t(in[i]) << 8 | in[i + 1];
        *o++ = kAlphabet[v >> 10];
        *o++ = kAlphabet[(v >> 4) & 0x3F];
        *o++ = kAlphabet[(v << 2) & 0x3F];
    }
    *o++ = '=';
    return static_cast<int>(o - out);
}
