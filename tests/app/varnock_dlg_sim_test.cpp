// A real upgrade run from the window against gateway-sim on 127.0.0.1: the
// engine's worker writes the Qt list through the window's thread while that
// thread stays free (a close during the run is refused with string 140). Run
// under ThreadSanitizer too.

#include "app/varnock_dlg.h"
#include "packages/upgrade_item.h"
#include "qt_test_support.h"
#include "resources/string_table.h"
#include "sim_test_support.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class CWindowRunTest : public simtest::SimFixture<> {
protected:
    CWindowRunTest() : SimFixture(50) {}
};

// The rows as a passed Check leaves them; the rows with a package are
// scheduled. Returns how many are.
int FillRowsAsAfterCheck(CVarnockDlg& dlg)
{
    int scheduled = 0;
    for (int row = 0; row < 5; ++row) {
        CUpgradeItem& item = g_UpgradeItems[static_cast<size_t>(row)];
        dlg.m_list.InsertItem(row, item.m_strTypeName);
        if (item.m_binFile.m_bValid) {
            dlg.m_list.SetItemText(row, COLUMN_UPGRADE_VERSION, item.m_binFile.GetVersionText());
            dlg.m_list.SetItemData(row, COLOR_SUCCESS);
            dlg.m_list.SetItemText(row, COLUMN_STATUS, LoadString(IDS_WAITING_FOR_UPGRADE));
            item.m_bVersionOk = 1;
            ++scheduled;
        } else {
            dlg.m_list.SetItemData(row, dlg.m_list.GetGrayTextColor());
            dlg.m_list.SetItemText(row, COLUMN_STATUS, LoadString(IDS_NOT_FOUND));
            item.m_bVersionOk = 0;
        }
    }
    dlg.AdjustLayout();
    return scheduled;
}

}  // namespace

TEST_F(CWindowRunTest, WorkerWritesTheListDuringARealRun)
{
    StartSim({});
    CVarnockDlg dlg;
    dlg.m_engine.m_RouterIp.m_octets = {127, 0, 0, 1};
    dlg.m_engine.m_nRouterPort = m_sim->Port();
    // What the discovery of a Check stores: the simulator's default MAC.
    dlg.m_engine.m_RouterMac.m_octets = {0x02, 0x4B, 0x59, 0x58, 0x00, 0x01};
    dlg.resize(1100, 330);
    dlg.show();
    const int scheduled = FillRowsAsAfterCheck(dlg);
    ASSERT_GE(scheduled, 3);  // the three router packages at least
    dlg.m_btnUpgrade.setEnabled(true);

    dlg.OnUpgrade();
    ASSERT_TRUE(dlg.UpgradeRunning());
    // The first row's first step shows while the run goes on.
    const QString waiting = QString::fromStdString(LoadString(IDS_WAITING_FOR_UPGRADE));
    ASSERT_TRUE(qttest::WaitFor([&] { return dlg.m_list.GetItemText(0, COLUMN_STATUS) != waiting; }, 60000));
    {
        qttest::CBoxAnswerer ok(QMessageBox::Ok);
        dlg.reject();
        ASSERT_TRUE(qttest::WaitFor([&] { return ok.Done(); }));
        EXPECT_EQ(ok.m_record.text.toStdString(), LoadString(IDS_UPGRADE_IN_PROCESS));
        EXPECT_TRUE(dlg.isVisible());
    }
    ASSERT_TRUE(qttest::WaitFor([&] { return !dlg.UpgradeRunning(); }, 300000));

    const QString success = QString::fromStdString(LoadString(IDS_DOWNLOAD_SUCCESSFULLY)) + QStringLiteral(" (");
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const QString status = dlg.m_list.GetItemText(row, COLUMN_STATUS);
        if (g_UpgradeItems[static_cast<size_t>(row)].IsScheduled()) {
            EXPECT_TRUE(status.startsWith(success)) << status.toStdString();
            EXPECT_EQ(dlg.m_list.GetItemData(row), COLOR_SUCCESS);
            EXPECT_EQ(dlg.m_list.GetItemText(row, COLUMN_PERCENT).toStdString(), "100%");
        } else {
            EXPECT_EQ(status.toStdString(), LoadString(IDS_NOT_FOUND));
        }
    }
    // The run's end: Check enabled and focused, Upgrade stays disabled.
    EXPECT_TRUE(dlg.m_btnCheck.isEnabled());
    EXPECT_FALSE(dlg.m_btnUpgrade.isEnabled());
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_btnCheck);
    // The window is laid out for the final texts: Status ends at the edge.
    int widths = 0;
    for (int column = 0; column < 5; ++column)
        widths += dlg.m_list.columnWidth(column);
    EXPECT_EQ(widths, dlg.m_list.viewport()->width());

    if (const char* folder = std::getenv("KYX_APP_GRAB_DIR"))
        dlg.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/window-after-run.png"));

    const nlohmann::json report = m_sim->Stop();
    int routerRows = 0;
    for (int row = 0; row < 3; ++row)
        routerRows += g_UpgradeItems[static_cast<size_t>(row)].IsScheduled() ? 1 : 0;
    ASSERT_EQ(report["router_images"].size(), static_cast<size_t>(routerRows));
    for (const auto& image : report["router_images"]) {
        EXPECT_TRUE(image["complete"].get<bool>());
        EXPECT_EQ(image["result"], 4);
    }
    EXPECT_TRUE(report["violations"].empty()) << report["violations"].dump();
    for (CUpgradeItem& item : g_UpgradeItems)
        item.m_bVersionOk = 0;
}

int main(int argc, char** argv)
{
    qttest::PrepareEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
