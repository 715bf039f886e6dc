#include "qt_test_support.h"

#include "app/single_instance.h"
#include "common/user_files.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qttest {

namespace {
QString g_folder;
QString g_instanceFolder;

// Bytes a case may add below its case folder (the longer socket paths of the
// single-instance tests).
constexpr size_t kSocketPathRoom = 8;
// The user nobody and its group nogroup, as Debian numbers them (the
// kernel's overflow ids).
constexpr const char* kNobodyId = "65534";
// How long the unprivileged run may take.
constexpr int kUnprivilegedRunMs = 120000;

// mkdtemp of the pattern; ends the test when it fails.
std::string MakeFolder(std::string pattern)
{
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return pattern;
}
}  // namespace

void PrepareEnvironment()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string given = tmpdir && *tmpdir ? tmpdir : "/tmp";
    const std::string pattern = MakeFolder(given + "/kyx-app-test-XXXXXX");
    g_folder = QString::fromStdString(pattern) + QLatin1Char('/');
    QDir().mkpath(g_folder + QStringLiteral("config"));
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    setenv("TMPDIR", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    // The single-instance lock's folder: in TMPDIR too, unless the longest
    // socket path that a case makes there (a case folder "f999/", the user's
    // folder, the socket's name, and room to spare) would not fit in a local
    // socket's path; then in /tmp, as the program's own.
    std::string parent = given;
    const std::string longest = UserFolderIn(parent + "/kyx-lock-XXXXXX/f999") + "/" + SINGLE_INSTANCE_GUID + ".socket";
    if (longest.size() + kSocketPathRoom > SINGLE_INSTANCE_SOCKET_PATH_MAX)
        parent = "/tmp";
    const std::string instance = MakeFolder(parent + "/kyx-lock-XXXXXX");
    g_instanceFolder = QString::fromStdString(instance) + QLatin1Char('/');
    setenv(USER_FOLDER_PARENT_VARIABLE, instance.c_str(), 1);
    std::atexit([] {
        QDir(g_folder).removeRecursively();
        QDir(g_instanceFolder).removeRecursively();
    });
}

QString TestFolder() { return g_folder; }

int RunAsUnprivilegedUser(const QStringList& functions, const QList<QPair<QByteArray, QString>>& programs,
                          QString* output)
{
    output->clear();
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        *output = QStringLiteral("setpriv (util-linux) is not installed");
        return UNPRIVILEGED_RUN_IMPOSSIBLE;
    }
    // A folder that every user can reach (the test's own folders are root's)
    // and where programs may run, with a short name: the run's lock folders
    // go beneath it.
    std::string pattern;
    for (const char* shared : {"/tmp", "/var/tmp"}) {
        struct statvfs fs {};
        if (statvfs(shared, &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0) {
            pattern = std::string(shared) + "/kyx-u-XXXXXX";
            break;
        }
    }
    if (pattern.empty()) {
        *output = QStringLiteral("no folder that every user reaches lets programs run (/tmp and /var/tmp are noexec)");
        return UNPRIVILEGED_RUN_IMPOSSIBLE;
    }
    if (!mkdtemp(pattern.data())) {
        *output = QStringLiteral("mkdtemp: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    const QString folder = QString::fromStdString(pattern);
    const auto cleanUp = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const QByteArray folderName = QFile::encodeName(folder);
    const unsigned nobody = QByteArray(kNobodyId).toUInt();
    if (chown(folderName.constData(), nobody, nobody) != 0) {
        *output = QStringLiteral("cannot give %1 to nobody").arg(folder);
        return -1;
    }
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    const QString self = folder + QStringLiteral("/test");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool copied = QFile::copy(QStringLiteral("/proc/self/exe"), self) && QFile::setPermissions(self, executable);
    for (const auto& [variable, program] : programs) {
        const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
        copied = copied && QFile::copy(program, copy) && QFile::setPermissions(copy, executable);
        env.insert(QString::fromLatin1(variable), copy);
    }
    if (!copied) {
        *output = QStringLiteral("cannot copy the programs to %1").arg(folder);
        return -1;
    }
    // Its own folders are made anew beneath its TMPDIR.
    env.insert(QStringLiteral("TMPDIR"), folder);
    env.insert(QStringLiteral("HOME"), folder);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QString::fromLatin1(USER_FOLDER_PARENT_VARIABLE));

    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(folder);
    run.setProcessChannelMode(QProcess::MergedChannels);
    const QString id = QString::fromLatin1(kNobodyId);
    run.start(setpriv, QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), self} +
                           functions);
    const bool ended = run.waitForFinished(kUnprivilegedRunMs);
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    *output = QString::fromLocal8Bit(run.readAll());
    return ended && run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

QString InstanceFolder() { return g_instanceFolder; }

QByteArray OffscreenPlatform(int width, int height)
{
    const QString config = g_folder + QStringLiteral("screen-%1x%2.json").arg(width).arg(height);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    file.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %1, "height": %2,)"
                              R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
    return file.error() == QFileDevice::NoError ? "offscreen:configfile=" + config.toLocal8Bit() : QByteArray();
}

void UseOffscreenScreen(int width, int height)
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return;
    const QByteArray platform = OffscreenPlatform(width, height);
    if (platform.isEmpty()) {
        std::fputs("cannot write the offscreen screen's configuration\n", stderr);
        std::exit(2);
    }
    qputenv("QT_QPA_PLATFORM", platform);
}

QString StartPrivateDisplay(QProcess& xvfb, const QString& numberFile, const QString& messagesFile, QSize screen)
{
    xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb.setStandardOutputFile(QProcess::nullDevice());
    xvfb.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"),
                QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1x%2x24 -nolisten tcp 3>\"$0\" 2>\"$1\"")
                    .arg(screen.width())
                    .arg(screen.height()),
                numberFile, messagesFile});
    if (!xvfb.waitForStarted())
        return QString();
    QByteArray number;
    const bool started = WaitFor(
        [&] {
            QFile file(numberFile);
            number = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return number.endsWith('\n');
        },
        20000);
    return started ? QStringLiteral(":") + QString::fromLatin1(number.trimmed()) : QString();
}

QProcessEnvironment X11ClientEnvironment(const QString& display, const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("TMPDIR"), folder);
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    return env;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

CBoxAnswerer::CBoxAnswerer(QMessageBox::StandardButton answer, int timeoutMs, std::function<bool()> answerWhen)
    : m_answer(answer), m_answerWhen(std::move(answerWhen)), m_nLeftMs(timeoutMs)
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &CBoxAnswerer::Poll);
    m_timer.start();
}

void CBoxAnswerer::Poll()
{
    m_nLeftMs -= 5;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
        if (m_nLeftMs <= 0) {
            m_timer.stop();
            m_bDone = true;
        }
        return;
    }
    if (m_answerWhen && !m_answerWhen() && m_nLeftMs > 0)
        return;
    m_timer.stop();
    m_record.seen = true;
    m_record.title = box->windowTitle();
    m_record.text = box->text();
    m_record.icon = box->icon();
    m_record.buttons = box->standardButtons();
    m_record.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
    if (QAbstractButton* button = box->button(m_answer))
        button->click();
    else
        box->reject();
    m_bDone = true;
}

}  // namespace qttest

// ThreadSanitizer: Qt is not instrumented, and its own threads (the image
// conversion and scaling pool) hand data over through futexes it cannot see.
// The same holds for the xcb platform with libxcb and Xlib under it (its
// event reader thread takes libxcb's locks in an order of its own; Xlib
// destroys its display's lock still held as the display closes), and for
// GLib, whose event loop every QThread runs and whose per-thread allocator
// frees blocks that another thread allocated. The memory operations that
// their code makes are therefore left out; the program's own code stays
// fully checked. Read only by ThreadSanitizer builds.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Network.so.6\n"
           "called_from_lib:libQt6Test.so.6\n"
           "called_from_lib:libqoffscreen.so\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libqxcb.so\n"
           "called_from_lib:libxcb.so.1\n"
           "deadlock:libxcb.so.1\n"
           "mutex:libX11.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}

// The tests start programs with QProcess while Qt's thread pool may run; the
// child only calls exec, so ThreadSanitizer need not stop it.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds only: fontconfig, loading its configuration when Qt
// ends, leaks a little when XDG_CONFIG_HOME is long (the tests' own, under a
// long TMPDIR); on the xcb platform D-Bus and fontconfig keep blocks of their
// own until the process ends. Not the program's memory, which stays checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so.3\n";
}
#endif
