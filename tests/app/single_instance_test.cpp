// One instance per user on the machine, with real processes: a second start,
// whatever its runtime folders, restores the first window when it is
// minimised and otherwise changes nothing; a lock left by a process that died
// is taken over; and the end releases the lock before the window (whose
// engine writes the log) is destroyed. The lock's folder is the user's own or
// refused.

#include "app/single_instance.h"
#include "app/varnock_app.h"
#include "app/varnock_dlg.h"
#include "common/error_text.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace {

int g_nFolders = 0;

// A folder of its own, mode 0700: `parent` + a short name (under
// InstanceFolder, the lock's socket path stays short).
QString NewFolder(const QString& parent)
{
    const QString folder = parent + QStringLiteral("f%1/").arg(++g_nFolders);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

// A folder of its own for each case's lock.
QString CaseFolder() { return NewFolder(qttest::InstanceFolder()); }

// The program with its lock's folder made in `folder`, and its runtime and
// temporary folder a new one of its own, on the offscreen platform.
void StartProgram(QProcess& process, const QString& folder)
{
    const QString runtime = NewFolder(qttest::TestFolder());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(SINGLE_INSTANCE_FOLDER_VARIABLE), folder);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), runtime);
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

// Sets or (nullopt) unsets an environment variable until it goes.
class CEnvironmentValue {
public:
    CEnvironmentValue(const char* name, const std::optional<QByteArray>& value)
        : m_name(name), m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        Set(value);
    }
    ~CEnvironmentValue() { Set(m_old); }

private:
    void Set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    const char* m_name;
    std::optional<QByteArray> m_old;
};

QByteArray UidMap()
{
    QFile file(QStringLiteral("/proc/self/uid_map"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class CSingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void placeIgnoresTheEnvironment_data();
    void placeIgnoresTheEnvironment();
    void machineUserId_data();
    void machineUserId();
    void userFolder_data();
    void userFolder();
    void refusedFolderShowsTheWarning();
    void secondStartAndTheFirstWindow_data();
    void secondStartAndTheFirstWindow();
    void twoProgramProcesses();
    void endReleasesTheLockBeforeTheWindowGoes();
};

// Without a folder given, the lock's place is the same for every start of the
// user, whatever XDG_RUNTIME_DIR and TMPDIR say, and its socket's path fits.
void CSingleInstanceTest::placeIgnoresTheEnvironment_data()
{
    QTest::addColumn<QString>("runtime");  // "-": unset
    QTest::addColumn<QString>("temp");
    const QString longFolder = QStringLiteral("/var/tmp/") + QString(150, QLatin1Char('t'));
    QTest::newRow("both set") << "/run/user/4242" << "/var/tmp";
    QTest::newRow("other runtime folder") << "/tmp/other-runtime" << "/var/tmp";
    QTest::newRow("no runtime folder") << "-" << "/var/tmp/other";
    QTest::newRow("neither") << "-" << "-";
    QTest::newRow("a long temporary folder") << "-" << longFolder;
    QTest::newRow("a long runtime folder") << longFolder << longFolder;
}

void CSingleInstanceTest::placeIgnoresTheEnvironment()
{
    QFETCH(QString, runtime);
    QFETCH(QString, temp);
    const auto value = [](const QString& text) {
        return text == QLatin1String("-") ? std::nullopt : std::optional(text.toLocal8Bit());
    };
    const CEnvironmentValue noTestFolder(SINGLE_INSTANCE_FOLDER_VARIABLE, std::nullopt);
    const CEnvironmentValue runtimeValue("XDG_RUNTIME_DIR", value(runtime));
    const CEnvironmentValue tempValue("TMPDIR", value(temp));
    const CSingleInstance instance;  // its place only: the user's own lock is not touched
    const QString folder = QStringLiteral("/tmp/kyx-upgrade-%1/").arg(MachineUserId(geteuid(), UidMap()));
    QCOMPARE(instance.Folder(), folder);
    QCOMPARE(instance.LockPath(), folder + QStringLiteral("3F2C8E71-5A94-4B0D-9E6A-C17B28D4F503.lock"));
    QCOMPARE(instance.SocketPath(), folder + QStringLiteral("3F2C8E71-5A94-4B0D-9E6A-C17B28D4F503.socket"));
    QVERIFY(static_cast<size_t>(QFile::encodeName(instance.SocketPath()).size()) <= SINGLE_INSTANCE_SOCKET_PATH_MAX);
}

// /proc/self/uid_map: "<id inside> <id outside> <count>" per line.
void CSingleInstanceTest::machineUserId_data()
{
    QTest::addColumn<unsigned>("uid");
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<unsigned>("id");
    QTest::newRow("the machine's own namespace") << 1000u << QByteArray("         0          0 4294967295\n") << 1000u;
    QTest::newRow("root of a namespace of one's own") << 0u << QByteArray("         0       1000          1\n") << 1000u;
    QTest::newRow("second range") << 5u << QByteArray("0 1000 1\n1 100000 65536\n") << 100004u;
    QTest::newRow("not mapped") << 7u << QByteArray("0 1000 1\n") << 7u;
    QTest::newRow("no map") << 1000u << QByteArray() << 1000u;
    QTest::newRow("damaged line") << 0u << QByteArray("0 x 1\n0 2000\n") << 0u;
    QTest::newRow("beyond 32 bits") << 0u << QByteArray("0 4294967296 1\n") << 0u;
}

void CSingleInstanceTest::machineUserId()
{
    QFETCH(unsigned, uid);
    QFETCH(QByteArray, map);
    QTEST(MachineUserId(uid, map), "id");
}

// The user's folder is made private; one another user could have made or
// redirected is refused, and nothing is made in it or through it.
void CSingleInstanceTest::userFolder_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");  // 0: the lock is taken
    QTest::newRow("missing: made") << "missing" << 0;
    QTest::newRow("missing, umask 0277: made 0700") << "umask" << 0;
    QTest::newRow("the user's own, 0700") << "own" << 0;
    QTest::newRow("a link to a folder of the user's") << "link" << ELOOP;
    QTest::newRow("a dangling link") << "dangling" << ELOOP;
    QTest::newRow("a file") << "file" << ENOTDIR;
    QTest::newRow("mode 0755") << "0755" << EPERM;
    QTest::newRow("mode 0770") << "0770" << EPERM;
    QTest::newRow("mode 01700") << "01700" << EPERM;
    QTest::newRow("another user's") << "other" << EPERM;
    QTest::newRow("a socket path of 106 bytes") << "106" << 0;
    QTest::newRow("a socket path of 107 bytes") << "107" << ENAMETOOLONG;
}

void CSingleInstanceTest::userFolder()
{
    QFETCH(QString, setup);
    QFETCH(int, error);
    QString parent = CaseFolder();
    if (setup.startsWith(QLatin1String("10"))) {
        // A sub-folder that makes the socket's path that long.
        const qsizetype length = QFile::encodeName(CSingleInstance(parent).SocketPath()).size();
        parent += QString(setup.toInt() - length - 1, QLatin1Char('d')) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(parent));
    }
    CSingleInstance instance(parent);
    QVERIFY(!setup.startsWith(QLatin1String("10")) ||
            QFile::encodeName(instance.SocketPath()).size() == setup.toInt());
    const QByteArray folder = QFile::encodeName(instance.Folder().chopped(1));
    QCOMPARE(instance.Folder(), parent + QStringLiteral("kyx-upgrade-%1/").arg(MachineUserId(geteuid(), UidMap())));
    const QString target = parent + QStringLiteral("target/");  // a link's target
    if (setup == QLatin1String("own")) {
        QCOMPARE(mkdir(folder.constData(), 0700), 0);
    } else if (setup == QLatin1String("link") || setup == QLatin1String("dangling")) {
        if (setup == QLatin1String("link"))
            QCOMPARE(mkdir(QFile::encodeName(target).constData(), 0700), 0);
        QCOMPARE(symlink(QFile::encodeName(target).constData(), folder.constData()), 0);
    } else if (setup == QLatin1String("file")) {
        QFile file(QFile::decodeName(folder));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (setup.startsWith(QLatin1Char('0'))) {
        QCOMPARE(mkdir(folder.constData(), 0700), 0);
        QCOMPARE(chmod(folder.constData(), static_cast<mode_t>(setup.toUInt(nullptr, 8))), 0);
    } else if (setup == QLatin1String("other")) {
        if (geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        QCOMPARE(mkdir(folder.constData(), 0700), 0);
        QCOMPARE(chown(folder.constData(), 65534, 65534), 0);
    }
    struct stat before {};
    const bool existed = lstat(folder.constData(), &before) == 0;

    int got = -1;
    CSingleInstance::Result result;
    if (setup == QLatin1String("umask")) {
        const mode_t old = umask(0277);
        result = instance.Acquire(&got);
        umask(old);
    } else {
        result = instance.Acquire(&got);
    }
    QCOMPARE(got, error);
    QCOMPARE(result, error == 0 ? CSingleInstance::Result::First : CSingleInstance::Result::Failed);

    struct stat after {};
    if (error == 0) {
        QCOMPARE(lstat(folder.constData(), &after), 0);
        QVERIFY(S_ISDIR(after.st_mode));
        QCOMPARE(after.st_uid, geteuid());
        QCOMPARE(after.st_mode & 07777, 0700u);
        QVERIFY(QFileInfo::exists(instance.LockPath()));
        QVERIFY(QFileInfo::exists(instance.SocketPath()));
        // A later start finds it and reaches it.
        CSingleInstance second(parent);
        QCOMPARE(second.Acquire(&got), CSingleInstance::Result::Other);
        QVERIFY(second.AskFirstToRestore());
        return;
    }
    // Left as it was, and nothing made through a link.
    QCOMPARE(lstat(folder.constData(), &after) == 0, existed);
    if (existed) {
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
    }
    QVERIFY(!QFileInfo::exists(instance.LockPath()));
    QVERIFY(!QFileInfo::exists(instance.SocketPath()));
    QVERIFY(QDir(target).isEmpty());
}

// A refused folder: a "Warning" box with the system's text for the error, and
// no window.
void CSingleInstanceTest::refusedFolderShowsTheWarning()
{
    const QString parent = CaseFolder();
    const QString target = parent + QStringLiteral("target");
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QFile::link(target, CSingleInstance(parent).Folder().chopped(1)));

    bool windowOpened = false;
    CVarnockApp app(parent, [&] {
        windowOpened = true;
        auto dlg = std::make_unique<CVarnockDlg>();
        QTimer::singleShot(0, dlg.get(), [raw = dlg.get()] { raw->done(QDialog::Rejected); });
        return dlg;
    });
    qttest::CBoxAnswerer ok(QMessageBox::Ok);
    QVERIFY(!app.InitInstance());
    QVERIFY(!windowOpened);
    QVERIFY(ok.m_record.seen);
    QCOMPARE(ok.m_record.title, QStringLiteral("Warning"));
    QCOMPARE(ok.m_record.icon, QMessageBox::Warning);
    QCOMPARE(ok.m_record.text, QString::fromStdString(GetErrorText(ELOOP)));
    QVERIFY(QDir(target).isEmpty());
}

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

// This test process is the first instance; the program is the second, with
// runtime and temporary folders of its own.
void CSingleInstanceTest::secondStartAndTheFirstWindow()
{
    QFETCH(QString, state);
    const QString folder = CaseFolder();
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

// The program twice, each with runtime and temporary folders of its own: the
// second ends at once and the first runs on; a lock whose process was killed
// is taken over by the next start.
void CSingleInstanceTest::twoProgramProcesses()
{
    const QString folder = CaseFolder();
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
    const QString folder = CaseFolder();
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
