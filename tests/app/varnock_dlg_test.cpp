// The main window: buttons and focus through Check and Upgrade, the notes of
// the threads, the exit questions, the loop test, the caption, the buttons'
// looks, and the library's message boxes.

#include "app/caption.h"
#include "app/program_name.h"
#include "app/varnock_dlg.h"
#include "app/worker_thread.h"
#include "common/timing.h"
#include "packages/upgrade_item.h"
#include "qt_test_support.h"
#include "scripted_dlg.h"
#include "transport/message_box.h"

#include "resources/module_version.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <cerrno>
#include <memory>
#include <thread>

namespace {

QString FocusName(const CVarnockDlg& dlg)
{
    const QWidget* focus = dlg.focusWidget();
    if (focus == &dlg.m_btnCheck)
        return QStringLiteral("check");
    if (focus == &dlg.m_btnUpgrade)
        return QStringLiteral("upgrade");
    if (focus == &dlg.m_list)
        return QStringLiteral("list");
    return QStringLiteral("other");
}

bool HasPlacementRecord()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Zorvik"), ProgramBaseName())
        .contains(QStringLiteral("Settings/Window Position"));
}

// Counts the pixels of a grabbed button that are strongly red.
int RedPixels(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
        }
    return red;
}

// Brings a fresh window to one of the states the tables start from.
bool Reach(CScriptedDlg& dlg, const QString& state)
{
    if (state == QLatin1String("opened"))
        return true;
    if (state == QLatin1String("passed") || state == QLatin1String("failed")) {
        dlg.OnCheck();
        dlg.ReleaseCheck(state == QLatin1String("passed"));
        return qttest::WaitFor([&] {
            return !dlg.CheckRunning() &&
                   FocusName(dlg) == (state == QLatin1String("passed") ? QLatin1String("upgrade") : QLatin1String("check"));
        });
    }
    if (state == QLatin1String("checking")) {
        // Busy at once; the Check itself begins on its thread a moment later.
        dlg.OnCheck();
        return dlg.CheckRunning() && qttest::WaitFor([&] { return dlg.m_nChecks.load() == 1; });
    }
    if (state == QLatin1String("disabled")) {
        dlg.OnUpgradeNotify(NOTIFY_DISABLE_BUTTONS);
        return true;
    }
    return false;
}

// Lets whatever the test started end, so the window can go.
bool Settle(CScriptedDlg& dlg)
{
    if (dlg.CheckRunning())
        dlg.ReleaseCheck(false);
    return qttest::WaitFor([&] { return !dlg.CheckRunning() && !dlg.UpgradeRunning(); });
}

}  // namespace

class CVarnockDlgTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void buttonStatesAfterEachEvent_data();
    void buttonStatesAfterEachEvent();
    void notifyCodes_data();
    void notifyCodes();
    void threadThatCannotStart_data();
    void threadThatCannotStart();
    void exitQuestion_data();
    void exitQuestion();
    void exitRefusedWhileBusy_data();
    void exitRefusedWhileBusy();
    void loopTest_data();
    void loopTest();
    void closeWhileALoopTestTimerIsPending_data();
    void closeWhileALoopTestTimerIsPending();
    void destroyedWhileARunIsInProgress();
    void windowItemsAtOpen();
    void mnemonics_data();
    void mnemonics();
    void buttonTextRedWhileHoveredOrPressed_data();
    void buttonTextRedWhileHoveredOrPressed();
    void libraryMessageBoxFromAWorker();
};

void CVarnockDlgTest::init()
{
    UnscheduleAllRows();
    SetWaitDivisor(1);
    QSettings(QSettings::UserScope, QStringLiteral("Zorvik"), ProgramBaseName()).remove(QStringLiteral("Settings"));
}

void CVarnockDlgTest::cleanup() { SetWaitDivisor(1); }

// The table of button states: each event from the state it happens in.
void CVarnockDlgTest::buttonStatesAfterEachEvent_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("checkEnabled");
    QTest::addColumn<bool>("upgradeEnabled");
    QTest::addColumn<QString>("focus");  // a disabled button cannot keep it: it goes to the list

    QTest::newRow("dialog opened") << "opened" << "" << true << false << "check";
    QTest::newRow("OnCheck") << "opened" << "OnCheck" << false << false << "list";
    QTest::newRow("Check passed") << "opened" << "pass" << true << true << "upgrade";
    QTest::newRow("Check failed") << "opened" << "fail" << true << false << "check";
    QTest::newRow("OnUpgrade") << "passed" << "OnUpgrade" << false << false << "list";
    QTest::newRow("NOTIFY_UPGRADE_DONE") << "passed" << "run" << true << false << "check";
    QTest::newRow("NOTIFY_DISABLE_BUTTONS") << "opened" << "disable" << false << false << "list";
}

void CVarnockDlgTest::buttonStatesAfterEachEvent()
{
    QFETCH(QString, from);
    QFETCH(QString, event);

    CScriptedDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QVERIFY(Reach(dlg, from));

    if (event == QLatin1String("OnCheck")) {
        dlg.OnCheck();
    } else if (event == QLatin1String("pass") || event == QLatin1String("fail")) {
        dlg.OnCheck();
        QCOMPARE(FocusName(dlg), QStringLiteral("list"));
        dlg.ReleaseCheck(event == QLatin1String("pass"));
        const QString wanted = event == QLatin1String("pass") ? QStringLiteral("upgrade") : QStringLiteral("check");
        QVERIFY(qttest::WaitFor([&] { return !dlg.CheckRunning() && FocusName(dlg) == wanted; }));
    } else if (event == QLatin1String("OnUpgrade")) {
        dlg.OnUpgrade();
    } else if (event == QLatin1String("run")) {
        const int runs = FinishedRunsInLog();
        dlg.OnUpgrade();
        QVERIFY(qttest::WaitFor([&] { return !dlg.UpgradeRunning(); }));
        QCOMPARE(FinishedRunsInLog(), runs + 1);
    } else if (event == QLatin1String("disable")) {
        dlg.OnUpgradeNotify(NOTIFY_DISABLE_BUTTONS);
    }
    QTEST(dlg.m_btnCheck.isEnabled(), "checkEnabled");
    QTEST(dlg.m_btnUpgrade.isEnabled(), "upgradeEnabled");
    QTEST(FocusName(dlg), "focus");
    QVERIFY(Settle(dlg));
}

// Each code from a state where its effect shows; codes 2 and 3 are dropped
// while their button is disabled.
void CVarnockDlgTest::notifyCodes_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("checkEnabled");
    QTest::addColumn<bool>("upgradeEnabled");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("checksBegun");  // after the code
    QTest::addColumn<bool>("runStarted");

    QTest::newRow("0 upgrade done") << "disabled" << 0u << true << false << "check" << 0 << false;
    QTest::newRow("1 disable buttons") << "passed" << 1u << false << false << "list" << 1 << false;
    QTest::newRow("2 start Check") << "opened" << 2u << false << false << "list" << 1 << false;
    QTest::newRow("2 while a Check runs: dropped") << "checking" << 2u << false << false << "list" << 1 << false;
    QTest::newRow("3 start Upgrade") << "passed" << 3u << false << false << "list" << 1 << true;
    QTest::newRow("3 after a failed Check: dropped") << "failed" << 3u << true << false << "check" << 1 << false;
    QTest::newRow("4 Check failed: focus Check") << "passed" << 4u << true << true << "check" << 1 << false;
    QTest::newRow("5 Check passed: focus Upgrade") << "failed" << 5u << true << false << "check" << 1 << false;
    QTest::newRow("5 after focus moved away") << "passed+focus check" << 5u << true << true << "upgrade" << 1 << false;
    QTest::newRow("6 changes nothing") << "passed" << 6u << true << true << "upgrade" << 1 << false;
    QTest::newRow("0xFFFFFFFF changes nothing") << "passed" << 0xFFFFFFFFu << true << true << "upgrade" << 1 << false;
}

void CVarnockDlgTest::notifyCodes()
{
    QFETCH(QString, from);
    QFETCH(uint, code);
    QFETCH(bool, runStarted);

    CScriptedDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    const bool focusCheck = from.endsWith(QLatin1String("+focus check"));
    QVERIFY(Reach(dlg, focusCheck ? QStringLiteral("passed") : from));
    if (focusCheck)
        dlg.m_btnCheck.setFocus();

    // Posted like the threads do, then handled by the window's thread; the
    // window's calls run in order, so once the next one ran, so did this.
    const int runsBefore = FinishedRunsInLog();
    PostUpgradeNotify(code);
    bool handled = false;
    dlg.m_calls.Post([&] { handled = true; });
    QVERIFY(qttest::WaitFor([&] { return handled; }));
    // A Check that the code started begins on its own thread: wait for it.
    QFETCH(int, checksBegun);
    qttest::WaitFor([&] { return dlg.m_nChecks.load() == checksBegun; }, 5000);
    QTEST(dlg.m_btnCheck.isEnabled(), "checkEnabled");
    QTEST(dlg.m_btnUpgrade.isEnabled(), "upgradeEnabled");
    QTEST(FocusName(dlg), "focus");
    QCOMPARE(dlg.m_nChecks.load(), checksBegun);
    QCOMPARE(dlg.UpgradeRunning() || FinishedRunsInLog() > runsBefore, runStarted);
    QVERIFY(Settle(dlg));
}

void CVarnockDlgTest::threadThatCannotStart_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("Check") << "check" << EAGAIN << "Resource temporarily unavailable";
    QTest::newRow("Upgrade") << "upgrade" << EAGAIN << "Resource temporarily unavailable";
    // EPERM's number is the cancel's too: the system's text all the same.
    QTest::newRow("Check, EPERM") << "check" << EPERM << "Operation not permitted";
    QTest::newRow("Upgrade, EPERM") << "upgrade" << EPERM << "Operation not permitted";
}

// A warning with the system's text, logged too, then Check enabled again.
void CVarnockDlgTest::threadThatCannotStart()
{
    QFETCH(QString, which);
    QFETCH(int, error);
    QFETCH(QString, text);
    CScriptedDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    if (which == QLatin1String("upgrade"))
        QVERIFY(Reach(dlg, QStringLiteral("passed")));

    const int checks = dlg.m_nChecks.load();
    CWorkerThread::FailNextStartForTests(error);
    qttest::CBoxAnswerer answer(QMessageBox::Ok);
    if (which == QLatin1String("check"))
        dlg.OnCheck();
    else
        dlg.OnUpgrade();
    QVERIFY(answer.m_record.seen);
    QCOMPARE(answer.m_record.title, QStringLiteral("Warning"));
    QCOMPARE(answer.m_record.icon, QMessageBox::Warning);
    QCOMPARE(answer.m_record.text, text);
    QVERIFY(QString::fromStdString(dlg.m_engine.m_log.m_strPending)
                .contains(QStringLiteral("Cannot start a thread: ") + text));
    QVERIFY(dlg.m_btnCheck.isEnabled());
    QVERIFY(!dlg.m_btnUpgrade.isEnabled());
    QCOMPARE(FocusName(dlg), QStringLiteral("check"));
    QVERIFY(!dlg.CheckRunning());
    QVERIFY(!dlg.UpgradeRunning());
    QCOMPARE(dlg.m_nChecks.load(), checks);
}

void CVarnockDlgTest::exitQuestion_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    for (const char* how : {"Escape", "close command", "reject"}) {
        QTest::addRow("%s, No", how) << how << static_cast<int>(QMessageBox::No) << false;
        QTest::addRow("%s, Yes", how) << how << static_cast<int>(QMessageBox::Yes) << true;
    }
}

// "Are you sure?" with No as the default; the placement is saved only on Yes.
void CVarnockDlgTest::exitQuestion()
{
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(bool, closes);

    CScriptedDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    qttest::CBoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
    if (how == QLatin1String("Escape"))
        QTest::keyClick(&dlg, Qt::Key_Escape);
    else if (how == QLatin1String("close command"))
        dlg.close();
    else
        dlg.reject();
    QVERIFY(qttest::WaitFor([&] { return answerer.Done(); }));
    QVERIFY(answerer.m_record.seen);
    QCOMPARE(answerer.m_record.title, QStringLiteral("Warning"));
    QCOMPARE(answerer.m_record.text, QStringLiteral("Are you sure?"));
    QCOMPARE(answerer.m_record.icon, QMessageBox::Warning);
    QCOMPARE(answerer.m_record.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(answerer.m_record.defaultButton, QMessageBox::No);
    QCOMPARE(dlg.isVisible(), !closes);
    QCOMPARE(HasPlacementRecord(), closes);
}

// While a run or a Check uses the window, a close only explains why not.
void CVarnockDlgTest::exitRefusedWhileBusy_data()
{
    QTest::addColumn<QString>("busy");
    QTest::addColumn<QString>("text");
    QTest::newRow("upgrade run") << "run" << "The upgrade is in process. Please wait!";
    QTest::newRow("Check") << "check" << "The check is in process. Please wait!";
}

void CVarnockDlgTest::exitRefusedWhileBusy()
{
    QFETCH(QString, busy);
    CScriptedDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    if (busy == QLatin1String("run"))
        dlg.m_engine.m_nState.store(ENGINE_STATE_BUSY);  // what a run's worker sets
    else
        QVERIFY(Reach(dlg, QStringLiteral("checking")));

    qttest::CBoxAnswerer answerer(QMessageBox::Ok);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(qttest::WaitFor([&] { return answerer.Done(); }));
    QTEST(answerer.m_record.text, "text");
    QCOMPARE(answerer.m_record.title, QStringLiteral("Warning"));
    QCOMPARE(answerer.m_record.icon, QMessageBox::Warning);
    QCOMPARE(answerer.m_record.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(dlg.isVisible());
    QVERIFY(!HasPlacementRecord());

    dlg.m_engine.m_nState.store(0);
    QVERIFY(Settle(dlg));
}

void CVarnockDlgTest::loopTest_data()
{
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("removeMarkerAfterOpen");
    QTest::addColumn<int>("checks");  // Checks begun, the first by the user
    QTest::addColumn<int>("runs");
    QTest::newRow("no marker: nothing after the Check") << false << false << 1 << 0;
    QTest::newRow("marker: two cycles, the third Check fails") << true << false << 3 << 2;
    QTest::newRow("marker removed after the window opened") << true << true << 3 << 2;
}

// With the marker, a passed Check leads to an Upgrade 2 s later and a run's
// end to a Check 35 s later (divided here), until a Check fails.
void CVarnockDlgTest::loopTest()
{
    QFETCH(bool, marker);
    QFETCH(bool, removeMarkerAfterOpen);

    const QString markerPath = qttest::TestFolder() + QStringLiteral("LoopTest.ini");
    QFile::remove(markerPath);
    if (marker) {
        QFile file(markerPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SetWaitDivisor(1000);
    CVarnockDlgOptions options;
    options.strLoopTestMarker = markerPath.toStdString();
    CScriptedDlg dlg(options);
    QCOMPARE(dlg.m_bLoopTest, marker);
    if (removeMarkerAfterOpen)
        QVERIFY(QFile::remove(markerPath));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    const int runsBefore = FinishedRunsInLog();

    // Nothing happens until the user starts the first Check.
    QVERIFY(!qttest::WaitFor([&] { return dlg.m_nChecks.load() > 0; }, 200));
    for (bool result : {true, true, false})
        dlg.ReleaseCheck(result);
    QTest::mouseClick(&dlg.m_btnCheck, Qt::LeftButton);

    QFETCH(int, checks);
    QFETCH(int, runs);
    QVERIFY(qttest::WaitFor([&] {
        return dlg.m_nChecks.load() == checks && FinishedRunsInLog() - runsBefore == runs && !dlg.CheckRunning() &&
               !dlg.UpgradeRunning();
    }));
    // Then it stays quiet: well past both delays, nothing more starts.
    qttest::WaitFor([] { return false; }, 300);
    QCOMPARE(dlg.m_nChecks.load(), checks);
    QCOMPARE(FinishedRunsInLog() - runsBefore, runs);
    QVERIFY(dlg.m_btnCheck.isEnabled());
    QCOMPARE(dlg.m_btnUpgrade.isEnabled(), runs == 0);
    QVERIFY(Settle(dlg));
    QFile::remove(markerPath);
}

void CVarnockDlgTest::closeWhileALoopTestTimerIsPending_data()
{
    QTest::addColumn<QString>("pending");  // the start the timer will post
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    for (const char* pending : {"Upgrade", "Check"}) {
        QTest::addRow("%s pending, Yes", pending) << pending << static_cast<int>(QMessageBox::Yes) << true;
        QTest::addRow("%s pending, No", pending) << pending << static_cast<int>(QMessageBox::No) << false;
    }
}

// The loop test's timer fires while "Are you sure?" is open. Nothing starts
// under the question: after Yes nothing ever starts, after No the start comes
// once the box has closed.
void CVarnockDlgTest::closeWhileALoopTestTimerIsPending()
{
    QFETCH(QString, pending);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    const bool upgradePending = pending == QLatin1String("Upgrade");

    const QString markerPath = qttest::TestFolder() + QStringLiteral("LoopTest.ini");
    {
        QFile file(markerPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The pending delay (500 ms either way) is long enough for the test to
    // open the question before it ends.
    SetWaitDivisor(upgradePending ? 4 : 70);
    const int delayMs = static_cast<int>(ScaleWait(upgradePending ? LOOP_TEST_UPGRADE_DELAY_MS : LOOP_TEST_CHECK_DELAY_MS));
    CVarnockDlgOptions options;
    options.strLoopTestMarker = markerPath.toStdString();
    CScriptedDlg dlg(options);
    QVERIFY(dlg.m_bLoopTest);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    const int runsBefore = FinishedRunsInLog();

    // A passed Check: its timer starts the Upgrade. A run's end: its timer
    // starts the Check.
    QVERIFY(Reach(dlg, QStringLiteral("passed")));
    if (!upgradePending)
        QVERIFY(qttest::WaitFor([&] { return FinishedRunsInLog() == runsBefore + 1 && !dlg.UpgradeRunning(); }));
    const int checks = dlg.m_nChecks.load();
    const int runs = FinishedRunsInLog();
    QVERIFY(!dlg.CheckRunning() && !dlg.UpgradeRunning());

    // The question stays open until the timer has fired under it.
    auto fired = [&] { return dlg.StartDeferred() || dlg.CheckRunning() || dlg.UpgradeRunning(); };
    qttest::CBoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer), 20000, fired);
    dlg.close();
    QVERIFY(qttest::WaitFor([&] { return answerer.Done(); }));
    QCOMPARE(answerer.m_record.text, QStringLiteral("Are you sure?"));
    QCOMPARE(dlg.isVisible(), !closes);

    if (closes) {
        // Well past the delay again: nothing has started, nothing waits.
        qttest::WaitFor([] { return false; }, 2 * delayMs);
        QVERIFY(!dlg.CheckRunning());
        QVERIFY(!dlg.UpgradeRunning());
        QVERIFY(!dlg.StartDeferred());
        QCOMPARE(dlg.m_nChecks.load(), checks);
        QCOMPARE(FinishedRunsInLog(), runs);
    } else if (upgradePending) {
        QVERIFY(qttest::WaitFor([&] { return FinishedRunsInLog() == runs + 1; }));
    } else {
        QVERIFY(qttest::WaitFor([&] { return dlg.m_nChecks.load() == checks + 1; }));
    }
    QVERIFY(Settle(dlg));
    QFile::remove(markerPath);
}

// Destroying the window while a run waits on the router: the destructor
// waits for the run's end (whose note it handles on the way) and starts
// nothing after it, though the loop test would.
void CVarnockDlgTest::destroyedWhileARunIsInProgress()
{
    const QString markerPath = qttest::TestFolder() + QStringLiteral("LoopTest.ini");
    {
        QFile file(markerPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SetWaitDivisor(50);
    CVarnockDlgOptions options;
    options.strLoopTestMarker = markerPath.toStdString();
    auto dlg = std::make_unique<CScriptedDlg>(options);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    QVERIFY(Reach(*dlg, QStringLiteral("passed")));
    // The router row goes to the test's listener, which never answers.
    g_UpgradeItems[IMAGE_BOOT].m_bVersionOk = 1;
    QVERIFY(g_UpgradeItems[IMAGE_BOOT].IsScheduled());
    const int runs = FinishedRunsInLog();
    dlg->OnUpgrade();
    QVERIFY(qttest::WaitFor([&] { return dlg->m_engine.m_nState.load() == ENGINE_STATE_BUSY; }));

    dlg.reset();
    QCOMPARE(g_hMainDlg, nullptr);
    QCOMPARE(FinishedRunsInLog(), runs + 1);
    // Whatever the destroyed window had queued or timed stays undone.
    qttest::WaitFor([] { return false; }, 300);
    QCOMPARE(FinishedRunsInLog(), runs + 1);
    QFile::remove(markerPath);
}

void CVarnockDlgTest::windowItemsAtOpen()
{
    CVarnockDlg dlg;
    // The caption: the base text from resource "STRING" 150 and the product
    // version from this program's version block (the build places one in
    // this test as in the program; caption_test has none).
    CModuleVersion version;
    QVERIFY(version.ReadVersionInfo(nullptr));
    const std::string product = version.GetStringValue("ProductVersion");
    QVERIFY(!product.empty());
    QCOMPARE(dlg.windowTitle(),
             QStringLiteral("V460 Upgrade - ") + QString::fromStdString(product) + QStringLiteral(" - Press F1 for Help"));
    QCOMPARE(dlg.objectName(), QStringLiteral("KYX_UPGRADE_DLG"));
    QCOMPARE(dlg.m_btnCheck.text(), QStringLiteral("&Check"));
    QCOMPARE(dlg.m_btnUpgrade.text(), QStringLiteral("&Upgrade"));
    QVERIFY(dlg.m_btnCheck.isDefault());
    QCOMPARE(dlg.m_btnCheck.iconSize(), QSize(32, 32));
    const char* titles[] = {"Type", "Current Version", "Upgrade Version", "%", "Status"};
    QCOMPARE(dlg.m_list.columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(dlg.m_list.horizontalHeaderItem(i)->text(), QString::fromLatin1(titles[i]));
        QCOMPARE(dlg.m_list.ColumnAlignment(i), i == 4 ? Qt::AlignLeft : Qt::AlignHCenter);
    }
    const char* rows[] = {"BOOT of router module", "APP of router module", "Customization of router module",
                          "Firmware of wireless module", "Dashboard of wireless module"};
    for (size_t i = 0; i < 5; ++i)
        QCOMPARE(QString::fromStdString(g_UpgradeItems[i].m_strTypeName), QString::fromLatin1(rows[i]));
    // The program carries packages in its five places, so no file search.
    QVERIFY(dlg.m_bUseEmbeddedImages);
    for (const CUpgradeItem& item : g_UpgradeItems)
        QVERIFY(item.m_binFile.m_bValid);
    QCOMPARE(g_hMainDlg, static_cast<IUpgradeNotifier*>(&dlg));
    // The window's icon (shown for it when minimised) and the buttons'.
    QVERIFY(!dlg.windowIcon().isNull());
    QVERIFY(!dlg.m_btnCheck.icon().isNull());
    QVERIFY(!dlg.m_btnUpgrade.icon().isNull());
    QCOMPARE(GetMessageBox(), static_cast<IMessageBox*>(&dlg.m_messageBox));
    QCOMPARE(dlg.m_engine.m_pList, static_cast<IStatusList*>(&dlg.m_statusList));
}

void CVarnockDlgTest::mnemonics_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("checks");
    QTest::addColumn<bool>("runStarted");
    QTest::newRow("Alt+C starts a Check") << static_cast<int>(Qt::Key_C) << "opened" << 1 << false;
    QTest::newRow("Alt+U starts the Upgrade") << static_cast<int>(Qt::Key_U) << "passed" << 1 << true;
    QTest::newRow("Alt+U while Upgrade is disabled") << static_cast<int>(Qt::Key_U) << "opened" << 0 << false;
}

void CVarnockDlgTest::mnemonics()
{
    QFETCH(int, key);
    QFETCH(QString, from);
    QFETCH(int, checks);
    QFETCH(bool, runStarted);
    CScriptedDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QVERIFY(Reach(dlg, from));
    const int checksBefore = dlg.m_nChecks.load();
    const int runsBefore = FinishedRunsInLog();
    auto ran = [&] { return dlg.UpgradeRunning() || FinishedRunsInLog() > runsBefore; };
    QTest::keyClick(&dlg, static_cast<Qt::Key>(key), Qt::AltModifier);
    // A mnemonic presses its button visibly: the click comes a moment later.
    qttest::WaitFor([&] { return dlg.m_nChecks.load() > checksBefore || ran(); }, 1000);
    QCOMPARE(dlg.m_nChecks.load() - checksBefore + (from == QLatin1String("passed") ? 1 : 0), checks);
    QCOMPARE(ran(), runStarted);
    QVERIFY(Settle(dlg));
}

void CVarnockDlgTest::buttonTextRedWhileHoveredOrPressed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("red");
    QTest::newRow("Check, at rest") << "check" << "rest" << false;
    QTest::newRow("Check, hovered") << "check" << "hover" << true;
    QTest::newRow("Check, pressed") << "check" << "pressed" << true;
    QTest::newRow("Upgrade, enabled and hovered") << "upgrade" << "hover" << true;
    QTest::newRow("Upgrade, disabled and hovered") << "upgrade" << "disabled hover" << false;
}

void CVarnockDlgTest::buttonTextRedWhileHoveredOrPressed()
{
    QFETCH(QString, button);
    QFETCH(QString, state);
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CXPStyleButtonST& target = button == QLatin1String("check") ? dlg.m_btnCheck : dlg.m_btnUpgrade;
    target.setEnabled(!state.startsWith(QLatin1String("disabled")));
    QCOMPARE(target.HoverTextColor(), RGB(255, 0, 0));
    if (state.endsWith(QLatin1String("hover"))) {
        QTest::mouseMove(&target, target.rect().center());
        QVERIFY(qttest::WaitFor([&] { return target.underMouse(); }));
    } else if (state == QLatin1String("pressed")) {
        target.setDown(true);
    }
    QTEST(RedPixels(target) > 0, "red");
    target.setDown(false);
}

// The library's boxes (the router client's set-up failures) come up on the
// window's thread, owned by the window, while the worker waits.
void CVarnockDlgTest::libraryMessageBoxFromAWorker()
{
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    qttest::CBoxAnswerer answerer(QMessageBox::Ok);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        ShowMessageBox("m_UdpPort.Open() failed");
        returned = true;
    });
    QVERIFY(qttest::WaitFor([&] { return returned.load(); }));
    worker.join();
    QVERIFY(answerer.m_record.seen);
    QCOMPARE(answerer.m_record.text, QStringLiteral("m_UdpPort.Open() failed"));
    QCOMPARE(answerer.m_record.title, ProgramBaseName());
}

KYX_QTEST_MAIN(CVarnockDlgTest)
#include "varnock_dlg_test.moc"
