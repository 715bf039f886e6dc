#pragma once
// Shared by the window's tests: a private environment (offscreen platform,
// temporary and settings folders of the test's own), message boxes answered
// by the test, and bounded waits that keep the event loop running.

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace qttest {

// Before the QApplication: the offscreen platform unless another is chosen,
// a fresh private folder as XDG_RUNTIME_DIR, TMPDIR and XDG_CONFIG_HOME
// (under config/), and the single-instance lock's folder (InstanceFolder), so
// the tests never touch the user's own files.
void PrepareEnvironment();
// That folder, with a closing '/'.
QString TestFolder();
// The offscreen platform with one screen of that size at 96 dpi, in a
// configuration file in that folder: the platform's name for
// QT_QPA_PLATFORM, empty when the file cannot be written.
QByteArray OffscreenPlatform(int width, int height);
// Before the QApplication, after PrepareEnvironment: on the offscreen
// platform, one screen of that size in place of its 800 x 600 one.
void UseOffscreenScreen(int width, int height);
// A short private folder in TMPDIR (in /tmp when TMPDIR's path is too long
// for the local socket's path beneath it), with a closing '/', given to the
// single-instance lock of the test and of the programs it starts
// (KYX_INSTANCE_FOLDER), so they never meet the user's own lock.
QString InstanceFolder();

// Root ignores file modes, so a case about them proves something only when a
// user without that privilege runs it. When this test runs as root: runs
// this test program again as the user nobody (through setpriv) for
// `functions` (each "function" or "function:row"), from a copy in a folder of
// that user's own; each of `programs` (an environment variable and the
// program it names) is copied beside it, and the variable names the copy.
// Returns the run's exit code, -1 when it could not run or ran too long,
// UNPRIVILEGED_RUN_IMPOSSIBLE when this system offers no way to run it;
// *output gets what it wrote, or why it did not run.
inline constexpr int UNPRIVILEGED_RUN_IMPOSSIBLE = -2;
int RunAsUnprivilegedUser(const QStringList& functions, const QList<QPair<QByteArray, QString>>& programs,
                          QString* output);

// A display of the test's own: starts Xvfb with a screen of `screen`, letting
// it pick a free number, which it writes to `numberFile`; its messages go to
// `messagesFile`. The display's name (":N"), or empty when Xvfb did not start
// within 20 s.
QString StartPrivateDisplay(QProcess& xvfb, const QString& numberFile, const QString& messagesFile, QSize screen);
// The environment of an X client on `display`, with `folder` as its
// temporary folder, runtime folder and home.
QProcessEnvironment X11ClientEnvironment(const QString& display, const QString& folder);

// Runs the event loop until `done` returns true or timeoutMs have passed;
// returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000);

// What a message box showed.
struct BoxRecord {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the next modal message box with `answer` as soon as it shows (and,
// when `answerWhen` is given, once that also returns true), and keeps what it
// showed. A box that never comes within timeoutMs leaves `seen` false; a box
// without the button is closed with Escape. A box still waiting for
// `answerWhen` at timeoutMs is answered then.
class CBoxAnswerer : public QObject {
    Q_OBJECT
public:
    explicit CBoxAnswerer(QMessageBox::StandardButton answer, int timeoutMs = 20000,
                          std::function<bool()> answerWhen = nullptr);
    BoxRecord m_record;
    bool Done() const { return m_bDone; }

private:
    void Poll();

    QMessageBox::StandardButton m_answer;
    std::function<bool()> m_answerWhen;
    QTimer m_timer;
    int m_nLeftMs;
    bool m_bDone = false;
};

}  // namespace qttest

// A Qt Test main that prepares the environment first.
#define KYX_QTEST_MAIN(TestClass)            \
    int main(int argc, char** argv)          \
    {                                        \
        qttest::PrepareEnvironment();        \
        QApplication app(argc, argv);        \
        TestClass test;                      \
        return QTest::qExec(&test, argc, argv); \
    }
