// gateway-sim as a child process, driven over loopback with raw sockets.
#include "sim/download_packet.h"
#include "sim/sha256.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using simtest::Bytes;
using simtest::CTcpTestClient;
using simtest::CUdpTestClient;

// The address the router commands carry; the discovery reply checked below holds these same four
// bytes followed by those of kMac.
const std::vector<uint8_t> kLoopback = {127, 0, 0, 1};
const std::vector<uint8_t> kMac = {0x02, 0x4B, 0x59, 0x58, 0x00, 0x01};

// Real-time waits: the divisor stays 1.
class GatewaySim : public simtest::SimFixture<> {
protected:
    void Start(const std::vector<std::string>& options) { StartSim(options); }
    // Builds the router command for `code` from kLoopback and kMac; Echoed sends one copy and
    // compares the reply with a fresh one.
    Bytes Command(uint8_t code) { return simtest::RouterCommand(code, kLoopback, kMac); }
    // Whether the router echoes a command within the time.
    bool Echoed(uint8_t code, uint32_t timeoutMs = 2000)
    {
        CUdpTestClient udp;
        if (!udp.SendPacket(Command(code), m_sim->Port()))
            return false;
        const auto reply = udp.ReceiveDatagram(timeoutMs);
        // A reply counts only when it unframes to exactly the command sent; a damaged datagram
        // gives an empty optional, which never equals the bytes, so it counts as no echo.
        return reply && simtest::Unframe(*reply) == Command(code);
    }
    // Repeats the check command until it is echoed (bounded by `tries`).
    bool WaitForModule(int tries)
    {
        // Code 10 is the check command, as the report names it; at 200 ms per try, 50 tries wait
        // about 10 s for a module that is restarting.
        for (int i = 0; i < tries; ++i)
            if (Echoed(10, 200))
                return true;
        return false;
    }
};

TEST_F(GatewaySim, HelpAndBadOptions)
{
    std::string out;
    // RunSimToEnd gives the exit status and the output: 0 with the usage text for --help, 2 for a
    // port that is not a number.
    EXPECT_EQ(simtest::RunSimToEnd({"--help"}, &out), 0);
    EXPECT_NE(out.find("--drop-after N"), std::string::npos);
    out.clear();
    EXPECT_EQ(simtest::RunSimToEnd({"--port", "x"}, &out), 2);
}

TEST_F(GatewaySim, StopsAtTheDurationAndWritesTheReport)
{
    Start({"--duration-ms", "300"});
    // --duration-ms makes the simulator end by itself; Stop afterwards still returns the report it
    // wrote.
    ASSERT_TRUE(m_sim->WaitExit(10000));
    EXPECT_TRUE(WIFEXITED(m_sim->ExitStatus()) && WEXITSTATUS(m_sim->ExitStatus()) == 0);
    const auto report = m_sim->Stop();
    ASSERT_TRUE(report.is_object());
    // Every list must be an array even when nothing happened.
    for (const char* list : {"router_images", "write_blocks", "wireless_images", "commands", "state_changes",
                             "connections", "violations"})
        EXPECT_TRUE(report[list].is_array()) << list;
}

TEST_F(GatewaySim, DiscoveryAndEchoesOverLoopback)
{
    Start({"--router-version", "7.7.7.7"});
    CUdpTestClient udp;
    // A discovery request is 32 bytes, with 1 in its first byte and zeros elsewhere.
    Bytes discover(32, 0);
    discover[0] = 1;
    ASSERT_TRUE(udp.SendPacket(discover, m_sim->Port()));
    const auto datagram = udp.ReceiveDatagram(3000);
    ASSERT_TRUE(datagram);
    const auto reply = simtest::Unframe(*datagram);
    ASSERT_TRUE(reply);
    // Bytes 1 to 10 of the reply are the router's address and MAC, here the same values as
    // kLoopback and kMac.
    EXPECT_EQ(Bytes(reply->begin() + 1, reply->begin() + 11), (Bytes{127, 0, 0, 1, 2, 0x4B, 0x59, 0x58, 0, 1}));
    // The version text starts at byte 11 and is read up to its terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data()) + 11), "7.7.7.7");
    for (uint8_t code : {6, 8, 10})
        EXPECT_TRUE(Echoed(code)) << int(code);

    const auto report = m_sim->Stop();
    EXPECT_TRUE(WIFEXITED(m_sim->ExitStatus()) && WEXITSTATUS(m_sim->ExitStatus()) == 0);
    // Four commands: the discovery and the three echoed codes, in the order sent.
    ASSERT_EQ(report["commands"].size(), 4u);
    EXPECT_EQ(report["commands"][0]["command"], "discover");
    EXPECT_EQ(report["commands"][3]["command"], "check");
    EXPECT_EQ(report["commands"][3]["reply"], "echo");
    EXPECT_TRUE(report["violations"].empty());
}

// The whole wireless download as the tool drives it, with raw requests.
TEST_F(GatewaySim, WirelessDownloadEndToEnd)
{
    // Restarts take 300 ms; the unlock code given here in hex is what UnlockRequest must carry
    // below.
    Start({"--restart-ms", "300", "--unlock-code", "0102030405060708"});
    CTcpTestClient tcp(m_sim->Port());
    ASSERT_TRUE(tcp.Connected());

    auto handshake = tcp.Exchange(simtest::HandshakeRequest());
    ASSERT_TRUE(handshake);
    // Byte 14 of the handshake reply is 0 in normal operation and 1 in the downloader, as the
    // later handshakes show.
    EXPECT_EQ((*handshake)[14], 0);
    EXPECT_EQ(tcp.Exchange(simtest::NvBackupRestoreRequest(false))->at(5), 0);
    EXPECT_EQ(tcp.Exchange(simtest::ChangeModeRequest(1)), simtest::ChangeModeRequest(1));
    ASSERT_TRUE(tcp.SendFrame(sim::BuildDownloadPacket(sim::SimCommand::FwtBegin, 0), true));
    EXPECT_EQ(tcp.Exchange(simtest::SwitchToDownloaderRequest()), Bytes{0x3A});
    // Right after the switch the module is restarting, so a check within 100 ms goes unanswered.
    EXPECT_FALSE(Echoed(10, 100));  // restarting
    ASSERT_TRUE(WaitForModule(50));
    ASSERT_TRUE(tcp.Send({0x7E}));  // the lone flag before the handshakes
    handshake = tcp.Exchange(simtest::HandshakeRequest());
    ASSERT_TRUE(handshake);
    EXPECT_EQ((*handshake)[14], 1);

    ASSERT_TRUE(tcp.SendFrame({0x26}, true));
    // The eight bytes match --unlock-code 0102030405060708; the reply is a single 0x02, and the
    // report then records "downloader unlocked".
    EXPECT_EQ(tcp.Exchange(simtest::UnlockRequest({1, 2, 3, 4, 5, 6, 7, 8}), 3000, true), Bytes{0x02});
    Bytes image(10000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 31);
    // 10000 bytes in blocks of 4096 give three writes: 4096, 4096 and 1808.
    for (size_t at = 0; at < image.size(); at += 4096) {
        const Bytes block(image.begin() + static_cast<std::ptrdiff_t>(at),
                          image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4096, image.size())));
        const uint32_t address = 0x00200000 + static_cast<uint32_t>(at);
        const auto ack = tcp.Exchange(simtest::WriteRequest(address, block), 3000, true);
        ASSERT_TRUE(ack);
        // The acknowledgement is 0x02, 0x00 and the low three bytes of the block's address: for
        // 0x00201000 that is 0x20, 0x10, 0x00.
        EXPECT_EQ(*ack, (Bytes{0x02, 0x00, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address)}));
    }
    // The reset starts the second restart, after which the module answers in normal operation
    // again.
    EXPECT_EQ(tcp.Exchange(simtest::ResetRequest(), 3000, true), Bytes{0x02});
    ASSERT_TRUE(WaitForModule(50));
    handshake = tcp.Exchange(simtest::HandshakeRequest());
    ASSERT_TRUE(handshake);
    EXPECT_EQ((*handshake)[14], 0);
    const auto status = tcp.Exchange(simtest::NvRestoreStatusRequest());
    EXPECT_EQ(Bytes(status->begin() + 5, status->begin() + 7), (Bytes{1, 0}));
    // The module runs the firmware written (below the dashboard's address).
    const auto board = tcp.Exchange(simtest::BoardVersionRequest());
    ASSERT_TRUE(board);
    // Fixed reply sizes: 66 bytes for the board version, 260 for the ISO version.
    EXPECT_EQ(board->size(), 66u);
    EXPECT_NE(std::string(board->begin(), board->end()).find("90.90.3.7-demo"), std::string::npos);
    const auto iso = tcp.Exchange(simtest::IsoVersionRequest());
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->size(), 260u);
    EXPECT_NE(std::string(iso->begin(), iso->end()).find("90.90.5.1-demo"), std::string::npos);

    const auto report = m_sim->Stop();
    ASSERT_EQ(report["wireless_images"].size(), 1u);
    EXPECT_EQ(report["wireless_images"][0]["load_address"], 0x00200000);
    EXPECT_EQ(report["wireless_images"][0]["length"], 10000);
    EXPECT_EQ(report["wireless_images"][0]["sha256"], sim::Sha256Hex(image.data(), image.size()));
    EXPECT_EQ(report["write_blocks"].size(), 3u);
    // The third block holds the rest: 10000 - 8192 = 1808 bytes.
    EXPECT_EQ(report["write_blocks"][2]["length"], 10000 - 2 * 4096);
    EXPECT_TRUE(report["violations"].empty()) << report["violations"].dump();
    std::vector<std::string> states;
    for (const auto& s : report["state_changes"])
        states.push_back(s["state"]);
    const std::vector<std::string> expected = {
        "NV backed up",
        "module offline",
        "router told of a wireless download",
        "module restarting after a switch to the downloader (restart 1)",
        "module answering in downloader",
        "downloader unlocked",
        "new firmware written: version \"90.90.3.7-demo\" after the restart",
        "module restarting after a reset (restart 2)",
        "module answering in normal operation",
    };
    // The full state sequence, in order, from the NV backup through both restarts.
    EXPECT_EQ(states, expected);
}

TEST_F(GatewaySim, RouterImageOverTcp)
{
    Start({"--result-delay-ms", "100", "--router-result", "3"});
    CTcpTestClient tcp(m_sim->Port());
    // Every byte is a flag: were raw data unframed nothing would remain, so a matching hash shows
    // it is taken as is.
    const Bytes image(7300 * 3, 0x7E);  // all flags: raw data is never unframed
    // The begin packet is framed and announces 3 * 7300 = 21900 bytes; the blocks that follow go
    // unframed.
    ASSERT_TRUE(tcp.SendFrame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 7300 * 3), true));
    for (size_t at = 0; at < image.size(); at += 7300)
        ASSERT_TRUE(tcp.Send(Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                   image.begin() + static_cast<std::ptrdiff_t>(at + 7300))));
    const auto result = tcp.ReadFrame(5000);
    ASSERT_TRUE(result);
    // --router-result 3 must come back in the result packet after the 100 ms delay.
    EXPECT_EQ(*result, sim::BuildRouterResultPacket(3));
    const auto report = m_sim->Stop();
    ASSERT_EQ(report["router_images"].size(), 1u);
    EXPECT_EQ(report["router_images"][0]["sha256"], sim::Sha256Hex(image.data(), image.size()));
    EXPECT_EQ(report["router_images"][0]["result"], 3);
}

TEST_F(GatewaySim, ConnectionDroppedAfterNBytesThenAcceptedAgain)
{
    Start({"--drop-after", "1000"});
    // The framed begin packet announces 5000 bytes; its own length counts toward the 1000 bytes
    // after which the connection is reset.
    const Bytes begin = simtest::Frame(sim::BuildDownloadPacket(sim::SimCommand::RutBegin, 5000), true);
    {
        CTcpTestClient tcp(m_sim->Port());
        ASSERT_TRUE(tcp.Send(begin));
        tcp.Send(Bytes(5000, 0x55));  // may fail part way: the peer resets
        bool reset = false;
        // The simulator ends the connection with a reset, not an orderly close.
        ASSERT_TRUE(tcp.WaitClosed(5000, &reset));
        EXPECT_TRUE(reset);
    }
    CTcpTestClient again(m_sim->Port());
    // A new connection is accepted and answered after the reset.
    EXPECT_EQ(again.Exchange(simtest::BoardVersionRequest())->size(), 66u);
    const auto report = m_sim->Stop();
    ASSERT_EQ(report["router_images"].size(), 1u);
    EXPECT_EQ(report["router_images"][0]["complete"], false);
    // Only the raw bytes after the begin frame made up the image: 1000 minus the frame's length.
    EXPECT_EQ(report["router_images"][0]["length"], 1000 - begin.size());
}

TEST_F(GatewaySim, DamagedFramesGarbageAndDelaysOnTheWire)
{
    Start({"--damaged-frames", "--garbage", "64", "--reply-delay-ms", "200", "--udp-damaged"});
    CTcpTestClient tcp(m_sim->Port());
    ASSERT_TRUE(tcp.SendFrame(simtest::BoardVersionRequest()));
    // --reply-delay-ms 200 holds the reply back, so nothing arrives within 100 ms.
    EXPECT_FALSE(tcp.ReadFrame(100));  // not before the delay
    const auto reply = tcp.ReadFrame(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 66u);
    // The client saw two frames that failed to unframe before the valid reply.
    EXPECT_EQ(tcp.InvalidFrames(), 2u);

    CUdpTestClient udp;
    ASSERT_TRUE(udp.SendPacket(Command(10), m_sim->Port()));
    const auto first = udp.ReceiveDatagram(5000);
    const auto second = udp.ReceiveDatagram(5000);
    ASSERT_TRUE(first && second);
    // With --udp-damaged the router sends a damaged datagram before the good echo.
    EXPECT_FALSE(simtest::Unframe(*first));
    EXPECT_EQ(simtest::Unframe(*second), Command(10));
}

TEST_F(GatewaySim, ListeningStopsAfterMaxConnections)
{
    Start({"--max-connections", "2"});
    CTcpTestClient first(m_sim->Port());
    CTcpTestClient second(m_sim->Port());
    EXPECT_EQ(second.Exchange(simtest::BoardVersionRequest())->size(), 66u);  // both accepted by now
    CTcpTestClient third(m_sim->Port());
    // After two accepts the listener stops, so a third connect fails.
    EXPECT_FALSE(third.Connected());
    // Connections already accepted keep being served.
    EXPECT_EQ(first.Exchange(simtest::BoardVersionRequest())->size(), 66u);
}

// The tool's check of the wireless module comes first on its own connection;
// the upgrade's connection is reset at once, and its reconnect refused.
TEST_F(GatewaySim, DropConnectionResetsTheNamedConnectionOnly)
{
    // Only connection 2 is reset, after 0 bytes; with two connections allowed, no further connect
    // is accepted.
    Start({"--drop-connection", "2", "--drop-after", "0", "--max-connections", "2"});
    CTcpTestClient check(m_sim->Port());
    EXPECT_EQ(check.Exchange(simtest::BoardVersionRequest())->size(), 66u);
    // Stopped, the simulator lets the connect complete before its reset: a
    // reset before the connect's end would fail the connect instead.
    ASSERT_TRUE(m_sim->Pause());
    CTcpTestClient upgrade(m_sim->Port());
    m_sim->Resume();
    ASSERT_TRUE(upgrade.Connected());
    bool reset = false;
    ASSERT_TRUE(upgrade.WaitClosed(5000, &reset));
    EXPECT_TRUE(reset);
    CTcpTestClient reconnect(m_sim->Port());
    // The limit of two is reached, so the reconnect is refused.
    EXPECT_FALSE(reconnect.Connected());
    // The first connection is untouched by the reset of the second.
    EXPECT_EQ(check.Exchange(simtest::BoardVersionRequest())->size(), 66u);
    const auto report = m_sim->Stop();
    std::vector<std::string> events;
    for (const auto& c : report["connections"])
        events.push_back(c["event"]);
    ASSERT_GE(events.size(), 3u);
    // The third logged connection event is the reset of connection 2.
    EXPECT_EQ(events[2], "connection 2 reset (--drop-after) after 0 bytes");
}

// Beyond 16 open connections a new one is accepted and reset at once, not
// left waiting unanswered; once one closes, there is room again.
TEST_F(GatewaySim, AConnectionBeyondTheLimitIsRefused)
{
    Start({});
    std::vector<std::unique_ptr<CTcpTestClient>> open;
    // Sixteen connections, each proven accepted by a reply.
    for (int i = 0; i < 16; ++i) {
        open.push_back(std::make_unique<CTcpTestClient>(m_sim->Port()));
        ASSERT_EQ(open.back()->Exchange(simtest::BoardVersionRequest())->size(), 66u) << i;
    }
    {
        // Connected while the simulator is stopped: its reset would else
        // fail the connect when it came before the connect's end.
        ASSERT_TRUE(m_sim->Pause());
        CTcpTestClient extra(m_sim->Port());
        m_sim->Resume();
        ASSERT_TRUE(extra.Connected());
        bool reset = false;
        ASSERT_TRUE(extra.WaitClosed(5000, &reset));
        EXPECT_TRUE(reset);
    }
    // The simulator logs why it refused the seventeenth.
    ASSERT_TRUE(m_sim->WaitForLog("16 already open", 5000));
    // Destroying the client closes its socket; waiting for the log ensures the simulator has seen
    // the close before the next connect.
    open.front().reset();
    ASSERT_TRUE(m_sim->WaitForLog("connection 1 closed", 5000));
    CTcpTestClient again(m_sim->Port());
    // With fifteen open, a new connection is served again, and so is the last of the sixteen.
    EXPECT_EQ(again.Exchange(simtest::BoardVersionRequest())->size(), 66u);
    EXPECT_EQ(open.back()->Exchange(simtest::BoardVersionRequest())->size(), 66u);
}

// Only the UDP port is shared: a further simulator needs --no-tcp, and says so.
TEST_F(GatewaySim, ASecondSimulatorSharesTheUdpPortWithoutTcp)
{
    Start({"--share-port"});
    const std::string port = std::to_string(m_sim->Port());
    simtest::CSimProcess withTcp({"--share-port", "--port", port});
    std::string error;
    // A second simulator with TCP on the same port must refuse to start and name the options it
    // needs.
    EXPECT_FALSE(withTcp.Start(&error));
    EXPECT_NE(error.find("--share-port --no-tcp"), std::string::npos) << error;
    simtest::CSimProcess second({"--share-port", "--no-tcp", "--port", port});
    ASSERT_TRUE(second.Start(&error)) << error;
    // With --no-tcp it starts on the very port of the first.
    EXPECT_EQ(second.Port(), m_sim->Port());
    second.Stop();
}

TEST_F(GatewaySim, NoTcpListener)
{
    Start({"--no-tcp"});
    CTcpTestClient tcp(m_sim->Port());
    // Connecting over TCP fails, while UDP echoes still work on the same port number.
    EXPECT_FALSE(tcp.Connected());
    EXPECT_TRUE(Echoed(10));
}

TEST_F(GatewaySim, GarbageFromTheClientIsReportedNotFatal)
{
    Start({});
    CTcpTestClient tcp(m_sim->Port());
    Bytes noise(70000, 0x33);  // longer than any frame
    noise.push_back(0x7E);
    ASSERT_TRUE(tcp.Send(noise));
    ASSERT_TRUE(tcp.Send({0x01, 0x02, 0x03, 0x7E}));  // bad check sequence
    // After both bad frames the connection still serves requests.
    EXPECT_EQ(tcp.Exchange(simtest::BoardVersionRequest())->size(), 66u);
    CUdpTestClient udp;
    // A raw datagram holding a bad frame gets no reply and becomes the third "bad frame" in the
    // report.
    ASSERT_TRUE(udp.SendDatagram({0x7E, 0x01, 0x7E}, m_sim->Port()));
    EXPECT_FALSE(udp.ReceiveDatagram(200));
    EXPECT_TRUE(Echoed(10));
    const auto report = m_sim->Stop();
    std::vector<std::string> kinds;
    for (const auto& v : report["violations"])
        kinds.push_back(v["kind"]);
    // Violations in the order they happened: the overlong TCP run, the TCP bad check sequence,
    // then the UDP one.
    EXPECT_EQ(kinds, (std::vector<std::string>{"frame too long", "bad frame", "bad frame"}));
}

// A client that sends many requests before it reads any reply: the simulator
// stops taking its requests while 1 MiB of replies waits, and still owes it
// every reply. Each reply is large (64 KiB of garbage before the frame), so a
// few hundred requests make far more output than the kernel buffers hold.
TEST_F(GatewaySim, AClientThatDoesNotReadIsHeldBackAndStillGetsEveryReply)
{
    // 1 MiB: the amount of waiting replies at which the simulator stops taking this client's
    // requests.
    constexpr uint64_t kCap = 1 << 20;
    constexpr uint32_t kGarbage = 65536;
    // 400 replies of over 64 KiB each make more than 26 MB of output.
    constexpr size_t kRequests = 400;
    Start({"--garbage", std::to_string(kGarbage)});

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 64 * 1024;
    // A small receive buffer keeps the kernel from absorbing much of the output, so replies pile
    // up in the simulator.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_sim->Port());
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    Bytes requests;
    for (size_t i = 0; i < kRequests; ++i) {
        const Bytes frame = simtest::Frame(simtest::BoardVersionRequest(), false);
        requests.insert(requests.end(), frame.begin(), frame.end());
    }
    // All 400 requests go out in one send before any reading; MSG_NOSIGNAL keeps a reset from
    // raising SIGPIPE.
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
    // The simulator logs once it holds the client's requests back.
    ASSERT_TRUE(m_sim->WaitForLog("its requests wait until it reads", 10000));

    // Now it reads: every reply arrives, whole, after its garbage.
    size_t replies = 0;
    size_t garbage = 0;
    Bytes current;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<uint8_t> buffer(256 * 1024);
    // Reads until every reply is counted, for at most 60 s; recv returning 0 or failing ends the
    // loop.
    while (replies < kRequests && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t b = buffer[static_cast<size_t>(i)];
            if (b != 0x7E) {
                // Only the first 1024 bytes of a run are kept: a run that reaches 1024 is too long
                // for a reply and is counted as garbage without unframing.
                if (current.size() < 1024)
                    current.push_back(b);
                continue;
            }
            // Adjacent flags leave an empty run, which is neither a reply nor garbage.
            if (current.empty())
                continue;
            const auto payload = current.size() < 1024 ? simtest::Unframe(current) : std::nullopt;
            // A 66-byte payload is a board version reply; any other run, including one that fails
            // to unframe, counts as garbage.
            if (payload && payload->size() == 66)
                ++replies;
            else
                ++garbage;
            current.clear();
        }
    }
    ::close(fd);
    EXPECT_EQ(replies, kRequests);
    // Exactly one garbage run per reply.
    EXPECT_EQ(garbage, kRequests);

    const auto report = m_sim->Stop();
    // Every request was still taken and answered; none was dropped while held back.
    EXPECT_EQ(report["commands"].size(), kRequests);
    const auto& connections = report["connections"];
    ASSERT_EQ(connections.size(), 2u);
    // peak_pending_bytes is read from the second connection entry of the report.
    const uint64_t peak = connections[1]["peak_pending_bytes"];
    EXPECT_GE(peak, kCap);
    // Output may pass the cap by at most one reply, its garbage plus a frame under 1024 bytes:
    // 1048576 ≤ peak < 1048576 + 65536 + 1024 = 1115136.
    EXPECT_LT(peak, kCap + kGarbage + 1024);  // at most one reply past the cap
}

}  // namespace
