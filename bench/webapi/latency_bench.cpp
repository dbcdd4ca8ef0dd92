// Latency of CGI requests under lighttpd. Every program of the web API (the
// list of webapi/CMakeLists.txt, each with its smoke request) is measured
// against the floor of what such a program must do: a minimal C program
// that makes the same round trip to the main application (semaphore,
// request and reply queues, result area) for the same command
// (round_trip_cgi): the command that the program's request sent, as the
// main application's request log tells. A trivial C CGI that does nothing
// at all is reported beside them, and so is the main application's own
// share: the same round trip made from this process, without starting a
// program. Requests are
// interleaved round by round over kept-alive connections, so drift of the
// machine hits all of them alike; each figure is the median of its rounds.
//
//   webapi_latency_bench [rounds]      (default 300)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "box_cgi_programs.h"
#include "box_util.h"
#include "test_support.h"
#include "web_server.h"
#include "www_records.h"

namespace {

size_t discard(char *, size_t size, size_t n, void *out)
{
    *static_cast<std::size_t *>(out) += size * n;
    return size * n;
}

struct Target {
    std::string label;
    std::string path;
    int command = 0;           // 0: none (no round trip)
    CURL *curl = nullptr;
    std::size_t bytes = 0;
    std::vector<double> ms{};  // one per round
};

// The program a path of /cgi-bin/ names.
std::string program_of(const std::string &path)
{
    const std::size_t query = path.find('?');
    return path.substr(9, query == std::string::npos ? std::string::npos : query - 9);
}

// The command code of the last record of mainapp's request log (-r), or 0.
int last_logged_command(const std::string &log)
{
    const std::string bytes = boxtest::read_file(log);
    if (bytes.size() < sizeof(www_msg))
        return 0;
    www_msg last;
    std::memcpy(&last, bytes.data() + (bytes.size() / sizeof last - 1) * sizeof last, sizeof last);
    return last.cmd;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The main application's share of a round trip: the same exchange as a CGI
// makes, from this process (the objects attached once), in milliseconds.
double application_ms(int command, int rounds)
{
    struct record {
        unsigned char reserved[8];
        int cmd;
        int status;
        unsigned char param[8000];
    };
    static record msg;
    const int semid = g_sema_init(g_make_ipc_key("WWW_SEMA_KEY"), 0664);
    const int reply_queue = g_msq_create(g_make_ipc_key("ORVANIX_SEND_MSG"), 0);
    const int request_queue = g_msq_create(g_make_ipc_key("WWW_SEND_MSG"), 0);
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        std::memset(&msg, 0, sizeof msg);
        msg.cmd = command;
        const auto start = std::chrono::steady_clock::now();
        g_msq_send(request_queue, &msg);
        g_msq_receive(reply_queue, &msg, 1);
        g_sema_p(semid);
        g_sema_v(semid);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median(ms);
}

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
    const std::string log = dir / "requests.bin";
    boxtest::Process app({boxtest::program_path("mainapp"), "-q", "-f", dir / "fixture.json", "-r", log});
    if (!app.wait_for_out("mainapp: ready")) {
        std::fprintf(stderr, "mainapp did not start: %s\n", app.err().c_str());
        return 1;
    }

    std::map<std::string, std::string> programs;
    std::vector<std::string> names = {"bench_trivial_cgi", "bench_round_trip_cgi", "bench_own_form_cgi",
                                      "bench_cgicc_form_cgi"};
    for (const box::web::CgiProgram &p : box::web::cgi_programs)
        names.push_back(p.name);
    for (const std::string &n : names) {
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
    const auto open = [&](Target &t) {
        t.curl = curl_easy_init();
        curl_easy_setopt(t.curl, CURLOPT_URL, server.url(t.path).c_str());
        curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t.bytes);
        curl_easy_setopt(t.curl, CURLOPT_NOPROXY, "*");
    };
    const auto floor_of = [](int command) {
        return Target{"round trip floor, command " + std::to_string(command),
                      "/cgi-bin/bench_round_trip_cgi?" + std::to_string(command), command};
    };

    // Each program of the web API follows the floor of its own command: the
    // one its smoke request sent, as the request log tells. The trivial CGI
    // is compared with the floor of command 3.
    std::vector<Target> targets = {
        {"trivial C CGI (header + 2 bytes)", "/cgi-bin/bench_trivial_cgi"},
        {"own form layer, 2 fields + 2 bytes", "/cgi-bin/bench_own_form_cgi?ch_num=5&search_name=a+b"},
        {"GNU cgicc, 2 fields + 2 bytes", "/cgi-bin/bench_cgicc_form_cgi?ch_num=5&search_name=a+b"},
        floor_of(3),
    };
    for (const box::web::CgiProgram &p : box::web::cgi_programs) {
        const std::string request = std::string(p.name) + (*p.query != 0 ? "?" : "") + p.query;
        Target t{request, "/cgi-bin/" + request};
        if (programs.count(p.name) != 0) {
            open(t);
            boxtest::write_file(log, "");
            curl_easy_perform(t.curl);
            curl_easy_cleanup(t.curl);
            t.curl = nullptr;
            t.bytes = 0;
            t.command = last_logged_command(log);
            if (t.command == 0)
                std::fprintf(stderr, "%s: no request reached the application: not measured\n", t.path.c_str());
        }
        const bool floor_there = std::any_of(targets.begin(), targets.end(), [&](const Target &o) {
            return o.command == t.command && program_of(o.path) == "bench_round_trip_cgi";
        });
        if (t.command != 0 && !floor_there)
            targets.push_back(floor_of(t.command));
        if (t.command != 0)
            targets.push_back(t);
    }
    std::vector<Target> present;
    for (Target &t : targets) {
        if (programs.count(program_of(t.path)) == 0)
            continue;
        open(t);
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
                std::fprintf(stderr, "%s failed\n", t.label.c_str());
                return 1;
            }
            t.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::printf("%d rounds, median latency per request under lighttpd (ratio: to the round trip floor of the "
                "same command):\n",
                rounds);
    std::map<int, double> floor_ms;
    for (const Target &t : present)
        if (std::string(t.path).find("bench_round_trip_cgi") != std::string::npos)
            floor_ms[t.command] = median(t.ms);
    for (const Target &t : present) {
        const double m = median(t.ms);
        const bool is_floor = t.path.find("bench_round_trip_cgi") != std::string::npos;
        if (t.command != 0 && !is_floor && floor_ms.count(t.command) != 0) {
            const double ratio = m / floor_ms[t.command];
            std::printf("  %-46s %7.3f ms  %5.2fx\n", t.label.c_str(), m, ratio);
            const std::string program = program_of(t.path);
            std::printf("RESULT cgi_%s %.3f\n", program.c_str(), ratio);
            // What scripts/bench's table names as the reference.
            std::printf("REFERENCE cgi_%s round trip floor, command %d\n", program.c_str(), t.command);
        } else {
            std::printf("  %-46s %7.3f ms\n", t.label.c_str(), m);
        }
        curl_easy_cleanup(t.curl);
    }
    // The application's share, apart: what no CGI can do without.
    std::printf("the main application's answer alone (the same exchange from one process, no program "
                "started):\n");
    for (const auto &[command, ms] : floor_ms)
        std::printf("  command %-2d %7.3f ms of the floor's %7.3f ms\n", command,
                    application_ms(command, rounds), ms);
    if (floor_ms.count(3) != 0 && !present.empty())
        std::printf("RESULT cgi_trivial_floor %.3f\n", median(present.front().ms) / floor_ms[3]);
    app.terminate();
    return 0;
}
