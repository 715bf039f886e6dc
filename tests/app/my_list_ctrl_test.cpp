// The status list: its painting (checked on grabbed images), its fixed
// columns, and its operations from a worker thread.

#include "app/gui_thread_adapters.h"
#include "app/my_header_ctrl.h"
#include "app/my_list_ctrl.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

// What a grabbed cell shows: its background, and whether its text has
// pixels of a colour.
struct CellPixels {
    QColor background;
    int red = 0;    // strongly red pixels
    int blue = 0;   // strongly blue pixels
    int dark = 0;   // dark grey to black pixels
};

CellPixels ReadCell(const QImage& image, const QRect& rect)
{
    CellPixels pixels;
    // Inside the grid lines.
    const QRect inner = rect.adjusted(2, 2, -3, -3);
    pixels.background = image.pixelColor(inner.topLeft());
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++pixels.red;
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90)
                ++pixels.blue;
            if (c.red() < 80 && c.green() < 80 && c.blue() < 80)
                ++pixels.dark;
        }
    }
    return pixels;
}

// Relative luminance and contrast ratio as the web content accessibility
// guidelines (WCAG 2) define them.
double Luminance(COLORREF color)
{
    const auto channel = [](unsigned value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color & 0xFF) + 0.7152 * channel((color >> 8) & 0xFF) +
           0.0722 * channel((color >> 16) & 0xFF);
}

double Contrast(COLORREF a, COLORREF b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void MakeColumns(CMyListCtrl& list)
{
    const char* titles[] = {"Type", "Current Version", "Upgrade Version", "%", "Status"};
    for (int i = 0; i < 5; ++i)
        list.InsertColumn(QString::fromLatin1(titles[i]), i == 4 ? Qt::AlignLeft : Qt::AlignHCenter);
    for (int i = 0; i < 5; ++i)
        list.setColumnWidth(i, 120);
}

}  // namespace

class CMyListCtrlTest : public QObject {
    Q_OBJECT
private slots:
    void paintsRowsAsTheWindowWants_data();
    void paintsRowsAsTheWindowWants();
    void selectionCoversTheWholeRow();
    void columnsCannotBeResized_data();
    void columnsCannotBeResized();
    void operationsFollowTheListRules();
    void grayTextReadsOnBothStripes();
    void workerWritesReachTheList();
};

// Each row of three: its stripe, its Status text in the row's colour, the
// other columns in the list's normal text colour.
void CMyListCtrlTest::paintsRowsAsTheWindowWants_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<uint>("color");  // kept with the row (0 = none set)
    QTest::addColumn<QColor>("stripe");
    QTest::addColumn<QString>("statusInk");

    QTest::newRow("row 0, no colour set: black") << 0 << 0u << QColor(240, 247, 249) << "dark";
    QTest::newRow("row 1, red") << 1 << static_cast<uint>(RGB(255, 0, 0)) << QColor(229, 232, 239) << "red";
    QTest::newRow("row 2, blue") << 2 << static_cast<uint>(RGB(0, 0, 255)) << QColor(240, 247, 249) << "blue";
}

void CMyListCtrlTest::paintsRowsAsTheWindowWants()
{
    QFETCH(int, row);
    QFETCH(uint, color);
    QFETCH(QColor, stripe);
    QFETCH(QString, statusInk);

    CMyListCtrl list;
    list.resize(700, 260);
    MakeColumns(list);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(list.InsertItem(r, "MMMMMM"), r);
        for (int c = 1; c < 5; ++c)
            QVERIFY(list.SetItemText(r, c, "MMMMMM"));
    }
    if (color != 0)
        QVERIFY(list.SetItemData(row, color));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    const QImage image = list.viewport()->grab().toImage();
    for (int c = 0; c < 5; ++c) {
        const CellPixels cell = ReadCell(image, list.visualRect(list.model()->index(row, c)));
        QCOMPARE(cell.background, stripe);
        if (c < 4) {
            QVERIFY2(cell.dark > 0, "the other columns keep the normal text colour");
            QCOMPARE(cell.red, 0);
            QCOMPARE(cell.blue, 0);
        } else if (statusInk == QLatin1String("red")) {
            QVERIFY(cell.red > 0);
            QCOMPARE(cell.dark, 0);
        } else if (statusInk == QLatin1String("blue")) {
            QVERIFY(cell.blue > 0);
            QCOMPARE(cell.dark, 0);
        } else {
            QVERIFY(cell.dark > 0);
            QCOMPARE(cell.red + cell.blue, 0);
        }
    }
    // Below the rows: the dialog's face colour.
    const QRect lastRow = list.visualRect(list.model()->index(2, 0));
    const QColor face = QApplication::palette().color(QPalette::Window);
    QCOMPARE(image.pixelColor(5, lastRow.bottom() + 20), face);
    QCOMPARE(image.pixelColor(image.width() - 5, image.height() - 5), face);
}

void CMyListCtrlTest::selectionCoversTheWholeRow()
{
    CMyListCtrl list;
    list.resize(700, 200);
    MakeColumns(list);
    for (int r = 0; r < 2; ++r)
        list.InsertItem(r, "x");
    list.SetItemData(1, RGB(255, 0, 0));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // A click on one cell selects every cell of its row.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(1, 2)).center());
    QCOMPARE(list.selectionModel()->selectedIndexes().size(), 5);
    const QImage image = list.viewport()->grab().toImage();
    const QColor stripe = CMyListCtrl::ToQColor(CMyListCtrl::m_clrRow[1]);
    for (int c = 0; c < 5; ++c) {
        const QRect cell = list.visualRect(list.model()->index(1, c)).adjusted(2, 2, -3, -3);
        QVERIFY2(image.pixelColor(cell.bottomRight()) != stripe, "selected cells show the selection");
    }
}

// A drag of a divider and a double click on it leave the width alone, and
// the pointer over it keeps its shape.
void CMyListCtrlTest::columnsCannotBeResized_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("drag right") << "drag+";
    QTest::newRow("drag left") << "drag-";
    QTest::newRow("double click") << "dclick";
    QTest::newRow("hover") << "hover";
}

void CMyListCtrlTest::columnsCannotBeResized()
{
    QFETCH(QString, gesture);

    CMyListCtrl list;
    list.resize(700, 200);
    MakeColumns(list);
    list.InsertItem(0, "a very long text that would want a much wider column");
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QWidget* header = list.Header()->viewport();
    const int y = list.Header()->height() / 2;
    const QPoint divider(list.columnWidth(0), y);  // between columns 0 and 1
    if (gesture.startsWith(QLatin1String("drag"))) {
        const int dx = gesture.endsWith(QLatin1Char('+')) ? 60 : -60;
        QTest::mousePress(header, Qt::LeftButton, {}, divider);
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(header, divider + QPoint(dx * step / 6, 0));
        QTest::mouseRelease(header, Qt::LeftButton, {}, divider + QPoint(dx, 0));
    } else if (gesture == QLatin1String("dclick")) {
        QTest::mouseDClick(header, Qt::LeftButton, {}, divider);
    } else {
        // Straight to the header: a move without a button reaches it only
        // while something tracks the mouse.
        QMouseEvent move(QEvent::MouseMove, QPointF(divider), header->mapToGlobal(QPointF(divider)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(header, &move);
        QCOMPARE(header->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(list.Header()->cursor().shape(), Qt::ArrowCursor);
    }
    for (int i = 0; i < 5; ++i)
        QCOMPARE(list.columnWidth(i), 120);
}

void CMyListCtrlTest::operationsFollowTheListRules()
{
    CMyListCtrl list;
    MakeColumns(list);
    // An index past the end appends; a negative one fails.
    QCOMPARE(list.InsertItem(7, "first"), 0);
    QCOMPARE(list.InsertItem(0, "second"), 0);
    QCOMPARE(list.GetItemText(1, 0), QStringLiteral("first"));
    QCOMPARE(list.InsertItem(-1, "x"), -1);
    // A new row has colour 0; only SetItemData changes it, and only it.
    QCOMPARE(list.GetItemData(0), 0u);
    QVERIFY(list.SetItemText(0, 4, "Status"));
    QVERIFY(list.SetItemData(0, RGB(0, 0, 255)));
    QCOMPARE(list.GetItemData(0), RGB(0, 0, 255));
    QCOMPARE(list.GetItemText(0, 4), QStringLiteral("Status"));
    // Rows and columns that do not exist.
    QVERIFY(!list.SetItemData(2, 0));
    QVERIFY(!list.SetItemText(0, 5, "x"));
    QVERIFY(!list.SetItemText(-1, 0, "x"));
    QVERIFY(!list.SetColumnWidth(5, 10));
    QCOMPARE(list.GetColumnWidth(5), 0);
    QVERIFY(list.SetColumnWidth(4, 333));
    QCOMPARE(list.GetColumnWidth(4), 333);
    QCOMPARE(list.GetStringWidth("1111"), QFontMetrics(list.font()).horizontalAdvance(QStringLiteral("1111")));
    QVERIFY(list.DeleteAllItems());
    QCOMPARE(list.rowCount(), 0);
}

// "Not found" is drawn in the list's grey: readable (at least 4.5:1) on
// either stripe. The formula's check values: black on white 21:1, and the
// old grey #BEBEBE on the even stripe about 1.7:1.
void CMyListCtrlTest::grayTextReadsOnBothStripes()
{
    QVERIFY(std::abs(Contrast(RGB(0, 0, 0), RGB(255, 255, 255)) - 21.0) < 1e-9);
    QVERIFY(std::abs(Contrast(RGB(190, 190, 190), CMyListCtrl::m_clrRow[0]) - 1.7) < 0.05);

    CMyListCtrl list;
    const COLORREF gray = list.GetGrayTextColor();
    // A grey, not a colour.
    QCOMPARE(gray & 0xFF, (gray >> 8) & 0xFF);
    QCOMPARE(gray & 0xFF, (gray >> 16) & 0xFF);
    for (const COLORREF stripe : CMyListCtrl::m_clrRow)
        QVERIFY2(Contrast(gray, stripe) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                               .arg(CMyListCtrl::ToQColor(gray).name(),
                                                                    CMyListCtrl::ToQColor(stripe).name())
                                                               .arg(Contrast(gray, stripe))));
}

// A worker's calls through the list's adapter are carried out on the
// window's thread and return when done there: what one call wrote, the next
// one reads.
void CMyListCtrlTest::workerWritesReachTheList()
{
    CMyListCtrl list;
    MakeColumns(list);
    CGuiThreadCalls calls;
    CGuiThreadStatusList statusList(calls, list);
    std::atomic<bool> finished{false};
    std::atomic<int> mismatches{0};
    std::thread worker([&] {
        IStatusList& sink = statusList;
        for (int round = 0; round < 50; ++round) {
            sink.DeleteAllItems();
            for (int row = 0; row < 5; ++row) {
                if (sink.InsertItem(row, "row " + std::to_string(row)) != row)
                    ++mismatches;
                sink.SetItemData(row, RGB(0, 0, static_cast<uint8_t>(row)));
                sink.SetItemText(row, COLUMN_PERCENT, std::to_string(round) + "%");
            }
            sink.SetColumnWidth(COLUMN_STATUS, 100 + round);
            if (sink.GetColumnWidth(COLUMN_STATUS) != 100 + round)
                ++mismatches;
        }
        finished = true;
    });
    const bool done = qttest::WaitFor([&] { return finished.load(); });
    worker.join();
    QVERIFY(done);
    QCOMPARE(mismatches.load(), 0);
    QCOMPARE(list.rowCount(), 5);
    QCOMPARE(list.GetItemText(4, COLUMN_PERCENT), QStringLiteral("49%"));
    QCOMPARE(list.GetItemData(3), RGB(0, 0, 3));
    QCOMPARE(list.columnWidth(COLUMN_STATUS), 149);
}

KYX_QTEST_MAIN(CMyListCtrlTest)
#include "my_list_ctrl_test.moc"
