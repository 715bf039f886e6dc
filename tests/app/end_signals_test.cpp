// SIGTERM, SIGHUP and SIGINT sent to real processes: the window closes as a
// confirmed close does, the lines gathered so far reach the log file, the
// placement is saved, the single-instance lock is released, and the process
// ends by the signal. While a Check or a run is busy the log is written and
// the process ends at once. When another program holds the log file's lock at
// that moment (a new start writing its own lines), the lines wait for it a
// while, and go to stderr when it is never let go.
//
// "idle" is the program itself; the other cases are this test program started
// again as a child ("--child <case>"), running the program's application
// object with a window whose Check the child scripts.

#include "app/end_signals.h"
#include "app/message_boxes.h"
#include "app/single_instance.h"
#include "app/varnock_app.h"
#include "app/varnock_dlg.h"
#include "common/upgrade_log.h"
#include "packages/upgrade_item.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// ---- The child ------------------------------------------------------------------

// "--child <case> brokenpipe": before it says it is ready, the window's thread
// writes to a pipe that nobody reads, as it writes to a display that is gone,
// and gets SIGPIPE.
bool g_bBreakAPipe = false;

void BreakAPipe()
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    close(fds[0]);
    (void)!write(fds[1], "x", 1);
    close(fds[1]);
}

// A window whose Check logs a line and then passes ("checked", "question",
// "run") or stays busy ("check", until the child ends). Then "question" asks
// whether to close and "run" starts a run that waits on the router.
class CChildDlg : public CVarnockDlg {
public:
    explicit CChildDlg(QString mode) : m_mode(std::move(mode))
    {
        m_router.listen(QHostAddress::LocalHost, 0);
        m_engine.m_RouterIp.m_octets = {127, 0, 0, 1};
        m_engine.m_nRouterPort = m_router.serverPort();
    }
    ~CChildDlg() override { JoinWorkers(); }

    bool CheckDevice() override
    {
        AppendLogLine(m_engine.m_log, "Check of the %s case", m_mode.toLatin1().constData());
        if (m_mode != QLatin1String("check"))
            return true;
        Ready();
        // Busy until the signal ends the child (bounded all the same).
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return false;
    }

    static void Ready()
    {
        if (g_bBreakAPipe)
            BreakAPipe();
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    }

    QString m_mode;
    bool m_bAsked = false;
    QTcpServer m_router;  // accepts the run's connection and never answers
};

int ChildMain(int argc, char** argv, const QString& mode)
{
    QApplication app(argc, argv);
    CVarnockApp theApp(QString(), [mode]() -> std::unique_ptr<CVarnockDlg> {
        auto dlg = std::make_unique<CChildDlg>(mode);
        CChildDlg* raw = dlg.get();
        QTimer::singleShot(0, raw, [raw] { raw->OnCheck(); });
        if (mode != QLatin1String("check")) {
            auto* poll = new QTimer(raw);
            QObject::connect(poll, &QTimer::timeout, raw, [raw, poll] {
                if (raw->CheckRunning())
                    return;
                if (raw->m_mode == QLatin1String("checked")) {
                    poll->stop();
                    CChildDlg::Ready();
                } else if (raw->m_mode == QLatin1String("question")) {
                    // "Are you sure?" stays open: the signal comes under it.
                    if (OpenMessageBoxes() > 0) {
                        poll->stop();
                        CChildDlg::Ready();
                    } else if (!raw->m_bAsked) {
                        raw->m_bAsked = true;
                        QTimer::singleShot(0, raw, [raw] { raw->close(); });
                    }
                } else if (!raw->UpgradeRunning()) {
                    // A row for the listener that never answers.
                    g_UpgradeItems[IMAGE_BOOT].m_bVersionOk = 1;
                    raw->OnUpgrade();
                } else if (raw->m_engine.m_nState.load() == ENGINE_STATE_BUSY) {
                    poll->stop();
                    CChildDlg::Ready();
                }
            });
            poll->start(5);
        }
        return dlg;
    });
    // As the program's main does.
    theApp.InitInstance();
    const int status = theApp.ExitInstance();
    if (theApp.EndSignal() != 0)
        EndProcessBySignal(theApp.EndSignal());
    return status;
}

// ---- The parent -----------------------------------------------------------------

// A folder of the case's own, serving as its TMPDIR, HOME, XDG_RUNTIME_DIR
// (where the log goes) and, under config/, XDG_CONFIG_HOME.
QString CaseFolder(const QString& name)
{
    const QString folder = qttest::TestFolder() + name + QLatin1Char('/');
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("config"));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

// Whether the process has its handlers for the three signals in place.
bool CatchesEndSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
        const qulonglong wanted = (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1));
        return (mask & wanted) == wanted;
    }
    return false;
}

constexpr int kHeldToTheEnd = -1;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class CEndSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void signalEndsTheProgramAsACloseDoes_data();
    void signalEndsTheProgramAsACloseDoes();
};

void CEndSignalsTest::signalEndsTheProgramAsACloseDoes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("gathered");  // a line logged before the signal ("": none)
    QTest::addColumn<bool>("busy");
    // A write to a display or socket that is gone raises SIGPIPE first.
    QTest::addColumn<bool>("brokenPipeFirst");
    // Another program holds the log file's lock from the signal on for that
    // many ms; kHeldToTheEnd: until the process has ended; 0: nobody does.
    QTest::addColumn<int>("lockedMs");
    const struct {
        const char* name;
        int number;
    } signals_[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto& s : signals_) {
        QTest::addRow("%s, the program just opened", s.name) << "idle" << s.number << "" << false << false << 0;
        QTest::addRow("%s, after a Check", s.name) << "checked" << s.number << "Check of the checked case" << false
                                                   << false << 0;
        QTest::addRow("%s, under the close question", s.name)
            << "question" << s.number << "Check of the question case" << false << false << 0;
        QTest::addRow("%s, during a Check", s.name) << "check" << s.number << "Check of the check case" << true
                                                    << false << 0;
        QTest::addRow("%s, during a run", s.name) << "run" << s.number << "Check of the run case" << true << false
                                                  << 0;
    }
    QTest::addRow("SIGTERM, after a Check, after a broken pipe") << "checked" << SIGTERM << "Check of the checked case"
                                                                 << false << true << 0;
    QTest::addRow("SIGTERM, during a run, after a broken pipe") << "run" << SIGTERM << "Check of the run case" << true
                                                                << true << 0;
    QTest::addRow("SIGTERM, the program just opened, the log locked for 2 s")
        << "idle" << SIGTERM << "" << false << false << 2000;
    QTest::addRow("SIGTERM, after a Check, the log locked for 2 s")
        << "checked" << SIGTERM << "Check of the checked case" << false << false << 2000;
    QTest::addRow("SIGTERM, during a run, the log locked for 2 s")
        << "run" << SIGTERM << "Check of the run case" << true << false << 2000;
    QTest::addRow("SIGTERM, after a Check, the log locked to the end")
        << "checked" << SIGTERM << "Check of the checked case" << false << false << kHeldToTheEnd;
}

void CEndSignalsTest::signalEndsTheProgramAsACloseDoes()
{
    QFETCH(QString, mode);
    QFETCH(int, signalNumber);
    QFETCH(QString, gathered);
    QFETCH(bool, busy);
    QFETCH(bool, brokenPipeFirst);
    QFETCH(int, lockedMs);

    const QString folder = CaseFolder(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(',')));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), folder);
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("config"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setReadChannel(QProcess::StandardOutput);
    if (mode == QLatin1String("idle"))
        process.start(QStringLiteral(KYX_UPGRADE_PROGRAM), {});
    else if (brokenPipeFirst)
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), mode, QStringLiteral("brokenpipe")});
    else
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();

    // Ready: the child says so; the program shows it by its handlers.
    QByteArray output;
    QByteArray errors;  // read as it comes, so that a full pipe never stops the child
    const bool ready = qttest::WaitFor([&] {
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        return mode == QLatin1String("idle") ? CatchesEndSignals(pid) : output.contains("ready\n");
    });
    if (!ready) {
        process.kill();
        process.waitForFinished();
        QFAIL(qPrintable(QStringLiteral("not ready: ") + QString::fromLocal8Bit(errors + process.readAllStandardError())));
    }
    const QString logPath = folder + QString::fromLatin1(UPGRADE_LOG_FILE_NAME);
    int holder = -1;
    if (lockedMs != 0) {
        holder = open(QFile::encodeName(logPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(holder >= 0);
        QCOMPARE(flock(holder, LOCK_EX), 0);
    }
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(kill(static_cast<pid_t>(pid), signalNumber), 0);
    const bool ended = qttest::WaitFor([&] {
        if (holder >= 0 && lockedMs > 0 && sinceSignal.elapsed() >= lockedMs) {
            close(holder);
            holder = -1;
        }
        errors += process.readAllStandardError();
        return process.state() == QProcess::NotRunning;
    }, 30000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    if (holder >= 0)
        close(holder);
    errors += process.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    // Ended by the signal, as without a handler.
    QVERIFY2(process.exitStatus() == QProcess::CrashExit && process.exitCode() == signalNumber, errors.constData());

    // The gathered lines and why the program ended, in the log file; on
    // stderr, after a line that says so, when the file stayed locked.
    const QString cannot = QStringLiteral("The log file ") + logPath +
                           QStringLiteral(" could not be written (another program kept it locked); its lines follow:\n");
    QString log = QString::fromLocal8Bit(ReadAll(logPath));
    if (lockedMs == kHeldToTheEnd) {
        QVERIFY2(log.isEmpty(), qPrintable(log));
        log = QString::fromLocal8Bit(errors);
        QVERIFY2(log.contains(cannot), qPrintable(log));
        log = log.mid(log.indexOf(cannot) + cannot.size());
    } else {
        QVERIFY2(!errors.contains("could not be written"), errors.constData());
    }
    if (!gathered.isEmpty())
        QVERIFY2(log.contains(gathered + QStringLiteral("\r\n")), qPrintable(log));
    const QString why = QStringLiteral("Ended by ") + QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0) +
                        (busy ? QStringLiteral(" while the check or the upgrade was in process") : QString()) +
                        QStringLiteral("\r\n");
    QVERIFY2(log.contains(why), qPrintable(log));
    QVERIFY2(log.indexOf(why) > log.indexOf(gathered), qPrintable(log));
    // The placement saved; the lock and its socket gone.
    QVERIFY(!QDir(folder + QStringLiteral("config/Zorvik")).entryList(QDir::Files).isEmpty());
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    QCOMPARE(left, QStringList{QString::fromLatin1(UPGRADE_LOG_FILE_NAME)});
    const CSingleInstance lock(qttest::InstanceFolder());  // where the program's lock was
    QVERIFY(!QFileInfo::exists(lock.LockPath()));
    QVERIFY(!QFileInfo::exists(lock.SocketPath()));
}

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        g_bBreakAPipe = argc >= 4 && std::strcmp(argv[3], "brokenpipe") == 0;
        return ChildMain(argc, argv, QString::fromLatin1(argv[2]));
    }
    qttest::PrepareEnvironment();
    QApplication app(argc, argv);
    CEndSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "end_signals_test.moc"
