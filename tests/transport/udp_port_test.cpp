#include "transport/udp_port.h"

#include "common/error_text.h"
#include "common/timing.h"
#include "loopback.h"
#include "transport/tcp_port.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using loopback::Bytes;

// Any kind other than PORT_UDP gives a TCP port, so the PORT_TCP rows get a CTcpPort.
std::unique_ptr<INetPort> MakePort(int kind)
{
    if (kind == PORT_UDP)
        return std::make_unique<CUdpPort>();
    return std::make_unique<CTcpPort>();
}

// m_addrDest belongs to each concrete class, so the port is cast by its reported type; the
// reference is valid only while the port lives.
const sockaddr_in& DestinationOf(INetPort& port)
{
    if (port.GetType() == PORT_UDP)
        return static_cast<CUdpPort&>(port).m_addrDest;
    return static_cast<CTcpPort&>(port).m_addrDest;
}

// One SetConfig row. port is 32 bits wide so a row can pass a value above 16 bits; storedPort is
// the host-order port expected in sin_port afterwards, for refused texts as well as accepted ones.
struct SetConfigCase {
    const char* name;
    int kind;
    std::string text;
    uint32_t port;
    bool accepted;
    const char* address;  // the stored address when accepted
    uint16_t storedPort;
};

// Lets gtest print a failing row by its name.
void PrintTo(const SetConfigCase& c, std::ostream* os) { *os << c.name; }

class SetConfigByKind : public ::testing::TestWithParam<SetConfigCase> {};

TEST_P(SetConfigByKind, AcceptsOrRefusesTheText)
{
    const SetConfigCase& c = GetParam();
    auto port = MakePort(c.kind);
    // Presetting 4242 and clearing errno lets the checks below show that SetConfig leaves
    // m_nLastError alone and that any errno value comes from SetConfig itself.
    port->m_nLastError = 4242;
    errno = 0;

    EXPECT_EQ(port->SetConfig(c.text, c.port), c.accepted ? 1 : 0);

    const sockaddr_in& dest = DestinationOf(*port);
    EXPECT_EQ(dest.sin_family, AF_INET);
    // The family and port are expected to be stored even when the text is refused.
    EXPECT_EQ(ntohs(dest.sin_port), c.storedPort);
    EXPECT_EQ(port->m_nLastError, 4242) << "SetConfig never writes the last error";
    if (c.accepted) {
        EXPECT_EQ(dest.sin_addr.s_addr, inet_addr(c.address) == INADDR_NONE ? htonl(INADDR_BROADCAST)
                                                                            : inet_addr(c.address));
    } else {
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(dest.sin_addr.s_addr, 0u) << "a refused text leaves the cleared address";
    }
}

// Each instance is named after its row. The TCP port refuses the broadcast text that the UDP port
// accepts. The nul_inside row builds its string with an explicit length of 11, so the NUL and the
// trailing 'x' stay in the text. In the last row, 0x10500 cut to 16 bits is 0x0500, which is 1280.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetConfigByKind,
    ::testing::Values(
        SetConfigCase{"udp_broadcast_text", PORT_UDP, "255.255.255.255", 1280, true, "255.255.255.255", 1280},
        SetConfigCase{"tcp_broadcast_text", PORT_TCP, "255.255.255.255", 1280, false, nullptr, 1280},
        // inet_addr reads hex, but that address is its error value: only the
        // exact text names the broadcast address.
        SetConfigCase{"udp_broadcast_other_text", PORT_UDP, "0xFFFFFFFF", 1280, false, nullptr, 1280},
        SetConfigCase{"udp_loopback", PORT_UDP, "127.0.0.1", 1280, true, "127.0.0.1", 1280},
        SetConfigCase{"tcp_loopback", PORT_TCP, "127.0.0.1", 1280, true, "127.0.0.1", 1280},
        SetConfigCase{"subnet_broadcast", PORT_UDP, "192.168.1.255", 1280, true, "192.168.1.255", 1280},
        SetConfigCase{"octet_too_large", PORT_TCP, "192.168.1.300", 1280, false, nullptr, 1280},
        SetConfigCase{"not_an_address", PORT_UDP, "router", 1280, false, nullptr, 1280},
        SetConfigCase{"empty", PORT_TCP, "", 1280, false, nullptr, 1280},
        SetConfigCase{"longer_than_24", PORT_TCP, "127.0.0.1                ", 1280, false, nullptr, 1280},
        SetConfigCase{"nul_inside", PORT_UDP, std::string("127.0.0.1\0x", 11), 1280, false, nullptr, 1280},
        // Only the low 16 bits of the port number count.
        SetConfigCase{"port_low_bits", PORT_UDP, "127.0.0.1", 0x10500, true, "127.0.0.1", 0x0500}),
    [](const auto& row) { return std::string(row.param.name); });

// expected is 1 when SO_BROADCAST should be on after Open.
struct BroadcastCase {
    const char* address;
    int expected;
};

void PrintTo(const BroadcastCase& c, std::ostream* os) { *os << c.address; }

class UdpOpenBroadcast : public ::testing::TestWithParam<BroadcastCase> {};

// Only opens the socket and reads the option back: nothing is sent.
TEST_P(UdpOpenBroadcast, SetsSoBroadcastForALastOctetOf255)
{
    CUdpPort port;
    ASSERT_TRUE(port.SetConfig(GetParam().address, 1280));
    ASSERT_EQ(port.Open(), 1);
    int value = -1;
    socklen_t length = sizeof value;
    ASSERT_EQ(::getsockopt(port.GetSocket(), SOL_SOCKET, SO_BROADCAST, &value, &length), 0);
    // getsockopt may report an enabled option as any nonzero value, so the value is reduced to 0
    // or 1 before it is compared.
    EXPECT_EQ(value != 0 ? 1 : 0, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Destinations, UdpOpenBroadcast,
                         ::testing::Values(BroadcastCase{"255.255.255.255", 1}, BroadcastCase{"192.168.1.255", 1},
                                           BroadcastCase{"10.1.255.255", 1}, BroadcastCase{"192.168.1.1", 0},
                                           BroadcastCase{"127.0.0.1", 0}, BroadcastCase{"10.255.255.254", 0}));

// Each test starts with the port configured toward the peer's port on loopback and already open.
class UdpPortLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_port.SetConfig("127.0.0.1", m_peer.Port()));
        ASSERT_EQ(m_port.Open(), 1);
    }
    // Resets the wait divisor to 1 so a test that changes it cannot affect the tests after it.
    void TearDown() override { SetWaitDivisor(1); }

    // Sends one datagram so the port gets its local port, and returns it as
    // the peer saw it.
    sockaddr_in Introduce()
    {
        // The peer learns where to reply only from the source address of a datagram the port has
        // sent.
        const uint8_t hello = 0x55;
        EXPECT_EQ(m_port.Send(&hello, 1, 1000), 1);
        Bytes datagram;
        sockaddr_in from{};
        EXPECT_TRUE(m_peer.ReceiveFrom(&datagram, &from, 2000));
        return from;
    }

    // m_peer is declared first, so it is constructed before SetUp reads m_peer.Port() and is
    // destroyed after m_port.
    loopback::UdpPeer m_peer;
    CUdpPort m_port;
};

TEST_F(UdpPortLoopback, DatagramsGoBothWays)
{
    const sockaddr_in from = Introduce();
    // The reply goes to the port's source address, as the peer saw it.
    ASSERT_TRUE(m_peer.SendTo(from, {1, 2, 3}));
    uint8_t buffer[16];
    uint32_t received = 0;
    EXPECT_EQ(m_port.Receive(buffer, sizeof buffer, &received, 2000), 1);
    EXPECT_EQ(Bytes(buffer, buffer + received), (Bytes{1, 2, 3}));
    EXPECT_EQ(m_port.m_nLastError, 0);
}

TEST_F(UdpPortLoopback, EmptyDatagramIsSentButReceivingOneFails)
{
    // Presetting 77 shows that a zero-byte Send resets the last error to 0; a null buffer is
    // accepted when the length is 0.
    m_port.m_nLastError = 77;
    EXPECT_EQ(m_port.Send(nullptr, 0, 1000), 1);
    EXPECT_EQ(m_port.m_nLastError, 0);
    // Starting with one byte lets empty() prove that ReceiveFrom cleared the buffer and got a
    // zero-length datagram.
    Bytes datagram{9};
    sockaddr_in from{};
    ASSERT_TRUE(m_peer.ReceiveFrom(&datagram, &from, 2000));
    EXPECT_TRUE(datagram.empty());

    ASSERT_TRUE(m_peer.SendTo(from, {}));
    m_port.m_nLastError = 77;
    uint8_t buffer[16];
    // Starting at 99 shows that Receive writes 0 for an empty datagram. It still returns 0 with a
    // last error of 0, so the error value alone does not mark this failure.
    uint32_t received = 99;
    EXPECT_EQ(m_port.Receive(buffer, sizeof buffer, &received, 2000), 0);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(m_port.m_nLastError, 0);
}

// A timeout sets the last error to WSA_IO_PENDING. The elapsed check allows 10 ms of slack below
// the 100 ms wait.
TEST_F(UdpPortLoopback, ReceiveTimesOutWith997)
{
    Introduce();
    uint8_t buffer[16];
    uint32_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_port.Receive(buffer, sizeof buffer, &received, 100), 0);
    EXPECT_EQ(m_port.m_nLastError, WSA_IO_PENDING);
    EXPECT_GE(loopback::ElapsedMs(start), 90u);
}

// A 20-byte datagram into an 8-byte buffer fails with EMSGSIZE. The next Receive gets the
// following datagram {7}, so the oversized one was discarded rather than left queued.
TEST_F(UdpPortLoopback, DatagramLongerThanTheBufferFailsAndIsGone)
{
    const sockaddr_in from = Introduce();
    ASSERT_TRUE(m_peer.SendTo(from, Bytes(20, 0xAB)));
    ASSERT_TRUE(m_peer.SendTo(from, {7}));
    uint8_t buffer[8];
    uint32_t received = 0;
    EXPECT_EQ(m_port.Receive(buffer, sizeof buffer, &received, 2000), 0);
    EXPECT_EQ(m_port.m_nLastError, EMSGSIZE);
    EXPECT_EQ(m_port.Receive(buffer, sizeof buffer, &received, 2000), 1);
    EXPECT_EQ(Bytes(buffer, buffer + received), (Bytes{7}));
}

// After Close the socket reads -1, and a second Close still returns 1. Send and Receive then
// return 0 without writing the last error, and the peer receives nothing within 50 ms.
TEST_F(UdpPortLoopback, ClosedPortFailsWithoutTouchingTheLastError)
{
    EXPECT_EQ(m_port.Close(), 1);
    EXPECT_EQ(m_port.GetSocket(), -1);
    EXPECT_EQ(m_port.Close(), 1) << "closing a closed port succeeds";
    m_port.m_nLastError = 4242;
    uint8_t buffer[4] = {1, 2, 3, 4};
    uint32_t received = 0;
    EXPECT_EQ(m_port.Send(buffer, 4, 100), 0);
    EXPECT_EQ(m_port.Receive(buffer, 4, &received, 100), 0);
    EXPECT_EQ(m_port.m_nLastError, 4242);
    Bytes datagram;
    sockaddr_in from{};
    EXPECT_FALSE(m_peer.ReceiveFrom(&datagram, &from, 50)) << "nothing was sent";
}

// A fresh UDP port reports PORT_UDP, returns 1 from Cancel and 0 from Reserved, and starts with a
// last error of 0.
TEST(UdpPort, KindAndTheBaseOperations)
{
    CUdpPort port;
    EXPECT_EQ(port.GetType(), PORT_UDP);
    EXPECT_EQ(port.Cancel(), 1);
    EXPECT_EQ(port.Reserved(), 0);
    EXPECT_EQ(port.m_nLastError, 0);
}

}  // namespace
