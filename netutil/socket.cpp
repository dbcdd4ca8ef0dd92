// Socket helpers: the middleware opens, uses and closes its UDP and TCP
// sockets through these, and gets the same progress lines on every box.
#include "ix_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnectWaitMs = 2000;
constexpr int kUdpReceiveBuffer = 262144;

// An IPv4 socket address; addr in network byte order, port in host order.
sockaddr_in ipv4_address(in_addr_t addr, unsigned short port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    return sa;
}

void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void clear_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Waits for `events` on one descriptor, starting over after a signal as the
// callers expect. poll rather than select: a descriptor of 1024 or more
// would overrun a select set, and a long timeout cannot overflow. A
// descriptor that is not open is an error (select fails on it with EBADF),
// not a ready one, though poll counts it with POLLNVAL.
bool wait_for(int fd, short events, int timeout_ms)
{
    if (timeout_ms < 0)
        timeout_ms = 0;  // a negative wait polls once instead of never ending
    int n;
    pollfd p{};
    do {
        errno = 0;
        p = pollfd{fd, events, 0};
        n = poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLNVAL) == 0;
}

// gethostbyname with the messages that both connecting and ix_GetIP print.
// Null when the name does not resolve to IPv4 addresses.
const hostent *resolve_ipv4(const char *host)
{
    const hostent *he = gethostbyname(host);
    if (he == nullptr) {
        std::printf("gethostbyname failed(%s)\n", host);
        herror("gethostbyname");
        return nullptr;
    }
    std::printf("official hostname: %s\n", he->h_name);
    for (char **alias = he->h_aliases; alias != nullptr && *alias != nullptr; ++alias)
        std::printf("\talias: %s\n", *alias);
    if (he->h_addrtype != AF_INET) {
        std::puts("unknown address type");
        return nullptr;
    }
    return he;
}

std::string_view dotted(const char *addr_bytes, char (&buf)[INET_ADDRSTRLEN])
{
    in_addr a;
    std::memcpy(&a, addr_bytes, sizeof a);
    if (inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr)
        buf[0] = '\0';
    return buf;
}

enum class Attempt { connected, next, fatal };

// One address of the host: a connected blocking socket in `fd`, or why not.
Attempt try_address(const char *host, unsigned short port, const char *addr_bytes, int &fd)
{
    char text[INET_ADDRSTRLEN];
    std::printf("Connecting: %s\n", dotted(addr_bytes, text).data());

    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return Attempt::fatal;
    }
    in_addr_t addr;
    std::memcpy(&addr, addr_bytes, sizeof addr);
    sockaddr_in sa = ipv4_address(addr, port);

    set_nonblocking(fd);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) {
        clear_nonblocking(fd);
        return Attempt::connected;
    }
    if (errno != EINPROGRESS) {
        std::printf("connection fail (%s,%d)\n", host, port);
        clear_nonblocking(fd);
        close(fd);
        return Attempt::next;
    }
    bool writable = wait_for(fd, POLLOUT, kConnectWaitMs);
    clear_nonblocking(fd);
    if (!writable) {
        close(fd);
        return Attempt::next;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
        std::printf("getsockopt failed : %s\n", std::strerror(errno));
        close(fd);
        return Attempt::next;
    }
    if (err != 0) {
        std::printf("connection error : %s\n", std::strerror(err));
        close(fd);
        return Attempt::next;
    }
    return Attempt::connected;
}

} // namespace

extern "C" {

int ix_UDPOpenSocket(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::puts("failed to create socket for Vorn");
        std::perror("socket");
        return -1;
    }
    set_nonblocking(fd);
    if (port == 0)
        return fd;

    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = ipv4_address(htonl(INADDR_ANY), port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) < 0)
        std::perror("bind");
    int rcvbuf = kUdpReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    return fd;
}

int ix_UDPSend(int sock, const char *address, unsigned short port, const void *data, int len)
{
    sockaddr_in sa = ipv4_address(inet_addr(address), port);
    return static_cast<int>(sendto(sock, data, static_cast<size_t>(len), 0,
                                   reinterpret_cast<const sockaddr *>(&sa), sizeof sa));
}

int ix_ReadySocket(int sock, int timeout_ms)
{
    return wait_for(sock, POLLIN, timeout_ms) ? 1 : 0;
}

int ix_UDPRecv(int sock, void *buf, int size, int timeout_ms)
{
    if (ix_ReadySocket(sock, timeout_ms) == 0)
        return 0;
    return static_cast<int>(recvfrom(sock, buf, static_cast<size_t>(size), MSG_TRUNC, nullptr, nullptr));
}

int ix_TCPConnectSocket(const char *host, unsigned short port)
{
    const hostent *he = resolve_ipv4(host);
    if (he == nullptr)
        return -1;
    for (char **addr = he->h_addr_list; addr != nullptr && *addr != nullptr; ++addr) {
        int fd = -1;
        Attempt a = try_address(host, port, *addr, fd);
        if (a == Attempt::fatal)
            return -1;
        if (a == Attempt::next)
            continue;

        std::printf("connection success(%s:%d), sock = %d\n", host, port, fd);
        linger lg{};
        lg.l_onoff = 1;
        lg.l_linger = 0;
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
            std::perror("SO_LINGER off");
        int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
            std::perror("TCP_NODELAY");
        return fd;
    }
    std::printf("connection failed(%s,%d)\n", host, port);
    return -1;
}

int ix_TCPSend(int sock, const void *data, int len)
{
    if (sock < 0) {
        std::puts("invalid socket");
        return -1;
    }
    if (send(sock, data, static_cast<size_t>(len), 0) < 0) {
        std::perror("send");
        return -1;
    }
    return 0;
}

int ix_CloseSocket(int sock)
{
    if (sock == -1)
        return -1;
    close(sock);
    return std::printf("dis-connection success, sock = %d\n", sock);
}

int ix_GetIP(const char *host, char *dst, int size)
{
    if (host == nullptr) {
        std::puts("ipAddr is NULL");
        return -1;
    }
    const hostent *he = resolve_ipv4(host);
    if (he == nullptr)
        return -1;
    if (he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr)
        return -1;
    if (dst == nullptr || size <= 0)
        return -1;
    char text[INET_ADDRSTRLEN];
    std::string_view addr = dotted(he->h_addr_list[0], text);
    // A cut address is still terminated, so the line below and the caller
    // never read past the destination.
    size_t n = std::min(addr.size(), static_cast<size_t>(size) - 1);
    std::memcpy(dst, addr.data(), n);
    dst[n] = '\0';
    std::printf("IP address: %s\n", dst);
    return 0;
}

} // extern "C"
