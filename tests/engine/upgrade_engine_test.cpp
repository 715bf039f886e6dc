// The engine's list output against a recording list: the result with its
// time and colour, the percentage written only on change, the Status column
// that widens and never narrows, texts without a row, and a failed
// connection, alone and at the start of a run.

#include "engine_test_support.h"

#include "common/timing.h"
#include "engine/upgrade_engine.h"
#include "packages/upgrade_item.h"
#include "resources/string_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

namespace enginetest {
namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

class EngineListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_engine.m_pList = &m_list;
        m_engine.m_log.m_bEnabled = 0;  // the lines stay pending for the test
        m_engine.SetClock([this] { return m_now; });
        // g_nLastPercent is one cache for every row and outlives a run, as the SetPercent cases
        // show, so each test starts from -1 and inherits no earlier test's last value.
        g_nLastPercent = -1;
    }

    // Splits the pending log text into its messages; the engine's newest line is the last one.
    std::vector<std::string> Log() const { return LogMessages(m_engine.m_log.m_strPending); }

    CRecordingList m_list;
    CUpgradeEngine m_engine;
    std::time_t m_now = 1'700'000'000;
};

// The time shows only minutes and seconds of the elapsed time: 83 s gives 01:23, 3725 s (one hour,
// 2 min, 5 s) gives 02:05 and 7200 s gives 00:00.
TEST_F(EngineListTest, ShowResultShowsTheTextWithMinutesAndSecondsBlueOnlyForSuccess)
{
    struct Case {
        int32_t result;
        long elapsed;  // seconds since the clock started
        const char* text;
        COLORREF color;
    };
    const Case cases[] = {
        {103, 0, "Download successfully (00:00)", kBlue},
        {103, 83, "Download successfully (01:23)", kBlue},
        {122, 3600 + 2 * 60 + 5, "Upgrading result of the router module is fail (02:05)", kRed},
        {119, 59 * 60 + 59, "Creating the TCP connection failed (59:59)", kRed},
        {133, 2 * 3600, "Erasing the NVRAM of the router module failed (00:00)", kRed},
        {129, 61, "Download failed (01:01)", kRed},
    };
    // Rows cycle from 0 up to kRows - 1, and the list is cleared each time the cycle wraps, so
    // every row holds one status when it is checked; the sixth case reuses row 0.
    int row = 0;
    for (const Case& c : cases) {
        m_engine.m_nRow = row;
        m_engine.m_nResult = c.result;
        m_engine.m_tStepStart = m_now;
        m_now += c.elapsed;
        m_engine.ShowResult();

        const RowRecord record = m_list.Row(row);
        ASSERT_EQ(record.statuses.size(), 1u) << c.text;
        EXPECT_EQ(record.statuses[0].text, c.text);
        EXPECT_EQ(record.statuses[0].color, c.color) << c.text;
        EXPECT_TRUE(record.percents.empty()) << c.text;
        EXPECT_EQ(Log().back(), c.text);
        // The clock starts again: the next result counts from here.
        EXPECT_EQ(m_engine.m_tStepStart, m_now) << c.text;
        row = (row + 1) % kRows;
        if (row == 0)
            m_list.DeleteAllItems();
    }
}

// m_nResult is left as the fresh engine has it, which shows as the success text: 70 s gives 01:10.
// The second result counts only the 5 s since the first, shows 00:05, and its red becomes the
// row's colour.
TEST_F(EngineListTest, ConsecutiveResultsEachCountFromThePreviousOne)
{
    m_engine.m_nRow = 1;
    m_engine.m_tStepStart = m_now;
    m_now += 70;
    m_engine.ShowResult();
    m_now += 5;
    m_engine.m_nResult = 133;
    m_engine.ShowResult();

    const RowRecord record = m_list.Row(1);
    ASSERT_EQ(record.statuses.size(), 2u);
    EXPECT_EQ(record.statuses[0].text, "Download successfully (01:10)");
    EXPECT_EQ(record.statuses[1].text, "Erasing the NVRAM of the router module failed (00:05)");
    EXPECT_EQ(record.statuses[1].color, kRed);
    EXPECT_EQ(record.color, kRed);
}

TEST_F(EngineListTest, SetPercentWritesOnlyWhenTheValueDiffersFromTheLastOneWrittenInAnyRow)
{
    struct Call {
        int row;
        int32_t percent;
    };
    struct Case {
        const char* name;
        int32_t lastBefore;  // g_nLastPercent from an earlier run
        std::vector<Call> calls;
        std::array<std::vector<std::string>, kRows> writes;
    };
    // Example: in "one cache for all rows" row 1's 50 is skipped because row 0 wrote 50 last, and
    // row 3's 60 because row 1 wrote 60. With a cached 100 from an earlier run, a new 100 is not
    // written.
    const Case cases[] = {
        {"one value twice writes once", -1, {{0, 0}, {0, 0}}, {{{"0%"}, {}, {}, {}, {}}}},
        {"every change is written", -1, {{0, 0}, {0, 7}, {0, 7}, {0, 100}}, {{{"0%", "7%", "100%"}, {}, {}, {}, {}}}},
        {"one cache for all rows", -1, {{0, 50}, {1, 50}, {1, 60}, {3, 60}, {3, 0}},
         {{{"50%"}, {"60%"}, {}, {"0%"}, {}}}},
        {"the cache outlives the run", 100, {{3, 100}, {3, 30}}, {{{}, {}, {}, {"30%"}, {}}}},
        {"a row's first value is written after another value", 100, {{4, 0}, {4, 30}},
         {{{}, {}, {}, {}, {"0%", "30%"}}}},
    };
    // Each case records into its own list and sets the cache itself; the fixture's list is put
    // back after the loop.
    for (const Case& c : cases) {
        CRecordingList list;
        m_engine.m_pList = &list;
        g_nLastPercent = c.lastBefore;
        for (const Call& call : c.calls) {
            m_engine.m_nRow = call.row;
            m_engine.SetPercent(call.percent);
        }
        for (int row = 0; row < kRows; ++row) {
            const RowRecord record = list.Row(row);
            EXPECT_EQ(record.percents, c.writes[static_cast<size_t>(row)]) << c.name << ", row " << row;
            EXPECT_TRUE(record.statuses.empty()) << c.name;
            // The Percent cell holds the last value written to the row, or stays empty when
            // nothing was written.
            EXPECT_EQ(record.cells[COLUMN_PERCENT],
                      c.writes[static_cast<size_t>(row)].empty() ? "" : c.writes[static_cast<size_t>(row)].back());
        }
        // The cache ends at the last value asked for, whether or not it was written.
        EXPECT_EQ(g_nLastPercent, c.calls.back().percent) << c.name;
    }
    m_engine.m_pList = &m_list;
}

TEST_F(EngineListTest, StatusColumnWidensToTheTextAndDotsAndNeverNarrows)
{
    struct Step {
        int row;
        std::string text;
        int widthAfter;
    };
    // The column must hold the text plus three characters: (length + 3) * w pixels, with w = 7. It
    // grows only past its current width, so a 12-character text needs 105 > 100 and widens it.
    const int w = CRecordingList::kCharWidth;
    // The column starts 100 pixels wide.
    const Step steps[] = {
        {0, "abc", 100},                          // (3 + 3) * 7 = 42: fits
        {0, std::string(11, 'x'), 100},           // (11 + 3) * 7 = 98: fits
        {1, std::string(12, 'x'), 15 * w},        // 105: widens
        {1, "short", 15 * w},                     // a shorter text leaves it
        {2, std::string(40, 'y'), 43 * w},        // widens again
        {ENGINE_NO_ROW, std::string(50, 'z'), 53 * w},  // no row, and still widens
        {3, std::string(20, 'q'), 53 * w},
    };
    for (const Step& step : steps) {
        m_engine.m_nRow = step.row;
        m_engine.ShowStatus(step.text, kBlack);
        EXPECT_EQ(m_list.ColumnWidth(COLUMN_STATUS), step.widthAfter) << step.text;
    }
    // One resize is recorded per widening; the steps that fit add none.
    EXPECT_EQ(m_list.StatusWidths(), (std::vector<int>{15 * w, 43 * w, 53 * w}));
    // Only the Status column is ever resized.
    for (int column = 0; column < COLUMN_STATUS; ++column)
        EXPECT_EQ(m_list.ColumnWidth(column), 100);
}

TEST_F(EngineListTest, TextsWithoutARowReachOnlyTheLog)
{
    m_engine.m_nRow = ENGINE_NO_ROW;
    m_engine.m_tStepStart = m_now;
    m_engine.ShowStatus("Enter Forcing Download Mode ...", kBlack);
    m_engine.ShowStep(IDS_ERASING_NVRAM, kBlack);
    m_engine.m_nResult = 133;
    // The clock has not moved, so the result line shows 00:00 and, without a row, still reaches
    // the log.
    m_engine.ShowResult();

    for (int row = 0; row < kRows; ++row) {
        const RowRecord record = m_list.Row(row);
        EXPECT_EQ(record.writes, 0) << row;
        EXPECT_TRUE(record.statuses.empty()) << row;
    }
    // Each text's colour and cell went to row 5, which the list refused.
    EXPECT_EQ(m_list.RejectedCalls(), 6);
    EXPECT_TRUE(LinesMatch(Log(), {Literal("Enter Forcing Download Mode ..."),
                                   Literal("Erasing the NVRAM of the router module"),
                                   Literal("Erasing the NVRAM of the router module failed (00:00)")}));
}

TEST_F(EngineListTest, StepsShowTheirStringTableTextInTheRowAndTheLog)
{
    m_engine.m_nRow = 4;
    m_engine.ShowStep(IDS_DOWNLOADING_DASHBOARD, kBlack);
    m_engine.ShowStep(999, kBlack);  // no such string: nothing at all
    m_engine.ShowStatus("50% of 100%s", kRed);  // a text with percent signs is shown and logged unchanged

    const RowRecord record = m_list.Row(4);
    // Only two statuses, because the unknown string id adds neither a status nor a log line.
    ASSERT_EQ(record.statuses.size(), 2u);
    EXPECT_EQ(record.statuses[0].text, "Downloading the dashboard of the wireless module");
    EXPECT_EQ(record.statuses[0].color, kBlack);
    EXPECT_EQ(record.statuses[1].text, "50% of 100%s");
    EXPECT_EQ(record.statuses[1].color, kRed);
    EXPECT_TRUE(LinesMatch(Log(), {Literal("Downloading the dashboard of the wireless module"),
                                   Literal("50% of 100%s")}));
}

TEST_F(EngineListTest, FailedConnectLeavesNoRowAndResult119AndShowsNothing)
{
    CClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    m_engine.m_RouterIp = {{127, 0, 0, 1}};
    m_engine.m_nRouterPort = closed.Port();
    m_engine.m_nRow = 2;

    // Connect returns 0, drops the row to ENGINE_NO_ROW and sets result 119. The channel is left
    // closed, with no reader thread. Nothing reaches the list or the log; in a run the 119 line is
    // shown later by the run itself.
    EXPECT_EQ(m_engine.Connect(), 0);
    EXPECT_EQ(m_engine.m_nRow, ENGINE_NO_ROW);
    EXPECT_EQ(m_engine.m_nResult, 119);
    EXPECT_EQ(m_engine.m_channel.m_lState.load(), CHANNEL_CLOSED);
    EXPECT_EQ(m_engine.m_channel.m_pReaderThread.load(), nullptr);
    for (int row = 0; row < kRows; ++row)
        EXPECT_EQ(m_list.Row(row).writes, 0);
    EXPECT_TRUE(Log().empty());
}

// A run whose connection fails: the first scheduled row shows 119 in red with
// its time, the router leaves its forcing download mode when a wireless row
// is scheduled, and the end steps follow.
class FailedConnectRun : public ::testing::TestWithParam<std::vector<int>> {
protected:
    void SetUp() override
    {
        // The engine's waits are divided by 20 for the run; TearDown sets the divisor back to 1
        // and empties the slots so that later tests start clean.
        SetWaitDivisor(20);
        ResetUpgradeSlots();
        g_nLastPercent = -1;
        SetMainDialog(&m_notifier);
    }
    void TearDown() override
    {
        SetMainDialog(nullptr);
        ResetUpgradeSlots();
        SetWaitDivisor(1);
    }

    CRecordingNotifier m_notifier;
};

TEST_P(FailedConnectRun, FirstScheduledRowShows119AndTheEndStepsFollow)
{
    const std::vector<int>& rows = GetParam();
    const WirelessPackage firmware = MakeFirmwarePackage();
    const WirelessPackage dashboard = MakeDashboardPackage();
    // Firmware and dashboard rows take their wireless packages; every other row takes its embedded
    // router image.
    for (const int row : rows) {
        if (row == IMAGE_FIRMWARE)
            LoadWirelessSlot(row, firmware);
        else if (row == IMAGE_DASHBOARD)
            LoadWirelessSlot(row, dashboard);
        else
            LoadEmbeddedRouterSlot(row);
    }
    CTempFolder folder;
    CClosedPort closed;
    CRecordingList list;
    CUpgradeEngine engine;
    engine.m_pList = &list;
    engine.m_log.m_strFile = folder.Path() + "/KyxUpgradeLog.txt";
    engine.m_RouterIp = {{127, 0, 0, 1}};
    engine.m_RouterMac = {{0x02, 0x4B, 0x59, 0x58, 0x00, 0x01}};
    engine.m_nRouterPort = closed.Port();
    m_notifier.Watch(&engine);

    // The run goes on a worker thread and the notifier waits at most 30 s for its end. The thread
    // is joined before the assertion, so it never outlives the engine on this stack.
    std::thread worker([&engine] { UpgradeThreadProc(&engine); });
    const bool done = m_notifier.WaitDone(30000);
    worker.join();
    ASSERT_TRUE(done);

    // Only the first scheduled row may show anything. With no row scheduled, first is
    // ENGINE_NO_ROW and every row must stay unwritten.
    const int first = rows.empty() ? ENGINE_NO_ROW : rows.front();
    for (int row = 0; row < kRows; ++row) {
        const RowRecord record = list.Row(row);
        if (row != first) {
            EXPECT_EQ(record.writes, 0) << row;
            continue;
        }
        ASSERT_EQ(record.statuses.size(), 1u);
        // The pattern accepts 00:00 to 00:09, since the run takes some real seconds before the
        // connect fails.
        EXPECT_TRUE(std::regex_match(record.statuses[0].text,
                                     std::regex(Literal("Creating the TCP connection failed") + " \\(00:0\\d\\)")))
            << record.statuses[0].text;
        EXPECT_EQ(record.statuses[0].color, kRed);
        EXPECT_TRUE(record.percents.empty());
    }
    // Rows from IMAGE_FIRMWARE up are wireless rows. Any one of them adds the Leave Forcing
    // Download Mode line between the result and the closing line of 50 '+'.
    const bool wireless = std::any_of(rows.begin(), rows.end(), [](int row) { return row >= IMAGE_FIRMWARE; });
    std::vector<std::string> expected = {"02-4B-59-58-00-01",
                                         Literal("Creating the TCP connection failed") + " \\(00:0\\d\\)"};
    if (wireless)
        expected.push_back(Literal("Leave Forcing Download Mode ..."));
    expected.push_back(Literal(std::string(50, '+')));
    // Everything went to the file; nothing is left pending.
    EXPECT_TRUE(LinesMatch(LogMessages(ReadFile(engine.m_log.m_strFile)), expected));
    EXPECT_TRUE(engine.m_log.m_strPending.empty());
    EXPECT_EQ(engine.m_nResult, 119);
    // The state is back to 0 both at the end and when the done notification was sent, and that
    // notification is the only one.
    EXPECT_EQ(engine.m_nState.load(), 0);
    EXPECT_EQ(m_notifier.StateAtDone(), 0);
    EXPECT_EQ(m_notifier.Codes(), std::vector<uint32_t>{NOTIFY_UPGRADE_DONE});
}

// Runs with all rows, router rows only, wireless rows only, the dashboard alone and no row at all.
INSTANTIATE_TEST_SUITE_P(Rows, FailedConnectRun,
                         ::testing::Values(std::vector<int>{0, 1, 2, 3, 4}, std::vector<int>{1, 2},
                                           std::vector<int>{3, 4}, std::vector<int>{4}, std::vector<int>{}),
                         [](const ::testing::TestParamInfo<std::vector<int>>& param) {
                             std::string name = "rows";
                             for (const int row : param.param)
                                 name += "_" + std::to_string(row);
                             // An empty vector would give the bare name "rows", so it is named
                             // no_row instead; the others are named like rows_1_2.
                             return param.param.empty() ? std::string("no_row") : name;
                         });

}  // namespace
}  // namespace enginetest
