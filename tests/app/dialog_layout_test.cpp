// The window's minimum size, the pixel layout of its buttons and list, and
// the widths of the list's columns, on the real window.

#include "app/dialog_layout.h"
#include "app/my_header_ctrl.h"
#include "app/varnock_dlg.h"
#include "packages/upgrade_item.h"
#include "qt_test_support.h"
#include "resources/string_table.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>
#include <QTest>

class CDialogLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void minimumComesFromTheFrame_data();
    void minimumComesFromTheFrame();
    void layoutForClientSizes_data();
    void layoutForClientSizes();
    void windowFollowsEveryResize_data();
    void windowFollowsEveryResize();
    void layoutFollowsTheSizeTheWindowEndsWith_data();
    void layoutFollowsTheSizeTheWindowEndsWith();
    void columnWidths();
    void statusWidensForLongTexts();
    void everyStatusTextFitsAtTheFirstSize_data();
    void everyStatusTextFitsAtTheFirstSize();
    void screenChangeLaysOutAgain_data();
    void screenChangeLaysOutAgain();
};

void CDialogLayoutTest::minimumComesFromTheFrame_data()
{
    QTest::addColumn<int>("cxFrame");
    QTest::addColumn<int>("cyFrame");
    QTest::addColumn<int>("cyCaption");
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    QTest::newRow("4, 4, 19") << 4 << 4 << 19 << 438 << 89;
    QTest::newRow("8, 8, 23") << 8 << 8 << 23 << 446 << 101;
    QTest::newRow("no frame") << 0 << 0 << 0 << 430 << 62;
}

void CDialogLayoutTest::minimumComesFromTheFrame()
{
    QFETCH(int, cxFrame);
    QFETCH(int, cyFrame);
    QFETCH(int, cyCaption);
    const MinTrackSize size = MakeMinTrackSize(cxFrame, cyFrame, cyCaption);
    QTEST(size.cx, "cx");
    QTEST(size.cy, "cy");
}

// Two 200-pixel buttons with equal gaps (the rest of the division to the
// right), the list 10 pixels in from the sides and 62 from the top.
void CDialogLayoutTest::layoutForClientSizes_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("check");
    QTest::addColumn<QRect>("upgrade");
    QTest::addColumn<QRect>("list");
    QTest::newRow("1000 x 356") << QSize(1000, 356) << QRect(200, 6, 200, 50) << QRect(600, 6, 200, 50)
                                << QRect(10, 62, 980, 288);
    QTest::newRow("remainder 2 to the right") << QSize(702, 300) << QRect(100, 6, 200, 50)
                                              << QRect(400, 6, 200, 50) << QRect(10, 62, 682, 232);
    QTest::newRow("minimum of a 4-pixel frame") << QSize(438, 89) << QRect(12, 6, 200, 50)
                                                << QRect(224, 6, 200, 50) << QRect(10, 62, 418, 21);
    QTest::newRow("minimum without frame") << QSize(430, 62) << QRect(10, 6, 200, 50) << QRect(220, 6, 200, 50)
                                           << QRect(10, 62, 410, -6);
}

void CDialogLayoutTest::layoutForClientSizes()
{
    QFETCH(QSize, client);
    const DialogLayout layout = ComputeDialogLayout(client.width(), client.height());
    QTEST(layout.check, "check");
    QTEST(layout.upgrade, "upgrade");
    QTEST(layout.list, "list");
}

// The window lays itself out again on every resize, for a client size never
// below the minimum window size, also when the window is smaller.
void CDialogLayoutTest::windowFollowsEveryResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("large") << QSize(1400, 700);
    QTest::newRow("template") << QSize(1000, 356);
    QTest::newRow("narrow") << QSize(600, 200);
    QTest::newRow("at the smallest the window allows") << QSize(1, 1);
}

void CDialogLayoutTest::windowFollowsEveryResize()
{
    QFETCH(QSize, size);
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.resize(size);
    QVERIFY(qttest::WaitFor([&] { return dlg.size() == size.expandedTo(dlg.minimumSize()); }));

    const MinTrackSize& minimum = GetMinTrackSize();
    const int cx = std::max(dlg.width(), minimum.cx);
    const int cy = std::max(dlg.height(), minimum.cy);
    QCOMPARE(dlg.m_cxClient, cx);
    QCOMPARE(dlg.m_cyClient, cy);
    const DialogLayout expected = ComputeDialogLayout(cx, cy);
    QCOMPARE(dlg.m_btnCheck.geometry(), expected.check);
    QCOMPARE(dlg.m_btnUpgrade.geometry(), expected.upgrade);
    QCOMPARE(dlg.m_list.geometry().topLeft(), expected.list.topLeft());
    QCOMPARE(dlg.m_list.width(), expected.list.width());
    QCOMPARE(dlg.m_list.height(), std::max(0, expected.list.height()));
    // The buttons never overlap: each gap is at least 10 pixels.
    QVERIFY(dlg.m_btnCheck.x() >= 10);
    QVERIFY(dlg.m_btnUpgrade.x() - dlg.m_btnCheck.geometry().right() > 10);
    // The minimum window size holds (the client part of it: the window
    // manager adds its frame).
    QCOMPARE(dlg.minimumSize(), QSize(minimum.cx - 2 * minimum.cxFrame, minimum.cy - minimum.cyCaption - 2 * minimum.cyFrame));
}

// Each column is as wide as the widest of: its width in characters plus two
// "1"s, its texts, and its texts with its title; Status takes the rest.
// The window system may report several sizes before the first reaches the
// window (a window manager that maximises a window as it maps it, on a busy
// machine): the toolkit gives the window the newest size with the first
// report's event, which still carries the first size, and sends no event for
// the later ones. The layout is for the size the window ends with.
void CDialogLayoutTest::layoutFollowsTheSizeTheWindowEndsWith_data()
{
    QTest::addColumn<QList<QSize>>("reported");
    QTest::addColumn<bool>("maximise");
    QTest::newRow("a smaller size, then a larger one") << QList<QSize>{{500, 300}, {1200, 900}} << false;
    QTest::newRow("a larger size, then a smaller one") << QList<QSize>{{1200, 900}, {700, 300}} << false;
    QTest::newRow("maximised while a normal size is on its way") << QList<QSize>{{600, 400}} << true;
}

void CDialogLayoutTest::layoutFollowsTheSizeTheWindowEndsWith()
{
    QFETCH(QList<QSize>, reported);
    QFETCH(bool, maximise);
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QWindow* window = dlg.windowHandle();
    // Each report is queued; none is delivered before the last is made.
    for (const QSize& size : reported)
        window->resize(size);
    if (maximise)
        dlg.setWindowState(Qt::WindowMaximized);
    // The platform keeps the newest size at once: a maximised window fills
    // the screen's available area less the platform's frame.
    const QSize last = window->geometry().size();
    QCOMPARE(last == reported.last(), !maximise);
    QVERIFY(qttest::WaitFor([&] { return dlg.size() == last; }));
    // Whatever was still queued is delivered.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(dlg.size(), last);

    const MinTrackSize& minimum = GetMinTrackSize();
    const DialogLayout expected =
        ComputeDialogLayout(std::max(last.width(), minimum.cx), std::max(last.height(), minimum.cy));
    QCOMPARE(dlg.m_cxClient, std::max(last.width(), minimum.cx));
    QCOMPARE(dlg.m_cyClient, std::max(last.height(), minimum.cy));
    QCOMPARE(dlg.m_btnCheck.geometry(), expected.check);
    QCOMPARE(dlg.m_btnUpgrade.geometry(), expected.upgrade);
    QCOMPARE(dlg.m_list.geometry(), expected.list);
}

void CDialogLayoutTest::columnWidths()
{
    CVarnockDlg dlg;
    dlg.resize(1200, 400);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CMyListCtrl& list = dlg.m_list;
    for (int row = 0; row < 5; ++row) {
        list.InsertItem(row, g_UpgradeItems[static_cast<size_t>(row)].m_strTypeName);
        list.SetItemText(row, COLUMN_PERCENT, "100%");
        list.SetItemText(row, COLUMN_STATUS, "Waiting for the upgrade");
    }
    dlg.AdjustLayout();

    const QFontMetrics metrics(list.font());
    auto ones = [&](int n) { return metrics.horizontalAdvance(QString(n, QLatin1Char('1'))); };
    // "Customization of router module" is longer than 18 "1"s.
    QCOMPARE(list.columnWidth(0), std::max(ones(18), list.ContentWidth(0)));
    QVERIFY(list.columnWidth(0) > metrics.horizontalAdvance(QStringLiteral("Customization of router module")));
    // Empty columns: the "1"s or the title, whichever is wider.
    QCOMPARE(list.columnWidth(1), std::max(ones(17), list.Header()->TitleWidth(1)));
    QCOMPARE(list.columnWidth(2), std::max(ones(17), list.Header()->TitleWidth(2)));
    QCOMPARE(list.columnWidth(3), std::max({ones(6), list.ContentWidth(3), list.Header()->TitleWidth(3)}));
    // Status reaches the list's right edge.
    int sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += list.columnWidth(i);
    QCOMPARE(sum, list.viewport()->width());
    QVERIFY(!list.horizontalScrollBar()->isVisible());

    // After a narrowing the texts keep their widths and Status still ends
    // at the edge.
    dlg.resize(1100, 400);
    QVERIFY(qttest::WaitFor([&] { return dlg.width() == 1100; }));
    sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += list.columnWidth(i);
    QCOMPARE(sum, list.viewport()->width());
}

// A Status text wider than the rest of the list widens the column past the
// edge; the list then scrolls.
void CDialogLayoutTest::statusWidensForLongTexts()
{
    CVarnockDlg dlg;
    dlg.resize(700, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CMyListCtrl& list = dlg.m_list;
    list.InsertItem(0, "BOOT of router module");
    const std::string longText(120, 'W');
    list.SetItemText(0, COLUMN_STATUS, longText);
    dlg.AdjustLayout();
    QVERIFY(list.columnWidth(COLUMN_STATUS) >= list.GetStringWidth(longText));
    QVERIFY(qttest::WaitFor([&] { return list.horizontalScrollBar()->isVisible(); }));
}

namespace {

// The elapsed time after a result, " (MM:SS)" with minutes and seconds below
// 60, in the widest digits the list's font has for each place.
QString WidestElapsedTime(const QFontMetrics& metrics)
{
    auto widest = [&](char last) {
        QChar best = QLatin1Char('0');
        for (char c = '0'; c <= last; ++c) {
            if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(best))
                best = QLatin1Char(c);
        }
        return best;
    };
    const QString pair = QString(widest('5')) + widest('9');
    return QStringLiteral(" (") + pair + QLatin1Char(':') + pair + QLatin1Char(')');
}

// The rows as a Check leaves them: every package found, the demo versions;
// with the wireless module in its downloader its rows' current versions
// are the Check's text for that.
void FillAsACheck(CVarnockDlg& dlg, bool downloader)
{
    const char* versions[] = {"90.90.1.16-demo", "90.90.1.16-demo", "90.90.1.16-demo", "90.90.3.6-demo",
                              "90.90.5.1-demo"};
    CMyListCtrl& list = dlg.m_list;
    list.DeleteAllItems();
    for (int row = 0; row < 5; ++row) {
        list.InsertItem(row, g_UpgradeItems[static_cast<size_t>(row)].m_strTypeName);
        list.SetItemText(row, COLUMN_CURRENT_VERSION,
                         downloader && row >= 3 ? "Can't read in force-load mode" : versions[row]);
        list.SetItemText(row, COLUMN_UPGRADE_VERSION, versions[row]);
        list.SetItemData(row, COLOR_SUCCESS);
        list.SetItemText(row, COLUMN_STATUS, LoadString(IDS_WAITING_FOR_UPGRADE));
    }
}

}  // namespace

// At the window's first size every Status text the list can show is read
// whole, without a horizontal scroll bar: after a Check, while a run writes
// its steps and results (which widen Status for themselves), and after the
// run has laid the window out again.
void CDialogLayoutTest::everyStatusTextFitsAtTheFirstSize_data()
{
    QTest::addColumn<QString>("text");  // the string table's text, or a text of the code's own
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("downloader");
    auto add = [](const std::string& text, const char* writer) {
        for (const bool downloader : {false, true})
            QTest::addRow("%s: %s%s", writer, text.c_str(), downloader ? ", wireless in its downloader" : "")
                << QString::fromStdString(text) << writer << downloader;
    };
    for (const uint32_t id : {IDS_VERSION_MISMATCH, IDS_WAITING_FOR_UPGRADE, IDS_NOT_FOUND})
        add(LoadString(id), "check");
    for (const uint32_t id : {IDS_RESTARTING_WIRELESS, IDS_ACCESSING_OFFLINE, IDS_SWITCHING_DOWNLOADING,
                              IDS_BACKING_UP_NV, IDS_CHECK_NV_RESTORE, IDS_UNLOCKING_WIRELESS, IDS_ERASING_NVRAM,
                              IDS_WAITING_ROUTER_UPGRADE, IDS_PREPARING_WIRELESS, IDS_DOWNLOADING_FIRMWARE,
                              IDS_DOWNLOADING_DASHBOARD, IDS_TRANSMITTING_ROUTER})
        add(LoadString(id), "step");
    add("Enter Forcing Download Mode ...", "step");
    // Every result: success, a failed erase, and 119 to 133.
    add(LoadString(IDS_DOWNLOAD_SUCCESSFULLY), "result");
    add(LoadString(IDS_ERASING_NVRAM), "result");
    for (uint32_t id = IDS_TCP_CONNECT_FAILED; id <= IDS_ERASE_NVRAM_FAILED; ++id)
        add(LoadString(id), "result");
}

void CDialogLayoutTest::everyStatusTextFitsAtTheFirstSize()
{
    QFETCH(QString, text);
    QFETCH(QString, writer);
    QFETCH(bool, downloader);
    CVarnockDlg dlg;  // at the size it opens with
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CMyListCtrl& list = dlg.m_list;
    const QFontMetrics metrics(list.font());
    // The style's room beside a cell's text, on each side.
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;

    FillAsACheck(dlg, downloader);
    if (writer == QLatin1String("result"))
        text += WidestElapsedTime(metrics);
    const int row = 3;
    auto fits = [&](const char* when) {
        QCoreApplication::processEvents();
        const QString shown = list.GetItemText(row, COLUMN_STATUS);
        if (shown != text)
            return QString::fromLatin1("%1: the row shows \"%2\"").arg(QLatin1String(when), shown);
        const int needed = metrics.horizontalAdvance(shown) + 2 * margin;
        const int width = list.columnWidth(COLUMN_STATUS);
        const int right = list.columnViewportPosition(COLUMN_STATUS) + width;
        if (needed > width || right > list.viewport()->width() || list.horizontalScrollBar()->isVisible())
            return QString::fromLatin1("%1: \"%2\" needs %3 px, Status is %4 px and ends at %5 of %6 px%7")
                .arg(QLatin1String(when), shown)
                .arg(needed)
                .arg(width)
                .arg(right)
                .arg(list.viewport()->width())
                .arg(list.horizontalScrollBar()->isVisible() ? QStringLiteral(", scroll bar shown") : QString());
        return QString();
    };

    if (writer == QLatin1String("check")) {
        list.SetItemData(row, COLOR_FAILURE);
        list.SetItemText(row, COLUMN_STATUS, text.toStdString());
        dlg.AdjustLayout();  // the Check's last step
        const QString failure = fits("after the Check");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    dlg.AdjustLayout();
    // The run writes through the engine, which widens Status as it needs.
    dlg.m_engine.m_nRow = row;
    list.SetItemText(row, COLUMN_PERCENT, "100%");
    dlg.m_engine.ShowStatus(text.toStdString(), writer == QLatin1String("step") ? COLOR_STEP : COLOR_FAILURE);
    QString failure = fits("during the run");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    dlg.AdjustLayout();  // the run's end
    failure = fits("after the run");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void CDialogLayoutTest::screenChangeLaysOutAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("geometry") << "geometry";
    QTest::newRow("resolution") << "dpi";
}

// A change of the screen's geometry or resolution lays the window out again.
void CDialogLayoutTest::screenChangeLaysOutAgain()
{
    QFETCH(QString, change);
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QRect check = dlg.m_btnCheck.geometry();
    const int type = dlg.m_list.columnWidth(0);
    dlg.m_btnCheck.setGeometry(0, 0, 10, 10);
    dlg.m_list.setColumnWidth(0, 5);
    QScreen* screen = dlg.windowHandle()->screen();
    if (change == QLatin1String("geometry"))
        emit screen->geometryChanged(screen->geometry());
    else
        emit screen->logicalDotsPerInchChanged(screen->logicalDotsPerInch());
    QCOMPARE(dlg.m_btnCheck.geometry(), check);
    QCOMPARE(dlg.m_list.columnWidth(0), type);
}

// The test's own screen, 1280 x 1024: the first size is limited to the
// screen, and the platform's own 800 x 600 is smaller.
int main(int argc, char** argv)
{
    qttest::PrepareEnvironment();
    qttest::UseOffscreenScreen(1280, 1024);
    QApplication app(argc, argv);
    CDialogLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "dialog_layout_test.moc"
