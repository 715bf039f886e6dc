// The "Window Position" record: its layout, and the placement saved by one
// window and restored by the next.

#include "app/program_name.h"
#include "app/varnock_dlg.h"
#include "app/window_placement.h"
#include "common/byte_order.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>

namespace {

QSettings ProgramSettings() { return QSettings(QSettings::UserScope, QStringLiteral("Zorvik"), ProgramBaseName()); }

// A record written by hand from the layout, not by the encoder.
QByteArray HandRecord(uint32_t length, int32_t showCmd, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    QByteArray record(44, '\0');
    auto* p = reinterpret_cast<uint8_t*>(record.data());
    WriteLe32(p + 0, length);
    WriteLe32(p + 8, static_cast<uint32_t>(showCmd));
    for (size_t offset = 12; offset < 28; offset += 4)
        WriteLe32(p + offset, 0xFFFFFFFFu);
    WriteLe32(p + 28, static_cast<uint32_t>(left));
    WriteLe32(p + 32, static_cast<uint32_t>(top));
    WriteLe32(p + 36, static_cast<uint32_t>(right));
    WriteLe32(p + 40, static_cast<uint32_t>(bottom));
    return record;
}

}  // namespace

class CWindowPlacementTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ProgramSettings().remove(QStringLiteral("Settings")); }
    void recordLayout();
    void decodeBySizeAlone_data();
    void decodeBySizeAlone();
    void roundTrip_data();
    void roundTrip();
    void recordOfAnotherSizeIsIgnored_data();
    void recordOfAnotherSizeIsIgnored();
    void settingsLiveUnderTheOrganisation();
};

void CWindowPlacementTest::recordLayout()
{
    const QByteArray encoded = EncodeWindowPlacement({SW_SHOWMAXIMIZED, QRect(100, 50, 800, 300)});
    QCOMPARE(encoded, HandRecord(44, 3, 100, 50, 900, 350));
}

void CWindowPlacementTest::decodeBySizeAlone_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("showCmd");
    QTest::addColumn<QRect>("normal");
    const QByteArray normal = HandRecord(44, 1, 10, 20, 610, 420);
    QTest::newRow("44 bytes") << normal << true << 1 << QRect(10, 20, 600, 400);
    QTest::newRow("43 bytes") << normal.left(43) << false << 0 << QRect();
    QTest::newRow("45 bytes") << normal + QByteArray(1, '\0') << false << 0 << QRect();
    QTest::newRow("empty") << QByteArray() << false << 0 << QRect();
    QTest::newRow("length field not checked") << HandRecord(7, 3, 0, 0, 500, 200) << true << 3 << QRect(0, 0, 500, 200);
    QTest::newRow("show command as stored") << HandRecord(44, 2, 0, 0, 500, 200) << true << 2 << QRect(0, 0, 500, 200);
    QTest::newRow("empty rectangle: no geometry") << HandRecord(44, 1, 50, 50, 50, 90) << true << 1 << QRect();
    QTest::newRow("corners far apart: no geometry")
        << HandRecord(44, 1, INT32_MIN, 0, INT32_MAX, 100) << true << 1 << QRect();
}

void CWindowPlacementTest::decodeBySizeAlone()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, valid);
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
    QTest::newRow("minimised: saved as normal") << "minimised" << SW_SHOWNORMAL << false;
    QTest::newRow("maximised, then minimised: normal") << "maximised+minimised" << SW_SHOWNORMAL << false;
}

void CWindowPlacementTest::roundTrip()
{
    QFETCH(QString, state);
    QFETCH(int, savedShowCmd);
    QFETCH(bool, opensMaximised);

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
        QVERIFY(first.SaveRestoreWindowPlacement(true));
    }
    const QByteArray record = ProgramSettings().value(QStringLiteral("Settings/Window Position")).toByteArray();
    QCOMPARE(record.size(), 44);
    const std::optional<WindowPlacement> saved = DecodeWindowPlacement(record);
    QVERIFY(saved);
    QCOMPARE(saved->showCmd, savedShowCmd);
    QCOMPARE(saved->normal, normal);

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
    const QByteArray good = HandRecord(44, 1, 30, 40, 530, 340);
    QTest::newRow("43 bytes") << QVariant(good.left(43));
    QTest::newRow("45 bytes") << QVariant(good + QByteArray(1, 'x'));
    QTest::newRow("a short text") << QVariant(QStringLiteral("500x300"));
    QTest::newRow("a number") << QVariant(44);
}

void CWindowPlacementTest::recordOfAnotherSizeIsIgnored()
{
    QFETCH(QVariant, value);
    QSize templateSize;
    {
        CVarnockDlg untouched;
        templateSize = untouched.size();
    }
    ProgramSettings().setValue(QStringLiteral("Settings/Window Position"), value);
    CVarnockDlg dlg;
    QCOMPARE(dlg.size(), templateSize);
    QVERIFY(!dlg.SaveRestoreWindowPlacement(false));
    QCOMPARE(dlg.size(), templateSize);
}

void CWindowPlacementTest::settingsLiveUnderTheOrganisation()
{
    CVarnockDlg dlg;
    dlg.setGeometry(QRect(10, 10, 700, 300));
    QVERIFY(dlg.SaveRestoreWindowPlacement(true));
    const QString file = ProgramSettings().fileName();
    QVERIFY2(file.startsWith(qttest::TestFolder() + QStringLiteral("config/Zorvik/")), qPrintable(file));
    QVERIFY(file.endsWith(ProgramBaseName() + QStringLiteral(".conf")));
}

KYX_QTEST_MAIN(CWindowPlacementTest)
#include "window_placement_test.moc"
