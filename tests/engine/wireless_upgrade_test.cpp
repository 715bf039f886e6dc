// The wireless module's block writes against a scripted peer on loopback:
// which replies accept a block, which make it go again, and what each try
// logs. (Whole wireless rows run against gateway-sim in upgrade_run_sim_test.)

#include "engine_test_support.h"
#include "scripted_peer.h"

#include "common/byte_order.h"
#include "common/timing.h"
#include "diag/diag_write_block.h"
#include "engine/upgrade_engine.h"
#include "packages/upgrade_item.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace enginetest {
namespace {

using diagtest::B;
using diagtest::CScriptedPeer;

// Two units of one block each; the unlock code is unit 0's.
WirelessPackage SmallPackage() { return MakeWirelessPackage(FILE_KIND_FIRMWARE, {{0x1000, 100}, {0x2000, 50}}, 900); }

Bytes Ack(uint32_t address)
{
    Bytes ack(5);
    ack[0] = 0x02;
    WriteBe32(&ack[1], address);
    return ack;
}

struct BlockCase {
    const char* name;
    // The replies to the tries of the first block; the second block is
    // acknowledged at its first try.
    std::vector<CScriptedPeer::Step> firstBlock;
    std::vector<std::string> log;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// The engine connected to a scripted peer; every pause and wait of the
// test's thread recorded.
class WirelessStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetWaitDivisor(diagtest::kWaitDivisor);
        ResetUpgradeSlots();
        g_nLastPercent = -1;
        ASSERT_TRUE(m_peer.Listening());
        m_engine.m_pList = &m_list;
        m_engine.m_log.m_bEnabled = 0;
        m_engine.m_RouterIp = {{127, 0, 0, 1}};
        m_engine.m_nRouterPort = m_peer.Port();
        ASSERT_EQ(m_engine.Connect(), 1);
        m_engine.m_nRow = IMAGE_FIRMWARE;
        m_recorder.Clear();
    }
    void TearDown() override
    {
        m_engine.Disconnect();
        ResetUpgradeSlots();
        SetWaitDivisor(1);
    }

    CWaitRecorder m_recorder;  // destroyed after the engine and its threads
    CScriptedPeer m_peer;
    CRecordingList m_list;
    CUpgradeEngine m_engine;
};

class DownloadImageTest : public WirelessStepTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(DownloadImageTest, OnlyTheBlocksOwnAcknowledgementAcceptsIt)
{
    const BlockCase& c = GetParam();
    const WirelessPackage package = SmallPackage();
    LoadWirelessSlot(IMAGE_FIRMWARE, package);

    std::vector<CScriptedPeer::Step> script = {{}, {B({0x02})}};  // the unlock's single 26, the unlock
    script.insert(script.end(), c.firstBlock.begin(), c.firstBlock.end());
    script.push_back({Ack(0x2000)});
    m_peer.SetScript(script);

    EXPECT_EQ(m_engine.DownloadImage(g_UpgradeItems[IMAGE_FIRMWARE].m_binFile), 1);
    EXPECT_EQ(m_engine.m_nResult, 103);

    // The first block went once per try, each time the same frame.
    const size_t tries = c.firstBlock.size();
    ASSERT_TRUE(m_peer.WaitReceived(2 + tries + 1, 5000));
    const std::vector<diagtest::CReceivedFrame> frames = m_peer.Received();
    ASSERT_EQ(frames.size(), 2 + tries + 1);
    Bytes first(7 + package.units[0].data.size());
    first[0] = 0x0F;
    WriteBe32(&first[1], 0x1000);
    WriteBe16(&first[5], 100);
    std::copy(package.units[0].data.begin(), package.units[0].data.end(), first.begin() + 7);
    for (size_t i = 0; i < tries; ++i)
        EXPECT_EQ(frames[2 + i].payload, first) << "try " << i + 1;
    EXPECT_EQ(ReadBe32(&frames.back().payload[1]), 0x2000u);

    std::vector<std::string> expected = {"Unlocking the wireless module",
                                         "Downloading the firmware of the wireless module"};
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_TRUE(LinesMatch(LogMessages(m_engine.m_log.m_strPending), expected));
    EXPECT_EQ(m_list.Row(IMAGE_FIRMWARE).percents, (std::vector<std::string>{"66%", "100%"}));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadImageTest,
    ::testing::Values(
        BlockCase{"acknowledged", {{Ack(0x1000)}}, {}},
        // Only the 5 bytes of the acknowledgement are read.
        BlockCase{"acknowledgement_with_more_bytes", {{B({0x02, 0x00, 0x00, 0x10, 0x00, 0x99, 0x7E})}}, {}},
        // The acknowledgement twice: the late second one may reach the
        // reader while the next block's filter is set, and must not wake
        // that block's first wait.
        BlockCase{"acknowledged_twice", {{Ack(0x1000), Ack(0x1000)}}, {}},
        BlockCase{"refused_once", {{B({0x03, 0x0F, 0x00})}, {Ack(0x1000)}}, {"DIAG_Write#1> Exec Fail"}},
        // A lone 0x02 (a late acknowledgement of the unlock, say) passes the
        // queue's filter as the beginning of the expected reply, but it is no
        // acknowledgement of this block: the block goes again.
        BlockCase{"lone_02_is_no_acknowledgement", {{B({0x02})}, {Ack(0x1000)}}, {"DIAG_Write#1> Read Fail"}},
        BlockCase{"first_bytes_of_the_acknowledgement_only",
                  {{B({0x02, 0x00, 0x00})}, {Ack(0x1000)}},
                  {"DIAG_Write#1> Read Fail"}},
        // Another block's acknowledgement does not pass the filter: the try
        // waits out its time.
        BlockCase{"acknowledgement_of_another_address", {{Ack(0x2000)}, {Ack(0x1000)}}, {"DIAG_Write#1> Read Fail"}},
        BlockCase{"unanswered_four_times", {{}, {}, {}, {}, {Ack(0x1000)}},
                  {"DIAG_Write#1> Read Fail", "DIAG_Write#2> Read Fail", "DIAG_Write#3> Read Fail",
                   "DIAG_Write#4> Read Fail"}}),
    [](const ::testing::TestParamInfo<BlockCase>& param) { return std::string(param.param.name); });

// ---- Steps around the download -----------------------------------------------------------

// The router's UDP side for the module checks: every datagram to 127.0.0.1
// and the given port comes back as it went (the echo that says the module
// answers). Its thread ends with the object.
class CUdpEcho {
public:
    explicit CUdpEcho(uint16_t port) : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_bBound = ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (m_bBound)
            m_thread = std::thread([this] { Run(); });
    }
    ~CUdpEcho()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Bound() const { return m_bBound; }

private:
    void Run()
    {
        for (int i = 0; i < 6000 && !m_bStop; ++i) {  // at most two minutes
            if (!loopback::WaitReadable(m_fd.Get(), 20))
                continue;
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(m_fd.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0)
                ::sendto(m_fd.Get(), buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    loopback::Fd m_fd;
    bool m_bBound = false;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// A handshake reply of the module in normal operation.
Bytes HandShakeReply()
{
    Bytes reply(133, 0);
    reply[0] = 0x26;
    WriteLe32(&reply[3], 0x4858594B);  // the marker "KYXH" the request carried
    return reply;
}

struct OfflineCase {
    const char* name;
    int offline;                    // the module's flag before the step
    std::vector<CScriptedPeer::Step> script;
    std::vector<uint32_t> pauses;   // on the engine's thread, in order
    size_t frames;                  // the peer receives
};

void PrintTo(const OfflineCase& c, std::ostream* os) { *os << c.name; }

class OfflinePause : public WirelessStepTest, public ::testing::WithParamInterface<OfflineCase> {};

// 100 ms after the offline command succeeded, then the Force packet and its
// 2500 ms; a refused command has no pause of its own, a module offline
// already gets no command.
TEST_P(OfflinePause, OneHundredMillisecondsAfterTheOfflineCommandSucceeded)
{
    const OfflineCase& c = GetParam();
    m_engine.m_bOffline = c.offline;
    m_engine.m_bInDownloader = 1;  // the Force packet, and no switch after it
    m_peer.SetScript(c.script);

    EXPECT_EQ(m_engine.EnterDownloader(), 1);
    EXPECT_EQ(m_recorder.Pauses(), c.pauses);
    ASSERT_TRUE(m_peer.WaitReceived(c.frames, 5000));
    const std::vector<diagtest::CReceivedFrame> frames = m_peer.Received();
    ASSERT_EQ(frames.size(), c.frames);
    if (c.frames == 2) {
        EXPECT_EQ(frames[0].payload, B({0x29, 0x01, 0x00}));
    }
    EXPECT_EQ(frames.back().payload.size(), 40u) << "the download packet";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OfflinePause,
    ::testing::Values(OfflineCase{"offline_command_accepted", 0, {{B({0x29, 0x01, 0x00})}, {}}, {100, 2500}, 2},
                      OfflineCase{"offline_command_refused", 0, {{B({0x13, 0x29, 0x01, 0x00})}, {}}, {2500}, 2},
                      OfflineCase{"module_offline_already", 1, {{}}, {2500}, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// After the two checks, a lone flag closes whatever the module may have half
// received: the first handshake after it arrives behind a flag of its own,
// though the handshake itself goes without one.
TEST_F(WirelessStepTest, SingleFlagByteGoesBeforeTheHandshakesAfterARestart)
{
    CUdpEcho echo(m_peer.Port());
    ASSERT_TRUE(echo.Bound()) << "UDP port " << m_peer.Port() << " is taken";
    m_peer.SetScript({{HandShakeReply()}});

    EXPECT_EQ(m_engine.WaitForModuleRestart(), 1);
    EXPECT_EQ(m_engine.m_nResult, 103);
    EXPECT_EQ(m_engine.m_bInDownloader, 0);
    EXPECT_EQ(m_list.Row(IMAGE_FIRMWARE).percents, (std::vector<std::string>{"0%", "30%", "50%", "70%", "100%"}));
    ASSERT_TRUE(m_peer.WaitReceived(1, 5000));
    const std::vector<diagtest::CReceivedFrame> frames = m_peer.Received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload[0], 0x26) << "a handshake";
    EXPECT_TRUE(frames[0].bLeadingFlag) << "no flag byte went before the handshake";
    EXPECT_EQ(m_peer.BadFrames(), 0u);
}

// The engine's member builds the block's frame in the channel's transmit
// buffer, which it makes when no framed write has made it yet.
TEST(PackWriteCommand, BuildsTheBlockFrameInTheTransmitBuffer)
{
    CUpgradeEngine engine;
    ASSERT_EQ(engine.m_channel.m_txBuffer, nullptr);
    const Bytes data = {0x7E, 0x01, 0x7D, 0x02};
    const uint32_t length = engine.PackWriteCommand(0x7E000010, static_cast<uint32_t>(data.size()), data.data());
    ASSERT_NE(engine.m_channel.m_txBuffer, nullptr);

    Bytes expected(DIAG_WRITE_FRAME_MAX);
    expected.resize(BuildDiagWriteFrame(expected.data(), DIAG_WRITE_FRAME_MAX, 0x7E000010, data.data(),
                                        static_cast<uint32_t>(data.size())));
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(Bytes(engine.m_channel.m_txBuffer.get(), engine.m_channel.m_txBuffer.get() + length), expected);

    const Bytes tooLong(DIAG_WRITE_BLOCK + 1, 0x11);
    EXPECT_EQ(engine.PackWriteCommand(0x1000, DIAG_WRITE_BLOCK + 1, tooLong.data()), 0u);
}

}  // namespace
}  // namespace enginetest
