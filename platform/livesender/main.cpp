// ts_live_sender [--ppm N] [--loop] [--rounds N] [--ttl N] FILE ADDRESS PORT
//
// Sends a transport stream file as a live stream: UDP datagrams of seven
// packets to ADDRESS:PORT, each at the moment the stream's PCR gives it,
// with the sender's clock off nominal by N parts per million (positive:
// fast). --loop sends the file again and again with its time stamps moved
// on, as one endless stream (--rounds N: N times in all, then it ends).
// For tests and demos on one machine only: the address must be a loopback
// address or an administratively scoped multicast group (239.0.0.0/8), and
// multicast goes out with a TTL of 0 or 1.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "media/ts_pacer.h"

namespace {

int usage()
{
    std::fputs("usage: ts_live_sender [--ppm N] [--loop] [--rounds N] [--ttl 0|1] FILE ADDRESS PORT\n", stderr);
    return 2;
}

uint64_t monotonic_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000U + static_cast<uint64_t>(ts.tv_nsec) / 1000U;
}

void sleep_until(uint64_t t)
{
    const uint64_t now = monotonic_us();
    if (t <= now)
        return;
    const uint64_t d = t - now;
    timespec ts{static_cast<time_t>(d / 1000000U), static_cast<long>((d % 1000000U) * 1000U)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool parse_long(const char *text, long min, long max, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= min && value <= max;
}

} // namespace

int main(int argc, char **argv)
{
    long ppm = 0;
    long ttl = 1;
    bool loop = false;
    long rounds = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string opt = argv[i];
        if (opt == "--loop")
            loop = true;
        else if (opt == "--ppm" && i + 1 < argc && parse_long(argv[i + 1], -999999, 999999, ppm))
            ++i;
        else if (opt == "--rounds" && i + 1 < argc && parse_long(argv[i + 1], 1, 1000000000, rounds)) {
            loop = true;
            ++i;
        } else if (opt == "--ttl" && i + 1 < argc && parse_long(argv[i + 1], 0, 1, ttl))
            ++i;
        else
            return usage();
    }
    if (argc - i != 3)
        return usage();
    const char *file = argv[i];
    long port = 0;
    in_addr address{};
    if (inet_pton(AF_INET, argv[i + 1], &address) != 1 || !parse_long(argv[i + 2], 1, 65535, port))
        return usage();
    const uint32_t host = ntohl(address.s_addr);
    const bool loopback = (host >> 24) == 127;
    const bool local_group = (host >> 24) == 239;
    if (!loopback && !local_group) {
        std::fprintf(stderr, "ts_live_sender: %s is neither a loopback address nor a group in 239.0.0.0/8\n",
                     argv[i + 1]);
        return 2;
    }

    live::TsPacer pacer;
    std::string why;
    if (!pacer.load_file(file, ppm, loop, why)) {
        std::fprintf(stderr, "ts_live_sender: %s: %s\n", file, why.c_str());
        return 1;
    }
    pacer.limit_rounds(static_cast<uint64_t>(rounds));
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        std::perror("ts_live_sender: socket");
        return 1;
    }
    if (local_group) {
        const unsigned char hops = static_cast<unsigned char>(ttl);
        const unsigned char on = 1;
        if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0 ||
            setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on) != 0) {
            std::perror("ts_live_sender: setsockopt");
            return 1;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    to.sin_port = htons(static_cast<uint16_t>(port));

    std::vector<uint8_t> datagram;
    uint64_t due = 0;
    const uint64_t start = monotonic_us();
    while (pacer.next(datagram, due)) {
        sleep_until(start + due);
        if (sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0 &&
            errno != ECONNREFUSED) {
            std::perror("ts_live_sender: sendto");
            close(s);
            return 1;
        }
    }
    close(s);
    return 0;
}
