#include "qt_test_support.h"

#include "app/single_instance.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qttest {

namespace {
QString g_folder;
QString g_instanceFolder;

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
    std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    pattern = MakeFolder(pattern + "/kyx-app-test-XXXXXX");
    g_folder = QString::fromStdString(pattern) + QLatin1Char('/');
    QDir().mkpath(g_folder + QStringLiteral("config"));
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    setenv("TMPDIR", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    // The single-instance lock's folder: under /tmp, as the program's own, for
    // a local socket's path holds at most 107 bytes and TMPDIR may be long.
    const std::string instance = MakeFolder("/tmp/kyx-lock-XXXXXX");
    g_instanceFolder = QString::fromStdString(instance) + QLatin1Char('/');
    setenv(SINGLE_INSTANCE_FOLDER_VARIABLE, instance.c_str(), 1);
    std::atexit([] {
        QDir(g_folder).removeRecursively();
        QDir(g_instanceFolder).removeRecursively();
    });
}

QString TestFolder() { return g_folder; }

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
