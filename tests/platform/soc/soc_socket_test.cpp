// The SoC stand-in's datagram sockets on 127.0.0.1, and the pacing that
// the live sender and the stand-in's stream source share.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "soc_sim.h"
#include "soc_socket.h"
#include "media/ts_pacer.h"

namespace {

uint16_t bound_port(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket of the test's own on 127.0.0.1 (port 0: any).
int loopback_socket(uint16_t port = 0)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void send_to(uint16_t port, const std::string &data)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ASSERT_EQ needs a function that returns void, and on failure it leaves this helper, not the
    // test that called it.
    ASSERT_EQ(sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
              static_cast<ssize_t>(data.size()));
    close(s);
}

class SocSocket : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(soc_sim_configure("SOCKET_BIND", "127.0.0.1"), 0); }
    void TearDown() override { soc_sim_configure("SOCKET_BIND", ""); }

    // A socket of the stand-in on a port that was free a moment ago.
    static RMsocket open_free(uint16_t &port)
    {
        const int probe = loopback_socket();
        port = bound_port(probe);
        close(probe);
        return RMSocketOpenDgram(0, port);
    }
};

TEST_F(SocSocket, ReceivesDatagramsIntoTheCallersMemory)
{
    uint16_t port = 0;
    RMsocket s = open_free(port);
    ASSERT_NE(s, nullptr);
    // Both datagrams wait in the socket's queue before the first receive, so each receive has to
    // hand out exactly one of them.
    send_to(port, "first datagram");
    send_to(port, "second, longer than the room");
    char buffer[64];
    std::memset(buffer, '.', sizeof buffer);
    ASSERT_EQ(RMSocketRecv(s, buffer, sizeof buffer), 14u);
    // The fifteenth byte is still the dot: no terminator is written after the 14 received bytes.
    EXPECT_EQ(std::string(buffer, 15), "first datagram.");
    // A datagram longer than the room is cut to it.
    std::memset(buffer, '.', sizeof buffer);
    ASSERT_EQ(RMSocketRecv(s, buffer, 6), 6u);
    EXPECT_EQ(std::string(buffer, 7), "second.");
    EXPECT_EQ(RMSocketRecv(s, buffer, 0), 0u) << "no room is a failure";
    EXPECT_EQ(RMSocketClose(s), 6);
    EXPECT_EQ(RMSocketClose(s), 9) << "a closed socket is gone";
    EXPECT_EQ(RMSocketRecv(s, buffer, sizeof buffer), 0u);
}

TEST_F(SocSocket, RefusesPortsItCannotHave)
{
    EXPECT_EQ(RMSocketOpenDgram(0, 0), nullptr);
    // 65536 does not fit sixteen bits; cut down to them it would be 0, with which bind picks any
    // free port.
    EXPECT_EQ(RMSocketOpenDgram(0, 65536), nullptr);
    // Bound elsewhere, without reuse.
    const int holder = loopback_socket();
    ASSERT_GE(holder, 0);
    EXPECT_EQ(RMSocketOpenDgram(0, bound_port(holder)), nullptr);
    close(holder);
}

TEST_F(SocSocket, JoinsOnlyMulticastGroups)
{
    uint16_t port = 0;
    RMsocket s = open_free(port);
    ASSERT_NE(s, nullptr);
    // Refused before anything reaches the network.
    EXPECT_EQ(RMSocketJoinMulticastSession(s, "127.0.0.1", 0), 9);
    EXPECT_EQ(RMSocketJoinMulticastSession(s, "239.1.2", 0), 9);
    EXPECT_EQ(RMSocketJoinMulticastSession(s, nullptr, 0), 9);
    // The group is a valid one here, so the refusal can come from the missing socket alone.
    EXPECT_EQ(RMSocketJoinMulticastSession(nullptr, "239.1.2.3", 0), 9);
    EXPECT_EQ(RMSocketClose(s), 6);
}

// ---- pacing

// A transport packet on pid; with a PCR (27 MHz) when pcr >= 0, and a PES
// header with a PTS when pts >= 0.
std::string packet(uint16_t pid, int64_t pcr, int64_t pts = -1)
{
    std::string p(188, '\xff');
    p[0] = 0x47;
    // 0x40 marks the start of a payload unit, set when a PES header follows. The low bits take the
    // top of the PID, so 0x1FF gives 0x01 here and 0xFF in the next byte.
    p[1] = static_cast<char>(((pts >= 0) ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<char>(pid & 0xFF);
    std::size_t o = 4;
    if (pcr >= 0) {
        p[3] = 0x30;
        p[4] = 7;
        p[5] = 0x10;
        // A PCR is a 33-bit count at 90 kHz and a 9-bit rest below 300. 27000000 gives base 90000
        // and rest 0, so p[8] is 0xAF, p[9] is 0xC8 and p[10] holds just the reserved bits, 0x7E.
        const uint64_t base = static_cast<uint64_t>(pcr) / 300, ext = static_cast<uint64_t>(pcr) % 300;
        p[6] = static_cast<char>(base >> 25);
        p[7] = static_cast<char>(base >> 17);
        p[8] = static_cast<char>(base >> 9);
        p[9] = static_cast<char>(base >> 1);
        p[10] = static_cast<char>(((base & 1) << 7) | 0x7E | (ext >> 8));
        p[11] = static_cast<char>(ext & 0xFF);
        // The payload starts after the 4 header bytes, the length byte and the 7 bytes it counts.
        o = 12;
    } else {
        p[3] = 0x10;
    }
    if (pts >= 0) {
        const uint64_t v = static_cast<uint64_t>(pts);
        // The 33 bits of the PTS are split 3, 15 and 15, each part closed by a marker bit. 180000
        // becomes 0x21, 0x00, 0x0B, 0x7E, 0x41.
        const char header[] = {0, 0, 1, static_cast<char>(0xE0), 0, 0, static_cast<char>(0x80),
                               static_cast<char>(0x80), 5,
                               static_cast<char>(0x21 | ((v >> 29) & 0x0E)), static_cast<char>(v >> 22),
                               static_cast<char>(((v >> 14) & 0xFE) | 1), static_cast<char>(v >> 7),
                               static_cast<char>(((v << 1) & 0xFE) | 1)};
        p.replace(o, sizeof header, header, sizeof header);
    }
    return p;
}

// 14 packets, a PCR on PID 0x1FF every 7 from 1 s on, 100 ms apart; a PTS
// in the second.
std::string paced_stream()
{
    std::string s;
    for (int i = 0; i < 14; ++i)
        s += i % 7 == 0 ? packet(0x1FF, 27000000 + i / 7 * 2700000) : packet(0x100, -1, i == 1 ? 180000 : -1);
    return s;
}

TEST(TsPacer, DatagramsOfSevenPacketsAtTheirPcr)
{
    live::TsPacer pacer;
    std::string why;
    ASSERT_TRUE(pacer.load(paced_stream(), 0, false, why)) << why;
    std::vector<uint8_t> d;
    uint64_t due = 1;
    ASSERT_TRUE(pacer.next(d, due));
    EXPECT_EQ(d.size(), 7 * 188u);
    EXPECT_EQ(due, 0u);
    ASSERT_TRUE(pacer.next(d, due));
    // The two PCRs differ by 2700000 ticks, which at 27 per microsecond is 100000.
    EXPECT_EQ(due, 100000u);
    EXPECT_FALSE(pacer.next(d, due)) << "the end without a loop";
}

TEST(TsPacer, AFastClockSendsEarlier)
{
    live::TsPacer pacer;
    std::string why;
    // 100 ppm fast: 100 ms of stream in 100000 / 1.0001 us.
    ASSERT_TRUE(pacer.load(paced_stream(), 100, false, why)) << why;
    std::vector<uint8_t> d;
    uint64_t due = 0;
    pacer.next(d, due);
    pacer.next(d, due);
    EXPECT_EQ(due, 99990u);
    // 500000 ppm slow: half speed.
    ASSERT_TRUE(pacer.load(paced_stream(), -500000, false, why)) << why;
    // Loading again starts over from the first datagram, so the second one is due at 100000 / 0.5
    // us.
    pacer.next(d, due);
    pacer.next(d, due);
    EXPECT_EQ(due, 200000u);
}

TEST(TsPacer, ALoopMovesTheTimeStampsOnByTheStreamsLength)
{
    live::TsPacer pacer;
    std::string why;
    ASSERT_TRUE(pacer.load(paced_stream(), 0, true, why)) << why;
    // 14 packets at 100 ms per 7: a round is 200 ms, 18000 ticks.
    EXPECT_EQ(pacer.span(), 200u * 27000u);
    std::vector<uint8_t> first, d;
    uint64_t due = 0;
    pacer.next(first, due);
    pacer.next(d, due);
    ASSERT_TRUE(pacer.next(d, due));
    EXPECT_EQ(due, 200000u);
    EXPECT_EQ(pacer.rounds(), 1u);
    uint64_t pcr0 = 0, pcr1 = 0;
    ASSERT_TRUE(live::packet_pcr(first.data(), pcr0));
    ASSERT_TRUE(live::packet_pcr(d.data(), pcr1));
    EXPECT_EQ(pcr1 - pcr0, 200u * 27000u);
    // The PTS of the second packet: 180000 + 18000, markers kept.
    const uint8_t *pes = d.data() + 188 + 4;
    // Undoes the packing in packet: the marker bits are shifted out before the parts are joined. A
    // round adds 5400000 / 300 = 18000 ticks of 90 kHz.
    const uint64_t pts = (uint64_t{static_cast<uint8_t>(pes[9] >> 1) & 7u} << 30) | (uint64_t{pes[10]} << 22) |
                         (uint64_t{static_cast<uint8_t>(pes[11] >> 1)} << 15) | (uint64_t{pes[12]} << 7) |
                         (pes[13] >> 1);
    EXPECT_EQ(pts, 198000u);
    EXPECT_EQ(pes[9] & 0xF1, 0x21);
    EXPECT_EQ(pes[11] & 1, 1);
    EXPECT_EQ(pes[13] & 1, 1);
}

TEST(TsPacer, ALimitedLoopEndsAfterItsRounds)
{
    live::TsPacer pacer;
    std::string why;
    ASSERT_TRUE(pacer.load(paced_stream(), 0, true, why)) << why;
    pacer.limit_rounds(3);
    std::vector<uint8_t> d;
    uint64_t due = 0;
    unsigned datagrams = 0;
    while (pacer.next(d, due))
        ++datagrams;
    EXPECT_EQ(datagrams, 6u) << "two datagrams a round, three rounds";
    // The sixth datagram is due after five steps of 100 ms, and the call that returns false leaves
    // due as it was.
    EXPECT_EQ(due, 500000u);
}

TEST(TsPacer, RefusesWhatItCannotPace)
{
    live::TsPacer pacer;
    std::string why;
    // Without a PCR there is no time to pace by.
    EXPECT_FALSE(pacer.load(packet(0x100, -1) + packet(0x100, -1), 0, false, why));
    EXPECT_FALSE(pacer.load(packet(0x1FF, 270000) + packet(0x1FF, 27), 0, false, why)) << "a PCR that goes back";
    EXPECT_FALSE(pacer.load(std::string(188, 'x'), 0, false, why)) << "no sync byte";
}

} // namespace
