// The "Window Position" record: its layout, and the placement saved by one
// window and restored by the next.

#include "app/dialog_layout.h"
#include "app/program_name.h"
#include "app/varnock_dlg.h"
#include "app/window_placement.h"
#include "common/byte_order.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

// Every test reads and writes placements through the same user-scope store that the window writes
// to, and init() clears its "Settings" group so that no record carries over from one row to the
// next.
QSettings ProgramSettings() { return QSettings(QSettings::UserScope, QStringLiteral("Zorvik"), ProgramBaseName()); }

// A record written by hand from the layout, not by the encoder.
QByteArray HandRecord(uint32_t length, int32_t showCmd, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Records are 44 bytes, little-endian: the length at 0, the show command at 8, four 0xFFFFFFFF
    // words at 12..27, then left, top, right and bottom at 28..43. Bytes 4..7 stay zero.
    QByteArray record(44, '\0');
    auto* p = reinterpret_cast<uint8_t*>(record.data());
    WriteLe32(p + 0, length);
    WriteLe32(p + 8, static_cast<uint32_t>(showCmd));
    // recordLayout compares the encoder's output with this record byte for byte, so the encoder
    // must fill these 16 bytes the same way.
    for (size_t offset = 12; offset < 28; offset += 4)
        WriteLe32(p + offset, 0xFFFFFFFFu);
    // Right and bottom are the exclusive edges. QRect(10, 20, 600, 400) is written as 10, 20, 610,
    // 420, and the decoder subtracts again to get the width and height.
    WriteLe32(p + 28, static_cast<uint32_t>(left));
    WriteLe32(p + 32, static_cast<uint32_t>(top));
    WriteLe32(p + 36, static_cast<uint32_t>(right));
    WriteLe32(p + 40, static_cast<uint32_t>(bottom));
    return record;
}

// Formats "x,y wxh" for the child's one-line report and for failure messages.
QString Describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The child of firstPlacementFitsTheScreen: opens the window with no saved
// placement and reports where it went; exit status 0 when the window with
// its frame and its Upgrade button are on the screen's available area.
int FirstPlacementChild(int argc, char** argv)
{
    // The child builds its own application, so the QT_QPA_PLATFORM and QT_SCALE_FACTOR that the
    // parent put in its environment apply to the whole process.
    QApplication app(argc, argv);
    // With the group removed, the window finds no record and must choose its first placement
    // itself.
    QSettings(QSettings::UserScope, QStringLiteral("Zorvik"), ProgramBaseName()).remove(QStringLiteral("Settings"));
    CVarnockDlg dlg;
    dlg.show();
    // Exit code 2 means the window was never exposed, which keeps it apart from 1, a window that
    // does not fit.
    if (!QTest::qWaitForWindowExposed(&dlg))
        return 2;
    const QRect screen = dlg.screen()->availableGeometry();
    const MinTrackSize& metrics = GetMinTrackSize();
    const QRect window = dlg.geometry();
    // The frame rectangle adds the frame thickness on the left, right and bottom, and the caption
    // plus the frame on top, the same margins fitToArea passes as QMargins.
    const QRect frame = window.adjusted(-metrics.cxFrame, -(metrics.cyCaption + metrics.cyFrame), metrics.cxFrame,
                                        metrics.cyFrame);
    // mapToGlobal puts the button in screen coordinates, the same coordinates availableGeometry
    // uses.
    const QRect upgrade(dlg.mapToGlobal(dlg.m_btnUpgrade.pos()), dlg.m_btnUpgrade.size());
    std::printf("screen %s, window %s, with its frame %s, Upgrade %s\n", qPrintable(Describe(screen)),
                qPrintable(Describe(window)), qPrintable(Describe(frame)), qPrintable(Describe(upgrade)));
    // Only the size of the framed window is compared with the screen. The position test is left to
    // the Upgrade button, which must lie inside the available area.
    const bool fits = frame.width() <= screen.width() && frame.height() <= screen.height();
    return fits && screen.contains(upgrade) ? 0 : 1;
}

}  // namespace

class CWindowPlacementTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init before every test function and before every data row.
    void init() { ProgramSettings().remove(QStringLiteral("Settings")); }
    void recordLayout();
    void decodeBySizeAlone_data();
    void decodeBySizeAlone();
    void roundTrip_data();
    void roundTrip();
    void recordOfAnotherSizeIsIgnored_data();
    void recordOfAnotherSizeIsIgnored();
    void settingsLiveUnderTheOrganisation();
    void nearestScreenArea_data();
    void nearestScreenArea();
    void fitToArea_data();
    void fitToArea();
    void restoreIsLimitedToTheScreen_data();
    void restoreIsLimitedToTheScreen();
    void firstPlacementFitsTheScreen_data();
    void firstPlacementFitsTheScreen();
};

void CWindowPlacementTest::recordLayout()
{
    // SW_SHOWMAXIMIZED is stored as 3. QRect(100, 50, 800, 300) becomes right 900 and bottom 350.
    const QByteArray encoded = EncodeWindowPlacement({SW_SHOWMAXIMIZED, QRect(100, 50, 800, 300)});
    QCOMPARE(encoded, HandRecord(44, 3, 100, 50, 900, 350));
}

void CWindowPlacementTest::decodeBySizeAlone_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("showCmd");
    QTest::addColumn<QRect>("normal");
    // A record is accepted on its size alone. The length field and the show command are taken as
    // they stand, and the rectangle is checked on its own.
    const QByteArray normal = HandRecord(44, 1, 10, 20, 610, 420);
    QTest::newRow("44 bytes") << normal << true << 1 << QRect(10, 20, 600, 400);
    QTest::newRow("43 bytes") << normal.left(43) << false << 0 << QRect();
    QTest::newRow("45 bytes") << normal + QByteArray(1, '\0') << false << 0 << QRect();
    QTest::newRow("empty") << QByteArray() << false << 0 << QRect();
    QTest::newRow("length field not checked") << HandRecord(7, 3, 0, 0, 500, 200) << true << 3 << QRect(0, 0, 500, 200);
    QTest::newRow("show command as stored") << HandRecord(44, 2, 0, 0, 500, 200) << true << 2 << QRect(0, 0, 500, 200);
    // Left and right are both 50, so the width is 0. The record still decodes, but its geometry
    // comes back as a null QRect.
    QTest::newRow("empty rectangle: no geometry") << HandRecord(44, 1, 50, 50, 50, 90) << true << 1 << QRect();
    // A width from INT32_MIN to INT32_MAX cannot be represented, so the geometry is dropped while
    // the show command stays.
    QTest::newRow("corners far apart: no geometry")
        << HandRecord(44, 1, INT32_MIN, 0, INT32_MAX, 100) << true << 1 << QRect();
}

void CWindowPlacementTest::decodeBySizeAlone()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, valid);
    // A record of the wrong size gives nullopt, and the fields are then not compared.
    const std::optional<WindowPlacement> placement = DecodeWindowPlacement(record);
    QCOMPARE(placement.has_value(), valid);
    if (valid) {
        QTEST(placement->showCmd, "showCmd");
        QTEST(placement->normal, "normal");
    }
}

// Saved by one window on a confirmed exit, applied by the next when it opens.
void CWindowPlacementTest::roundTrip_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("savedShowCmd");
    QTest::addColumn<bool>("opensMaximised");
    QTest::newRow("normal") << "normal" << SW_SHOWNORMAL << false;
    QTest::newRow("maximised") << "maximised" << SW_SHOWMAXIMIZED << true;
    // A minimised window is saved with SW_SHOWNORMAL, so the next window never opens minimised.
    QTest::newRow("minimised: saved as normal") << "minimised" << SW_SHOWNORMAL << false;
    QTest::newRow("maximised, then minimised: normal") << "maximised+minimised" << SW_SHOWNORMAL << false;
}

void CWindowPlacementTest::roundTrip()
{
    QFETCH(QString, state);
    QFETCH(int, savedShowCmd);
    QFETCH(bool, opensMaximised);

    // The first window lives only inside the inner block. Its destruction ends before the second
    // window reads the record.
    const QRect normal(120, 80, 900, 330);
    {
        CVarnockDlg first;
        first.setGeometry(normal);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        if (state.startsWith(QLatin1String("maximised"))) {
            first.showMaximized();
            QVERIFY(qttest::WaitFor([&] { return first.isMaximized(); }));
        }
        if (state.endsWith(QLatin1String("minimised"))) {
            first.setWindowState(first.windowState() | Qt::WindowMinimized);
            QVERIFY(qttest::WaitFor([&] { return first.isMinimized(); }));
        }
        // Passing true saves the current placement, the same step a confirmed exit takes.
        QVERIFY(first.SaveRestoreWindowPlacement(true));
    }
    const QByteArray record = ProgramSettings().value(QStringLiteral("Settings/Window Position")).toByteArray();
    QCOMPARE(record.size(), 44);
    const std::optional<WindowPlacement> saved = DecodeWindowPlacement(record);
    QVERIFY(saved);
    QCOMPARE(saved->showCmd, savedShowCmd);
    // Even when the window was maximised or minimised, the saved rectangle is the normal geometry
    // set above.
    QCOMPARE(saved->normal, normal);

    // The constructor applies the record before show(), so the geometry and m_cxClient already
    // match here.
    CVarnockDlg second;  // restores while it opens
    QCOMPARE(second.geometry(), normal);
    QCOMPARE(second.m_cxClient, normal.width());
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.isMaximized(), opensMaximised);
    QVERIFY(!second.isMinimized());
    QCOMPARE(second.normalGeometry(), normal);
}

void CWindowPlacementTest::recordOfAnotherSizeIsIgnored_data()
{
    QTest::addColumn<QVariant>("value");
    // None of these values is a 44-byte array, so the decoder must reject every one.
    const QByteArray good = HandRecord(44, 1, 30, 40, 530, 340);
    QTest::newRow("43 bytes") << QVariant(good.left(43));
    QTest::newRow("45 bytes") << QVariant(good + QByteArray(1, 'x'));
    QTest::newRow("a short text") << QVariant(QStringLiteral("500x300"));
    QTest::newRow("a number") << QVariant(44);
}

void CWindowPlacementTest::recordOfAnotherSizeIsIgnored()
{
    QFETCH(QVariant, value);
    // The template size comes from a window built while the group is still empty, before the bad
    // value is stored.
    QSize templateSize;
    {
        CVarnockDlg untouched;
        templateSize = untouched.size();
    }
    ProgramSettings().setValue(QStringLiteral("Settings/Window Position"), value);
    CVarnockDlg dlg;
    QCOMPARE(dlg.size(), templateSize);
    // false means nothing was restored, and the check that follows shows the call left the size
    // unchanged.
    QVERIFY(!dlg.SaveRestoreWindowPlacement(false));
    QCOMPARE(dlg.size(), templateSize);
}

void CWindowPlacementTest::settingsLiveUnderTheOrganisation()
{
    CVarnockDlg dlg;
    dlg.setGeometry(QRect(10, 10, 700, 300));
    QVERIFY(dlg.SaveRestoreWindowPlacement(true));
    const QString file = ProgramSettings().fileName();
    // The settings file must lie in the test folder's config/Zorvik/ directory, named after the
    // program's base name.
    QVERIFY2(file.startsWith(qttest::TestFolder() + QStringLiteral("config/Zorvik/")), qPrintable(file));
    QVERIFY(file.endsWith(ProgramBaseName() + QStringLiteral(".conf")));
}

// The screen a placement belongs to: most overlap, else the nearest.
void CWindowPlacementTest::nearestScreenArea_data()
{
    QTest::addColumn<QRect>("normal");
    QTest::addColumn<int>("screen");
    // Two screens side by side, the second smaller.
    QTest::newRow("inside the first") << QRect(100, 100, 500, 300) << 0;
    QTest::newRow("inside the second") << QRect(1400, 100, 500, 300) << 1;
    // The window spans x 1200..1699, with 80 pixels on the first screen and 420 on the second, so
    // it belongs to the second.
    QTest::newRow("mostly on the second") << QRect(1200, 100, 500, 300) << 1;
    // The span 900..1399 puts 380 pixels on the first screen and 120 on the second.
    QTest::newRow("mostly on the first") << QRect(900, 100, 500, 300) << 0;
    QTest::newRow("far right of the second") << QRect(9000, 100, 500, 300) << 1;
    QTest::newRow("far left of the first") << QRect(-9000, 100, 500, 300) << 0;
    // Neither screen overlaps. The second is 132 pixels away vertically, the first 220
    // horizontally, so the nearer second wins.
    QTest::newRow("below the second") << QRect(1500, 900, 500, 300) << 1;
    // Again neither screen overlaps. The first is 76 pixels away and the second is farther.
    QTest::newRow("below the first") << QRect(200, 1100, 500, 300) << 0;
    QTest::newRow("32767 square") << QRect(0, 0, 32767, 32767) << 0;
}

void CWindowPlacementTest::nearestScreenArea()
{
    QFETCH(QRect, normal);
    const std::vector<QRect> areas = {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1024, 768)};
    QTEST(NearestScreenArea(normal, areas), "screen");
    // With no screen areas there is nothing to choose from, and the result is -1.
    QCOMPARE(NearestScreenArea(normal, {}), -1);
}

// Too large is made as large as the area (frame included), then moved the
// least that puts the window inside.
void CWindowPlacementTest::fitToArea_data()
{
    QTest::addColumn<QRect>("normal");
    QTest::addColumn<QRect>("fitted");
    // A 1280 x 1024 screen without its 40-pixel panel at the bottom, and a
    // frame of 4 pixels with a 20-pixel caption.
    QTest::newRow("fits: unchanged") << QRect(120, 80, 900, 330) << QRect(120, 80, 900, 330);
    // Inside the frame the usable area is x 4..1276 and y 24..980. The width is cut to 1272, and
    // since 100 + 1272 overshoots 1276, x moves to 4.
    QTest::newRow("2400 wide") << QRect(100, 50, 2400, 400) << QRect(4, 50, 1272, 400);
    QTest::newRow("32767 square") << QRect(0, 0, 32767, 32767) << QRect(4, 24, 1272, 956);
    QTest::newRow("32767 square far off") << QRect(-40000, 30000, 32767, 32767) << QRect(4, 24, 1272, 956);
    // The window keeps its size and is moved the least: x = 1276 - 900 = 376 and y = 980 - 330 =
    // 650.
    QTest::newRow("off to the right and below") << QRect(5000, 4000, 900, 330) << QRect(376, 650, 900, 330);
    QTest::newRow("off to the left and above") << QRect(-3000, -2000, 900, 330) << QRect(4, 24, 900, 330);
    QTest::newRow("partly off the right edge") << QRect(1000, 300, 900, 330) << QRect(376, 300, 900, 330);
    // The caption needs 24 pixels above the client area, so y 10 is pushed down to 24.
    QTest::newRow("frame above the top edge") << QRect(200, 10, 900, 330) << QRect(200, 24, 900, 330);
    QTest::newRow("into the panel") << QRect(200, 700, 900, 330) << QRect(200, 650, 900, 330);
    QTest::newRow("extreme corners") << QRect(INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2)
                                     << QRect(4, 24, 1272, 956);
}

void CWindowPlacementTest::fitToArea()
{
    QFETCH(QRect, normal);
    // The 984 height is the 1024-pixel screen minus the 40-pixel panel.
    QTEST(FitPlacementToArea(normal, QRect(0, 0, 1280, 984), QMargins(4, 24, 4, 4)), "fitted");
}

// A record from a larger screen or a damaged one opens within the screen's
// available area, and a confirmed exit saves the limited placement.
void CWindowPlacementTest::restoreIsLimitedToTheScreen_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("maximised");
    QTest::newRow("2400 wide") << HandRecord(44, 1, 100, 50, 2500, 450) << false;
    QTest::newRow("32767 square") << HandRecord(44, 1, 0, 0, 32767, 32767) << false;
    QTest::newRow("32767 square, maximised") << HandRecord(44, 3, 0, 0, 32767, 32767) << true;
    QTest::newRow("off to the right and below") << HandRecord(44, 1, 5000, 4000, 5900, 4330) << false;
    QTest::newRow("off to the left and above") << HandRecord(44, 1, -3000, -2000, -2100, -1670) << false;
    QTest::newRow("partly off the bottom edge") << HandRecord(44, 1, 200, 900, 1100, 1230) << false;
}

void CWindowPlacementTest::restoreIsLimitedToTheScreen()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, maximised);
    const QRect stored = DecodeWindowPlacement(record)->normal;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // main gave this process a 1280 x 1024 offscreen screen whose available area is the whole
    // screen, and the expected results below rely on that.
    QCOMPARE(screen, QRect(0, 0, 1280, 1024));  // the test's own screen
    const MinTrackSize& metrics = GetMinTrackSize();
    // The client area has to fit within the screen minus the frame and the caption.
    const QRect inside = screen.adjusted(metrics.cxFrame, metrics.cyCaption + metrics.cyFrame, -metrics.cxFrame,
                                         -metrics.cyFrame);
    ProgramSettings().setValue(QStringLiteral("Settings/Window Position"), record);
    QRect limited;
    {
        CVarnockDlg dlg;
        limited = dlg.geometry();
        QVERIFY2(inside.contains(limited), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                          .arg(limited.x())
                                                          .arg(limited.y())
                                                          .arg(limited.width())
                                                          .arg(limited.height())));
        // Each dimension is the stored one, cut down to the room inside the frame. A 2400-wide
        // record ends up 1272 wide.
        QCOMPARE(limited.width(), std::min(stored.width(), inside.width()));
        QCOMPARE(limited.height(), std::min(stored.height(), inside.height()));
        QCOMPARE(dlg.m_cxClient, limited.width());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.isMaximized(), maximised);
        QCOMPARE(dlg.normalGeometry(), limited);
        // The Upgrade button is on the screen.
        QVERIFY((maximised ? screen : inside)
                    .contains(QRect(dlg.mapToGlobal(dlg.m_btnUpgrade.pos()), dlg.m_btnUpgrade.size())));
        QVERIFY(dlg.SaveRestoreWindowPlacement(true));  // a confirmed exit
    }
    const std::optional<WindowPlacement> saved =
        DecodeWindowPlacement(ProgramSettings().value(QStringLiteral("Settings/Window Position")).toByteArray());
    QVERIFY(saved);
    // The saved record holds the limited rectangle, not the oversized one that was read.
    QCOMPARE(saved->normal, limited);
    QCOMPARE(saved->showCmd, maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

// With no saved placement, the window opens within a small screen at a large
// scale factor, as a restored one does. The scale factor holds for a whole
// process: each row runs this program again as a child.
void CWindowPlacementTest::firstPlacementFitsTheScreen_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("scale");
    QTest::newRow("1280 x 800 at 1.5") << 1280 << 800 << "1.5";
    QTest::newRow("1280 x 800 at 2") << 1280 << 800 << "2";
}

void CWindowPlacementTest::firstPlacementFitsTheScreen()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, scale);
    // Only the offscreen platform lets the child's screen size be set through its environment.
    if (!qgetenv("QT_QPA_PLATFORM").startsWith("offscreen"))
        QSKIP("needs the offscreen platform");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each row gives the child its own screen size and scale factor, since one process cannot
    // change the scale factor while it runs.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLocal8Bit(qttest::OffscreenPlatform(width, height)));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    QProcess child;
    child.setProcessEnvironment(env);
    // The child runs this same executable, and main sends --first-placement to
    // FirstPlacementChild.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-placement")});
    QVERIFY(child.waitForStarted());
    // The child gets at most 60 seconds. A hung child is killed and waited for, so that no process
    // outlives the test.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        QFAIL("the child ran on");
    }
    // The child's report is logged whether it passes or fails, and it also becomes the failure
    // message.
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    qInfo("%s", output.trimmed().constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

// The test's own screen: 1280 x 1024, unless another platform was chosen.
int main(int argc, char** argv)
{
    qttest::PrepareEnvironment();
    // The child is dispatched before UseOffscreenScreen, so it keeps the screen and scale factor
    // the parent put in its environment.
    if (argc >= 2 && std::strcmp(argv[1], "--first-placement") == 0)
        return FirstPlacementChild(argc, argv);
    // The screen is set before QApplication is built, because Qt chooses its platform while the
    // application is being constructed.
    qttest::UseOffscreenScreen(1280, 1024);
    QApplication app(argc, argv);
    CWindowPlacementTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "window_placement_test.moc"
