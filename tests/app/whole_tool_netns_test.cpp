// The whole tool as a user drives it: the real window on the offscreen
// platform, its Check and Upgrade buttons clicked with the mouse, against
// gateway-sim found by a real broadcast. Check fills the rows and hands the
// focus to Upgrade; a run brings every row to "Download successfully" and the
// simulator receives exactly the embedded packages; a failing run shows in
// its row; the loop test goes round by itself. Runs only inside the private
// network namespace that scripts/netns-run makes (CTest starts it so);
// elsewhere every test fails before anything is sent. The waits of the tool
// and of the simulator are divided alike.

#include "app/varnock_dlg.h"
#include "common/timing.h"
#include "common/upgrade_log.h"
#include "common/user_files.h"
#include "packages/upgrade_item.h"
#include "qt_test_support.h"
#include "resources/string_table.h"
#include "sim/sha256.h"
#include "sim_test_support.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef KYX_DEMO_PACKAGES
#define KYX_DEMO_PACKAGES 0
#endif

namespace {

using simtest::CSimProcess;

// Under ThreadSanitizer everything runs several times slower: divided by less.
#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kDivisor = 10;
#else
constexpr uint32_t kDivisor = 20;
#endif
// Bounds of the test's own waits, far above what a healthy run needs.
constexpr int kCheckLimitMs = 60000;
constexpr int kRunLimitMs = 180000;

// What the simulator reports: the line of the demo packages.
constexpr const char* kRouterVersion = "90.90.1.16-demo";
constexpr const char* kFirmwareVersion = "90.90.3.6-demo";
constexpr const char* kDashboardVersion = "90.90.5.1-demo";
constexpr std::array<const char*, 5> kCurrentVersions = {kRouterVersion, kRouterVersion, kRouterVersion,
                                                         kFirmwareVersion, kDashboardVersion};

QString Text(uint32_t id) { return QString::fromStdString(LoadString(id)); }

// A row's result: string `id` and the step's time, " (MM:SS)".
QRegularExpression ResultPattern(uint32_t id)
{
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(Text(id)) +
                              QStringLiteral(" \\(\\d\\d:\\d\\d\\)$"));
}

// The window, with the notes it is sent counted as they are posted (on
// whatever thread posts them).
class CCountingDlg : public CVarnockDlg {
public:
    explicit CCountingDlg(Options options) : CVarnockDlg(nullptr, std::move(options)) {}
    void PostUpgradeNotify(uint32_t code) override
    {
        if (code < m_posts.size())
            ++m_posts[code];
        CVarnockDlg::PostUpgradeNotify(code);
    }
    int Posts(uint32_t code) const { return m_posts.at(code).load(); }

private:
    std::array<std::atomic<int>, 6> m_posts{};
};

class WholeToolNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The log file is written in the locale's codeset.
        std::setlocale(LC_ALL, "C.UTF-8");
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(simtest::RequirePrivateNamespace());
        if (!KYX_DEMO_PACKAGES)
            GTEST_SKIP() << "the simulator's versions are those of the demo packages";
        SetWaitDivisor(kDivisor);
    }

    void TearDown() override
    {
        if (m_dlg) {
            // A test that failed half-way: nothing may run on when the window
            // goes, and no box may wait for a user.
            qttest::CBoxAnswerer any(QMessageBox::Ok, kCheckLimitMs);
            m_dlg->JoinWorkers();
        }
        if (HasFailure()) {
            if (m_sim)
                std::cerr << "gateway-sim log:\n" << m_sim->Log();
            QFile log(QString::fromStdString(GetUserTempFolder() + UPGRADE_LOG_FILE_NAME));
            if (log.open(QIODevice::ReadOnly))
                std::cerr << "upgrade log:\n" << log.readAll().toStdString();
        }
        m_dlg.reset();
        m_sim.reset();
        SetWaitDivisor(1);
    }

    // The simulator bound to 0.0.0.0:1280, where the broadcast reaches it,
    // reporting the namespace's own address for the TCP channel.
    void StartSim(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> all = {"--bind", "0.0.0.0", "--port", "1280", "--ip", "192.0.2.1",
                                        "--wait-divisor", std::to_string(kDivisor),
                                        "--router-version", kRouterVersion, "--firmware-version", kFirmwareVersion,
                                        "--dashboard-version", kDashboardVersion};
        all.insert(all.end(), options.begin(), options.end());
        m_sim = std::make_unique<CSimProcess>(std::move(all), false);
        std::string error;
        ASSERT_TRUE(m_sim->Start(&error)) << error;
    }

    // Opens the window as the program does and shows it.
    void OpenWindow(const std::string& loopTestMarker)
    {
        CVarnockDlgOptions options;
        options.strLoopTestMarker = loopTestMarker;
        m_dlg = std::make_unique<CCountingDlg>(options);
        m_dlg->show();
        m_dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
        ASSERT_TRUE(m_dlg->m_bUseEmbeddedImages);
        ASSERT_TRUE(m_dlg->m_btnCheck.isEnabled());
        ASSERT_FALSE(m_dlg->m_btnUpgrade.isEnabled());
    }

    // The user's click on a button.
    static void Click(QPushButton& button) { QTest::mouseClick(&button, Qt::LeftButton); }

    // Whether nothing runs and the notes posted so far have been handled.
    bool Idle() const { return !m_dlg->CheckRunning() && !m_dlg->UpgradeRunning() && m_dlg->m_btnCheck.isEnabled(); }

    // Clicks Check and waits until the Check has ended and its note (passed
    // or failed) has been handled.
    void CheckByClick()
    {
        const int before = m_dlg->Posts(NOTIFY_CHECK_PASSED) + m_dlg->Posts(NOTIFY_CHECK_FAILED);
        Click(m_dlg->m_btnCheck);
        ASSERT_TRUE(m_dlg->CheckRunning()) << "the click started no Check";
        EXPECT_FALSE(m_dlg->m_btnCheck.isEnabled());
        EXPECT_FALSE(m_dlg->m_btnUpgrade.isEnabled());
        ASSERT_TRUE(qttest::WaitFor(
            [&] { return Idle() && m_dlg->Posts(NOTIFY_CHECK_PASSED) + m_dlg->Posts(NOTIFY_CHECK_FAILED) > before; },
            kCheckLimitMs));
    }

    // Clicks Upgrade and waits for the run's end (NOTIFY_UPGRADE_DONE handled).
    void UpgradeByClick()
    {
        const int before = m_dlg->Posts(NOTIFY_UPGRADE_DONE);
        Click(m_dlg->m_btnUpgrade);
        ASSERT_TRUE(m_dlg->UpgradeRunning()) << "the click started no run";
        EXPECT_FALSE(m_dlg->m_btnCheck.isEnabled());
        EXPECT_FALSE(m_dlg->m_btnUpgrade.isEnabled());
        ASSERT_TRUE(qttest::WaitFor([&] { return Idle() && m_dlg->Posts(NOTIFY_UPGRADE_DONE) > before; }, kRunLimitMs));
    }

    // The rows as a passed Check leaves them.
    void ExpectRowsAfterCheck() const
    {
        ASSERT_EQ(m_dlg->m_list.rowCount(), 5);
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            const CUpgradeItem& item = g_UpgradeItems[static_cast<size_t>(row)];
            ASSERT_TRUE(item.m_binFile.m_bValid);
            EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_TYPE).toStdString(), item.m_strTypeName);
            EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_CURRENT_VERSION).toStdString(),
                      kCurrentVersions[static_cast<size_t>(row)]);
            EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_UPGRADE_VERSION).toStdString(),
                      item.m_binFile.GetVersionText());
            EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_PERCENT), QString());
            EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_STATUS), Text(IDS_WAITING_FOR_UPGRADE));
            EXPECT_EQ(m_dlg->m_list.GetItemData(row), COLOR_SUCCESS);
        }
    }

    // Every row as a run that upgraded all five leaves it.
    void ExpectAllRowsDownloaded() const
    {
        const QRegularExpression success = ResultPattern(IDS_DOWNLOAD_SUCCESSFULLY);
        ASSERT_EQ(m_dlg->m_list.rowCount(), 5);
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            const QString status = m_dlg->m_list.GetItemText(row, COLUMN_STATUS);
            EXPECT_TRUE(success.match(status).hasMatch()) << status.toStdString();
            EXPECT_EQ(m_dlg->m_list.GetItemData(row), COLOR_SUCCESS);
            EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_PERCENT).toStdString(), "100%");
        }
    }

    // A run's end: Check enabled and focused, Upgrade disabled until the
    // next passed Check.
    void ExpectButtonsAfterRun() const
    {
        EXPECT_TRUE(m_dlg->m_btnCheck.isEnabled());
        EXPECT_FALSE(m_dlg->m_btnUpgrade.isEnabled());
        EXPECT_EQ(m_dlg->focusWidget(), &m_dlg->m_btnCheck);
    }

    // Waits (bounded) until the simulator has seen the end of every
    // connection it accepted: the engine's close reaches it a moment after
    // the run's end.
    bool WaitConnectionsEnded() const
    {
        static const std::regex opened("connection \\d+ from \\S+ opened");
        static const std::regex ended("connection \\d+ (closed|reset)");
        return qttest::WaitFor(
            [&] {
                const std::string log = m_sim->Log();
                const auto count = [&log](const std::regex& re) {
                    return std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator());
                };
                return count(ended) >= count(opened);
            },
            10000);
    }

    static std::string Sha(const uint8_t* data, size_t length) { return sim::Sha256Hex(data, length); }

    // The SHA-256 of a slot's unit.
    static std::string UnitSha(int row, size_t unit)
    {
        const CBinFile& file = g_UpgradeItems.at(static_cast<size_t>(row)).m_binFile;
        const UnitExtent& extent = file.m_extents.at(unit);
        return Sha(file.m_pData + extent.nOffset, extent.nLength);
    }

    // What the module holds after a slot's download: the units' data at
    // their load addresses, units that continue one another as one image.
    static std::map<uint64_t, std::vector<uint8_t>> WirelessImages(int row)
    {
        const CBinFile& file = g_UpgradeItems.at(static_cast<size_t>(row)).m_binFile;
        std::map<uint64_t, std::vector<uint8_t>> units;
        for (size_t unit = 0; unit < file.m_units.size(); ++unit) {
            const UnitExtent& extent = file.m_extents.at(unit);
            units[file.m_units[unit].dwLoadAddress].assign(file.m_pData + extent.nOffset,
                                                          file.m_pData + extent.nOffset + extent.nLength);
        }
        std::map<uint64_t, std::vector<uint8_t>> images;
        for (const auto& [address, data] : units) {
            if (!images.empty()) {
                auto& [lastAddress, last] = *images.rbegin();
                if (lastAddress + last.size() == address) {
                    last.insert(last.end(), data.begin(), data.end());
                    continue;
                }
            }
            images[address] = data;
        }
        return images;
    }

    // The report of `runs` whole runs of every row: per run the three router
    // images (unit 0 of each package, in row order, accepted with result
    // 4), then the firmware and the dashboard, each image exactly as the
    // units hold it; no violation.
    static void ExpectReportOfWholeRuns(const nlohmann::json& report, int runs)
    {
        ASSERT_TRUE(report.is_object());
        EXPECT_TRUE(report["violations"].empty()) << report["violations"].dump(2);
        const auto& routerImages = report["router_images"];
        ASSERT_EQ(routerImages.size(), static_cast<size_t>(3 * runs)) << routerImages.dump(2);
        for (size_t i = 0; i < routerImages.size(); ++i) {
            SCOPED_TRACE("router image " + std::to_string(i));
            const int row = static_cast<int>(i % 3);
            const CBinFile& file = g_UpgradeItems.at(static_cast<size_t>(row)).m_binFile;
            ASSERT_EQ(file.m_extents.size(), 1u);
            EXPECT_EQ(routerImages[i]["sha256"], UnitSha(row, 0));
            EXPECT_EQ(routerImages[i]["length"].get<uint64_t>(), file.m_extents[0].nLength);
            EXPECT_TRUE(routerImages[i]["complete"].get<bool>());
            EXPECT_EQ(routerImages[i]["result"], 4);
        }

        // Per download (numbered from 1): load address -> SHA-256.
        std::vector<std::map<uint64_t, std::string>> expected;
        for (int run = 0; run < runs; ++run) {
            for (const int row : {IMAGE_FIRMWARE, IMAGE_DASHBOARD}) {
                std::map<uint64_t, std::string> images;
                for (const auto& [address, bytes] : WirelessImages(row))
                    images[address] = Sha(bytes.data(), bytes.size());
                expected.push_back(images);
            }
        }
        std::vector<std::map<uint64_t, std::string>> received;
        for (const auto& image : report["wireless_images"]) {
            const size_t download = image["download"].get<size_t>();
            if (received.size() < download)
                received.resize(download);
            received[download - 1][image["load_address"].get<uint64_t>()] = image["sha256"].get<std::string>();
            EXPECT_TRUE(image["complete"].get<bool>());
        }
        EXPECT_EQ(received, expected) << report["wireless_images"].dump(2);
        for (const auto& c : report["connections"])
            EXPECT_EQ(c["event"].get<std::string>().find("closed at shutdown"), std::string::npos) << c.dump();
    }

    // Closes the window as the user does, answering "Are you sure?" with Yes.
    void CloseWindow()
    {
        qttest::CBoxAnswerer yes(QMessageBox::Yes);
        m_dlg->reject();
        ASSERT_TRUE(qttest::WaitFor([&] { return yes.Done(); }));
        EXPECT_EQ(yes.m_record.text, Text(IDS_ARE_YOU_SURE));
        EXPECT_FALSE(m_dlg->isVisible());
    }

    // A marker path of the test's own, not existing yet.
    static std::string MarkerPath() { return (qttest::TestFolder() + QStringLiteral("LoopTest.ini")).toStdString(); }

    std::unique_ptr<CSimProcess> m_sim;
    std::unique_ptr<CCountingDlg> m_dlg;
};

TEST_F(WholeToolNetns, CheckThenUpgradeBringsAllFiveRowsThrough)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(MarkerPath()));
    ASSERT_FALSE(m_dlg->m_bLoopTest);

    ASSERT_NO_FATAL_FAILURE(CheckByClick());
    EXPECT_EQ(m_dlg->Posts(NOTIFY_CHECK_PASSED), 1);
    ExpectRowsAfterCheck();
    EXPECT_TRUE(m_dlg->m_btnCheck.isEnabled());
    EXPECT_TRUE(m_dlg->m_btnUpgrade.isEnabled());
    // The note of the passed Check moves the focus once the window handles it.
    EXPECT_TRUE(qttest::WaitFor([&] { return m_dlg->focusWidget() == &m_dlg->m_btnUpgrade; }, 5000));

    ASSERT_NO_FATAL_FAILURE(UpgradeByClick());
    ExpectAllRowsDownloaded();
    ExpectButtonsAfterRun();
    EXPECT_EQ(m_dlg->Posts(NOTIFY_UPGRADE_DONE), 1);

    // A second Check shows what the gateway runs now: the packages' versions,
    // the router's being its APP image's.
    ASSERT_NO_FATAL_FAILURE(CheckByClick());
    EXPECT_EQ(m_dlg->Posts(NOTIFY_CHECK_PASSED), 2);
    for (int row = 0; row < 5; ++row) {
        const int source = row <= IMAGE_CUSTOMIZATION ? IMAGE_APP : row;
        EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_CURRENT_VERSION).toStdString(),
                  g_UpgradeItems[static_cast<size_t>(source)].m_binFile.GetVersionText())
            << "row " << row;
    }

    EXPECT_TRUE(WaitConnectionsEnded());
    ExpectReportOfWholeRuns(m_sim->Stop(), 1);
    ASSERT_NO_FATAL_FAILURE(CloseWindow());
}

TEST_F(WholeToolNetns, AFailingRunShowsInItsRowAndLeavesCheckEnabled)
{
    // The router refuses the BOOT image: the run ends there.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--router-result", "3"}));
    ASSERT_NO_FATAL_FAILURE(OpenWindow(MarkerPath()));
    ASSERT_NO_FATAL_FAILURE(CheckByClick());
    ExpectRowsAfterCheck();
    ASSERT_TRUE(m_dlg->m_btnUpgrade.isEnabled());

    ASSERT_NO_FATAL_FAILURE(UpgradeByClick());
    const QRegularExpression failed = ResultPattern(IDS_ROUTER_RESULT_FAIL);
    const QString status = m_dlg->m_list.GetItemText(0, COLUMN_STATUS);
    EXPECT_TRUE(failed.match(status).hasMatch()) << status.toStdString();
    EXPECT_EQ(m_dlg->m_list.GetItemData(0), COLOR_FAILURE);
    EXPECT_EQ(m_dlg->m_list.GetItemText(0, COLUMN_PERCENT).toStdString(), "100%");
    for (int row = 1; row < 5; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_STATUS), Text(IDS_WAITING_FOR_UPGRADE));
        EXPECT_EQ(m_dlg->m_list.GetItemData(row), COLOR_SUCCESS);
        EXPECT_EQ(m_dlg->m_list.GetItemText(row, COLUMN_PERCENT), QString());
    }
    ExpectButtonsAfterRun();

    EXPECT_TRUE(WaitConnectionsEnded());
    const nlohmann::json report = m_sim->Stop();
    EXPECT_TRUE(report["violations"].empty()) << report["violations"].dump(2);
    ASSERT_EQ(report["router_images"].size(), 1u);
    EXPECT_EQ(report["router_images"][0]["sha256"], UnitSha(IMAGE_BOOT, 0));
    EXPECT_TRUE(report["router_images"][0]["complete"].get<bool>());
    EXPECT_EQ(report["router_images"][0]["result"], 3);
    EXPECT_TRUE(report["wireless_images"].empty());
    ASSERT_NO_FATAL_FAILURE(CloseWindow());
}

TEST_F(WholeToolNetns, TheLoopTestRunsTwoWholeCyclesByItself)
{
    const std::string marker = MarkerPath();
    {
        QFile file(QString::fromStdString(marker));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(marker));
    ASSERT_TRUE(m_dlg->m_bLoopTest);

    // One Check by the user; from here on the window goes round alone.
    Click(m_dlg->m_btnCheck);
    ASSERT_TRUE(m_dlg->CheckRunning());
    ASSERT_TRUE(qttest::WaitFor([&] { return m_dlg->Posts(NOTIFY_UPGRADE_DONE) >= 1; }, kRunLimitMs));
    // Only the marker's presence as the window opened counts.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(marker)));
    ASSERT_TRUE(qttest::WaitFor([&] { return m_dlg->Posts(NOTIFY_UPGRADE_DONE) >= 2 && Idle(); },
                                kCheckLimitMs + kRunLimitMs));
    // Two Checks, each followed by its run; the third Check waits for its timer.
    EXPECT_EQ(m_dlg->Posts(NOTIFY_CHECK_PASSED), 2);
    EXPECT_EQ(m_dlg->Posts(NOTIFY_CHECK_FAILED), 0);
    ExpectAllRowsDownloaded();
    EXPECT_TRUE(WaitConnectionsEnded());
    // Without the router the next Check fails ("No router is detected"), and
    // a failed Check ends the cycle.
    qttest::CBoxAnswerer ok(QMessageBox::Ok, kCheckLimitMs);
    ExpectReportOfWholeRuns(m_sim->Stop(), 2);
    ASSERT_TRUE(qttest::WaitFor([&] { return ok.Done(); }, kCheckLimitMs + 5000));
    EXPECT_EQ(ok.m_record.text, Text(IDS_NO_ROUTER));
    ASSERT_TRUE(qttest::WaitFor([&] { return m_dlg->Posts(NOTIFY_CHECK_FAILED) == 1 && Idle(); }, kCheckLimitMs));
    EXPECT_EQ(m_dlg->m_list.rowCount(), 0);
    EXPECT_FALSE(m_dlg->m_btnUpgrade.isEnabled());
    EXPECT_EQ(m_dlg->Posts(NOTIFY_CHECK_PASSED), 2);
    EXPECT_EQ(m_dlg->Posts(NOTIFY_UPGRADE_DONE), 2);
    ASSERT_NO_FATAL_FAILURE(CloseWindow());
}

}  // namespace

int main(int argc, char** argv)
{
    qttest::PrepareEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
