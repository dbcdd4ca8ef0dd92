// Throughput of download_http against curl's command-line program: the
// same file from the same lighttpd on 127.0.0.1, stored in the same folder
// in memory (/dev/shm when there is one), in turns, several rounds; the
// median of each side and their ratio (curl's time / ours: above 1 means
// faster than curl).
//
//   download_bench [MB, default 500] [rounds, default 5]
//
// Both sides are whole downloads: curl's includes starting the program,
// ours the probe (a request without body) that download_http makes first,
// the progress file rewritten and flushed for every chunk and a ">>>" line
// printed for it (standard output goes to /dev/null meanwhile).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
    double wall = 0;     // s
    double system = 0;   // s of system time
};

double seconds(timeval t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

uint16_t free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool accepts(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The median of a few rounds.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Times curl_cli(const std::string &url, const std::string &out)
{
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = Clock::now();
    const auto r = boxtest::run({"/usr/bin/curl", "-s", "-f", "-o", out, url}, [] {
        boxtest::Process::Options o;
        o.native = true;
        o.stdin_pipe = false;
        return o;
    }());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    if (r.status != 0)
        std::fprintf(stderr, "curl failed (%d): %s\n", r.status, r.err.c_str());
    return {wall, seconds(after.ru_stime) - seconds(before.ru_stime)};
}

Times ours(const std::string &url, const std::string &dir)
{
    // The ">>>" lines go where nobody reads them, as curl's progress does.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const int result = download_http(nullptr, nullptr, "ours.bin", url.c_str(), dir.c_str());
    std::fflush(stdout);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    dup2(saved, 1);
    close(saved);
    if (result != 0)
        std::fprintf(stderr, "download_http failed\n");
    return {wall, seconds(after.ru_stime) - seconds(before.ru_stime)};
}

} // namespace

int main(int argc, char **argv)
{
    const long mb = argc > 1 ? std::max(1L, std::atol(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const char *lighttpd = std::getenv("BOX_LIGHTTPD") != nullptr ? std::getenv("BOX_LIGHTTPD") : BOX_BENCH_LIGHTTPD;
    if (access(lighttpd, X_OK) != 0) {
        std::fprintf(stderr, "lighttpd not found (scripts/install-deps installs it)\n");
        return 1;
    }
    // Memory, not a disk: what is measured is the transfer, not the storage.
    if (access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    boxtest::TempDir dir;
    const std::string www = dir / "www";
    const std::string store = dir / "store";
    boxtest::make_dirs(www);
    boxtest::make_dirs(store);
    boxtest::make_dirs(dir / "root/tmp");
    setenv("BOX_ROOT", (dir / "root").c_str(), 1);
    {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 2654435761u >> 24);
        FILE *f = std::fopen((www + "/big.bin").c_str(), "wb");
        for (long i = 0; i < mb; ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    const uint16_t port = free_port();
    boxtest::write_file(dir / "lighttpd.conf", "server.document-root = \"" + www + "\"\n" +
                                                   "server.bind = \"127.0.0.1\"\n" +
                                                   "server.port = " + std::to_string(port) + "\n" +
                                                   "server.errorlog = \"" + std::string(dir / "error.log") +
                                                   "\"\nmimetype.assign = (\"\" => \"application/octet-stream\")\n");
    boxtest::Process::Options options;
    options.native = true;
    options.stdin_pipe = false;
    boxtest::Process server({lighttpd, "-D", "-f", dir / "lighttpd.conf"}, options);
    if (!boxtest::wait_until([&] { return accepts(port) || !server.running(); }) || !server.running()) {
        std::fprintf(stderr, "lighttpd did not start: %s\n", server.err().c_str());
        return 1;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

    std::vector<double> curl_wall, curl_sys, our_wall, our_sys;
    ours(url, store);   // both sides find the file in the page cache
    for (int r = 0; r < rounds; ++r) {
        const Times c = curl_cli(url, store + "/curl.bin");
        const Times o = ours(url, store);
        curl_wall.push_back(c.wall);
        curl_sys.push_back(c.system);
        our_wall.push_back(o.wall);
        our_sys.push_back(o.system);
    }
    // Both sides must have fetched the whole file.
    for (const char *name : {"/curl.bin", "/ours.bin"}) {
        struct stat st {};
        if (stat((store + name).c_str(), &st) != 0 || st.st_size != mb * 1048576L) {
            std::fprintf(stderr, "%s: not the whole file\n", name);
            return 1;
        }
    }
    const double size = static_cast<double>(mb) * 1048576.0;
    const double cw = median(curl_wall);
    const double ow = median(our_wall);
    std::printf("download %ld MB from lighttpd on 127.0.0.1 into %s, median of %d rounds\n", mb,
                std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp", rounds);
    std::printf("curl:          %.3f s  %7.1f MB/s  system %.3f s\n", cw, size / cw / 1e6, median(curl_sys));
    std::printf("download_http: %.3f s  %7.1f MB/s  system %.3f s\n", ow, size / ow / 1e6, median(our_sys));
    std::printf("RESULT download %.2f\n", cw / ow);
    curl_global_cleanup();
    return 0;
}
