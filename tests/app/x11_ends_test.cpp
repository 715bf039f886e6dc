// The program's application object and window on a real X server (a private
// Xvfb of each case's own), ended from outside: the display going away and
// xkill end the process at once (Qt's xcb platform calls exit()), and the
// lines gathered so far, those of a running upgrade among them, still reach
// the log file; a window destroyed with `xdotool windowclose` ends the
// program as a confirmed close does, after a running upgrade has finished
// (the simulator received every image whole), with the log written, the
// placement saved and the single-instance lock released.
//
// The window runs in a child: this test program started again with
// "--child", running the program's application object with a window whose
// engine is pointed at gateway-sim on 127.0.0.1 (no broadcast).

#include "app/varnock_app.h"
#include "app/varnock_dlg.h"
#include "common/timing.h"
#include "common/upgrade_log.h"
#include "packages/upgrade_item.h"
#include "qt_test_support.h"
#include "resources/string_table.h"
#include "sim_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The simulator's default MAC, as the discovery of a Check stores it.
constexpr std::array<uint8_t, 6> kSimMac = {0x02, 0x4B, 0x59, 0x58, 0x00, 0x01};
constexpr const char* kCheckLine = "Lines of the Check";
// The tool's and the simulator's waits are divided alike: a run takes a few
// seconds, long enough to be interrupted.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kDivisor = 5;
#else
constexpr uint32_t kDivisor = 10;
#endif

// ---- The child ------------------------------------------------------------------

// Says "ready <window id> <rows scheduled>" on stdout once the window is on
// the screen and, with a simulator, once the run's first row shows its first
// step.
class CChildDlg : public CVarnockDlg {
public:
    explicit CChildDlg(uint16_t simPort)
    {
        if (simPort != 0) {
            m_engine.m_RouterIp.m_octets = {127, 0, 0, 1};
            m_engine.m_nRouterPort = simPort;
            m_engine.m_RouterMac.m_octets = kSimMac;
        }
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll, simPort] {
            if (!isVisible() || internalWinId() == 0)
                return;
            if (simPort != 0 && !m_bRunStarted)
                StartRun();
            const QString waiting = QString::fromStdString(LoadString(IDS_WAITING_FOR_UPGRADE));
            if (simPort != 0 && m_list.GetItemText(0, COLUMN_STATUS) == waiting)
                return;
            poll->stop();
            std::printf("ready %llu %d\n", static_cast<unsigned long long>(internalWinId()), m_nScheduled);
            std::fflush(stdout);
        });
        poll->start(5);
    }
    ~CChildDlg() override { JoinWorkers(); }

private:
    // The rows as a passed Check leaves them, then the Upgrade.
    void StartRun()
    {
        m_bRunStarted = true;
        AppendLogLine(m_engine.m_log, "%s", kCheckLine);
        for (int row = 0; row < 5; ++row) {
            CUpgradeItem& item = g_UpgradeItems[static_cast<size_t>(row)];
            m_list.InsertItem(row, item.m_strTypeName);
            item.m_bVersionOk = item.m_binFile.m_bValid ? 1 : 0;
            if (item.m_bVersionOk) {
                m_list.SetItemText(row, COLUMN_STATUS, LoadString(IDS_WAITING_FOR_UPGRADE));
                ++m_nScheduled;
            }
        }
        m_btnUpgrade.setEnabled(true);
        OnUpgrade();
    }

    bool m_bRunStarted = false;
    int m_nScheduled = 0;
};

int ChildMain(int argc, char** argv)
{
    const auto simPort = static_cast<uint16_t>(std::atoi(argv[2]));
    SetWaitDivisor(kDivisor);
    QApplication app(argc, argv);
    CVarnockApp theApp(QString(), [simPort] { return std::make_unique<CChildDlg>(simPort); });
    theApp.InitInstance();
    return theApp.ExitInstance();
}

// ---- The parent -----------------------------------------------------------------

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class Action { EndDisplay, XKill, WindowClose };

struct Case {
    const char* name;
    const char* folder;  // short: the single-instance socket's path stays within 108 bytes
    Action action;
    bool run;  // during an upgrade run (else with nothing running)
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class X11Ends : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xkill", "xdotool"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is not installed (packages xvfb, x11-utils, xdotool)";
        m_folder = qttest::TestFolder() + QString::fromLatin1(GetParam().folder) + QLatin1Char('/');
        QDir(m_folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("config")));
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_NO_FATAL_FAILURE(StartDisplay());
    }

    void TearDown() override
    {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(10000);
        }
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(10000)) {
                m_xvfb.kill();
                m_xvfb.waitForFinished(10000);
            }
        }
        if (HasFailure()) {
            std::cerr << "child's errors:\n" << m_errors.constData() << "\nlog:\n" << Log().toStdString();
            if (m_sim)
                std::cerr << "gateway-sim log:\n" << m_sim->Log();
        }
        m_sim.reset();
    }

    void StartDisplay()
    {
        m_display = qttest::StartPrivateDisplay(m_xvfb, m_folder + QStringLiteral("display"),
                                                QStringLiteral("/dev/null"), QSize(1280, 1024));
        ASSERT_FALSE(m_display.isEmpty()) << "Xvfb did not start";
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = qttest::X11ClientEnvironment(m_display, m_folder);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder + QStringLiteral("config"));
        return env;
    }

    // Starts the child and waits until it says it is ready; the window's id
    // and the rows it scheduled.
    QStringList StartChild(uint16_t simPort)
    {
        m_child.setProcessEnvironment(Environment());
        m_child.setProcessChannelMode(QProcess::SeparateChannels);
        m_child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::number(simPort)});
        if (!m_child.waitForStarted())
            return {};
        QByteArray output;
        qttest::WaitFor(
            [&] {
                output += m_child.readAllStandardOutput();
                m_errors += m_child.readAllStandardError();
                return output.contains('\n') || m_child.state() == QProcess::NotRunning;
            },
            120000);
        if (!output.startsWith("ready "))
            return {};
        return QString::fromLatin1(output.mid(6).trimmed()).split(QLatin1Char(' '));
    }

    // Runs an X client against the case's display; its exit status.
    int RunTool(const QString& program, const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(Environment());
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(program, arguments);
        if (!tool.waitForFinished(20000)) {
            tool.kill();
            tool.waitForFinished(10000);
            return -1;
        }
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    QString Log() const
    {
        return QString::fromLocal8Bit(ReadAll(m_folder + QString::fromLatin1(UPGRADE_LOG_FILE_NAME)));
    }

    QString m_folder;
    QString m_display;
    QProcess m_xvfb;
    QProcess m_child;
    QByteArray m_errors;
    std::unique_ptr<simtest::CSimProcess> m_sim;
};

QString Line(const std::string& text) { return QString::fromStdString(text) + QStringLiteral("\r\n"); }

TEST_P(X11Ends, TheLogIsWrittenAndTheProgramEndsByItself)
{
    const Case& c = GetParam();
    uint16_t simPort = 0;
    if (c.run) {
        m_sim = std::make_unique<simtest::CSimProcess>(
            std::vector<std::string>{"--wait-divisor", std::to_string(kDivisor)});
        std::string error;
        ASSERT_TRUE(m_sim->Start(&error)) << error;
        simPort = m_sim->Port();
    }
    const QStringList ready = StartChild(simPort);
    ASSERT_EQ(ready.size(), 2) << "the child did not get ready";
    const QString& window = ready[0];

    switch (c.action) {
    case Action::EndDisplay:
        m_xvfb.terminate();
        ASSERT_TRUE(m_xvfb.waitForFinished(20000));
        break;
    case Action::XKill:
        ASSERT_EQ(RunTool(QStringLiteral("xkill"), {QStringLiteral("-id"), window}), 0);
        break;
    case Action::WindowClose:
        ASSERT_EQ(RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowclose"), window}), 0);
        break;
    }
    // A run to finish first takes a few seconds.
    const bool ended = qttest::WaitFor(
        [&] {
            m_errors += m_child.readAllStandardError();
            return m_child.state() == QProcess::NotRunning;
        },
        c.run ? 180000 : 30000);
    ASSERT_TRUE(ended) << "the program lives on";
    m_errors += m_child.readAllStandardError();
    // A crash's exit code is the signal's number.
    ASSERT_EQ(m_child.exitStatus(), QProcess::NormalExit) << "signal " << m_child.exitCode() << "\n" << m_errors.constData();

    const QString log = Log();
    const QString separator = Line(std::string(50, '+'));
    if (c.action != Action::WindowClose) {
        // Qt's exit(1): what was gathered reaches the file all the same,
        // then why it stops there.
        EXPECT_EQ(m_child.exitCode(), 1);
        EXPECT_TRUE(log.endsWith(Line(UPGRADE_LOG_ENDED_AT_EXIT))) << log.toStdString();
        if (c.run) {
            EXPECT_TRUE(log.contains(Line(kCheckLine))) << log.toStdString();
            // The run's first line (the router's MAC) and its first step.
            EXPECT_TRUE(log.contains(Line("02-4B-59-58-00-01"))) << log.toStdString();
            EXPECT_FALSE(log.contains(separator)) << "the run was not to end";
        }
        return;
    }

    EXPECT_EQ(m_child.exitCode(), 0);
    const QString destroyed = QStringLiteral("The window was destroyed");
    if (!c.run) {
        EXPECT_TRUE(log.endsWith(destroyed + QStringLiteral("\r\n"))) << log.toStdString();
    } else {
        // Logged as it happened, then the run went on to its end.
        const QString busy = destroyed + QStringLiteral(
                                             " while the check or the upgrade was in process: the program ends "
                                             "when it has ended\r\n");
        EXPECT_TRUE(log.contains(busy)) << log.toStdString();
        EXPECT_TRUE(log.endsWith(separator)) << log.toStdString();
        EXPECT_LT(log.indexOf(busy), log.indexOf(separator));
        EXPECT_GE(ready[1].toInt(), 3);
        EXPECT_EQ(log.count(QString::fromStdString(LoadString(IDS_DOWNLOAD_SUCCESSFULLY)) + QStringLiteral(" (")),
                  ready[1].toInt())
            << log.toStdString();
        // Every image reached the device whole.
        const nlohmann::json report = m_sim->Stop();
        EXPECT_TRUE(report["violations"].empty()) << report["violations"].dump(2);
        EXPECT_FALSE(report["router_images"].empty());
        for (const auto& image : report["router_images"])
            EXPECT_TRUE(image["complete"].get<bool>() && image["result"] == 4) << image.dump();
        for (const auto& image : report["wireless_images"])
            EXPECT_TRUE(image["complete"].get<bool>()) << image.dump();
    }
    EXPECT_EQ(log.count(destroyed), 1);
    // The placement saved as on a confirmed exit; the lock and its socket gone.
    EXPECT_FALSE(QDir(m_folder + QStringLiteral("config/Zorvik")).entryList(QDir::Files).isEmpty());
    const QStringList left = QDir(m_folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{QStringLiteral("display"), QString::fromLatin1(UPGRADE_LOG_FILE_NAME)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, X11Ends,
                         ::testing::Values(Case{"display ended during a run", "run-display", Action::EndDisplay, true},
                                           Case{"xkill during a run", "run-xkill", Action::XKill, true},
                                           Case{"display ended with nothing running", "idle-display", Action::EndDisplay, false},
                                           Case{"window destroyed during a run", "run-close", Action::WindowClose, true},
                                           Case{"window destroyed with nothing running", "idle-close", Action::WindowClose, false}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);
    qttest::PrepareEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
