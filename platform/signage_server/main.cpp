// signage_server: serves a schedule document and content files on 127.0.0.1
// for demos and tests of signage_client.
#include "signage_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

// A signal handler may write this type without tearing, and volatile makes the loop in main read
// it again each time.
volatile std::sig_atomic_t g_quit = 0;

void on_signal(int) { g_quit = 1; }

void usage(const char *prog)
{
    std::fprintf(stderr,
                 "usage: %s -p PORT -s SCHEDULE.xml [-c CONTENT_DIR] [-f PATH=FAULT]...\n"
                 "          [-F FAULT_FILE] [-l LOG_FILE] [--slow-chunk BYTES] [--slow-pause MS]\n"
                 "  FAULT_FILE holds lines PATH=FAULT and is read on every request.\n"
                 "  PORT 0 lets the kernel choose; the port in use is printed.\n"
                 "  FAULT: 404 nosize nomtime empty slow drop stall stallbody\n",
                 prog);
}

} // namespace

// Returns 2 for bad usage, 1 when the server cannot listen, and 0 after help or a stop by signal.
int main(int argc, char **argv)
{
    signage::Server::Config config;
    std::vector<std::pair<std::string, signage::Fault>> faults;
    bool have_port = false;

    // The values 1 and 2 are not printable characters, so the two slow options have a long form
    // only and cannot clash with a letter.
    static const option long_options[] = {
        {"port", required_argument, nullptr, 'p'},
        {"schedule", required_argument, nullptr, 's'},
        {"content", required_argument, nullptr, 'c'},
        {"fault", required_argument, nullptr, 'f'},
        {"log", required_argument, nullptr, 'l'},
        {"fault-file", required_argument, nullptr, 'F'},
        {"slow-chunk", required_argument, nullptr, 1},
        {"slow-pause", required_argument, nullptr, 2},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "p:s:c:f:F:l:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'p': {
            char *end = nullptr;
            long port = std::strtol(optarg, &end, 10);
            // The check on end refuses trailing text such as "80x".
            if (*end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "bad port: %s\n", optarg);
                return 2;
            }
            config.port = static_cast<uint16_t>(port);
            // Port 0 is a valid choice, so the number alone cannot tell whether -p was given.
            have_port = true;
            break;
        }
        case 's': config.schedule_file = optarg; break;
        case 'c': config.content_dir = optarg; break;
        case 'l': config.log_file = optarg; break;
        case 'F': config.fault_file = optarg; break;
        case 'f': {
            // The last '=' splits the argument, so "/a=b=404" gives path "/a=b" and fault 404.
            const char *eq = std::strrchr(optarg, '=');
            signage::Fault fault;
            if (eq == nullptr || !signage::parse_fault(eq + 1, fault)) {
                std::fprintf(stderr, "bad fault: %s\n", optarg);
                return 2;
            }
            faults.emplace_back(std::string(optarg, static_cast<size_t>(eq - optarg)), fault);
            break;
        }
        case 1: config.slow_chunk = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10)); break;
        case 2: config.slow_pause_ms = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10)); break;
        case 'h': usage(argv[0]); return 0;
        default: usage(argv[0]); return 2;
        }
    }
    // A chunk of 0 would keep the slow body loop from ever moving on; text that is not a number
    // also parses as 0 and ends here.
    if (!have_port || config.schedule_file.empty() || config.slow_chunk == 0) {
        usage(argv[0]);
        return 2;
    }

    signage::Server server(config);
    // Faults are set before start() so that they already apply to the first request.
    for (const auto &[path, fault] : faults)
        server.set_fault(path, fault);

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (!server.start()) {
        std::perror("signage_server: listen");
        return 1;
    }
    std::printf("signage_server: listening on 127.0.0.1:%u\n", server.port());
    // Output to a pipe is buffered in full, and a script waiting to read the port would otherwise
    // wait on.
    std::fflush(stdout);
    // Another thread may take the signal without waking this sleep, so the flag is polled every
    // 100 ms.
    while (!g_quit)
        usleep(100 * 1000);
    server.stop();
    return 0;
}
