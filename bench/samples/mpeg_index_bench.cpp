// Speed of the I-picture index pass over a large transport stream that is
// in the page cache, against plain 32 KiB reads of the same file (nine
// turns of each, the median of their ratios).
//   mpeg_index_bench [size in MB, at least 100]
// Prints the rates and their ratio; the file is made in $TMPDIR and removed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "mpeg_index.h"
#include "test_support.h"
#include "ts_writer.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double plain_reads(const std::string &path, std::size_t &bytes)
{
    std::vector<char> buffer(32 * 1024);
    const int fd = open(path.c_str(), O_RDONLY);
    const auto start = clock_type::now();
    bytes = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        bytes += static_cast<std::size_t>(n);
    }
    const double s = seconds_since(start);
    close(fd);
    return s;
}

double index_pass(const std::string &path, uint32_t &entries)
{
    std::vector<mpeg_scan::index_entry> index(mpeg_scan::max_entries);
    entries = 0;
    const auto start = clock_type::now();
    RMfile f = RMOpenFile(path.c_str(), RM_FILE_READ);
    mpeg_scan::build_index(f, 0x100, index.data(), &entries);
    RMCloseFile(f);
    return seconds_since(start);
}

// Only the platform's reads of the index pass: 188 bytes at a time, nothing
// looked at (how much of the pass the file calls take).
double packet_reads(const std::string &path)
{
    uint8_t packet[mpeg_scan::packet_size];
    const auto start = clock_type::now();
    RMfile f = RMOpenFile(path.c_str(), RM_FILE_READ);
    uint32_t got = 0;
    while (RMReadFile(f, packet, sizeof packet, &got) == RM_STATUS_OK && got == sizeof packet) {
    }
    RMCloseFile(f);
    return seconds_since(start);
}

} // namespace

int main(int argc, char **argv)
{
    const long mb = argc > 1 ? std::max(100L, std::atol(argv[1])) : 100;
    boxtest::TempDir dir;
    const std::string path = dir / "big.ts";

    // Two seconds of 25 pictures/s with 20 KB pictures and audio, repeated:
    // about 8 Mbit/s, an I-picture every 12 pictures.
    tsw::stream_plan plan;
    plan.gop = "IBBPBBPBBPBB";
    plan.gops = 4;
    plan.picture_body = 20000;
    const std::string chunk = tsw::make_stream(plan);
    {
        FILE *out = std::fopen(path.c_str(), "wb");
        for (std::size_t written = 0; written < static_cast<std::size_t>(mb) * 1000000; written += chunk.size())
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        std::fclose(out);
    }
    std::size_t bytes = 0;
    plain_reads(path, bytes);  // into the page cache

    // Turns of the two, close together so that both meet the machine in
    // the same mood; the ratio of each turn, and its median, decides.
    std::vector<double> reads, indexes, ratios, calls;
    uint32_t entries = 0;
    for (int round = 0; round < 9; ++round) {
        const double r = plain_reads(path, bytes);
        const double i = index_pass(path, entries);
        reads.push_back(r);
        indexes.push_back(i);
        ratios.push_back(r / i);
        calls.push_back(packet_reads(path));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double read_s = median(reads);
    const double index_s = median(indexes);
    const double ratio = median(ratios);
    const double gb = static_cast<double>(bytes) / 1e9;
    std::printf("file: %.1f MB, %u I-pictures indexed\n", static_cast<double>(bytes) / 1e6, entries);
    std::printf("32 KiB reads:  %.3f s  %.2f GB/s\n", read_s, gb / read_s);
    std::printf("index pass:    %.3f s  %.2f GB/s\n", index_s, gb / index_s);
    std::printf("its reads alone (RMReadFile of 188 bytes): %.3f s  %.2f GB/s\n", median(calls), gb / median(calls));
    std::printf("index pass / plain reads: %.2f of the read rate (median of the turns)\n", ratio);
    std::printf("RESULT ts_index %.3f\n", ratio);
    return 0;
}
