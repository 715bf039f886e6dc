// One instance per user, with real processes: a second start restores the
// first window when it is minimised and otherwise changes nothing; a lock
// left by a process that died is taken over; and the end releases the lock
// before the window (whose engine writes the log) is destroyed.

#include "app/single_instance.h"
#include "app/varnock_app.h"
#include "app/varnock_dlg.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// A folder of its own for each case's lock.
QString CaseFolder(const QString& name)
{
    const QString folder = qttest::TestFolder() + name + QLatin1Char('/');
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

// The program, its lock and socket in `folder`, on the offscreen platform.
void StartProgram(QProcess& process, const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(KYX_UPGRADE_PROGRAM), {});
}

// Runs the program as a second instance to its end (the event loop keeps
// serving the first instance meanwhile); its exit status, -1 if it ran on.
int RunSecondInstance(const QString& folder)
{
    QProcess second;
    StartProgram(second, folder);
    if (!qttest::WaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

CSingleInstance::Result Probe(const QString& folder)
{
    CSingleInstance probe(folder);
    int error = 0;
    return probe.Acquire(&error);  // released when the probe goes
}

// A main window that looks at the lock while it is being destroyed.
class CProbingDlg : public CVarnockDlg {
public:
    CProbingDlg(QString folder, bool* lockFree) : m_strFolder(std::move(folder)), m_pLockFree(lockFree) {}
    // Runs before the window's members go, the engine (and its log) first.
    ~CProbingDlg() override { *m_pLockFree = Probe(m_strFolder) == CSingleInstance::Result::First; }

private:
    QString m_strFolder;
    bool* m_pLockFree;
};

}  // namespace

class CSingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void secondStartAndTheFirstWindow_data();
    void secondStartAndTheFirstWindow();
    void twoProgramProcesses();
    void endReleasesTheLockBeforeTheWindowGoes();
};

void CSingleInstanceTest::secondStartAndTheFirstWindow_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("minimisedAfter");
    QTest::addColumn<bool>("maximisedAfter");
    QTest::newRow("minimised: restored to normal") << "minimised" << false << false;
    QTest::newRow("maximised, then minimised: restored to normal") << "maximised+minimised" << false << false;
    QTest::newRow("normal: unchanged") << "normal" << false << false;
    QTest::newRow("maximised: unchanged") << "maximised" << false << true;
}

// This test process is the first instance; the program is the second.
void CSingleInstanceTest::secondStartAndTheFirstWindow()
{
    QFETCH(QString, state);
    const QString folder = CaseFolder(QStringLiteral("first-") + QString::fromLatin1(QTest::currentDataTag()).left(9));
    CSingleInstance first(folder);
    int error = 0;
    QCOMPARE(first.Acquire(&error), CSingleInstance::Result::First);

    CVarnockDlg dlg;
    first.SetWindow(&dlg);
    const QRect normal(60, 40, 900, 320);
    dlg.setGeometry(normal);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    if (state.startsWith(QLatin1String("maximised"))) {
        dlg.showMaximized();
        QVERIFY(qttest::WaitFor([&] { return dlg.isMaximized(); }));
    }
    if (state.endsWith(QLatin1String("minimised"))) {
        dlg.setWindowState(dlg.windowState() | Qt::WindowMinimized);
        QVERIFY(qttest::WaitFor([&] { return dlg.isMinimized(); }));
    }
    const QRect before = dlg.geometry();

    QCOMPARE(RunSecondInstance(folder), 0);
    QFETCH(bool, minimisedAfter);
    QFETCH(bool, maximisedAfter);
    // The request has been delivered when the second process ends; it is
    // handled at the first's next turn of its event loop.
    qttest::WaitFor([&] { return dlg.isMinimized() == minimisedAfter && dlg.isMaximized() == maximisedAfter; }, 5000);
    QCOMPARE(dlg.isMinimized(), minimisedAfter);
    QCOMPARE(dlg.isMaximized(), maximisedAfter);
    if (state == QLatin1String("normal"))
        QCOMPARE(dlg.geometry(), before);
    if (state.endsWith(QLatin1String("minimised")))
        QCOMPARE(dlg.geometry(), normal);
}

// The program twice: the second ends at once and the first runs on; a lock
// whose process was killed is taken over by the next start.
void CSingleInstanceTest::twoProgramProcesses()
{
    const QString folder = CaseFolder(QStringLiteral("two"));
    CSingleInstance names(folder);
    QProcess first;
    StartProgram(first, folder);
    QVERIFY(first.waitForStarted());
    QVERIFY(qttest::WaitFor([&] { return QFileInfo::exists(names.SocketPath()); }, 30000));
    QCOMPARE(Probe(folder), CSingleInstance::Result::Other);

    QCOMPARE(RunSecondInstance(folder), 0);
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(QFileInfo::exists(names.LockPath()));  // left behind by the killed process
    // Its socket too; gone, it shows when the next instance listens (a probe
    // of the lock here could itself take the stale lock first).
    QFile::remove(names.SocketPath());

    QProcess third;
    StartProgram(third, folder);
    QVERIFY(third.waitForStarted());
    QVERIFY(qttest::WaitFor([&] { return QFileInfo::exists(names.SocketPath()); }, 30000));
    QCOMPARE(Probe(folder), CSingleInstance::Result::Other);
    QCOMPARE(third.state(), QProcess::Running);
    third.kill();
    QVERIFY(third.waitForFinished());
}

void CSingleInstanceTest::endReleasesTheLockBeforeTheWindowGoes()
{
    const QString folder = CaseFolder(QStringLiteral("end"));
    bool lockFree = false;
    bool held = false;
    CVarnockApp app(folder, [&] { return std::make_unique<CProbingDlg>(folder, &lockFree); });
    qttest::CBoxAnswerer yes(QMessageBox::Yes);
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CVarnockDlg*>(widget); dlg && dlg->objectName() == QLatin1String("KYX_UPGRADE_DLG")) {
                held = Probe(folder) == CSingleInstance::Result::Other;
                dlg->reject();
            }
        }
    });
    QVERIFY(!app.InitInstance());
    QCOMPARE(app.ExitInstance(), 0);
    QVERIFY(held);
    QVERIFY(yes.m_record.seen);
    QVERIFY(lockFree);
}

KYX_QTEST_MAIN(CSingleInstanceTest)
#include "single_instance_test.moc"
