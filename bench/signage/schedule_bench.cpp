// Time of the schedule reader per byte of document, for documents of growing
// size, printed one line per size. A reader that is linear in the size keeps
// the time per byte flat as the document grows; one that searches the rest
// of the document for every element grows with the size.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOX_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target schedule_bench && build/bench/bench/signage/schedule_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "schedule.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string head(int serial)
{
    char date[32];
    std::snprintf(date, sizeof date, "2026-01-01 00:%02d:%02d", serial / 60 % 60, serial % 60);
    return std::string("<root><registeredDate>") + date +
           "</registeredDate><clientListUrl>/c</clientListUrl><schedule>";
}

// The shapes a server can send: many empty objects (refused past the
// limit, after a bounded look), and the largest schedule that is read, with
// filler between its elements to grow the text.
std::string many_objects(size_t n, int serial)
{
    std::string doc = head(serial);
    for (size_t i = 0; i < n; ++i)
        doc += "<objectAttr></objectAttr>";
    return doc + "</schedule></root>";
}

std::string largest_with_filler(size_t filler, int serial)
{
    std::string doc = head(serial);
    for (int o = 0; o < 2; ++o) {
        doc += "<objectAttr><fileCnt>256</fileCnt>";
        for (int f = 0; f < 256; ++f)
            doc += "<fileList></fileList>";
        doc += "</objectAttr>" + std::string(filler / 2, ' ');
    }
    return doc + "</schedule></root>";
}

double seconds_to_read(const std::string &doc)
{
    init_schedule();
    // The reader's trace goes to standard output: keep it out of the timing.
    std::fflush(stdout);
    int saved_out = dup(1), saved_err = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    auto t0 = Clock::now();
    schedule_parser(doc.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    auto t1 = Clock::now();
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(null_fd);
    close(saved_out);
    close(saved_err);
    free_schedule();
    return std::chrono::duration<double>(t1 - t0).count();
}

} // namespace

int main()
{
    int serial = 0;
    std::printf("%-28s %12s %12s %14s\n", "document", "bytes", "seconds", "ns per byte");
    for (size_t n : {1000u, 10000u, 41938u}) {
        std::string doc = many_objects(n, ++serial);
        double s = seconds_to_read(doc);
        std::printf("%6zu empty objects          %12zu %12.6f %14.3f\n", n, doc.size(), s,
                    s * 1e9 / static_cast<double>(doc.size()));
    }
    for (size_t filler : {0u, 100000u, 1000000u}) {
        std::string doc = largest_with_filler(filler, ++serial);
        double s = seconds_to_read(doc);
        std::printf("512 files, %7zu filler     %12zu %12.6f %14.3f\n", filler, doc.size(), s,
                    s * 1e9 / static_cast<double>(doc.size()));
    }
    return 0;
}
