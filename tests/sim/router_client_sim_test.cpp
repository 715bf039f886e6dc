// CRouterUdpClient against gateway-sim over loopback: the echoed commands,
// the check command during a restart, discovery replies sent to 127.0.0.1
// (discovery by broadcast is tested in its own namespace), and the UDP faults.
#include "common/timing.h"
#include "diag_link.h"
#include "sim_test_support.h"
#include "transport/router_packet.h"
#include "transport/router_udp_client.h"

#include <gtest/gtest.h>

namespace {

const CIpAddress kLoopback{{127, 0, 0, 1}};
// The MAC written into each request; the DiscoveryReplies cases expect this same value back from
// the simulator's default router.
const CMacAddress kMac{{0x02, 0x4B, 0x59, 0x58, 0x00, 0x01}};
// Handed to the fixture. The comment in AModuleThatNeverComesBack reads its 2000 ms sleep as 200
// ms and the 3000 ms restart as 300 ms, so the times written in these tests are divided by this
// value.
constexpr uint32_t kDivisor = 10;

class RouterClientSim : public simtest::SimFixture<> {
protected:
    RouterClientSim() : SimFixture(kDivisor) {}
    // Every start adds --restart-ms 3000, so the restart tests below rely on this fixed length
    // rather than on the simulator's default.
    void Start(const std::vector<std::string>& options) { StartSim(options, {"--restart-ms", "3000"}); }
    // One command through a new client, as the engine sends it.
    int Transact(uint8_t code, uint32_t replyTimeoutMs = 2000, const CIpAddress& ip = kLoopback,
                 RouterPacket* response = nullptr)
    {
        // A new client per call, so neither the request nor the response of an earlier Transact is
        // carried into the next one.
        CRouterUdpClient client(kLoopback, m_sim->Port());
        client.m_request = BuildRouterRequest(code, ip, kMac);
        // The cases below expect 1 when the echo comes back within replyTimeoutMs and 0 otherwise.
        const int result = client.Transact(replyTimeoutMs);
        // The response is copied out only when asked for; FaultsOfTheEcho uses it to see what a
        // wrong-length reply leaves behind.
        if (response != nullptr)
            *response = client.m_response;
        return result;
    }
    int Discover(CMacAddress* mac, CIpAddress* ip, std::string* version)
    {
        // Nothing is built here: Discover fills mac, ip and version from the replies itself.
        CRouterUdpClient client(kLoopback, m_sim->Port());
        return client.Discover(mac, ip, version);
    }
};

TEST_F(RouterClientSim, CommandsAreEchoedThroughTransact)
{
    Start({});
    for (uint8_t code : {ROUTER_CMD_ERASE_NVRAM, ROUTER_CMD_LEAVE_FORCE_LOAD, ROUTER_CMD_CHECK,
                         ROUTER_CMD_ENTER_FORCE_LOAD})
        EXPECT_EQ(Transact(code), 1) << int(code);
    // Stop returns the simulator's JSON report; its "commands" array records each command
    // received, together with how it was answered.
    const auto report = m_sim->Stop();
    std::vector<std::string> seen;
    for (const auto& c : report["commands"])
        seen.push_back(c["command"].get<std::string>() + " " + c["reply"].get<std::string>());
    // The comparison is ordered, so the four echoes must be logged in the order they were sent.
    EXPECT_EQ(seen, (std::vector<std::string>{"erase-nvram echo", "leave-force-load echo", "check echo",
                                              "enter-force-load echo"}));
}

TEST_F(RouterClientSim, CheckGoesUnansweredWhileTheModuleRestarts)
{
    Start({});
    // The diag link uses the same port as the router. Switching the wireless module to its
    // downloader starts the restart during which checks go unanswered.
    simtest::CDiagLink link(m_sim->Port());
    ASSERT_TRUE(link.Open());
    const simtest::Bytes sw = simtest::SwitchToDownloaderRequest();
    // The switch has to be answered with the single byte 0x3A before the restart window is relied
    // on.
    ASSERT_EQ(link.Exchange(sw, simtest::CDiagLink::FilterFor(sw)), simtest::Bytes{0x3A});
    // This check is sent right after the switch, inside the restart, so no echo arrives within the
    // 2000 ms reply wait.
    EXPECT_EQ(Transact(ROUTER_CMD_CHECK), 0);
    // The engine's wait: a check every 2000 ms until echoed (bounded here).
    bool back = false;
    // At most 50 rounds, each a 2000 ms sleep plus up to a 2000 ms reply wait, bound the loop if
    // the module never comes back.
    for (int i = 0; i < 50 && !back; ++i) {
        SleepMs(2000);
        back = Transact(ROUTER_CMD_CHECK) == 1;
    }
    ASSERT_TRUE(back);
    const simtest::Bytes hs = simtest::HandshakeRequest();
    const auto reply = link.Exchange(hs, simtest::CDiagLink::FilterFor(hs));
    // At least 16 bytes are needed before index 14 can be read.
    ASSERT_TRUE(reply && reply->size() >= 16);
    EXPECT_EQ((*reply)[14], 1);  // back in its downloader
}

TEST_F(RouterClientSim, AModuleThatNeverComesBack)
{
    // --never-back 1 names the first restart as the one that never ends. That is the restart
    // started by the forcing command on the next line, so every later check stays unanswered.
    Start({"--never-back", "1"});
    EXPECT_EQ(Transact(ROUTER_CMD_ENTER_FORCE_LOAD), 1);  // the forcing command restarts the module
    for (int i = 0; i < 5; ++i) {
        SleepMs(2000);  // 5 x 200 ms, past the 300 ms restart
        EXPECT_EQ(Transact(ROUTER_CMD_CHECK), 0);
    }
}

TEST_F(RouterClientSim, FaultsOfTheEcho)
{
    struct Case {
        std::vector<std::string> options;
        uint8_t code;
        std::vector<int> results;  // of successive Transacts
    };
    // Each case starts its own simulator, and results lists the outcome of each try in turn. For
    // example, "6,2" drops the echo of command 6 twice, giving 0, 0, then 1, while "6" with no
    // count drops it every time.
    const Case cases[] = {
        {{"--no-echo", "6"}, ROUTER_CMD_ERASE_NVRAM, {0, 0, 0}},
        {{"--no-echo", "6,2"}, ROUTER_CMD_ERASE_NVRAM, {0, 0, 1}},  // the erase succeeds on its third try
        {{"--no-echo", "7"}, ROUTER_CMD_ENTER_FORCE_LOAD, {0}},
        {{"--no-echo", "8"}, ROUTER_CMD_LEAVE_FORCE_LOAD, {0}},
        {{"--no-echo", "10,1"}, ROUTER_CMD_CHECK, {0, 1}},
        {{"--reply-length", "check=31"}, ROUTER_CMD_CHECK, {0}},
        {{"--reply-length", "erase-nvram=33,1"}, ROUTER_CMD_ERASE_NVRAM, {0, 1}},
        {{"--udp-damaged"}, ROUTER_CMD_CHECK, {0}},  // the first datagram decides
        {{"--reply-delay-ms", "3000"}, ROUTER_CMD_CHECK, {0}},  // slower than the 2000 ms wait
        {{"--reply-delay-ms", "1000"}, ROUTER_CMD_CHECK, {1}},
    };
    for (const Case& c : cases) {
        Start(c.options);
        for (size_t i = 0; i < c.results.size(); ++i) {
            RouterPacket response{};
            EXPECT_EQ(Transact(c.code, 2000, kLoopback, &response), c.results[i]) << c.options[0] << " try " << i;
            // Only the 31-byte check case inspects the response contents.
            if (c.options.size() > 1 && c.options[1] == "check=31") {
                EXPECT_EQ(response, RouterPacket{});  // only a 32-byte reply is kept
            }
        }
        // Stopped before the next case's Start, so each fault set runs on its own simulator.
        m_sim->Stop();
    }
}

TEST_F(RouterClientSim, ACommandForAnotherRouterIsNotEchoed)
{
    Start({});
    EXPECT_EQ(Transact(ROUTER_CMD_CHECK, 2000, CIpAddress{{192, 0, 2, 99}}), 0);
    const auto report = m_sim->Stop();
    EXPECT_EQ(report["violations"][0]["kind"], "command for another router");
}

// Discovery replies as the client takes them; sent to 127.0.0.1 here.
TEST_F(RouterClientSim, DiscoveryReplies)
{
    struct Case {
        std::vector<std::string> options;
        int result;
        std::string mac, ip, version;
    };
    // Replies with an all-zero MAC are passed over. When a second router answers after the default
    // one it is ignored; when it answers first it is taken. A 21-character version is kept whole,
    // and an 11-byte reply still yields MAC and IP but an empty version.
    const Case cases[] = {
        {{"--mac", "02-11-22-33-44-55", "--ip", "192.0.2.1", "--router-version", "1.2.3.4"},
         1, "02-11-22-33-44-55", "192.0.2.1", "1.2.3.4"},
        {{"--null-mac-first"}, 1, "02-4B-59-58-00-01", "127.0.0.1", "90.90.1.16-demo"},
        {{"--second-router", "192.0.2.2,02-00-00-00-00-02,9.0.0.1"}, 1, "02-4B-59-58-00-01", "127.0.0.1", "90.90.1.16-demo"},
        {{"--second-router", "192.0.2.2,02-00-00-00-00-02,9.0.0.1", "--second-router-first"},
         1, "02-00-00-00-00-02", "192.0.2.2", "9.0.0.1"},
        {{"--router-version", "123456789012345678901"}, 1, "02-4B-59-58-00-01", "127.0.0.1", "123456789012345678901"},
        {{"--reply-length", "discover=11"}, 1, "02-4B-59-58-00-01", "127.0.0.1", ""},
        {{"--no-echo", "1"}, 0, "", "", ""},
        {{"--udp-damaged"}, 0, "", "", ""},  // a datagram that is no frame ends the discovery
    };
    for (const Case& c : cases) {
        Start(c.options);
        CMacAddress mac;
        CIpAddress ip;
        // The sentinel shows that a failed discovery leaves the version as it was.
        std::string version = "untouched";
        ASSERT_EQ(Discover(&mac, &ip, &version), c.result) << c.options[0];
        if (c.result == 1) {
            EXPECT_EQ(mac.Format(), c.mac);
            EXPECT_EQ(ip.Format(), c.ip);
            EXPECT_EQ(version, c.version);
        } else {
            EXPECT_EQ(version, "untouched");
        }
        m_sim->Stop();
    }
}

}  // namespace
