// Discovery by a real broadcast to 255.255.255.255. Runs only inside the
// private network namespace that scripts/netns-run makes (CTest starts it so):
// the broadcast then loops back to the simulators bound to 0.0.0.0 there and
// reaches nothing else. Outside such a namespace every test fails before
// sending anything.
#include "sim_test_support.h"
#include "transport/router_packet.h"
#include "transport/router_udp_client.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using simtest::CSimProcess;

class DiscoveryNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(simtest::RequirePrivateNamespace());
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const auto& sim : m_sims)
                std::cerr << "gateway-sim log:\n" << sim->Log();
    }
    CSimProcess& Start(std::vector<std::string> options)
    {
        options.insert(options.begin(), {"--bind", "0.0.0.0", "--port", "1280", "--ip", "192.0.2.1"});
        m_sims.push_back(std::make_unique<CSimProcess>(std::move(options), false));
        std::string error;
        EXPECT_TRUE(m_sims.back()->Start(&error)) << error;
        return *m_sims.back();
    }
    static int Discover(CMacAddress* mac, CIpAddress* ip, std::string* version)
    {
        CRouterUdpClient client(g_ipBroadcast, ROUTER_PORT);
        return client.Discover(mac, ip, version);
    }
    std::vector<std::unique_ptr<CSimProcess>> m_sims;
};

TEST_F(DiscoveryNetns, BroadcastFindsTheSimulatorAndItsCommandsAreEchoed)
{
    CSimProcess& sim = Start({"--mac", "02-4B-59-58-00-07", "--router-version", "3.1.4.1"});
    CMacAddress mac;
    CIpAddress ip;
    std::string version;
    ASSERT_EQ(Discover(&mac, &ip, &version), 1);
    EXPECT_EQ(mac.Format(), "02-4B-59-58-00-07");
    EXPECT_EQ(ip.Format(), "192.0.2.1");
    EXPECT_EQ(version, "3.1.4.1");

    // The engine's commands go to the address and MAC found.
    for (uint8_t code : {ROUTER_CMD_ERASE_NVRAM, ROUTER_CMD_LEAVE_FORCE_LOAD, ROUTER_CMD_CHECK}) {
        CRouterUdpClient client(ip, ROUTER_PORT);
        client.m_request = BuildRouterRequest(code, ip, mac);
        EXPECT_EQ(client.Transact(2000), 1) << int(code);
    }

    const auto report = sim.Stop();
    ASSERT_GE(report["commands"].size(), 1u);
    // The broadcast reached the simulator bound to 0.0.0.0, once.
    EXPECT_EQ(report["commands"][0]["command"], "discover");
    EXPECT_EQ(report["commands"][0]["via"], "udp");
    EXPECT_EQ(report["commands"].size(), 4u);
}

TEST_F(DiscoveryNetns, TheNullMacReplyIsSkipped)
{
    Start({"--null-mac-first"});
    CMacAddress mac;
    CIpAddress ip;
    ASSERT_EQ(Discover(&mac, &ip, nullptr), 1);
    EXPECT_EQ(mac.Format(), "02-4B-59-58-00-01");
}

TEST_F(DiscoveryNetns, WithTwoRoutersTheFirstAnswerWins)
{
    // One simulator answering as two routers, the second one later.
    Start({"--second-router", "192.0.2.2,02-00-00-00-00-02,9.0.0.1"});
    CMacAddress mac;
    CIpAddress ip;
    std::string version;
    ASSERT_EQ(Discover(&mac, &ip, &version), 1);
    EXPECT_EQ(ip.Format(), "192.0.2.1");
    m_sims.back()->Stop();

    // Two simulators on the same port, both receiving the broadcast; the
    // slower one loses, whichever started first.
    for (bool firstIsSlow : {false, true}) {
        m_sims.clear();
        Start({"--share-port", "--mac", "02-00-00-00-00-0A", "--reply-delay-ms", firstIsSlow ? "500" : "0"});
        Start({"--share-port", "--no-tcp", "--ip", "192.0.2.2", "--mac", "02-00-00-00-00-0B", "--reply-delay-ms",
               firstIsSlow ? "0" : "500"});
        ASSERT_EQ(Discover(&mac, &ip, &version), 1);
        EXPECT_EQ(mac.Format(), firstIsSlow ? "02-00-00-00-00-0B" : "02-00-00-00-00-0A");
        for (const auto& sim : m_sims) {
            // The slower simulator may not have read the broadcast yet on a
            // loaded machine; a stop before that would lose it from its report.
            ASSERT_TRUE(sim->WaitForLog("discover", 10000)) << sim->Log();
            const auto report = sim->Stop();
            ASSERT_EQ(report["commands"].size(), 1u);
            EXPECT_EQ(report["commands"][0]["command"], "discover");
        }
    }
}

TEST_F(DiscoveryNetns, NoAnswerOrADatagramThatIsNoFrameEndsTheDiscovery)
{
    const std::vector<std::string> cases[] = {{"--no-echo", "1"}, {"--udp-damaged"}};
    for (const auto& options : cases) {
        m_sims.clear();
        Start(options);
        CMacAddress mac;
        CIpAddress ip;
        EXPECT_EQ(Discover(&mac, &ip, nullptr), 0) << options[0];
        EXPECT_EQ(mac, g_macNull);  // nothing written on failure
    }
}

}  // namespace
