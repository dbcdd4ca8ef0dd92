// The socket helpers against real sockets on 127.0.0.1. Cases that need a
// name with two addresses, or a loopback device that is down, run in a
// child process with network and mount namespaces of its own, so that they
// touch neither the machine's /etc/hosts nor its network.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture_output.h"
#include "ix_socket.h"
#include "test_support.h"

namespace {

// The text of a refused connection as the library reports it (from
// SO_ERROR). qemu's user-mode emulation hands SO_ERROR through without
// turning the build machine's error number (111) into the box's (146), so
// under the emulator the box's strerror sees the foreign number.
std::string refused_text()
{
    const char *emulator = std::getenv("BOX_TEST_EMULATOR");
    if (emulator != nullptr && *emulator != '\0' && ECONNREFUSED != 111)
        return std::strerror(111);
    return std::strerror(ECONNREFUSED);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

unsigned short local_port(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A TCP socket listening on 127.0.0.1 on a port the kernel chose.
int listen_on_loopback(int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0)
        throw std::runtime_error(std::string("listener: ") + std::strerror(errno));
    return fd;
}

// A UDP port that was free a moment ago.
unsigned short free_udp_port()
{
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in sa = loopback(0);
    bind(s.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    return local_port(s.get());
}

bool nonblocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

int int_option(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

// ---- UDP ----

TEST(UdpSocket, UnboundWhenPortIsZero)
{
    Fd s(ix_UDPOpenSocket(0));
    ASSERT_GE(s.get(), 0);
    EXPECT_TRUE(nonblocking(s.get()));
    EXPECT_EQ(local_port(s.get()), 0);
    EXPECT_EQ(int_option(s.get(), SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
}

TEST(UdpSocket, BoundWithReuseAndALargeReceiveBuffer)
{
    unsigned short port = free_udp_port();
    Fd s(ix_UDPOpenSocket(port));
    ASSERT_GE(s.get(), 0);
    EXPECT_TRUE(nonblocking(s.get()));
    EXPECT_EQ(local_port(s.get()), port);
    EXPECT_EQ(int_option(s.get(), SOL_SOCKET, SO_REUSEADDR), 1);
    // The kernel caps the request at its limit and doubles it for its own
    // bookkeeping.
    const std::string rmem_max = boxtest::read_file("/proc/sys/net/core/rmem_max");
    ASSERT_FALSE(rmem_max.empty());
    EXPECT_EQ(int_option(s.get(), SOL_SOCKET, SO_RCVBUF), 2 * std::min(262144, std::stoi(rmem_max)));
}

TEST(UdpSocket, FailedBindIsReportedAndTheSocketKept)
{
    Fd holder(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    unsigned short port = local_port(holder.get());

    int fd = -1;
    auto o = boxtest::capture_output([&] { fd = ix_UDPOpenSocket(port); });
    Fd s(fd);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(o.err, std::string("bind: ") + std::strerror(EADDRINUSE) + "\n");
    EXPECT_EQ(o.out, "");
}

TEST(UdpSocket, SendReceiveAndReadiness)
{
    Fd rx(ix_UDPOpenSocket(free_udp_port()));
    Fd tx(ix_UDPOpenSocket(0));
    ASSERT_GE(rx.get(), 0);
    ASSERT_GE(tx.get(), 0);
    unsigned short port = local_port(rx.get());
    char buf[64];

    EXPECT_EQ(ix_ReadySocket(rx.get(), 0), 0);  // polls once
    EXPECT_EQ(ix_UDPRecv(rx.get(), buf, sizeof buf, 20), 0);

    EXPECT_EQ(ix_UDPSend(tx.get(), "127.0.0.1", port, "hello", 5), 5);
    EXPECT_EQ(ix_ReadySocket(rx.get(), 5000), 1);
    EXPECT_EQ(ix_ReadySocket(rx.get(), 0), 1);
    ASSERT_EQ(ix_UDPRecv(rx.get(), buf, sizeof buf, 5000), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // A datagram longer than the buffer: its full length, cut to the buffer.
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(ix_UDPSend(tx.get(), "127.0.0.1", port, "0123456789", 10), 10);
    EXPECT_EQ(ix_UDPRecv(rx.get(), buf, 4, 5000), 10);
    EXPECT_EQ(std::string(buf), "0123");
    EXPECT_EQ(ix_ReadySocket(rx.get(), 0), 0);  // the rest of it is gone
}

// A descriptor that is not open is an error of the wait, not a readable
// socket: nothing to receive, and a caller looping on readiness does not spin.
TEST(UdpSocket, ClosedDescriptorIsNotReady)
{
    int fd = ix_UDPOpenSocket(0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    char buf[8];
    for (int timeout_ms : {0, 20}) {
        EXPECT_EQ(ix_ReadySocket(fd, timeout_ms), 0) << timeout_ms;
        EXPECT_EQ(ix_UDPRecv(fd, buf, sizeof buf, timeout_ms), 0) << timeout_ms;
    }
    EXPECT_EQ(ix_ReadySocket(-1, 0), 0);
    EXPECT_EQ(ix_UDPRecv(-1, buf, sizeof buf, 0), 0);
}

TEST(UdpSocket, ReadinessOfDescriptorsBeyondASelectSet)
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    const int high = 1500;
    if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
        rlimit raised = lim;
        raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2048);
        if (raised.rlim_cur <= static_cast<rlim_t>(high) || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "descriptor limit too low to open descriptor " << high;
    }
    Fd rx_low(ix_UDPOpenSocket(free_udp_port()));
    ASSERT_GE(rx_low.get(), 0);
    unsigned short port = local_port(rx_low.get());
    ASSERT_EQ(dup2(rx_low.get(), high), high);
    Fd rx(high);
    Fd tx(ix_UDPOpenSocket(0));

    EXPECT_EQ(ix_ReadySocket(rx.get(), 0), 0);
    ASSERT_EQ(ix_UDPSend(tx.get(), "127.0.0.1", port, "x", 1), 1);
    EXPECT_EQ(ix_ReadySocket(rx.get(), 5000), 1);
    char c = 0;
    EXPECT_EQ(ix_UDPRecv(rx.get(), &c, 1, 5000), 1);
    EXPECT_EQ(c, 'x');
    setrlimit(RLIMIT_NOFILE, &lim);
}

// ---- TCP ----

std::string connect_lines(const std::string &host, const std::string &addr, unsigned short port, int fd)
{
    return "official hostname: " + host + "\nConnecting: " + addr + "\nconnection success(" + host + ":" +
           std::to_string(port) + "), sock = " + std::to_string(fd) + "\n";
}

TEST(TcpSocket, ConnectsBlockingWithNoDelayAndResetOnClose)
{
    Fd listener(listen_on_loopback(4));
    unsigned short port = local_port(listener.get());

    int fd = -1;
    auto o = boxtest::capture_output([&] { fd = ix_TCPConnectSocket("127.0.0.1", port); });
    ASSERT_GE(fd, 0) << o.out;
    Fd client(fd);
    EXPECT_EQ(o.out, connect_lines("127.0.0.1", "127.0.0.1", port, fd));
    EXPECT_FALSE(nonblocking(fd));
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    linger lg{};
    socklen_t len = sizeof lg;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);

    Fd server(accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(server.get(), 0);
    o = boxtest::capture_output([&] { EXPECT_EQ(ix_TCPSend(fd, "ping", 4), 0); });
    EXPECT_EQ(o.out + o.err, "");
    char buf[8] = {};
    ASSERT_EQ(recv(server.get(), buf, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    int closed = 0;
    o = boxtest::capture_output([&] { closed = ix_CloseSocket(client.release()); });
    const std::string line = "dis-connection success, sock = " + std::to_string(fd) + "\n";
    EXPECT_EQ(o.out, line);
    EXPECT_EQ(closed, static_cast<int>(line.size()));

    // A linger time of 0 resets the connection instead of closing it.
    errno = 0;
    EXPECT_EQ(recv(server.get(), buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(TcpSocket, RefusedAddressEndsTheListAndFails)
{
    // A bound socket that does not listen holds a port that refuses.
    Fd holder(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa = loopback(0);
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    unsigned short port = local_port(holder.get());

    int fd = 0;
    auto o = boxtest::capture_output([&] { fd = ix_TCPConnectSocket("127.0.0.1", port); });
    EXPECT_EQ(fd, -1);
    const std::string p = std::to_string(port);
    EXPECT_EQ(o.out, "official hostname: 127.0.0.1\nConnecting: 127.0.0.1\nconnection error : " +
                         refused_text() + "\nconnection failed(127.0.0.1," + p + ")\n");
}

// The listener's accept queue is full, so the kernel drops further
// connection requests: nothing answers, and the attempt gives up after its
// two seconds.
TEST(TcpSocket, AddressThatDoesNotAnswer)
{
    Fd listener(listen_on_loopback(0));
    unsigned short port = local_port(listener.get());
    Fd filler(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa = loopback(port);
    ASSERT_EQ(connect(filler.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    pollfd p{listener.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the first connection did not reach the accept queue";

    int fd = 0;
    auto start = std::chrono::steady_clock::now();
    auto o = boxtest::capture_output([&] { fd = ix_TCPConnectSocket("127.0.0.1", port); });
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fd, -1);
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_EQ(o.out, "official hostname: 127.0.0.1\nConnecting: 127.0.0.1\nconnection failed(127.0.0.1," +
                         std::to_string(port) + ")\n");
}

TEST(TcpSocket, UnresolvableNameFails)
{
    // All digits and dots but no address: the resolver refuses it itself,
    // without asking any name server.
    int fd = 0;
    auto o = boxtest::capture_output([&] { fd = ix_TCPConnectSocket("256.1.1.1", 80); });
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(o.out, "gethostbyname failed(256.1.1.1)\n");
    EXPECT_EQ(o.err.rfind("gethostbyname: ", 0), 0u) << o.err;
}

TEST(TcpSocket, SendFailures)
{
    auto o = boxtest::capture_output([&] { EXPECT_EQ(ix_TCPSend(-1, "x", 1), -1); });
    EXPECT_EQ(o.out, "invalid socket\n");

    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    Fd r(pipefd[0]), w(pipefd[1]);
    o = boxtest::capture_output([&] { EXPECT_EQ(ix_TCPSend(w.get(), "x", 1), -1); });
    EXPECT_EQ(o.err, std::string("send: ") + std::strerror(ENOTSOCK) + "\n");
}

TEST(TcpSocket, CloseOfMinusOneDoesNothing)
{
    int r = 0;
    auto o = boxtest::capture_output([&] { r = ix_CloseSocket(-1); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(o.out + o.err, "");
}

// ---- address lookup ----

TEST(GetIp, DottedAddressOfTheHost)
{
    char dst[16];
    std::memset(dst, '#', sizeof dst);
    int r = -1;
    auto o = boxtest::capture_output([&] { r = ix_GetIP("127.0.0.1", dst, sizeof dst); });
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(dst, "127.0.0.1");
    EXPECT_EQ(o.out, "official hostname: 127.0.0.1\nIP address: 127.0.0.1\n");
}

TEST(GetIp, SmallDestinationGetsACutTerminatedAddress)
{
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    int r = -1;
    auto o = boxtest::capture_output([&] { r = ix_GetIP("127.0.0.1", dst, 5); });
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(dst, "127.");
    EXPECT_EQ(std::string(dst + 5, 3), "###");  // nothing beyond the size
    EXPECT_EQ(o.out, "official hostname: 127.0.0.1\nIP address: 127.\n");
}

TEST(GetIp, Failures)
{
    char dst[16];
    int r = 0;
    auto o = boxtest::capture_output([&] { r = ix_GetIP(nullptr, dst, sizeof dst); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(o.out, "ipAddr is NULL\n");
    o = boxtest::capture_output([&] { r = ix_GetIP("256.1.1.1", dst, sizeof dst); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(o.out, "gethostbyname failed(256.1.1.1)\n");
}

// ---- cases in namespaces of their own ----

constexpr int kNotPermitted = 77;
constexpr int kResolverDiffers = 78;

struct ChildRun {
    int code = -1;
    std::string out;
};

// Runs body in a child process that has its own network namespace (and
// mount namespace with own_mounts); body's result is the child's exit code,
// kNotPermitted when the machine refuses the namespaces.
ChildRun run_in_namespaces(bool own_mounts, const std::function<int()> &body)
{
    boxtest::TempDir dir;
    const std::string out_path = dir / "out";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            _exit(2);
        dup2(fd, 1);
        close(fd);
        if (unshare(CLONE_NEWNET | (own_mounts ? CLONE_NEWNS : 0)) != 0)
            _exit(kNotPermitted);
        if (own_mounts && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kNotPermitted);
        int code = body();
        std::fflush(stdout);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = boxtest::read_file(out_path);
    return r;
}

bool bring_loopback_up()
{
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0)
        return false;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    return ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

#define SKIP_WHEN_NOT_PERMITTED(run)                                                                          \
    if ((run).code == kNotPermitted)                                                                          \
    GTEST_SKIP() << "this machine does not let the test make network and mount namespaces of its own "       \
                    "(needs root and unshare; not available under some emulators)"

TEST(TcpSocketIsolated, FirstAddressRefusesSecondAccepts)
{
    // 127.0.0.2 and 127.0.0.1 both exist only on the loopback device of the
    // child's own network namespace.
    boxtest::TempDir dir;
    const std::string name = "twohomed.box.test";
    boxtest::write_file(dir / "hosts", "127.0.0.2 " + name + "\n127.0.0.1 " + name + "\n");
    boxtest::write_file(dir / "host.conf", "multi on\n");

    ChildRun run = run_in_namespaces(true, [&]() -> int {
        if (mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return kNotPermitted;
        if (access("/etc/host.conf", F_OK) == 0)
            mount((dir / "host.conf").c_str(), "/etc/host.conf", nullptr, MS_BIND, nullptr);
        if (!bring_loopback_up())
            return kNotPermitted;
        const hostent *he = gethostbyname(name.c_str());
        if (he == nullptr || he->h_addr_list[0] == nullptr || he->h_addr_list[1] == nullptr)
            return kResolverDiffers;

        Fd listener(listen_on_loopback(4));
        unsigned short port = local_port(listener.get());
        std::printf("port %u\n", port);
        int fd = ix_TCPConnectSocket(name.c_str(), port);
        if (fd < 0)
            return 1;
        Fd client(fd);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
            peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(peer.sin_port) != port)
            return 2;
        Fd accepted(accept(listener.get(), nullptr, nullptr));
        return accepted.get() >= 0 ? 0 : 3;
    });
    SKIP_WHEN_NOT_PERMITTED(run);
    if (run.code == kResolverDiffers)
        GTEST_SKIP() << "the resolver here does not give both addresses of a hosts file (name cache or "
                        "'multi off')";
    ASSERT_EQ(run.code, 0) << run.out;

    // The child printed the port first; what follows is the library's.
    size_t nl = run.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string p = run.out.substr(5, nl - 5);
    const std::string rest = run.out.substr(nl + 1);
    const std::string want = "official hostname: " + name + "\nConnecting: 127.0.0.2\nconnection error : " +
                             refused_text() + "\nConnecting: 127.0.0.1\nconnection success(" + name +
                             ":" + p + "), sock = ";
    EXPECT_EQ(rest.substr(0, want.size()), want);
}

TEST(TcpSocketIsolated, ConnectThatFailsAtOnceTriesTheNextAddress)
{
    // In a fresh network namespace the loopback device is down: connect
    // fails at once (the network is unreachable) and nothing is sent.
    ChildRun run = run_in_namespaces(false, [] { return ix_TCPConnectSocket("127.0.0.1", 9) == -1 ? 0 : 1; });
    SKIP_WHEN_NOT_PERMITTED(run);
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out, "official hostname: 127.0.0.1\nConnecting: 127.0.0.1\nconnection fail (127.0.0.1,9)\n"
                       "connection failed(127.0.0.1,9)\n");
}

} // namespace
