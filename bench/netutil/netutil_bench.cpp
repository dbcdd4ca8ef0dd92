// Speed of the network library's MD5, Base64 encoder and response parser
// against OpenSSL and llhttp, measured in one run and printed as ratios
// (reference time / our time: above 1 means faster than the reference).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOX_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target netutil_bench && build/bench/bench/netutil/netutil_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "ix_http.h"
#include "ix_util.h"

#ifdef BOX_HAVE_LLHTTP
#include <llhttp.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

volatile unsigned sink;  // keeps results alive so that no work is optimised away

// Time of one call over many short rounds; the two contenders take turns,
// so both see the same machine, and each side's median round is taken, so
// that neither one lucky nor one disturbed round decides.
struct Pair {
    // Nanoseconds per single call, already divided by the repetitions of a round.
    double ours_ns;
    double ref_ns;
};

// An odd count gives a true middle: of 41 sorted rounds, index 20 has 20 on either side.
constexpr int kRounds = 41;
constexpr auto kRoundTime = std::chrono::milliseconds(2);

// The clock is read only twice per round, so its cost is spread over all reps. The indirect call
// through std::function is part of the figure, equally for both contenders.
double round_ns(const std::function<void()> &fn, int reps)
{
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i)
        fn();
    auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
}

// Calls of fn that fill about one round.
int reps_for(const std::function<void()> &fn)
{
    // Doubles until a round reaches 2 ms: a call of 300 ns needs 6667 repetitions, so it stops at
    // 8192, about 2.5 ms. The cap of 1 << 24 ends the search for a function too short to fill a
    // round.
    int reps = 1;
    while (round_ns(fn, reps) * reps < std::chrono::duration<double, std::nano>(kRoundTime).count() && reps < (1 << 24))
        reps *= 2;
    return reps;
}

Pair measure(const std::function<void()> &ours, const std::function<void()> &ref)
{
    // Each side gets its own count, so that a slow and a fast contender both run rounds of similar
    // length; round_ns divides the count out again.
    int ours_reps = reps_for(ours);
    int ref_reps = reps_for(ref);
    std::vector<double> o, r;
    for (int round = 0; round < kRounds; ++round) {
        o.push_back(round_ns(ours, ours_reps));
        r.push_back(round_ns(ref, ref_reps));
    }
    // Only the middle element has to be in its sorted place, so a full sort is not needed.
    std::nth_element(o.begin(), o.begin() + kRounds / 2, o.end());
    std::nth_element(r.begin(), r.begin() + kRounds / 2, r.end());
    return {o[kRounds / 2], r[kRounds / 2]};
}

// key: the row's name in the RESULT line scripts/bench reads.
void report(const char *key, const char *what, const char *ref_name, Pair p, double bytes, double aim)
{
    // Times are per call, so 95 ns for the reference against 100 ns for ours gives 0.95. Missing
    // the aim changes only the printed text, not the exit status.
    double ratio = p.ref_ns / p.ours_ns;
    std::printf("RESULT %s %.3f\n", key, ratio);
    // Zero bytes selects plain times instead of rates. Bytes per nanosecond times 1e3 is MB/s:
    // 8192 bytes in 10000 ns are 819.2 MB/s.
    if (bytes > 0)
        std::printf("%-34s ours %8.1f MB/s  %-8s %8.1f MB/s  ratio %.2fx (aim >= %.2fx) %s\n", what,
                    bytes / p.ours_ns * 1e3, ref_name, bytes / p.ref_ns * 1e3, ratio, aim,
                    ratio >= aim ? "ok" : "BELOW AIM");
    else
        std::printf("%-34s ours %8.1f ns    %-8s %8.1f ns    ratio %.2fx (aim >= %.2fx) %s\n", what, p.ours_ns,
                    ref_name, p.ref_ns, ratio, aim, ratio >= aim ? "ok" : "BELOW AIM");
}

std::vector<unsigned char> random_bytes(size_t n)
{
    // The fixed seed gives the same input on every run, which keeps runs comparable.
    std::mt19937 rng(42);
    std::vector<unsigned char> v(n);
    for (auto &b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

void bench_md5()
{
    for (size_t size : {size_t(8) << 10, size_t(1) << 20}) {
        auto data = random_bytes(size);
        // Both sides write here in turn; the size is OpenSSL's maximum for any digest, more than
        // the 16 bytes of MD5.
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        Pair p = measure(
            [&] {
                ix_md5_buffer(data.data(), data.size(), out);
                sink = out[0];
            },
            [&] {
                EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
                sink = out[0];
            });
        std::string what = "ix_md5_buffer " + std::string(size < 100000 ? "8 KiB" : "1 MiB");
        report(size < 100000 ? "md5_8k" : "md5_1m", what.c_str(), "OpenSSL", p, static_cast<double>(size), 0.95);
    }
}

void bench_base64()
{
    for (size_t size : {size_t(48), size_t(8) << 10, size_t(1) << 20}) {
        auto data = random_bytes(size);
        // Base64 makes 4 characters of every 3 bytes, so twice the input is ample; the extra 8
        // leave room for the ending. For 48 bytes that is 104 places for 64 characters and a
        // terminator.
        std::vector<char> out(2 * size + 8);
        std::vector<unsigned char> ref_out(2 * size + 8);
        Pair p = measure(
            [&] { sink = ix_base64_encode(data.data(), static_cast<int>(size), out.data(), static_cast<int>(out.size())); },
            [&] { sink = EVP_EncodeBlock(ref_out.data(), data.data(), static_cast<int>(size)); });
        std::string what = "ix_base64_encode " +
                           (size < 1024 ? std::to_string(size) + " B" :
                            size < 100000 ? "8 KiB" : "1 MiB");
        const char *key = size < 1024 ? "base64_48" : size < 100000 ? "base64_8k" : "base64_1m";
        report(key, what.c_str(), "OpenSSL", p, static_cast<double>(size), 0.75);
    }
}

// Content-Length must equal the length of the body line, 64 bytes, or llhttp would see an
// incomplete message or leftover data. Changing the header lines also means changing the count in
// bench_parser's label.
const std::string kResponse = "HTTP/1.1 200 OK\r\n"
                              "Date: Mon, 06 Jan 2025 10:00:00 GMT\r\n"
                              "Server: Apache/2.4.57 (Debian)\r\n"
                              "Last-Modified: Fri, 03 Jan 2025 08:30:00 GMT\r\n"
                              "ETag: \"2aa6-62ad8c1e2b4c0\"\r\n"
                              "Accept-Ranges: bytes\r\n"
                              "Content-Length: 64\r\n"
                              "Content-Type: text/xml; charset=utf-8\r\n"
                              "\r\n"
                              "<schedule><item id=\"1\" file=\"/contents/welcome.svg\"/></schedule>";

// Our side: what a caller does with one response.
void ix_parse_once()
{
    // Creating and freeing the header object are inside the timed call, so their cost counts
    // against our side.
    ix_http_header *h = ix_http_new_header();
    ix_http_response_append(h, kResponse.data(), static_cast<int>(kResponse.size()));
    ix_http_response_parse(h);
    sink = static_cast<unsigned>(h->status_code + h->field_count + h->body_size);
    ix_http_free(h);
}

#ifdef BOX_HAVE_LLHTTP
// llhttp's side: the same facts collected as spans into a fixed record (no
// allocation), which is the least a caller of llhttp does.
struct Collected {
    // The pointers lead into kResponse and are not terminated, so each is only usable with its
    // length. The arrays start uninitialised; entries below both fields and 16 are filled.
    const char *reason = nullptr;
    size_t reason_len = 0;
    const char *names[16];
    size_t name_lens[16];
    const char *values[16];
    size_t value_lens[16];
    int fields = 0;
    const char *body = nullptr;
    size_t body_len = 0;
};

int on_status(llhttp_t *p, const char *at, size_t len)
{
    auto *c = static_cast<Collected *>(p->data);
    c->reason = at;
    c->reason_len = len;
    return 0;
}
// Stores the name without advancing the index; on_value fills the same slot and then moves on.
// This relies on one callback per span, which holds because the whole response is passed in one
// call.
int on_field(llhttp_t *p, const char *at, size_t len)
{
    auto *c = static_cast<Collected *>(p->data);
    if (c->fields < 16) {
        c->names[c->fields] = at;
        c->name_lens[c->fields] = len;
    }
    return 0;
}
int on_value(llhttp_t *p, const char *at, size_t len)
{
    auto *c = static_cast<Collected *>(p->data);
    if (c->fields < 16) {
        c->values[c->fields] = at;
        c->value_lens[c->fields] = len;
    }
    // Counts past 16 as well, so the total stays right when further fields are not stored.
    ++c->fields;
    // Zero tells llhttp to go on; another value would stop the parse.
    return 0;
}
int on_body(llhttp_t *p, const char *at, size_t len)
{
    auto *c = static_cast<Collected *>(p->data);
    c->body = at;
    c->body_len = len;
    return 0;
}

llhttp_settings_t make_settings()
{
    llhttp_settings_t s;
    // Clears all callbacks first, so that the events not set below are skipped.
    llhttp_settings_init(&s);
    s.on_status = on_status;
    s.on_header_field = on_field;
    s.on_header_value = on_value;
    s.on_body = on_body;
    return s;
}

// The parser keeps a pointer to these settings, so they must outlive it; building them once also
// keeps that work out of the timing.
const llhttp_settings_t kSettings = make_settings();

void llhttp_parse_once()
{
    llhttp_t parser;
    Collected c;
    llhttp_init(&parser, HTTP_RESPONSE, &kSettings);
    // Has to follow llhttp_init, which clears the whole parser, including this pointer that the
    // callbacks read.
    parser.data = &c;
    llhttp_execute(&parser, kResponse.data(), kResponse.size());
    sink = static_cast<unsigned>(parser.status_code + c.fields + c.body_len);
}
#endif

void bench_parser()
{
#ifdef BOX_HAVE_LLHTTP
    Pair p = measure(ix_parse_once, llhttp_parse_once);
    report("http_parse", "response parse (7 header lines)", "llhttp", p, 0, 1.0);
#else
    // With no reference there is no ratio, so no RESULT line is printed for the parser.
    int reps = reps_for(ix_parse_once);
    double ns = 1e300;
    for (int r = 0; r < kRounds; ++r)
        ns = std::min(ns, round_ns(ix_parse_once, reps));
    std::printf("%-34s ours %8.1f ns    (no llhttp to compare with)\n", "response parse (7 header lines)", ns);
#endif
}

} // namespace

int main()
{
    std::printf("network library against its references (median of %d rounds of about %d ms each; "
                "ratio = reference time / ours)\n",
                kRounds, static_cast<int>(kRoundTime.count()));
    bench_md5();
    bench_base64();
    bench_parser();
    return 0;
}
