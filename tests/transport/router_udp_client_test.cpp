/*
 * Runs CRouterUdpClient against a FakeRouter on loopback, which takes one request datagram and
 * answers with datagrams made from it. The Transact cases check that only an exact echo of the
 * framed request returns 1, and that any 32-byte reply is kept in m_response. The Discover cases
 * check which replies are skipped and which end the search. Waits run at a tenth of their length
 * through SetWaitDivisor, set in SetUp and restored in TearDown. A death test makes the client's
 * open fail and checks that it reports once and that each exchange then fails at once.
 */
#include "transport/router_udp_client.h"

#include "common/timing.h"
#include "loopback.h"
#include "transport/message_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/resource.h>
#include <thread>

namespace {

using loopback::Bytes;
using loopback::Frame;

const CIpAddress kLoopback{{127, 0, 0, 1}};
const CIpAddress kRouterIp{{192, 168, 1, 1}};
const CMacAddress kRouterMac{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};

Bytes Packet(const RouterPacket& packet) { return Bytes(packet.begin(), packet.end()); }

// Flips the low bit of the byte before the last; every case that sends such a frame expects the
// client to refuse it.
Bytes WithBadCheck(Bytes frame)
{
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}

// A router on loopback: takes one request datagram and answers with the
// datagrams that `answer` makes from it, all to the request's sender.
class FakeRouter {
public:
    using Answer = std::function<std::vector<Bytes>(const Bytes& request)>;

    // The thread starts inside the initializer list. m_thread is declared after m_socket and
    // m_request, so both exist before the thread uses them, and the jthread is joined on
    // destruction before they are destroyed.
    explicit FakeRouter(Answer answer)
        : m_thread([this, answer = std::move(answer)] {
              sockaddr_in from{};
              // A router that gets no request within 5000 ms sends nothing, and its thread ends.
              if (!m_socket.ReceiveFrom(&m_request, &from, 5000))
                  return;
              for (const Bytes& datagram : answer(m_request))
                  m_socket.SendTo(from, datagram);
          })
    {
    }
    uint16_t Port() const { return m_socket.Port(); }
    // The request as it came, once the router has answered.
    const Bytes& Request()
    {
        // Joining first means m_request is complete and the thread no longer writes it.
        m_thread.join();
        return m_request;
    }

private:
    loopback::UdpPeer m_socket;
    Bytes m_request;
    std::jthread m_thread;
};

class RouterUdpClientTest : public ::testing::Test {
protected:
    void SetUp() override { SetWaitDivisor(10); }
    void TearDown() override { SetWaitDivisor(1); }
};

// --- Transact ----------------------------------------------------------------

struct TransactCase {
    const char* name;
    std::function<std::vector<Bytes>(const Bytes& request)> answer;
    int result;
    bool storesReply;  // m_response holds the reply (it had 32 bytes)
};

void PrintTo(const TransactCase& c, std::ostream* os) { *os << c.name; }

class RouterTransact : public RouterUdpClientTest, public ::testing::WithParamInterface<TransactCase> {};

// HdlcDecode writes the packet back over the same buffer and returns its length, which the resize
// keeps.
Bytes Unframe(const Bytes& datagram)
{
    Bytes packet = datagram;
    packet.resize(HdlcDecode(packet.data(), static_cast<uint32_t>(packet.size()), packet.data()));
    return packet;
}

// Flips one bit of byte 20, inside the 32-byte packet, so the reply keeps its length but no longer
// echoes the request.
Bytes Changed(Bytes packet)
{
    packet[20] ^= 0x01;
    return packet;
}

TEST_P(RouterTransact, OnlyAnExactEchoSucceeds)
{
    const TransactCase& c = GetParam();
    FakeRouter router(c.answer);
    CRouterUdpClient client(kLoopback, router.Port());
    client.m_request = BuildRouterRequest(ROUTER_CMD_CHECK, kRouterIp, kRouterMac);

    // Transact sends m_request and returns 1 only when the first reply matches it byte for byte.
    EXPECT_EQ(client.Transact(2000), c.result);
    const Bytes request = router.Request();
    EXPECT_EQ(request, Frame(Packet(client.m_request), 1)) << "one framed datagram with the leading flag";
    if (c.storesReply)
        EXPECT_EQ(Packet(client.m_response), Unframe(c.answer(request).front()));
    else
        EXPECT_EQ(Packet(client.m_response), Bytes(32, 0));
}

// one_byte_differs returns 0 yet keeps the reply, so m_response is filled by length alone; the 31-
// and 33-byte replies leave it zeroed.
INSTANTIATE_TEST_SUITE_P(
    Replies, RouterTransact,
    ::testing::Values(
        TransactCase{"exact_echo", [](const Bytes& r) { return std::vector<Bytes>{r}; }, 1, true},
        TransactCase{"one_byte_differs",
                     [](const Bytes& r) { return std::vector<Bytes>{Frame(Changed(Unframe(r)))}; }, 0, true},
        TransactCase{"31_bytes",
                     [](const Bytes& r) {
                         const Bytes p = Unframe(r);
                         return std::vector<Bytes>{Frame(Bytes(p.begin(), p.begin() + 31))};
                     },
                     0, false},
        TransactCase{"33_bytes",
                     [](const Bytes& r) { return std::vector<Bytes>{Frame(loopback::Concat({Unframe(r), {0x00}}))}; },
                     0, false},
        TransactCase{"damaged_frame", [](const Bytes& r) { return std::vector<Bytes>{WithBadCheck(r)}; }, 0, false},
        // Only the first datagram decides.
        TransactCase{"first_datagram_decides",
                     [](const Bytes& r) { return std::vector<Bytes>{Frame(Changed(Unframe(r))), r}; }, 0, true},
        TransactCase{"no_reply", [](const Bytes&) { return std::vector<Bytes>{}; }, 0, false}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Discover ----------------------------------------------------------------

Bytes DiscoveryReply(uint8_t code, const CIpAddress& ip, const CMacAddress& mac, const std::string& version,
                     size_t length = 32)
{
    // The version is cut to the length minus 11 bytes: a 26-letter version in a 32-byte packet
    // keeps 21 letters, with no NUL after them.
    Bytes packet(length, 0);
    packet[0] = code;
    std::copy(ip.m_octets.begin(), ip.m_octets.end(), packet.begin() + 1);
    std::copy(mac.m_octets.begin(), mac.m_octets.end(), packet.begin() + 5);
    std::copy(version.begin(), version.begin() + static_cast<long>(std::min(version.size(), length - 11)),
              packet.begin() + 11);
    return Frame(packet, 1);
}

const CIpAddress kOtherIp{{192, 168, 1, 2}};
const CMacAddress kOtherMac{{0x02, 0, 0, 0, 0, 0x02}};

struct DiscoverCase {
    const char* name;
    std::vector<Bytes> replies;
    int result;
    CIpAddress ip;
    CMacAddress mac;
    std::string version;
};

void PrintTo(const DiscoverCase& c, std::ostream* os) { *os << c.name; }

class RouterDiscover : public RouterUdpClientTest, public ::testing::WithParamInterface<DiscoverCase> {};

TEST_P(RouterDiscover, TakesTheFirstAcceptableReply)
{
    const DiscoverCase& c = GetParam();
    FakeRouter router([&](const Bytes&) { return c.replies; });
    CRouterUdpClient client(kLoopback, router.Port());

    // The sentinel values show that a failed Discover writes none of its three outputs.
    const CIpAddress untouchedIp{{9, 9, 9, 9}};
    const CMacAddress untouchedMac{{9, 9, 9, 9, 9, 9}};
    CIpAddress ip = untouchedIp;
    CMacAddress mac = untouchedMac;
    std::string version = "untouched";
    EXPECT_EQ(client.Discover(&mac, &ip, &version), c.result);
    // The client sends one framed discovery request in every case, including no_reply.
    EXPECT_EQ(router.Request(), Frame(Packet(BuildDiscoveryRequest()), 1));
    if (c.result) {
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(mac, c.mac);
        EXPECT_EQ(version, c.version);
    } else {
        EXPECT_EQ(ip, untouchedIp);
        EXPECT_EQ(mac, untouchedMac);
        EXPECT_EQ(version, "untouched");
    }
}

// A well-formed code-1 reply, used by the cases that must stop on it after skipped replies.
const Bytes kGoodReply = DiscoveryReply(1, kRouterIp, kRouterMac, "V1.0.0.5");

// Replies the parser rejects (wrong code, null MAC, fewer than 11 bytes) are skipped for the next
// datagram. A damaged frame or a datagram over 512 bytes ends Discover with 0, even though a good
// reply follows.
INSTANTIATE_TEST_SUITE_P(
    Replies, RouterDiscover,
    ::testing::Values(
        DiscoverCase{"one_router", {kGoodReply}, 1, kRouterIp, kRouterMac, "V1.0.0.5"},
        DiscoverCase{"wrong_code_skipped",
                     {DiscoveryReply(6, kOtherIp, kOtherMac, "X"), kGoodReply}, 1, kRouterIp, kRouterMac, "V1.0.0.5"},
        DiscoverCase{"null_mac_skipped",
                     {DiscoveryReply(1, kOtherIp, g_macNull, "X"), kGoodReply}, 1, kRouterIp, kRouterMac, "V1.0.0.5"},
        DiscoverCase{"reply_shorter_than_11_skipped",
                     {Frame({1, 192, 168, 1, 2, 0x02, 0, 0}), kGoodReply}, 1, kRouterIp, kRouterMac, "V1.0.0.5"},
        DiscoverCase{"first_of_two_routers",
                     {kGoodReply, DiscoveryReply(1, kOtherIp, kOtherMac, "V9")}, 1, kRouterIp, kRouterMac, "V1.0.0.5"},
        DiscoverCase{"version_without_nul",
                     {DiscoveryReply(1, kRouterIp, kRouterMac, "ABCDEFGHIJKLMNOPQRSTUVWXYZ")}, 1, kRouterIp,
                     kRouterMac, "ABCDEFGHIJKLMNOPQRSTU"},
        DiscoverCase{"damaged_frame_ends_it", {WithBadCheck(kGoodReply), kGoodReply}, 0, {}, {}, ""},
        DiscoverCase{"datagram_over_512_ends_it", {Bytes(600, 0x11), kGoodReply}, 0, {}, {}, ""},
        DiscoverCase{"no_reply", {}, 0, {}, {}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RouterUdpClientTest, DiscoverWithoutAVersionPointerWritesAddressAndMac)
{
    FakeRouter router([](const Bytes&) { return std::vector<Bytes>{kGoodReply}; });
    CRouterUdpClient client(kLoopback, router.Port());
    CIpAddress ip;
    CMacAddress mac;
    // A null version pointer is allowed; the address and MAC are still written.
    ASSERT_EQ(client.Discover(&mac, &ip, nullptr), 1);
    EXPECT_EQ(ip, kRouterIp);
    EXPECT_EQ(mac, kRouterMac);
}

TEST_F(RouterUdpClientTest, SendPacketRefusesAPacketWhoseFrameCouldExceedADatagram)
{
    FakeRouter router([](const Bytes&) { return std::vector<Bytes>{}; });
    CRouterUdpClient client(kLoopback, router.Port());
    // 0x7E is the HDLC flag byte, which framing must escape, so a packet made of nothing else
    // gives a 253-byte packet its longest frame. That frame must still fit in a 512-byte datagram.
    const Bytes largest(253, 0x7E);
    EXPECT_EQ(client.SendPacket(largest.data(), 253, 1000), 1);
    EXPECT_EQ(router.Request(), Frame(largest, 1));
    EXPECT_LE(Frame(largest, 1).size(), 512u);
    const Bytes tooLong(254, 0x00);
    // The 254 zero bytes need no escaping and are refused all the same, so the limit goes by
    // packet length, not by the size of the frame it would make.
    EXPECT_EQ(client.SendPacket(tooLong.data(), 254, 1000), 0);
}

// Records each text instead of showing it, so a test can count the messages.
class RecordingMessageBox : public IMessageBox {
public:
    void ShowMessage(const std::string& text) override { m_texts.push_back(text); }
    std::vector<std::string> m_texts;
};

TEST_F(RouterUdpClientTest, SuccessfulSetUpShowsNoMessage)
{
    RecordingMessageBox box;
    SetMessageBox(&box);
    {
        CRouterUdpClient client(g_ipBroadcast, ROUTER_PORT);  // opened only: nothing is sent
        EXPECT_EQ(client.m_bOpened, 1);
        EXPECT_EQ(Packet(client.m_request), Bytes(32, 0));
        EXPECT_EQ(Packet(client.m_response), Bytes(32, 0));
    }
    // The box is unset before it goes out of scope, so no later test reaches it.
    SetMessageBox(nullptr);
    EXPECT_TRUE(box.m_texts.empty());
}

// No socket can be made once the process may open no more files; the child
// process of the death test shows what the client does then.
TEST(RouterUdpClientDeathTest, FailedOpenShowsItsMessageOnceAndEveryExchangeFailsAtOnce)
{
    // The threadsafe style starts the child as a fresh run of the test binary rather than a fork
    // of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, the soft open-file limit drops to 0, so the client cannot open its socket. The
    // client must show exactly one message, leave m_bOpened at 0, and fail Transact and Discover
    // without showing more. std::_Exit reports the result through the exit code without running
    // destructors or exit handlers.
    EXPECT_EXIT(
        {
            {
                // Once normally first, so that sanitizer checks of these types
                // (which need a descriptor of their own) are settled before.
                CRouterUdpClient warmUp(kLoopback, ROUTER_PORT);
                warmUp.Transact(1);
            }
            RecordingMessageBox box;
            SetMessageBox(&box);
            ShowMessageBox("warm-up");
            box.m_texts.clear();
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 0;
            setrlimit(RLIMIT_NOFILE, &limit);
            CRouterUdpClient client(kLoopback, ROUTER_PORT);
            CIpAddress ip;
            CMacAddress mac;
            // Waits that ran would take minutes; the exchanges fail at once.
            const bool ok = box.m_texts == std::vector<std::string>{"m_UdpPort.Open() failed"} &&
                            client.m_bOpened == 0 && client.Transact(600000) == 0 &&
                            client.Discover(&mac, &ip, nullptr) == 0 && box.m_texts.size() == 1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
