#include "sim/router_module.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using simtest::Bytes;

const std::vector<uint8_t> kIp = {192, 0, 2, 1};
const std::vector<uint8_t> kMac = {0x02, 0x4B, 0x59, 0x58, 0x00, 0x01};

class RouterModule : public ::testing::Test {
protected:
    void Make(std::vector<std::string> args = {})
    {
        std::vector<const char*> argv = {"gateway-sim", "--ip", "192.0.2.1", "--restart-ms", "500"};
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        std::string error;
        // Options are reset so nothing from an earlier Make carries over; m_report is not reset,
        // so violations pile up across Makes in one test.
        m_options = {};
        ASSERT_EQ(sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &m_options, &error),
                  sim::ParseOutcome::Run)
            << error;
        // Each call replaces any previous module.
        m_router = std::make_unique<sim::CRouterModule>(m_options, m_report);
    }
    // The payloads of the datagrams sent back (nullopt for an invalid frame).
    std::vector<std::optional<Bytes>> SendDatagram(const Bytes& datagram)
    {
        std::vector<sim::COutgoing> out;
        // m_now is the only clock the module sees; the tests advance it to step through restart
        // windows.
        m_router->OnDatagram(datagram.data(), datagram.size(), m_now, out);
        std::vector<std::optional<Bytes>> replies;
        for (const sim::COutgoing& o : out)
            replies.push_back(simtest::Unframe(o.m_bytes));
        return replies;
    }
    std::vector<std::optional<Bytes>> Send(const Bytes& packet) { return SendDatagram(simtest::Frame(packet)); }
    Bytes Command(uint8_t code) { return simtest::RouterCommand(code, kIp, kMac); }
    bool Violation(const std::string& kind) const
    {
        const auto json = m_report.ToJson();
        for (const auto& v : json["violations"])
            if (v["kind"] == kind)
                return true;
        return false;
    }

    sim::CSimOptions m_options;
    sim::CSimReport m_report;
    std::unique_ptr<sim::CRouterModule> m_router;
    uint64_t m_now = 1000;
};

// The MAC in a discovery reply, as text.
std::string MacOf(const std::optional<Bytes>& reply)
{
    // The MAC sits at offsets 5 to 10, so 11 bytes are needed; a missing or shorter reply gives
    // "?" and the comparison fails visibly.
    if (!reply || reply->size() < 11)
        return "?";
    // Six pairs plus five dashes make 17 characters, plus the NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", (*reply)[5], (*reply)[6], (*reply)[7],
                  (*reply)[8], (*reply)[9], (*reply)[10]);
    return text;
}

TEST_F(RouterModule, DiscoveryRepliesInTheConfiguredOrder)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> macs;
    };
    // Expected MACs in sending order. --null-mac-first adds an all-zero reply ahead of the rest,
    // --second-router-first puts the second router before the first, and --no-echo 1 silences
    // discovery altogether.
    const Case cases[] = {
        {{}, {"02-4B-59-58-00-01"}},
        {{"--null-mac-first"}, {"00-00-00-00-00-00", "02-4B-59-58-00-01"}},
        {{"--second-router", "192.0.2.2,02-00-00-00-00-02,9.0.0.1"}, {"02-4B-59-58-00-01", "02-00-00-00-00-02"}},
        {{"--second-router", "192.0.2.2,02-00-00-00-00-02,9.0.0.1", "--second-router-first", "--null-mac-first"},
         {"00-00-00-00-00-00", "02-00-00-00-00-02", "02-4B-59-58-00-01"}},
        {{"--no-echo", "1"}, {}},
    };
    for (const Case& c : cases) {
        Make(c.args);
        // A discovery request is 32 bytes with code 1 in byte 0.
        Bytes request(32, 0);
        request[0] = 1;
        const auto replies = Send(request);
        ASSERT_EQ(replies.size(), c.macs.size());
        for (size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(MacOf(replies[i]), c.macs[i]);
            EXPECT_EQ(replies[i]->size(), 32u);
            EXPECT_EQ((*replies[i])[0], 1);
        }
    }
    // The comma operator runs Make() first, so this check uses a module with default arguments.
    const auto replies = (Make(), Send(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(replies.size(), 1u);
    // Bytes 1 to 4 of the reply carry the router's IP.
    EXPECT_EQ(Bytes(replies[0]->begin() + 1, replies[0]->begin() + 5), Bytes(kIp.begin(), kIp.end()));
    // The version field: 21 bytes from offset 11, NUL-padded.
    const std::string field(replies[0]->begin() + 11, replies[0]->begin() + 32);
    // The 15 characters of the default version plus 6 NULs fill the 21-byte field.
    EXPECT_EQ(field, std::string("90.90.1.16-demo") + std::string(6, '\0'));
}

TEST_F(RouterModule, CommandsAreEchoedUnchanged)
{
    Make();
    for (uint8_t code : {6, 7, 8, 10}) {
        // Command 7 starts a 500 ms restart; stepping 1000 before each command keeps the command
        // after it (8) out of that window.
        m_now += 1000;  // past the restart that command 7 causes
        const auto replies = Send(Command(code));
        ASSERT_EQ(replies.size(), 1u) << int(code);
        EXPECT_EQ(replies[0], Command(code));
    }
    // Command 8 after command 7 leaves force-load, so the module ends outside it.
    EXPECT_FALSE(m_router->InForceLoad());
}

TEST_F(RouterModule, CheckIsNotEchoedWhileTheModuleRestarts)
{
    Make();
    const Bytes sw = simtest::SwitchToDownloaderRequest();
    // Relay hands a diag request to the wireless module; the switch to its downloader starts a 500
    // ms restart at the current m_now.
    ASSERT_TRUE(m_router->Relay(sw.data(), sw.size(), m_now));
    EXPECT_TRUE(Send(Command(10)).empty());
    // At 499 ms the check is still dropped and at 500 it is echoed, so the window ends exactly at
    // restart-ms.
    m_now += 499;
    EXPECT_TRUE(Send(Command(10)).empty());
    m_now += 1;
    EXPECT_EQ(Send(Command(10)).size(), 1u);

    // The forcing command restarts the module too, into its downloader.
    EXPECT_EQ(Send(Command(7)).size(), 1u);
    EXPECT_TRUE(m_router->InForceLoad());
    EXPECT_TRUE(Send(Command(10)).empty());
    m_now += 500;
    EXPECT_EQ(Send(Command(10)).size(), 1u);
    EXPECT_EQ(m_router->Module().GetMode(), sim::CWirelessModule::Mode::Downloader);
}

TEST_F(RouterModule, FaultsOnTheEcho)
{
    // The first two erase commands go unechoed, --udp-damaged puts an invalid datagram ahead of
    // each reply, and check replies are cut to 31 bytes.
    Make({"--no-echo", "6,2", "--reply-length", "check=31", "--udp-damaged"});
    EXPECT_TRUE(Send(Command(6)).empty());
    EXPECT_TRUE(Send(Command(6)).empty());
    const auto erased = Send(Command(6));
    ASSERT_EQ(erased.size(), 2u);
    EXPECT_FALSE(erased[0]);  // the damaged datagram first
    EXPECT_EQ(erased[1], Command(6));
    const auto check = Send(Command(10));
    ASSERT_EQ(check.size(), 2u);
    // check[0] is the damaged datagram; the shortened echo is the second entry.
    EXPECT_EQ(check[1]->size(), 31u);
}

TEST_F(RouterModule, BadDatagramsAreReportedAndNotAnswered)
{
    Make();
    Bytes badFcs = simtest::Frame(Command(10));
    // Flipping one bit breaks the frame's check, so it is rejected before any command parsing.
    badFcs[3] ^= 0x40;
    EXPECT_TRUE(SendDatagram(badFcs).empty());
    EXPECT_TRUE(Violation("bad frame"));
    // 31 bytes instead of the 32 a command needs.
    EXPECT_TRUE(Send(Bytes(31, 10)).empty());
    EXPECT_TRUE(Violation("wrong request length"));
    // 5 is not among the codes the module takes (1, 6, 7, 8 and 10).
    EXPECT_TRUE(Send(Command(5)).empty());
    EXPECT_TRUE(Violation("unknown router command"));
    EXPECT_TRUE(Send(simtest::RouterCommand(10, {192, 0, 2, 99}, kMac)).empty());
    EXPECT_TRUE(Violation("command for another router"));
    Bytes tail = Command(10);
    // A nonzero byte past the address fields still gets an echo but is reported as a "router
    // command" violation.
    tail[20] = 1;
    EXPECT_EQ(Send(tail).size(), 1u);  // echoed, but noted
    EXPECT_TRUE(Violation("router command"));
}

TEST_F(RouterModule, DropBudgetCoversTheFirstConnectionThatReachesIt)
{
    Make({"--drop-after", "100"});
    bool drop = false;
    // Worked example: 60 bytes fit under the budget of 100. The next call, starting at 60, gets
    // 100 - 60 = 40 bytes and the drop flag, so connection 2 is the one reset.
    EXPECT_EQ(m_router->AllowedBeforeDrop(1, 0, 60, &drop), 60u);
    EXPECT_FALSE(drop);
    EXPECT_EQ(m_router->AllowedBeforeDrop(2, 60, 60, &drop), 40u);
    EXPECT_TRUE(drop);
    // Once the drop has fired, the budget no longer limits any connection.
    EXPECT_EQ(m_router->AllowedBeforeDrop(1, 0, 500, &drop), 500u);  // only once
    EXPECT_FALSE(drop);
}

TEST_F(RouterModule, DropConnectionNamesTheConnectionThatIsReset)
{
    // With --drop-connection 2, connections 1 and 3 are never limited, and connection 2 gets the
    // full 100 bytes from offset 0.
    Make({"--drop-after", "100", "--drop-connection", "2"});
    bool drop = false;
    EXPECT_EQ(m_router->AllowedBeforeDrop(1, 0, 500, &drop), 500u);
    EXPECT_FALSE(drop);
    EXPECT_EQ(m_router->AllowedBeforeDrop(3, 0, 500, &drop), 500u);
    EXPECT_FALSE(drop);
    EXPECT_EQ(m_router->AllowedBeforeDrop(2, 0, 500, &drop), 100u);
    EXPECT_TRUE(drop);
    EXPECT_EQ(m_router->AllowedBeforeDrop(2, 0, 500, &drop), 500u);  // only once
    EXPECT_FALSE(drop);
}

}  // namespace
