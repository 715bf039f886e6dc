// One instance per user on the machine, with real processes: a second start,
// whatever its runtime folders, restores the first window when it is
// minimised and otherwise changes nothing; a lock left by a process that died
// is taken over; and the end releases the lock before the window (whose
// engine writes the log) is destroyed. The lock's folder is the user's own or
// refused with a warning that names it and the reason, and the lock and its
// socket stay the owner's to use whatever the umask: when the test runs as
// root, which ignores file modes, those cases run again as another user.

#include "app/single_instance.h"
#include "app/varnock_app.h"
#include "app/varnock_dlg.h"
#include "common/user_files.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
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

// The program: the build's, or the copy that an unprivileged run was given.
QString ProgramPath() { return qEnvironmentVariable("KYX_UPGRADE_PROGRAM", QStringLiteral(KYX_UPGRADE_PROGRAM)); }

// The permission bits of what is at `path`, -1 when nothing is.
int ModeOf(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets the umask until it goes; the programs started meanwhile inherit it.
class CUmask {
public:
    explicit CUmask(mode_t mask) : m_old(umask(mask)) {}
    ~CUmask() { umask(m_old); }

private:
    mode_t m_old;
};

// The program's environment: its lock's folder made in `folder`, and its
// runtime and temporary folder a new one of its own, on the offscreen
// platform.
QProcessEnvironment ProgramEnvironment(const QString& folder)
{
    const QString runtime = NewFolder(qttest::TestFolder());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(USER_FOLDER_PARENT_VARIABLE), folder);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void StartProgram(QProcess& process, const QString& folder)
{
    process.setProcessEnvironment(ProgramEnvironment(folder));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(ProgramPath(), {});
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
    return probe.Acquire();  // released when the probe goes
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

}  // namespace

class CSingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void placeIgnoresTheEnvironment_data();
    void placeIgnoresTheEnvironment();
    void userFolder_data();
    void userFolder();
    void refusedFolderShowsTheWarning_data();
    void refusedFolderShowsTheWarning();
    void userNamespaceThatMapsNoId();
    void secondStartAndTheFirstWindow_data();
    void secondStartAndTheFirstWindow();
    void twoProgramProcesses_data();
    void twoProgramProcesses();
    void endReleasesTheLockBeforeTheWindowGoes();
    void permissionCasesAsAnotherUser();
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
    const CEnvironmentValue noTestFolder(USER_FOLDER_PARENT_VARIABLE, std::nullopt);
    const CEnvironmentValue runtimeValue("XDG_RUNTIME_DIR", value(runtime));
    const CEnvironmentValue tempValue("TMPDIR", value(temp));
    const CSingleInstance instance;  // its place only: the user's own lock is not touched
    const QString folder = QString::fromStdString(UserFolderIn("/tmp")) + QLatin1Char('/');
    QVERIFY(folder.startsWith(QLatin1String("/tmp/kyx-upgrade-")));
    QCOMPARE(instance.Folder(), folder);
    QCOMPARE(instance.LockPath(), folder + QStringLiteral("3F2C8E71-5A94-4B0D-9E6A-C17B28D4F503.lock"));
    QCOMPARE(instance.SocketPath(), folder + QStringLiteral("3F2C8E71-5A94-4B0D-9E6A-C17B28D4F503.socket"));
    QVERIFY(static_cast<size_t>(QFile::encodeName(instance.SocketPath()).size()) <= SINGLE_INSTANCE_SOCKET_PATH_MAX);
}

// The user's folder is made private; one another user could have made or
// redirected is refused with a text that names it and says why, and nothing
// is made in it or through it. The lock and the socket are the owner's to
// read and write, whatever the umask (the folder keeps others out).
void CSingleInstanceTest::userFolder_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("refusal");  // a part of the warning; empty: the lock is taken
    QTest::newRow("missing: made") << "missing" << "";
    QTest::newRow("missing, umask 0277: made 0700") << "umask" << "";
    QTest::newRow("the user's own, 0700") << "own" << "";
    QTest::newRow("the user's own, 0500 (a strict umask): made 0700") << "0500" << "";
    QTest::newRow("the user's own, 0000: made 0700") << "0000" << "";
    QTest::newRow("a link to a folder of the user's") << "link" << "%1 is a symbolic link, not a folder. Remove it.";
    QTest::newRow("a dangling link") << "dangling" << "%1 is a symbolic link, not a folder. Remove it.";
    QTest::newRow("a file") << "file" << "%1 is no folder. Remove it.";
    QTest::newRow("mode 0755") << "0755"
                               << "The folder %1 has mode 0755, not 0700. Make it private (chmod 700 %1) or remove it.";
    QTest::newRow("mode 0770") << "0770" << "The folder %1 has mode 0770, not 0700.";
    QTest::newRow("mode 0705") << "0705" << "The folder %1 has mode 0705, not 0700.";
    QTest::newRow("mode 01700") << "01700" << "The folder %1 has mode 1700, not 0700.";
    QTest::newRow("another user's") << "other"
                                    << "The folder %1 belongs to another user (user id 65534). Ask that user or "
                                       "the administrator to remove it.";
    QTest::newRow("a socket path of 106 bytes") << "106" << "";
    QTest::newRow("a socket path of 107 bytes") << "107" << "is 107 bytes long; a local socket takes at most 106.";
}

void CSingleInstanceTest::userFolder()
{
    QFETCH(QString, setup);
    QFETCH(QString, refusal);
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
    QCOMPARE(instance.Folder(), QString::fromStdString(UserFolderIn(parent.toStdString())) + QLatin1Char('/'));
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

    if (!refusal.isEmpty()) {
        if (refusal.contains(QLatin1String("%1")))
            refusal = refusal.arg(QFile::decodeName(folder));
        // The same text goes to stderr.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(refusal)));
    }
    CSingleInstance::Result result;
    {
        const CUmask mask(setup == QLatin1String("umask") ? 0277 : 0022);
        result = instance.Acquire();
    }
    QVERIFY2(instance.FailureText().contains(refusal), qPrintable(instance.FailureText()));
    QCOMPARE(result, refusal.isEmpty() ? CSingleInstance::Result::First : CSingleInstance::Result::Failed);

    struct stat after {};
    if (refusal.isEmpty()) {
        QVERIFY(instance.FailureText().isEmpty());
        QCOMPARE(lstat(folder.constData(), &after), 0);
        QVERIFY(S_ISDIR(after.st_mode));
        QCOMPARE(after.st_uid, geteuid());
        QCOMPARE(after.st_mode & 07777, 0700u);
        // The owner's to read and write: a connect needs the right to write,
        // and a lock left by a process that died is taken over by opening it
        // for writing. Root would do both whatever the bits say.
        QCOMPARE(ModeOf(instance.LockPath()), 0600);
        QCOMPARE(ModeOf(instance.SocketPath()), 0600);
        // A later start finds it and reaches it.
        CSingleInstance second(parent);
        QCOMPARE(second.Acquire(), CSingleInstance::Result::Other);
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

void CSingleInstanceTest::refusedFolderShowsTheWarning_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("text");
    const QString end =
        QStringLiteral("\n\nThe program keeps its single-instance lock there and cannot start without it.");
    QTest::newRow("a link") << "link" << QStringLiteral("%1 is a symbolic link, not a folder. Remove it.") + end;
    QTest::newRow("mode 0755") << "0755"
                               << QStringLiteral("The folder %1 has mode 0755, not 0700. Make it private "
                                                 "(chmod 700 %1) or remove it.") +
                                      end;
    QTest::newRow("another user's") << "other"
                                    << QStringLiteral("The folder %1 belongs to another user (user id 65534). Ask "
                                                      "that user or the administrator to remove it.") +
                                           end;
}

// A refused folder: a "Warning" box and the same text on stderr, naming the
// folder and the reason, and no window.
void CSingleInstanceTest::refusedFolderShowsTheWarning()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    const QString parent = CaseFolder();
    const QString folder = CSingleInstance(parent).Folder().chopped(1);
    const QByteArray name = QFile::encodeName(folder);
    const QString target = parent + QStringLiteral("target");
    QVERIFY(QDir().mkpath(target));
    if (setup == QLatin1String("link")) {
        QVERIFY(QFile::link(target, folder));
    } else {
        QCOMPARE(mkdir(name.constData(), 0700), 0);
        if (setup == QLatin1String("0755"))
            QCOMPARE(chmod(name.constData(), 0755), 0);
        else if (geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        else
            QCOMPARE(chown(name.constData(), 65534, 65534), 0);
    }
    text = text.arg(folder);

    bool windowOpened = false;
    CVarnockApp app(parent, [&] {
        windowOpened = true;
        auto dlg = std::make_unique<CVarnockDlg>();
        QTimer::singleShot(0, dlg.get(), [raw = dlg.get()] { raw->done(QDialog::Rejected); });
        return dlg;
    });
    qttest::CBoxAnswerer ok(QMessageBox::Ok);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(text));
    QVERIFY(!app.InitInstance());
    QVERIFY(!windowOpened);
    QVERIFY(ok.m_record.seen);
    QCOMPARE(ok.m_record.title, QStringLiteral("Warning"));
    QCOMPARE(ok.m_record.icon, QMessageBox::Warning);
    QCOMPARE(ok.m_record.text, text);
    QVERIFY(QDir(target).isEmpty());
}

// Started inside a user namespace that maps no id, the program would see
// itself as the overflow id that every unmapped user shares, and miss the
// first instance outside: it refuses to start, with a warning box (on stderr
// too), and takes no lock anywhere.
void CSingleInstanceTest::userNamespaceThatMapsNoId()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty() || QProcess::execute(unshare, {QStringLiteral("--user"), QStringLiteral("true")}) != 0)
        QSKIP("this system gives this user no user namespace");
    const QString folder = CaseFolder();
    CSingleInstance first(folder);
    QCOMPARE(first.Acquire(), CSingleInstance::Result::First);
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QProcess second;
    second.setProcessEnvironment(ProgramEnvironment(folder));
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(unshare, {QStringLiteral("--user"), QStringLiteral("--"), ProgramPath()});
    QString output;
    const bool refused = qttest::WaitFor(
        [&] {
            output += QString::fromLocal8Bit(second.readAll());
            return output.contains(QLatin1String("a user namespace that maps no user id")) ||
                   second.state() == QProcess::NotRunning;
        },
        30000);
    // The box waits for its OK.
    const bool boxShown = second.state() == QProcess::Running;
    second.kill();
    second.waitForFinished();
    QVERIFY2(refused && output.contains(QLatin1String("The program cannot start in a user namespace that maps no "
                                                      "user id")),
             qPrintable(output));
    QVERIFY(boxShown);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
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
    QCOMPARE(first.Acquire(), CSingleInstance::Result::First);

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

void CSingleInstanceTest::twoProgramProcesses_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 0022") << 0022;
    QTest::newRow("umask 0277") << 0277;
}

// The program twice, each with runtime and temporary folders of its own: the
// second ends at once and the first runs on; a lock whose process was killed
// is taken over by the next start. The programs run with the row's umask.
void CSingleInstanceTest::twoProgramProcesses()
{
    QFETCH(int, mask);
    const CUmask programsMask(static_cast<mode_t>(mask));
    const QString folder = CaseFolder();
    CSingleInstance names(folder);
    QProcess first;
    StartProgram(first, folder);
    QVERIFY(first.waitForStarted());
    QVERIFY(qttest::WaitFor([&] { return QFileInfo::exists(names.SocketPath()); }, 30000));
    // The socket is there before its mode is set.
    QVERIFY(qttest::WaitFor([&] { return ModeOf(names.SocketPath()) == 0600; }, 5000));
    QCOMPARE(ModeOf(names.LockPath()), 0600);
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

// Root ignores file modes, and the cases above then pass whatever the modes
// of the folder, the lock and the socket: as root, they run again as a user
// without that privilege.
void CSingleInstanceTest::permissionCasesAsAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("this run is not root's: the cases above ran as this user");
    QString output;
    const QStringList cases = {QStringLiteral("userFolder"), QStringLiteral("twoProgramProcesses")};
    const int code = qttest::RunAsUnprivilegedUser(cases, {{"KYX_UPGRADE_PROGRAM", ProgramPath()}}, &output);
    if (code == qttest::UNPRIVILEGED_RUN_IMPOSSIBLE)
        QSKIP(qPrintable(output));
    // Its failures in full, for the record; the message below is cut short.
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (code != 0 || line.startsWith(QLatin1String("Totals:")))
            qInfo("as nobody: %s", qPrintable(line));
    }
    QVERIFY2(code == 0, "the run as nobody failed");
    QVERIFY(output.contains(QLatin1String("PASS   : CSingleInstanceTest::userFolder(missing, umask 0277: made 0700)")));
    QVERIFY(output.contains(QLatin1String("PASS   : CSingleInstanceTest::twoProgramProcesses(umask 0277)")));
}

KYX_QTEST_MAIN(CSingleInstanceTest)
#include "single_instance_test.moc"
