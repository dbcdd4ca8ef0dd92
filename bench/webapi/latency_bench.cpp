// Mean latency of CGI requests under lighttpd, against a trivial C CGI
// served by the same server in the same run. Requests to the programs are
// interleaved round by round over kept-alive connections, so drift of the
// machine hits all of them alike.
//
//   webapi_latency_bench [rounds]      (default 300)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"
#include "web_server.h"

namespace {

size_t discard(char *, size_t size, size_t n, void *out)
{
    *static_cast<std::size_t *>(out) += size * n;
    return size * n;
}

struct Target {
    const char *label;
    std::string path;
    CURL *curl = nullptr;
    std::size_t bytes = 0;
    double total_ms = 0;
};

const char *fixture = R"({
 "channel_list": {"channels": [
   {"number": 1, "service_id": 1001, "name": "Channel One"}, {"number": 2, "service_id": 1002, "name": "Channel Two"},
   {"number": 3, "service_id": 1003, "name": "Channel Three"}, {"number": 4, "service_id": 1004, "name": "Channel Four"},
   {"number": 5, "service_id": 1005, "name": "Channel Five"}, {"number": 6, "service_id": 1006, "name": "Channel Six"}]},
 "news": {"items": [{"news_type": 1, "text": "Software update tonight"}, {"news_type": 2, "text": "New channels"}]},
 "storage_info": {"mounts": [{"total_mb": 500000, "used_mb": 1000, "free_mb": 499000, "dev": "/dev/sda1",
   "path": "/usb1/sda", "fs_type": "vfat", "label": "USB", "type": 1, "index": 0}], "dirs": ["Movies", "Series"]},
 "reservation_list": {"reservations": [{"ch_num": 1, "event_id": 5, "start_time": 1700000000, "duration": 3600,
   "dev_name": "USB", "series_name": "News", "event_name": "Evening News"}]},
 "epg_day": {"events": [{"event_id": 1, "start_time": 1700000000, "duration": 1800, "name": "News", "detail": "Today's news"},
   {"event_id": 2, "start_time": 1700001800, "duration": 3600, "name": "Film", "detail": "A film"}]},
 "file_list": {"files": [{"url": "/usb1/sda/Movies/a.ts", "f_size": 1000}]}
})";

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::string tag = "webapi-bench-" + std::to_string(getpid());
    setenv("BOX_IPC_TAG", tag.c_str(), 1);
    boxtest::TempDir dir;
    boxtest::write_file(dir / "fixture.json", fixture);
    boxtest::Process app({boxtest::program_path("mainapp"), "-q", "-f", dir / "fixture.json"});
    if (!app.wait_for_out("mainapp: ready")) {
        std::fprintf(stderr, "mainapp did not start: %s\n", app.err().c_str());
        return 1;
    }

    std::map<std::string, std::string> programs;
    const char *names[] = {"bench_trivial_cgi", "bench_own_form_cgi", "bench_cgicc_form_cgi",
                           "web_channel", "web_news", "web_system_info", "web_reservation",
                           "web_epg", "web_play_list"};
    for (const char *n : names) {
        try {
            programs[n] = boxtest::program_path(n);
        } catch (const std::exception &) {
        }
    }
    webtest::WebServer server(programs);
    if (!server.failure().empty()) {
        std::fprintf(stderr, "%s\n", server.failure().c_str());
        return 1;
    }

    std::vector<Target> targets = {
        {"trivial C CGI (header + 2 bytes)", "/cgi-bin/bench_trivial_cgi"},
        {"own form layer, 2 fields + 2 bytes", "/cgi-bin/bench_own_form_cgi?ch_num=5&search_name=a+b"},
        {"GNU cgicc, 2 fields + 2 bytes", "/cgi-bin/bench_cgicc_form_cgi?ch_num=5&search_name=a+b"},
        {"web_channel (6 channels)", "/cgi-bin/web_channel"},
        {"web_news (2 items)", "/cgi-bin/web_news"},
        {"web_system_info", "/cgi-bin/web_system_info"},
        {"web_reservation get_list", "/cgi-bin/web_reservation?cmd=get_list"},
        {"web_epg day (2 events)", "/cgi-bin/web_epg?ch_num=1&start_time=1700000000"},
        {"web_play_list file list", "/cgi-bin/web_play_list?cmd=1&dev_type=0&gdir_index=0"},
    };
    std::vector<Target> present;
    for (Target &t : targets) {
        const std::string name = t.path.substr(9, t.path.find('?') == std::string::npos
                                                      ? std::string::npos
                                                      : t.path.find('?') - 9);
        if (programs.count(name) == 0)
            continue;
        t.curl = curl_easy_init();
        curl_easy_setopt(t.curl, CURLOPT_URL, server.url(t.path).c_str());
        curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t.bytes);
        curl_easy_setopt(t.curl, CURLOPT_NOPROXY, "*");
        present.push_back(t);
    }
    // Warm-up: page cache, lighttpd's first fork, the kept-alive connection.
    for (int i = 0; i < 10; ++i)
        for (Target &t : present)
            curl_easy_perform(t.curl);
    for (int r = 0; r < rounds; ++r) {
        for (Target &t : present) {
            const auto start = std::chrono::steady_clock::now();
            if (curl_easy_perform(t.curl) != CURLE_OK) {
                std::fprintf(stderr, "%s failed\n", t.label);
                return 1;
            }
            t.total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double base = present.front().total_ms / rounds;
    std::printf("%d rounds, mean latency per request under lighttpd:\n", rounds);
    for (const Target &t : present) {
        const double mean = t.total_ms / rounds;
        std::printf("  %-40s %7.3f ms  %5.2fx\n", t.label, mean, mean / base);
        curl_easy_cleanup(t.curl);
    }
    app.terminate();
    return 0;
}
