#pragma once
// The program's only window: the Check and Upgrade buttons, the five-row
// status list and the upgrade engine. It starts the Check and the upgrade run
// on threads of their own, hears their notes (OnUpgradeNotify), drives the
// unattended loop test, lays itself out, keeps its placement, opens the help
// on F1 and asks before it closes.

#include "check/check_procedure.h"
#include "app/gui_thread_adapters.h"
#include "app/gui_thread_calls.h"
#include "app/my_list_ctrl.h"
#include "app/window_gone.h"
#include "app/worker_thread.h"
#include "app/xp_style_button.h"
#include "engine/upgrade_engine.h"
#include "engine/upgrade_notify.h"

#include <QDialog>
#include <QIcon>
#include <QMetaObject>
#include <QTimer>

#include <string>

// Its presence when the window opens arms the loop test; only its existence
// matters.
inline constexpr const char* LOOP_TEST_MARKER = "/LoopTest.ini";
// Control ids of the window's items, kept as their object names' suffix.
inline constexpr int IDC_CHECK = 1000;
inline constexpr int IDC_LIST = 1011;
inline constexpr int IDC_UPGRADE = 1013;
// The window's class and object name; a second start finds the first by it.
inline constexpr const char* MAIN_WINDOW_CLASS = "KYX_UPGRADE_DLG";
// Loop test: from a passed Check to the Upgrade, from a run's end to the Check.
inline constexpr uint32_t LOOP_TEST_UPGRADE_DELAY_MS = 2000;
inline constexpr uint32_t LOOP_TEST_CHECK_DELAY_MS = 35000;

struct CVarnockDlgOptions {
    std::string strLoopTestMarker = LOOP_TEST_MARKER;  // tests give their own
};

// The dialog is the notifier the engine posts to (g_hMainDlg); its list, its
// Check window and its message box reach the workers through the adapters
// below.
class CVarnockDlg : public QDialog, public CGuiThreadNotifier {
    Q_OBJECT
public:
    using Options = CVarnockDlgOptions;

    explicit CVarnockDlg(QWidget* parent = nullptr, Options options = Options());
    // Waits for a running Check or run (serving its calls), then lets go.
    ~CVarnockDlg() override;

    // ---- Check thread -----------------------------------------------------------
    // The Check procedure; true when it passed.
    virtual bool CheckDevice();

    // ---- Window's thread --------------------------------------------------------
    void OnCheck();
    void OnUpgrade();
    // A note that a worker posted (PostUpgradeNotify, any thread).
    int OnUpgradeNotify(uint32_t code) override;
    // Places the buttons and the list for m_cxClient, m_cyClient and sizes
    // the columns to their texts.
    void AdjustLayout();
    // Whether the window may close (asks the user when nothing runs).
    bool ConfirmExit();
    // Saves (true) or restores (false) the placement; true when all went well.
    bool SaveRestoreWindowPlacement(bool bSave);
    // F1: writes the guide to the user's temporary folder and opens it.
    void OnHelp();
    // A screen's geometry or resolution changed.
    void OnDisplayChange();
    // Escape and the close command.
    void reject() override;
    // SIGTERM, SIGHUP or SIGINT: the window closes as a confirmed close does,
    // without the question; the log says why. True when it closes; false
    // while a Check or a run is busy (a worker cannot be stopped midway): the
    // log is then written at once, and the caller ends the program.
    bool EndOnSignal(int signalNumber);
    // The window was destroyed from outside: the program ends as a confirmed
    // close does, without the question, once a running Check or run has
    // ended (an image is never cut off mid-transfer); the log says why.
    void OnWindowDestroyed();

    // Waits (serving their calls) until the Check and the run have ended. A
    // class derived from this one calls it first in its destructor, since its
    // own part is gone before this destructor runs.
    void JoinWorkers();

    bool CheckRunning() const { return m_bCheckBusy; }
    bool UpgradeRunning() const { return m_bUpgradeBusy; }
    // Whether a loop-test start waits for a message box to close.
    bool StartDeferred() const { return m_nDeferredStart != kNoDeferredStart; }

    // Members in the order of construction; they are destroyed the other way
    // round, the engine (which writes its log) before the list and buttons.
    CGuiThreadCalls m_calls;
    // The library's message boxes, owned by this window while it lives.
    CGuiThreadMessageBox m_messageBox{m_calls};
    CXPStyleButtonST m_btnCheck;
    CXPStyleButtonST m_btnUpgrade;
    CMyListCtrl m_list;
    // The list as the engine and the Check write it (the engine's m_pList).
    CGuiThreadStatusList m_statusList{m_calls, m_list};
    // The window as the Check uses it.
    CGuiThreadCheckWindow m_checkWindow{m_calls, *this, [this] { AdjustLayout(); },
                                        [this](bool passed) { OnCheckEnded(passed); }};
    QIcon m_hIcon;
    int m_cxClient = 0;  // client size the layout is for, never below the minimum
    int m_cyClient = 0;
    CUpgradeEngine m_engine;
    bool m_bUseEmbeddedImages = false;
    bool m_bLoopTest = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void InitListColumns();
    void OnSize(int cx, int cy);
    void CheckThreadProc();
    // On the window's thread, when the Check thread is done with the window.
    void OnCheckEnded(bool passed);
    void StartLoopTestTimer(int which);
    void ThreadNotStarted(int error);
    void WatchScreen();
    // A client rectangle limited to the available area of the screen it is
    // nearest to, as the window system limits a restored placement.
    QRect FitToScreen(const QRect& normal) const;
    // A loop-test start that came while a message box was open: tried again
    // once every box has closed.
    void DeferStart(uint32_t code);
    void RetryDeferredStart();
    // The warning for a close while something runs; null when nothing runs.
    QString BusyText() const;
    // Ends the window's loop when it was destroyed and nothing runs any more.
    void EndIfWindowGone();
    // The window is ending (a confirmed close, a signal, the window gone):
    // nothing new starts, and the first of them saves the placement.
    void EndStartsAndSavePlacement();

    static constexpr uint32_t kNoDeferredStart = 0xFFFFFFFFu;

    Options m_options;
    CWorkerThread m_checkThread{m_calls};
    CWorkerThread m_upgradeThread{m_calls};
    bool m_bCheckBusy = false;    // from OnCheck until the Check thread's last call
    bool m_bUpgradeBusy = false;  // from OnUpgrade until NOTIFY_UPGRADE_DONE
    // The close was agreed (or the window is being destroyed): nothing new
    // starts from then on.
    bool m_bClosing = false;
    uint32_t m_nDeferredStart = kNoDeferredStart;
    QTimer* m_pDeferredTimer = nullptr;  // owned by this window
    QMetaObject::Connection m_screenGeometry;
    QMetaObject::Connection m_screenDpi;
    bool m_bScreenWatched = false;
    bool m_bWindowGone = false;  // destroyed from outside
    CWindowGoneFilter m_windowGone{*this, [this] {
        QMetaObject::invokeMethod(this, &CVarnockDlg::OnWindowDestroyed, Qt::QueuedConnection);
    }};
};
