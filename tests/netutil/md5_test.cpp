/*
 * Checks ix_md5_buffer in two ways: against known digests of fixed strings, and against OpenSSL on
 * pseudo-random data of many lengths. Both results pass through hex, so a mismatch is shown as
 * readable text, and ix_md5 also watches for writes behind the digest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "ix_util.h"

namespace {

std::string hex(const unsigned char *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high half of the byte goes first: 0xd4 gives d and then 4.
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string ix_md5(const void *data, size_t len)
{
    // Four bytes longer than a digest and preset to 0xAA, so that a write past the 16th byte shows
    // as a changed value.
    unsigned char out[16 + 4];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ix_md5_buffer(data, len, out), out);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(out[i], 0xAA) << "wrote past the 16-byte result";
    return hex(out, 16);
}

std::string openssl_md5(const void *data, size_t len)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data, len, out, &n, EVP_md5(), nullptr), 1);
    return hex(out, n);
}

TEST(Md5, Rfc1321TestSuite)
{
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, digest] : suite)
        EXPECT_EQ(ix_md5(text.data(), text.size()), digest) << '"' << text << '"';
}

// Every length around the block and padding boundaries, then larger ones,
// from unaligned addresses.
TEST(Md5, AgreesWithOpenSslOnRandomBuffers)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(1321);
    // The shift binds before the |, which makes 1048579 bytes: the largest length, 1048576, and
    // room for an offset of up to 3.
    std::vector<unsigned char> data(1 << 20 | 3);
    for (auto &b : data)
        b = static_cast<unsigned char>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (size_t n : {511u, 512u, 1000u, 4095u, 4096u, 8192u, 65537u, 1u << 20})
        lengths.push_back(n);
    for (size_t n : lengths) {
        size_t offset = n % 4;  // the data need not be aligned
        ASSERT_EQ(ix_md5(data.data() + offset, n), openssl_md5(data.data() + offset, n)) << n << " bytes";
    }
}

} // namespace
