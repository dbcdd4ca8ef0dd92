// The runtime's datagram sockets over real UDP sockets, and the
// virtual-time stream source that can stand in for the network: with
// SOC_LIVE set, RMSocketRecv hands out the datagrams of a transport stream
// file at the moments its PCR gives them (the live sender's pacing), and
// the platform clock waits for each one, so that an hour of a live stream
// runs in seconds on the virtual clock.
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "sim.h"
#include "soc_socket.h"
#include "media/ts.h"
#include "media/ts_pacer.h"

using namespace socsim;

struct rm_socket {
    int fd = -1;
    uint32_t id = 0;
};

namespace {

struct LiveSource {
    live::TsPacer pacer;
    std::string path;
    bool started = false;
    uint64_t start_us = 0;
    // After the last datagram the sender falls silent: a receive then waits
    // as on a socket that nothing reaches any more (instead of failing).
    bool silent_end = false;
};

// A receive that a signal interrupts fails, as a blocking receive does
// when the program's handler does not ask for it to be restarted.
bool interrupted()
{
    return errno == EINTR;
}

std::unique_ptr<LiveSource> &live_source()
{
    static std::unique_ptr<LiveSource> source;
    return source;
}

rm_socket *live_socket(Call &call, RMsocket s)
{
    if (call.soc().live.sockets.count(s) != 0)
        return s;
    call.handle_fault("socket", s);
    return nullptr;
}

std::string error_text(const char *what)
{
    std::string text = what;
    text += ": ";
    text += std::strerror(errno);
    for (char &c : text)
        if (c == ' ')
            c = '_';
    return text;
}

bool parse_address(const std::string &text, in_addr &address)
{
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

} // namespace

namespace socsim {

// SOC_LIVE=FILE[,ppm=N][,loop][,rounds=N][,silent]
bool configure_live(Soc &, std::string_view setting)
{
    if (setting.empty()) {
        live_source().reset();
        return true;
    }
    auto source = std::make_unique<LiveSource>();
    int64_t ppm = 0;
    bool loop = false;
    uint64_t rounds = 0;
    std::string_view rest = setting;
    const size_t comma = rest.find(',');
    source->path = std::string(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    while (!rest.empty()) {
        const size_t next = rest.find(',');
        const std::string_view item = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        if (item == "loop") {
            loop = true;
        } else if (item == "silent") {
            source->silent_end = true;
        } else if (item.substr(0, 7) == "rounds=") {
            const std::string_view v = item.substr(7);
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), rounds);
            if (ec != std::errc() || p != v.data() + v.size() || rounds == 0)
                return false;
            loop = true;
        } else if (item.substr(0, 4) == "ppm=") {
            const std::string_view v = item.substr(4);
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), ppm);
            if (ec != std::errc() || p != v.data() + v.size())
                return false;
        } else {
            return false;
        }
    }
    std::string why;
    if (source->path.empty() || !source->pacer.load_file(source->path, ppm, loop, why))
        return false;
    source->pacer.limit_rounds(rounds);
    live_source() = std::move(source);
    return true;
}

void release_sockets(Soc &soc)
{
    for (const void *p : soc.live.sockets) {
        auto *s = static_cast<rm_socket *>(const_cast<void *>(p));
        ::close(s->fd);
        delete s;
    }
    soc.live.sockets.clear();
    live_source().reset();
}

} // namespace socsim

#pragma GCC visibility push(default)
extern "C" {

RMsocket RMSocketOpenDgram(uint32_t local_address, uint32_t port)
{
    Call call("RMSocketOpenDgram");
    Soc &soc = call.soc();
    call.arg_hex("address", local_address).arg("port", port);
    if (call.fault()) {
        call.done_value("0");
        return nullptr;
    }
    // Port 0 would bind wherever the kernel likes: nothing could be sent
    // to it knowingly.
    if (port == 0 || port > 65535) {
        call.note("no such port");
        call.done_value("0");
        return nullptr;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(local_address);
    // A test on a shared machine keeps the port on the loopback device; a
    // stream from the stand-in's own source needs nothing else either.
    const std::string bind_to = !soc.socket_bind.empty() ? soc.socket_bind
                                : live_source() ? std::string("127.0.0.1")
                                                : std::string();
    if (local_address == 0 && !bind_to.empty() && !parse_address(bind_to, local.sin_addr)) {
        call.note("SOC_SOCKET_BIND is no IPv4 address");
        call.done_value("0");
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        call.note(error_text("socket"));
        call.done_value("0");
        return nullptr;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        call.note(error_text("bind"));
        ::close(fd);
        call.done_value("0");
        return nullptr;
    }
    // Room for a burst: the program reads between blocks sent to the SoC.
    const int room = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    auto *s = new rm_socket;
    s->fd = fd;
    static uint32_t next_id = 1;
    s->id = next_id++;
    soc.live.sockets.insert(s);
    soc.live.sockets_used = true;
    call.done_value(std::to_string(s->id));
    return s;
}

RMstatus RMSocketJoinMulticastSession(RMsocket socket, const char *group, uint32_t interface_address)
{
    Call call("RMSocketJoinMulticastSession");
    rm_socket *s = live_socket(call, socket);
    call.arg("socket", s != nullptr ? s->id : 0).arg_text("group", group).arg_hex("interface", interface_address);
    if (auto f = call.fault())
        return call.done(*f);
    in_addr address{};
    if (s == nullptr || group == nullptr || !parse_address(group, address)) {
        call.note("no such socket, or the group is no IPv4 address");
        return call.done(RM_STATUS_ERROR);
    }
    if ((ntohl(address.s_addr) >> 28) != 0xE) {
        call.note("not a multicast group");
        return call.done(RM_STATUS_ERROR);
    }
    if (live_source()) {
        call.note("stream source: the group is not joined on the network");
        return call.done(RM_STATUS_OK);
    }
    ip_mreq request{};
    request.imr_multiaddr = address;
    request.imr_interface.s_addr = htonl(interface_address);
    if (::setsockopt(s->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        call.note(error_text("join"));
        return call.done(RM_STATUS_ERROR);
    }
    return call.done(RM_STATUS_OK);
}

uint32_t RMSocketRecv(RMsocket socket, void *buffer, uint32_t room)
{
    Call call("RMSocketRecv");
    Soc &soc = call.soc();
    rm_socket *s = live_socket(call, socket);
    call.arg("socket", s != nullptr ? s->id : 0).arg("room", room);
    auto fail = [&](const std::string &why) {
        call.note(why);
        call.done_value("0");
        return 0u;
    };
    if (call.fault()) {
        call.done_value("0");
        return 0;
    }
    if (s == nullptr || buffer == nullptr || room == 0)
        return fail("no such socket, or no room");
    if (LiveSource *source = live_source().get()) {
        std::vector<uint8_t> datagram;
        uint64_t due = 0;
        const uint64_t stream = source->pacer.stream_time();
        if (!source->pacer.next(datagram, due)) {
            if (!source->silent_end)
                return fail("the stream source has ended");
            // Nothing comes any more: the receive waits, whatever the
            // clock, until a signal interrupts it.
            for (;;)
                if (::poll(nullptr, 0, -1) < 0 && interrupted())
                    return fail("the stream source is silent; interrupted by a signal");
        }
        if (!source->started) {
            source->started = true;
            source->start_us = soc.clock.now();
        }
        // Nothing arrives before its time: the clock waits for it.
        soc.clock.pass_until(source->start_us + due);
        const uint32_t n = datagram.size() < room ? static_cast<uint32_t>(datagram.size()) : room;
        std::memcpy(buffer, datagram.data(), n);
        call.out("stream_us", stream / (media::ts::pcr_hz / 1000000));
        call.done_value(std::to_string(n));
        return n;
    }
    const ssize_t n = ::recv(s->fd, buffer, room, 0);
    if (n < 0)
        return fail(interrupted() ? std::string("interrupted by a signal") : error_text("recv"));
    call.done_value(std::to_string(n));
    return static_cast<uint32_t>(n);
}

RMstatus RMSocketClose(RMsocket socket)
{
    Call call("RMSocketClose");
    Soc &soc = call.soc();
    rm_socket *s = live_socket(call, socket);
    call.arg("socket", s != nullptr ? s->id : 0);
    if (auto f = call.fault())
        return call.done(*f);
    if (s == nullptr) {
        call.note("no such socket");
        return call.done(RM_STATUS_ERROR);
    }
    ::close(s->fd);
    soc.live.sockets.erase(s);
    delete s;
    return call.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
