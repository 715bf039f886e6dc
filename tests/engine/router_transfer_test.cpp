// The router module's steps against a peer socket on loopback that the test
// drives itself: the download packet's tries and pauses, the raw blocks and
// the number a failed one is logged with, a unit without data, and the wait
// for the result packet (its limit per image type, the frames it passes
// over). The waits are observed through the timing seam, not measured.

#include "engine_test_support.h"
#include "loopback.h"

#include "common/byte_order.h"
#include "common/timing.h"
#include "engine/upgrade_engine.h"
#include "packages/package_writer.h"
#include "resources/string_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace enginetest {
namespace {

using loopback::Fd;

constexpr uint32_t kDivisor = 10;
// The router's waits and pauses, as the protocol fixes them.
constexpr uint32_t kRetryPauseMs = 100;     // after a download packet's failed write
constexpr uint32_t kSettlePauseMs = 2500;   // after a download packet was written
constexpr uint32_t kReadTimeoutMs = 8000;   // each read of the result wait
constexpr uint32_t kRawBlock = 7300;

// A 40-byte result packet: 0xFF, the result at bytes 30-33 (little-endian).
Bytes ResultPacket(int32_t result, size_t size = 40, uint8_t first = 0xFF)
{
    Bytes packet(size, 0x00);
    packet[0] = first;
    if (size >= 34)
        WriteLe32(&packet[30], static_cast<uint32_t>(result));
    return packet;
}

// Makes `file` a router package of one unit of `data`, as loaded (the bytes
// stay the caller's).
void MakeRouterFile(CBinFile& file, ImageType type, const Bytes& data)
{
    UnitHeader unit;
    unit.dwDataLength = static_cast<uint32_t>(data.size());
    file.m_units = {unit};
    file.m_extents = {UnitExtent{0, static_cast<uint32_t>(data.size())}};
    file.m_pData = data.data();
    file.m_nType = type;
    file.m_bValid = 1;
}

// The engine's channel open to a socket of the test's own; no reader yet.
class RouterTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetWaitDivisor(kDivisor);
        g_nLastPercent = -1;
        m_engine.m_pList = &m_list;
        m_engine.m_log.m_bEnabled = 0;
        ASSERT_EQ(m_engine.m_channel.Open("127.0.0.1", m_listener.Port(), PORT_TCP), 1);
        m_peer = m_listener.Accept(5000);
        ASSERT_TRUE(m_peer.Valid());
        m_recorder.Clear();
    }
    void TearDown() override
    {
        m_recorder.SetAction(nullptr);
        m_list.SetTextHook(nullptr);
        m_engine.Disconnect();
        SetWaitDivisor(1);
    }

    // Sends `payload` to the engine as a frame, as the router does.
    void Send(const Bytes& payload) { EXPECT_TRUE(loopback::SendAll(m_peer.Get(), loopback::Frame(payload, 0))); }

    std::vector<std::string> Log() const { return LogMessages(m_engine.m_log.m_strPending); }

    CWaitRecorder m_recorder;  // destroyed after the engine and its threads
    loopback::TcpListener m_listener;
    Fd m_peer;
    CRecordingList m_list;
    CUpgradeEngine m_engine;
};

// ---- The download packet ----------------------------------------------------------------------

struct PacketCase {
    const char* name;
    int kind;
    int failedWrites;  // writes that fail before one goes (3: none goes)
    std::vector<uint32_t> pauses;
    int result;
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class DownloadPacketTries : public RouterTransferTest, public ::testing::WithParamInterface<PacketCase> {};

// Up to three writes, 100 ms after each that fails (the third included), 2500 ms
// after the one that goes; the Force packet that goes sets m_bForceLoad.
TEST_P(DownloadPacketTries, PausesAfterEachFailedWriteAndAfterTheOneThatWent)
{
    const PacketCase& c = GetParam();
    // A write fails while the channel reads as closed; it opens again at the
    // pause after the last write that is to fail.
    int failed = 0;
    if (c.failedWrites > 0)
        m_engine.m_channel.m_lState.store(CHANNEL_CLOSED);
    m_recorder.SetAction([&](const CWaitRecorder::Event& e) {
        if (e.kind == CWaitRecorder::Kind::Pause && e.ms == kRetryPauseMs && ++failed == c.failedWrites)
            m_engine.m_channel.m_lState.store(CHANNEL_OPEN);
    });

    EXPECT_EQ(m_engine.SendDownloadPkt(c.kind, 1234), c.result);
    EXPECT_EQ(m_recorder.Pauses(), c.pauses);
    EXPECT_EQ(m_engine.m_nResult, c.result ? int32_t{IDS_DOWNLOAD_SUCCESSFULLY} : int32_t{IDS_START_COMMAND_FAILED});
    EXPECT_EQ(m_engine.m_bForceLoad, c.result && c.kind == DOWNLOAD_PKT_FWT_FORCE ? 1 : 0);
    EXPECT_EQ(Log(), std::vector<std::string>{DownloadPacketLogLine(c.kind)});

    // The packet that went, once.
    m_engine.Disconnect();
    const Bytes sent = loopback::ReceiveBytes(m_peer.Get(), 1000, 2000);
    if (c.result) {
        const DownloadPacket packet = BuildDownloadPacket(c.kind, 1234);
        EXPECT_EQ(sent, loopback::Frame(Bytes(packet.begin(), packet.end()), 1));
    } else {
        EXPECT_TRUE(sent.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tries, DownloadPacketTries,
    ::testing::Values(PacketCase{"first_write_goes", DOWNLOAD_PKT_RUT_BEGIN, 0, {kSettlePauseMs}, 1},
                      PacketCase{"second_write_goes", DOWNLOAD_PKT_FWT_FORCE, 1, {kRetryPauseMs, kSettlePauseMs}, 1},
                      PacketCase{"third_write_goes", DOWNLOAD_PKT_FWT_BEGIN, 2,
                                 {kRetryPauseMs, kRetryPauseMs, kSettlePauseMs}, 1},
                      PacketCase{"no_write_goes", DOWNLOAD_PKT_FWT_FORCE, 3,
                                 {kRetryPauseMs, kRetryPauseMs, kRetryPauseMs}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The result wait -------------------------------------------------------------------------------

struct ResultCase {
    const char* name;
    ImageType type;
    std::optional<Bytes> passedOver;  // sent at the first read, to be ignored
    int32_t result;                   // of the result packet, sent at the read after
    uint32_t limit;
    int returned;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class RouterResultWait : public RouterTransferTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(RouterResultWait, LimitPerImageTypeAndOnlyAFortyByteFFPacketEndsIt)
{
    const ResultCase& c = GetParam();
    // The router answers as each read begins: first the frame to pass over
    // (when there is one), then the result packet.
    int reads = 0;
    m_recorder.SetAction([&](const CWaitRecorder::Event& e) {
        if (e.kind != CWaitRecorder::Kind::Wait || e.ms != kReadTimeoutMs)
            return;
        ++reads;
        if (c.passedOver && reads == 1)
            Send(*c.passedOver);
        else if (reads == (c.passedOver ? 2 : 1))
            Send(ResultPacket(c.result));
    });

    m_engine.m_nRow = c.type;  // as the row's upgrade set it
    EXPECT_EQ(m_engine.TCP_GetRouterResult(c.type), c.returned);
    const std::vector<uint32_t> waits = m_recorder.Waits();
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), c.limit) << "the limit of the wait";
    EXPECT_EQ(reads, c.passedOver ? 2 : 1) << "reads until the result packet";
    EXPECT_EQ(m_engine.m_nResult, c.returned ? int32_t{IDS_DOWNLOAD_SUCCESSFULLY} : int32_t{IDS_ROUTER_RESULT_FAIL});

    const RowRecord row = m_list.Row(c.type);
    ASSERT_FALSE(row.statuses.empty());
    EXPECT_EQ(row.statuses.front().text, LoadString(IDS_WAITING_ROUTER_UPGRADE));
    ASSERT_GE(row.percents.size(), 2u);
    EXPECT_EQ(row.percents.front(), "0%");
    EXPECT_EQ(row.percents.back(), "100%");
    const std::string line = c.returned ? "TCP_GetRouterResult's ElapsedTime = \\d+ ms"
                                        : "TCP_GetRouterResult's ElapsedTime = \\d+ ms, Result = " +
                                              std::to_string(c.result);
    EXPECT_TRUE(LinesMatch(Log(), {Literal(LoadString(IDS_WAITING_ROUTER_UPGRADE)), line}));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, RouterResultWait,
    ::testing::Values(
        // The limit: 240000 ms for the APP image, 120000 ms for the others.
        ResultCase{"app_waits_up_to_240000_ms", IMAGE_APP, std::nullopt, 4, 240000, 1},
        ResultCase{"boot_waits_up_to_120000_ms", IMAGE_BOOT, std::nullopt, 4, 120000, 1},
        ResultCase{"customisation_waits_up_to_120000_ms", IMAGE_CUSTOMIZATION, std::nullopt, 4, 120000, 1},
        ResultCase{"result_3_fails", IMAGE_BOOT, std::nullopt, 3, 120000, 0},
        // Frames that are no result packet are passed over, and the wait goes
        // on (each carries a failure, which would end the row if taken).
        ResultCase{"39_bytes_passed_over", IMAGE_APP, ResultPacket(3, 39), 4, 240000, 1},
        ResultCase{"41_bytes_passed_over", IMAGE_BOOT, ResultPacket(3, 41), 4, 120000, 1},
        ResultCase{"another_first_byte_passed_over", IMAGE_CUSTOMIZATION, ResultPacket(3, 40, 0xFE), 4, 120000,
                   1}),
    [](const auto& row) { return std::string(row.param.name); });

// The wait is counted from when the reader runs: the reader's start pause is
// neither in the logged time nor in the limit. The tick count jumps by the
// whole limit during that pause, so a wait that counted the pause would log
// at least the limit, or end at its first read on the limit.
struct StartCase {
    const char* name;
    bool passedOverFirst;  // a frame to pass over comes at the first read, the result at the second
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class RouterResultWaitStart : public RouterTransferTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RouterResultWaitStart, CountsFromWhenTheReaderRuns)
{
    const StartCase& c = GetParam();
    constexpr uint32_t kReaderStartPauseMs = 100;
    const uint32_t limit = 120000 / kDivisor;  // the BOOT image's, as the wait scales it
    if (!c.passedOverFirst)
        Send(ResultPacket(4));  // waiting before the reader starts
    int reads = 0;
    m_recorder.SetAction([&](const CWaitRecorder::Event& e) {
        if (e.kind == CWaitRecorder::Kind::Pause && e.ms == kReaderStartPauseMs)
            AdvanceTickCount(limit);
        if (e.kind != CWaitRecorder::Kind::Wait || e.ms != kReadTimeoutMs || !c.passedOverFirst)
            return;
        ++reads;
        Send(reads == 1 ? ResultPacket(4, 39) : ResultPacket(4));
    });

    m_engine.m_nRow = IMAGE_BOOT;
    EXPECT_EQ(m_engine.TCP_GetRouterResult(IMAGE_BOOT), 1);
    EXPECT_EQ(m_engine.m_nResult, IDS_DOWNLOAD_SUCCESSFULLY);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 2u);
    int elapsed = -1;
    ASSERT_EQ(std::sscanf(log[1].c_str(), "TCP_GetRouterResult's ElapsedTime = %d ms", &elapsed), 1) << log[1];
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(static_cast<uint32_t>(elapsed), limit) << "the reader's start pause was counted: " << log[1];
    EXPECT_EQ(reads, c.passedOverFirst ? 2 : 0);
    EXPECT_EQ(m_recorder.Pauses(), std::vector<uint32_t>{kReaderStartPauseMs}) << "the tick count never jumped";
}

INSTANTIATE_TEST_SUITE_P(Start, RouterResultWaitStart,
                         ::testing::Values(StartCase{"result_already_waiting", false},
                                           StartCase{"frame_passed_over_then_result", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- The raw blocks ----------------------------------------------------------------------------------

struct BlockFailCase {
    const char* name;
    uint32_t failingBlock;  // counted from 1
};

void PrintTo(const BlockFailCase& c, std::ostream* os) { *os << c.name; }

class RawBlockFailure : public RouterTransferTest, public ::testing::WithParamInterface<BlockFailCase> {};

// A failed raw write is logged with its block's number counted from 1, and
// the bytes of the blocks before it are all the router received.
TEST_P(RawBlockFailure, LogsTheBlockNumberCountedFromOne)
{
    const BlockFailCase& c = GetParam();
    const Bytes data = MakeSeededData(4 * kRawBlock, 31);  // 25, 50, 75, 100 %
    CBinFile file;
    MakeRouterFile(file, IMAGE_BOOT, data);
    // The write of the failing block finds the channel closed: at the
    // transfer's first text for block 1, else after the block before it.
    uint32_t blocksDone = 0;
    bool transferring = false;
    m_list.SetTextHook([&](int, int column, const std::string& text) {
        if (column == COLUMN_STATUS && text == LoadString(IDS_TRANSMITTING_ROUTER))
            transferring = true;
        else if (column == COLUMN_PERCENT && transferring)
            ++blocksDone;
        else
            return;
        if (blocksDone + 1 == c.failingBlock)
            m_engine.m_channel.m_lState.store(CHANNEL_CLOSED);
    });

    EXPECT_EQ(m_engine.UpgradeRouterModule(file), 0);
    EXPECT_EQ(m_engine.m_nResult, IDS_ROUTER_TRANSMIT_FAILED);
    EXPECT_TRUE(LinesMatch(Log(), {Literal("Sending RUT Begin Pkt"), Literal(LoadString(IDS_TRANSMITTING_ROUTER)),
                                   "Router Block" + std::to_string(c.failingBlock) + " Transfer Fail: .*"}));

    m_engine.m_channel.m_lState.store(CHANNEL_OPEN);
    m_engine.Disconnect();
    const DownloadPacket packet = BuildDownloadPacket(DOWNLOAD_PKT_RUT_BEGIN, 4 * kRawBlock);
    const Bytes header = loopback::Frame(Bytes(packet.begin(), packet.end()), 1);
    const Bytes sent = loopback::ReceiveBytes(m_peer.Get(), header.size() + data.size(), 5000);
    const size_t raw = (c.failingBlock - 1) * kRawBlock;
    ASSERT_EQ(sent.size(), header.size() + raw);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(header.size())), header);
    EXPECT_TRUE(std::equal(sent.begin() + static_cast<ptrdiff_t>(header.size()), sent.end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Blocks, RawBlockFailure,
                         ::testing::Values(BlockFailCase{"first_block", 1}, BlockFailCase{"third_block", 3}),
                         [](const auto& row) { return std::string(row.param.name); });

// The transfer's percentage is the share of the extent sent, whatever total
// the unit header announces (the total goes only into the download packet).
struct PercentCase {
    const char* name;
    uint32_t announced;  // the unit header's dwDataLength
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.name; }

class RawBlockPercent : public RouterTransferTest, public ::testing::WithParamInterface<PercentCase> {};

TEST_P(RawBlockPercent, IsTheShareOfTheExtentSent)
{
    const PercentCase& c = GetParam();
    const Bytes data = MakeSeededData(4 * kRawBlock, 7);
    CBinFile file;
    MakeRouterFile(file, IMAGE_BOOT, data);
    file.m_units[0].dwDataLength = c.announced;
    m_recorder.SetAction([&](const CWaitRecorder::Event& e) {
        if (e.kind == CWaitRecorder::Kind::Wait && e.ms == kReadTimeoutMs)
            Send(ResultPacket(4));
    });

    EXPECT_EQ(m_engine.UpgradeRouterModule(file), 1);
    EXPECT_EQ(m_list.Row(IMAGE_BOOT).percents,
              (std::vector<std::string>{"0%", "25%", "50%", "75%", "100%", "0%", "100%"}));

    m_engine.Disconnect();
    const DownloadPacket packet = BuildDownloadPacket(DOWNLOAD_PKT_RUT_BEGIN, c.announced);
    const Bytes header = loopback::Frame(Bytes(packet.begin(), packet.end()), 1);
    const Bytes sent = loopback::ReceiveBytes(m_peer.Get(), header.size() + data.size(), 5000);
    ASSERT_EQ(sent.size(), header.size() + data.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(header.size())), header);
}

INSTANTIATE_TEST_SUITE_P(Totals, RawBlockPercent,
                         ::testing::Values(PercentCase{"total_as_the_extent", 4 * kRawBlock},
                                           PercentCase{"total_of_half_the_extent", 2 * kRawBlock},
                                           PercentCase{"total_of_0", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// A unit without data: the packet announces 0 bytes, no raw byte follows, no
// transfer percentage is shown, and the wait for the result comes next.
TEST_F(RouterTransferTest, UnitWithoutDataGoesStraightToTheResultWait)
{
    const Bytes none;
    CBinFile file;
    MakeRouterFile(file, IMAGE_BOOT, none);
    m_recorder.SetAction([&](const CWaitRecorder::Event& e) {
        if (e.kind == CWaitRecorder::Kind::Wait && e.ms == kReadTimeoutMs)
            Send(ResultPacket(4));
    });

    EXPECT_EQ(m_engine.UpgradeRouterModule(file), 1);
    EXPECT_EQ(m_engine.m_nResult, 103);
    const RowRecord row = m_list.Row(IMAGE_BOOT);
    EXPECT_EQ(row.percents, (std::vector<std::string>{"0%", "100%"}));
    ASSERT_EQ(row.statuses.size(), 2u);
    EXPECT_EQ(row.statuses[0].text, LoadString(IDS_TRANSMITTING_ROUTER));
    EXPECT_EQ(row.statuses[1].text, LoadString(IDS_WAITING_ROUTER_UPGRADE));

    m_engine.Disconnect();
    const DownloadPacket packet = BuildDownloadPacket(DOWNLOAD_PKT_RUT_BEGIN, 0);
    EXPECT_EQ(loopback::ReceiveBytes(m_peer.Get(), 1000, 2000), loopback::Frame(Bytes(packet.begin(), packet.end()), 1));
}

}  // namespace
}  // namespace enginetest
