#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "ix_util.h"

namespace {

struct Encoded {
    int result;
    std::string text;     // the characters the result counts
    std::string buffer;   // the whole output buffer, guard bytes included
};

constexpr char kUnwritten = '#';

Encoded encode(const std::string &in, int out_size)
{
    std::string buf(static_cast<size_t>(out_size > 0 ? out_size : 0) + 8, kUnwritten);
    int r = ix_base64_encode(reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()),
                             buf.data(), out_size);
    return {r, r > 0 ? buf.substr(0, static_cast<size_t>(r)) : std::string(), buf};
}

// OpenSSL's standard Base64 turned into the library's form: URL-safe
// alphabet, padding dropped, one "=" added.
std::string reference(const std::string &in)
{
    std::vector<unsigned char> out(4 * ((in.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()));
    std::string s(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n));
    while (!s.empty() && s.back() == '=')
        s.pop_back();
    for (char &c : s)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s + "=";
}

TEST(Base64, URLSafeAlphabetAndOneEqualsSign)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a", "YQ="},     {"ab", "YWI="},         {"abc", "YWJj="}, {"abcd", "YWJjZA="},
        {"", "="},        {"\xfb\xff", "-_8="},   {"\xff\xff\xff", "____="},
    };
    for (const auto &[in, want] : cases) {
        Encoded e = encode(in, 64);
        EXPECT_EQ(e.result, static_cast<int>(want.size())) << in;
        EXPECT_EQ(e.text, want) << in;
        EXPECT_EQ(e.buffer[want.size()], kUnwritten) << "not zero-terminated";
    }
}

TEST(Base64, OutputSizeLimits)
{
    EXPECT_EQ(encode("abc", 4).result, -1);
    EXPECT_EQ(encode("abc", 5).result, 5);
    EXPECT_EQ(encode("", 1).result, 1);
    EXPECT_EQ(encode("", 0).result, -1);
    EXPECT_EQ(encode("a", -1).result, -1);
    EXPECT_EQ(encode("a", 2).result, -1);
    EXPECT_EQ(encode("a", 3).result, 3);

    // For every length and size: it fits exactly when ceil(8n/6) < size,
    // and nothing is ever written at or beyond the size.
    for (size_t n = 0; n <= 40; ++n) {
        std::string in(n, '\0');
        for (size_t i = 0; i < n; ++i)
            in[i] = static_cast<char>(i * 37 + 11);
        const std::string full = reference(in);
        const int chars = static_cast<int>((8 * n + 5) / 6);
        for (int size = 1; size <= chars + 3; ++size) {
            SCOPED_TRACE("length " + std::to_string(n) + ", size " + std::to_string(size));
            Encoded e = encode(in, size);
            if (chars < size) {
                ASSERT_EQ(e.result, chars + 1);
                ASSERT_EQ(e.text, full);
            } else {
                ASSERT_EQ(e.result, -1);
            }
            size_t written = e.buffer.find(kUnwritten);
            ASSERT_LE(written, static_cast<size_t>(size));
            ASSERT_EQ(e.buffer.substr(written), std::string(e.buffer.size() - written, kUnwritten));
            ASSERT_EQ(e.buffer.substr(0, written), full.substr(0, written));
        }
    }
}

TEST(Base64, AgreesWithOpenSslOnRandomBuffers)
{
    std::mt19937 rng(4648);
    for (size_t n = 0; n < 600; n += (n < 100 ? 1 : 37)) {
        std::string in(n, '\0');
        for (auto &c : in)
            c = static_cast<char>(rng());
        ASSERT_EQ(encode(in, static_cast<int>(2 * n + 2)).text, reference(in)) << n << " bytes";
    }
}

} // namespace
