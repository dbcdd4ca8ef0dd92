// MD5 message digest (RFC 1321) of a buffer.
#include "ix_util.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Computes a digest in a single call, keeping nothing between calls. ix_md5_buffer first runs
// transform over the whole 64-byte blocks in the caller's memory, then over a padded end built in
// a local buffer. Both passes must use the same State in that order, since it carries the result
// of one block into the next. Its member defaults are the starting values, so each message needs a
// fresh State. The four words, written low byte first, form the digest.
struct State {
    uint32_t a = 0x67452301u;
    uint32_t b = 0xefcdab89u;
    uint32_t c = 0x98badcfeu;
    uint32_t d = 0x10325476u;
};

// Reads through memcpy because p may have any alignment. The bytes 01 02 03 04 give 0x04030201 on
// either kind of host.
inline uint32_t load_le32(const unsigned char *p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        // Each byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by
        // 24 would reach the sign bit.
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}

inline void store_le32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The four rounds. F and I are written with one operation fewer than in the
// RFC; G is split into two additions that do not depend on each other, which
// shortens the chain through `a`.
#define IX_MD5_F(a, b, c, d, x, s, t)                                                              \
    a += ((d ^ (b & (c ^ d))) + (x) + (t));                                                        \
    a = std::rotl(a, s) + b
// The two masked parts never have a bit in common (one needs d clear, the other d set), so adding
// them equals OR. The macro expands to several statements and needs braces under an if or a loop.
#define IX_MD5_G(a, b, c, d, x, s, t)                                                              \
    a += (x) + (t) + (~d & c);                                                                     \
    a += (d & b);                                                                                  \
    a = std::rotl(a, s) + b
#define IX_MD5_H(a, b, c, d, x, s, t)                                                              \
    a += ((b ^ c ^ d) + (x) + (t));                                                                \
    a = std::rotl(a, s) + b
#define IX_MD5_I(a, b, c, d, x, s, t)                                                              \
    a += ((c ^ (b | ~d)) + (x) + (t));                                                             \
    a = std::rotl(a, s) + b

// Reads exactly 64 * blocks bytes from p; with blocks 0 the state stays as it was.
void transform(State &st, const unsigned char *p, size_t blocks)
{
    uint32_t a = st.a, b = st.b, c = st.c, d = st.d;
    for (; blocks > 0; --blocks, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = load_le32(p + 4 * i);
        // The values before this block, added back after the four rounds.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step changes only its first argument, and the next step takes that result as its
        // second. The steps therefore form one chain and can't be reordered.
        IX_MD5_F(a, b, c, d, x[0], 7, 0xd76aa478u);
        IX_MD5_F(d, a, b, c, x[1], 12, 0xe8c7b756u);
        IX_MD5_F(c, d, a, b, x[2], 17, 0x242070dbu);
        IX_MD5_F(b, c, d, a, x[3], 22, 0xc1bdceeeu);
        IX_MD5_F(a, b, c, d, x[4], 7, 0xf57c0fafu);
        IX_MD5_F(d, a, b, c, x[5], 12, 0x4787c62au);
        IX_MD5_F(c, d, a, b, x[6], 17, 0xa8304613u);
        IX_MD5_F(b, c, d, a, x[7], 22, 0xfd469501u);
        IX_MD5_F(a, b, c, d, x[8], 7, 0x698098d8u);
        IX_MD5_F(d, a, b, c, x[9], 12, 0x8b44f7afu);
        IX_MD5_F(c, d, a, b, x[10], 17, 0xffff5bb1u);
        IX_MD5_F(b, c, d, a, x[11], 22, 0x895cd7beu);
        IX_MD5_F(a, b, c, d, x[12], 7, 0x6b901122u);
        IX_MD5_F(d, a, b, c, x[13], 12, 0xfd987193u);
        IX_MD5_F(c, d, a, b, x[14], 17, 0xa679438eu);
        IX_MD5_F(b, c, d, a, x[15], 22, 0x49b40821u);

        // From here the word index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0, 5.
        IX_MD5_G(a, b, c, d, x[1], 5, 0xf61e2562u);
        IX_MD5_G(d, a, b, c, x[6], 9, 0xc040b340u);
        IX_MD5_G(c, d, a, b, x[11], 14, 0x265e5a51u);
        IX_MD5_G(b, c, d, a, x[0], 20, 0xe9b6c7aau);
        IX_MD5_G(a, b, c, d, x[5], 5, 0xd62f105du);
        IX_MD5_G(d, a, b, c, x[10], 9, 0x02441453u);
        IX_MD5_G(c, d, a, b, x[15], 14, 0xd8a1e681u);
        IX_MD5_G(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
        IX_MD5_G(a, b, c, d, x[9], 5, 0x21e1cde6u);
        IX_MD5_G(d, a, b, c, x[14], 9, 0xc33707d6u);
        IX_MD5_G(c, d, a, b, x[3], 14, 0xf4d50d87u);
        IX_MD5_G(b, c, d, a, x[8], 20, 0x455a14edu);
        IX_MD5_G(a, b, c, d, x[13], 5, 0xa9e3e905u);
        IX_MD5_G(d, a, b, c, x[2], 9, 0xfcefa3f8u);
        IX_MD5_G(c, d, a, b, x[7], 14, 0x676f02d9u);
        IX_MD5_G(b, c, d, a, x[12], 20, 0x8d2a4c8au);

        // Here the index advances by 3 from 5: 5, 8, 11, 14, 1.
        IX_MD5_H(a, b, c, d, x[5], 4, 0xfffa3942u);
        IX_MD5_H(d, a, b, c, x[8], 11, 0x8771f681u);
        IX_MD5_H(c, d, a, b, x[11], 16, 0x6d9d6122u);
        IX_MD5_H(b, c, d, a, x[14], 23, 0xfde5380cu);
        IX_MD5_H(a, b, c, d, x[1], 4, 0xa4beea44u);
        IX_MD5_H(d, a, b, c, x[4], 11, 0x4bdecfa9u);
        IX_MD5_H(c, d, a, b, x[7], 16, 0xf6bb4b60u);
        IX_MD5_H(b, c, d, a, x[10], 23, 0xbebfbc70u);
        IX_MD5_H(a, b, c, d, x[13], 4, 0x289b7ec6u);
        IX_MD5_H(d, a, b, c, x[0], 11, 0xeaa127fau);
        IX_MD5_H(c, d, a, b, x[3], 16, 0xd4ef3085u);
        IX_MD5_H(b, c, d, a, x[6], 23, 0x04881d05u);
        IX_MD5_H(a, b, c, d, x[9], 4, 0xd9d4d039u);
        IX_MD5_H(d, a, b, c, x[12], 11, 0xe6db99e5u);
        IX_MD5_H(c, d, a, b, x[15], 16, 0x1fa27cf8u);
        IX_MD5_H(b, c, d, a, x[2], 23, 0xc4ac5665u);

        // Here the index advances by 7 from 0: 0, 7, 14, 5, 12.
        IX_MD5_I(a, b, c, d, x[0], 6, 0xf4292244u);
        IX_MD5_I(d, a, b, c, x[7], 10, 0x432aff97u);
        IX_MD5_I(c, d, a, b, x[14], 15, 0xab9423a7u);
        IX_MD5_I(b, c, d, a, x[5], 21, 0xfc93a039u);
        IX_MD5_I(a, b, c, d, x[12], 6, 0x655b59c3u);
        IX_MD5_I(d, a, b, c, x[3], 10, 0x8f0ccc92u);
        IX_MD5_I(c, d, a, b, x[10], 15, 0xffeff47du);
        IX_MD5_I(b, c, d, a, x[1], 21, 0x85845dd1u);
        IX_MD5_I(a, b, c, d, x[8], 6, 0x6fa87e4fu);
        IX_MD5_I(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
        IX_MD5_I(c, d, a, b, x[6], 15, 0xa3014314u);
        IX_MD5_I(b, c, d, a, x[13], 21, 0x4e0811a1u);
        IX_MD5_I(a, b, c, d, x[4], 6, 0xf7537e82u);
        IX_MD5_I(d, a, b, c, x[11], 10, 0xbd3af235u);
        IX_MD5_I(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
        IX_MD5_I(b, c, d, a, x[9], 21, 0xeb86d391u);

        // Without these additions the rounds could be run backwards. The sums wrap modulo 2^32, as
        // the algorithm requires.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    st.a = a;
    st.b = b;
    st.c = c;
    st.d = d;
}

#undef IX_MD5_F
#undef IX_MD5_G
#undef IX_MD5_H
#undef IX_MD5_I

} // namespace

// The result is written only after all input has been read, so it may overlap data. With len 0,
// data is never read.
extern "C" void *ix_md5_buffer(const void *data, size_t len, void *result)
{
    State st;
    auto *p = static_cast<const unsigned char *>(data);
    size_t whole = len / 64;
    transform(st, p, whole);

    // The tail, the 0x80 byte, zeros and the bit length fill one or two
    // last blocks.
    unsigned char last[128] = {};
    size_t rest = len % 64;
    // Skipped for an empty remainder, as memcpy must not be given a null pointer even for zero
    // bytes.
    if (rest > 0)
        std::memcpy(last, p + whole * 64, rest);
    // rest is at most 63, so this byte still falls in the first block.
    last[rest] = 0x80;
    // The marker and the length take 9 bytes: a rest of 55 fills one block exactly, while 56 needs
    // a second.
    size_t tail_blocks = rest < 56 ? 1 : 2;
    // Widened before multiplying; a 32-bit size_t would wrap from 512 MiB on.
    uint64_t bits = static_cast<uint64_t>(len) * 8u;
    // The length goes low byte first into the final 8 bytes: for len 3, bits is 24 and last[56]
    // becomes 0x18.
    for (int i = 0; i < 8; ++i)
        last[tail_blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    transform(st, last, tail_blocks);

    auto *out = static_cast<unsigned char *>(result);
    store_le32(out, st.a);
    store_le32(out + 4, st.b);
    store_le32(out + 8, st.c);
    store_le32(out + 12, st.d);
    return result;
}
