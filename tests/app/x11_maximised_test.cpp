// A window closed maximised opens maximised again under a real window manager
// (openbox on a private Xvfb), start after start with the processors kept
// busy, and every time its buttons and its list are laid out over the whole
// window: for the size that the X server reports for the window, not for the
// small normal size saved with it.
//
// The window runs in a child: this test program started again with
// "--child", running the program's application object. It says "ready
// <window id>" once its window is on the screen, and answers each "layout"
// line on its standard input with its size and the geometry of its buttons
// and its list. The load comes from copies of this program started with
// "--busy <ms>", each spinning until its time is up.

#include "app/dialog_layout.h"
#include "app/program_name.h"
#include "app/varnock_app.h"
#include "app/varnock_dlg.h"
#include "app/window_placement.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResizeEvent>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The normal place saved with the maximised window: a small window.
const QRect kNormal(130, 294, 430, 200);
// The private display's screen.
const QSize kScreen(1280, 1024);
constexpr int kStarts = 20;
// How long the busy copies spin at most; the test ends them sooner.
constexpr int kBusyMs = 600000;

QString Describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// ---- The child ------------------------------------------------------------------

class CChildDlg : public CVarnockDlg {
public:
    CChildDlg()
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (!isVisible() || internalWinId() == 0)
                return;
            poll->stop();
            std::printf("ready %llu\n", static_cast<unsigned long long>(internalWinId()));
            std::fflush(stdout);
        });
        poll->start(5);
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this, input] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                // The test is gone: so is the window.
                input->setEnabled(false);
                QCoreApplication::exit(1);
                return;
            }
            m_input.append(buffer, got);
            while (m_input.contains('\n')) {
                const QByteArray line = m_input.left(m_input.indexOf('\n'));
                m_input.remove(0, line.size() + 1);
                if (line == "layout")
                    Report();
            }
        });
    }

protected:
    // Each resize event, and whether it came with a size the window no
    // longer had: the order that the test is about.
    void resizeEvent(QResizeEvent* event) override
    {
        CVarnockDlg::resizeEvent(event);
        const bool stale = event->size() != size();
        m_nStaleEvents += stale ? 1 : 0;
        std::fprintf(stderr, "resize event %dx%d, window %dx%d\n", event->size().width(), event->size().height(),
                     width(), height());
    }

private:
    // "layout <width> <height> <check> <upgrade> <list> <columns> <inside>
    // <stale>": each rectangle as x y width height in the window's client
    // area; the columns' widths together and the width inside the list; how
    // many resize events came with an older size.
    void Report()
    {
        std::printf("layout %d %d", width(), height());
        for (const QWidget* item : {static_cast<QWidget*>(&m_btnCheck), static_cast<QWidget*>(&m_btnUpgrade),
                                    static_cast<QWidget*>(&m_list)}) {
            const QRect r = item->geometry();
            std::printf(" %d %d %d %d", r.x(), r.y(), r.width(), r.height());
        }
        int columns = 0;
        for (int i = 0; i < m_list.columnCount(); ++i)
            columns += m_list.columnWidth(i);
        std::printf(" %d %d %d\n", columns, m_list.viewport()->width(), m_nStaleEvents);
        std::fflush(stdout);
    }

    QByteArray m_input;
    int m_nStaleEvents = 0;
};

int ChildMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    CVarnockApp theApp(QString(), [] { return std::make_unique<CChildDlg>(); });
    theApp.InitInstance();
    return theApp.ExitInstance();
}

// Spins until its time is up.
int BusyMain(std::string_view milliseconds)
{
    int ms = 0;
    if (std::from_chars(milliseconds.data(), milliseconds.data() + milliseconds.size(), ms, 10).ec != std::errc())
        return 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    volatile unsigned long spins = 0;
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 100000; ++i)
            spins = spins + 1;
    return 0;
}

// ---- The parent -----------------------------------------------------------------

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The size and layout a child reported.
struct Layout {
    QSize size;
    QRect check;
    QRect upgrade;
    QRect list;
    int columns = 0;  // the columns' widths together
    int inside = 0;   // the width inside the list
    int staleEvents = 0;
};

class X11Maximised : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (packages xvfb, openbox): no window manager to test under";
        for (const char* tool : {"xwininfo", "xprop"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is not installed (package x11-utils)";
        m_folder = qttest::TestFolder() + QStringLiteral("x11/");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_NO_FATAL_FAILURE(StartDisplay());
        ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    }

    void TearDown() override
    {
        StopChild();
        for (auto& busy : m_busy)
            Stop(*busy);
        Stop(m_wm);
        Stop(m_xvfb);
    }

    static void Stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    void StartDisplay()
    {
        m_display = qttest::StartPrivateDisplay(m_xvfb, m_folder + QStringLiteral("display"),
                                                m_folder + QStringLiteral("display.log"), kScreen);
        ASSERT_FALSE(m_display.isEmpty()) << "Xvfb did not start";
    }

    // openbox, until it has taken the screen (it names itself on the root
    // window). On a loaded machine its first connection to a display that
    // has just started is now and then refused, while the next one is
    // accepted: it is started again, a few times at most.
    void StartWindowManager()
    {
        const QString log = m_folder + QStringLiteral("openbox.log");
        const QStringList check = {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")};
        QByteArray logs;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            m_wm.setProcessEnvironment(Environment());
            m_wm.setProcessChannelMode(QProcess::MergedChannels);
            m_wm.setStandardOutputFile(log);
            m_wm.start(QStringLiteral("openbox"), {});
            ASSERT_TRUE(m_wm.waitForStarted());
            bool running = true;
            if (qttest::WaitFor(
                    [&] {
                        running = m_wm.state() != QProcess::NotRunning;
                        return Tool(QStringLiteral("xprop"), check).contains("window id") || !running;
                    },
                    30000) &&
                running)
                return;
            Stop(m_wm);
            logs += ReadAll(log);
            std::printf("openbox ended before it took the screen (attempt %d)\n", attempt);
        }
        FAIL() << "openbox did not take the screen " << m_display.toStdString() << ": " << logs.constData()
               << "\nXvfb:\n"
               << ReadAll(m_folder + QStringLiteral("display.log")).constData();
    }

    // XDG_CONFIG_HOME stays the test's own: the child reads the placement
    // that the test writes (the two share the program's base name).
    QProcessEnvironment Environment() const { return qttest::X11ClientEnvironment(m_display, m_folder); }

    // An X client's standard output; empty when it fails.
    QByteArray Tool(const QString& program, const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(Environment());
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.start(program, arguments);
        if (!tool.waitForFinished(20000)) {
            tool.kill();
            tool.waitForFinished(10000);
            return QByteArray();
        }
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0 ? tool.readAllStandardOutput()
                                                                                  : QByteArray();
    }

    // Copies of this program that keep every processor busy.
    void StartLoad()
    {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            m_busy.push_back(std::make_unique<QProcess>());
            m_busy.back()->start(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--busy"), QString::number(kBusyMs)});
            ASSERT_TRUE(m_busy.back()->waitForStarted());
        }
    }

    // Starts the child and waits until its window is on the screen; its id.
    QString StartChild()
    {
        m_output.clear();
        m_child.setProcessEnvironment(Environment());
        m_child.setProcessChannelMode(QProcess::SeparateChannels);
        m_child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!m_child.waitForStarted())
            return QString();
        const QByteArray line = ReadLine(120000);
        return line.startsWith("ready ") ? QString::fromLatin1(line.mid(6)) : QString();
    }

    // The child's next line on stdout, without its end; empty when none came.
    QByteArray ReadLine(int timeoutMs)
    {
        qttest::WaitFor(
            [&] {
                m_output += m_child.readAllStandardOutput();
                m_errors += m_child.readAllStandardError();
                return m_output.contains('\n') || m_child.state() == QProcess::NotRunning;
            },
            timeoutMs);
        const qsizetype end = m_output.indexOf('\n');
        if (end < 0)
            return QByteArray();
        const QByteArray line = m_output.left(end);
        m_output.remove(0, end + 1);
        return line;
    }

    std::optional<Layout> AskLayout()
    {
        m_child.write("layout\n");
        const QList<QByteArray> fields = ReadLine(30000).split(' ');
        if (fields.size() != 18 || fields[0] != "layout")
            return std::nullopt;
        std::vector<int> n;
        for (qsizetype i = 1; i < fields.size(); ++i)
            n.push_back(fields[i].toInt());
        return Layout{QSize(n[0], n[1]),
                      QRect(n[2], n[3], n[4], n[5]),
                      QRect(n[6], n[7], n[8], n[9]),
                      QRect(n[10], n[11], n[12], n[13]),
                      n[14],
                      n[15],
                      n[16]};
    }

    // Ends the child as SIGTERM ends the program (the placement is saved).
    void StopChild() { Stop(m_child); }

    // The window's size as the X server has it, once the window manager has
    // maximised it and it shows; empty before.
    QSize MaximisedSize(const QString& window) const
    {
        const QByteArray state =
            Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
        if (!state.contains("_NET_WM_STATE_MAXIMIZED_HORZ") || !state.contains("_NET_WM_STATE_MAXIMIZED_VERT"))
            return QSize();
        const QByteArray info = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        if (!info.contains("Map State: IsViewable"))
            return QSize();
        auto field = [&](const char* name) {
            const qsizetype at = info.indexOf(name);
            return at < 0 ? -1 : info.mid(at + qsizetype(std::strlen(name))).split('\n').first().trimmed().toInt();
        };
        return QSize(field("Width:"), field("Height:"));
    }

    // What the window manager, the X server and the child say, for a start
    // whose window never showed maximised.
    QByteArray DescribeScreen(const QString& window)
    {
        m_errors += m_child.readAllStandardError();
        QByteArray text = "openbox: ";
        text += m_wm.state() == QProcess::NotRunning ? "ended" : "running";
        text += "\nopenbox's log:\n" + ReadAll(m_folder + QStringLiteral("openbox.log"));
        text += "\nxprop:\n" + Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window});
        text += "\nxwininfo:\n" + Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        text += "\nthe child: ";
        text += m_child.state() != QProcess::NotRunning
                    ? QByteArray("running")
                    : QByteArray("ended, ") + (m_child.exitStatus() == QProcess::CrashExit ? "by a signal" : "status ") +
                          QByteArray::number(m_child.exitCode());
        text += "\nthe child's errors:\n" + m_errors;
        return text;
    }

    QString m_folder;
    QString m_display;
    QProcess m_xvfb;
    QProcess m_wm;
    QProcess m_child;
    std::vector<std::unique_ptr<QProcess>> m_busy;
    QByteArray m_output;
    QByteArray m_errors;
};

TEST_F(X11Maximised, EveryStartUnderLoadIsLaidOutOverTheWholeWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartLoad());
    const MinTrackSize& minimum = GetMinTrackSize();
    int badStarts = 0;
    int raced = 0;  // starts whose window got a resize event with an older size
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start);
        // Closed maximised from the smallest normal size.
        QSettings(QSettings::UserScope, QStringLiteral("Zorvik"), ProgramBaseName())
            .setValue(QString::fromLatin1(PLACEMENT_SETTINGS_KEY), EncodeWindowPlacement({SW_SHOWMAXIMIZED, kNormal}));
        m_errors.clear();
        const QString window = StartChild();
        ASSERT_FALSE(window.isEmpty()) << "the child did not get ready: " << m_errors.constData();

        // The window manager maximises the window: as wide as the screen,
        // as high as the screen less the window manager's title bar.
        QSize real;
        ASSERT_TRUE(qttest::WaitFor([&] { return (real = MaximisedSize(window)).width() == kScreen.width(); }, 60000))
            << "not maximised: " << real.width() << "x" << real.height() << "\n"
            << DescribeScreen(window).constData();
        ASSERT_GT(real.height(), kScreen.height() / 2);
        ASSERT_LE(real.height(), kScreen.height());
        // The layout for that size. The window's events may still be on
        // their way; a layout that was missed stays wrong.
        const DialogLayout expected =
            ComputeDialogLayout(std::max(real.width(), minimum.cx), std::max(real.height(), minimum.cy));
        std::optional<Layout> got;
        const bool laidOut = qttest::WaitFor(
            [&] {
                got = AskLayout();
                return got && got->size == real && got->check == expected.check && got->upgrade == expected.upgrade &&
                       got->list == expected.list && got->columns == got->inside;
            },
            15000);
        if (!got) {
            ADD_FAILURE() << "the child did not answer: " << m_errors.constData();
            ++badStarts;
        } else if (!laidOut) {
            ADD_FAILURE() << QStringLiteral("the X server has the window at %1x%2; the window has %3x%4, its list "
                                            "%5 (for the whole window %6), Check %7, Upgrade %8, columns %9 wide in "
                                            "a list %10 wide inside\nthe window's resize events:\n")
                                 .arg(real.width())
                                 .arg(real.height())
                                 .arg(got->size.width())
                                 .arg(got->size.height())
                                 .arg(Describe(got->list), Describe(expected.list), Describe(got->check),
                                      Describe(got->upgrade))
                                 .arg(got->columns)
                                 .arg(got->inside)
                                 .toStdString()
                          << m_errors.constData();
            ++badStarts;
        } else {
            std::printf("start %d: window %dx%d, list %s, columns %d of %d, resize events with an older size %d\n",
                        start, real.width(), real.height(), qPrintable(Describe(got->list)), got->columns, got->inside,
                        got->staleEvents);
        }
        raced += got && got->staleEvents > 0 ? 1 : 0;
        StopChild();
    }
    std::printf("%d of %d starts got a resize event with an older size than the window had\n", raced, kStarts);
    EXPECT_EQ(badStarts, 0) << "of " << kStarts << " starts";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--busy") == 0)
        return BusyMain(argv[2]);
    qttest::PrepareEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
