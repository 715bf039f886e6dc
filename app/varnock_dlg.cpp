// The main window: start-up, the Check and Upgrade threads, their notes, the
// loop test and the close.

#include "app/varnock_dlg.h"

#include "app/app_resources.h"
#include "app/caption.h"
#include "check/check_procedure.h"
#include "app/dialog_layout.h"
#include "app/end_signals.h"
#include "app/message_boxes.h"
#include "common/error_text.h"
#include "common/timing.h"
#include "packages/upgrade_item.h"
#include "resources/string_table.h"
#include "transport/message_box.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

namespace {

// The window's font: the system's fixed-width font at 12 points.
QFont DialogFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    return font;
}

// The window's first size, 400 by 150 dialog units of its font (a unit is a
// quarter of the average character width and an eighth of its height).
QSize TemplateClientSize(const QFont& font)
{
    const QFontMetrics metrics(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int baseX = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
    const int baseY = metrics.height();
    return QSize(400 * baseX / 4, 150 * baseY / 8);
}

// Text shown when the window is closed while a Check runs.
constexpr const char* kCheckInProcess = "The check is in process. Please wait!";
// How often a deferred loop-test start looks whether the boxes have closed.
constexpr int kDeferredStartRetryMs = 50;

}  // namespace

CVarnockDlg::CVarnockDlg(QWidget* parent, Options options)
    : QDialog(parent),
      CGuiThreadNotifier(m_calls),
      m_btnCheck(this),
      m_btnUpgrade(this),
      m_list(this),
      m_options(std::move(options))
{
    // A main window of its own, with the frame's usual buttons.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setObjectName(QString::fromLatin1(MAIN_WINDOW_CLASS));
    setFont(DialogFont());
    m_btnCheck.setObjectName(QStringLiteral("control%1").arg(IDC_CHECK));
    m_btnUpgrade.setObjectName(QStringLiteral("control%1").arg(IDC_UPGRADE));
    m_list.setObjectName(QStringLiteral("control%1").arg(IDC_LIST));
    // The template's items: Check the default button, Upgrade disabled.
    m_btnCheck.setDefault(true);
    m_btnUpgrade.setEnabled(false);
    setTabOrder(&m_btnCheck, &m_btnUpgrade);
    setTabOrder(&m_btnUpgrade, &m_list);
    connect(&m_btnCheck, &QPushButton::clicked, this, &CVarnockDlg::OnCheck);
    connect(&m_btnUpgrade, &QPushButton::clicked, this, &CVarnockDlg::OnUpgrade);

    // The window (frame included) cannot be made smaller than the minimum
    // window size.
    const MinTrackSize& minimum = GetMinTrackSize();
    setMinimumSize(minimum.cx - 2 * minimum.cxFrame, minimum.cy - minimum.cyCaption - 2 * minimum.cyFrame);
    // The template's size, made no larger than the screen's available area
    // (a small screen, a large scale factor); the position stays the
    // system's choice.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QPoint origin = primary ? primary->availableGeometry().topLeft() : QPoint();
    const QSize size = FitToScreen(QRect(origin, TemplateClientSize(font()))).size();
    resize(size);
    OnSize(size.width(), size.height());

    m_hIcon = LoadIconResource(IDR_MAINFRAME);
    m_engine.m_pList = &m_statusList;
    m_pDeferredTimer = new QTimer(this);
    m_pDeferredTimer->setSingleShot(true);
    m_pDeferredTimer->setInterval(kDeferredStartRetryMs);
    connect(m_pDeferredTimer, &QTimer::timeout, this, &CVarnockDlg::RetryDeferredStart);
    OnInitDialog();
}

CVarnockDlg::~CVarnockDlg()
{
    JoinWorkers();
    // From here no post reaches this window.
    if (g_hMainDlg == this)
        SetMainDialog(nullptr);
    if (GetMessageBox() == &m_messageBox)
        SetMessageBox(nullptr);
}

void CVarnockDlg::JoinWorkers()
{
    // A close is refused while a thread runs, but the window may still be
    // destroyed another way: the threads use it until they end. The calls
    // served meanwhile (a run's end among them) start nothing new.
    m_bClosing = true;
    m_nDeferredStart = kNoDeferredStart;
    m_pDeferredTimer->stop();
    m_checkThread.Join();
    m_upgradeThread.Join();
}

void CVarnockDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    SetMainDialog(this);
    m_messageBox.SetOwner(this);
    SetMessageBox(&m_messageBox);
    SaveRestoreWindowPlacement(false);
    setWindowTitle(ProgramCaption());

    m_btnCheck.setText(LoadStringText(IDS_CHECK_BUTTON));
    m_btnCheck.SetIcon(LoadIconResource(IDI_CHECK));
    m_btnCheck.SetColor(CXPStyleButtonST::BTNST_COLOR_FG_IN, RGB(255, 0, 0), true);
    m_btnUpgrade.setText(LoadStringText(IDS_UPGRADE_BUTTON));
    m_btnUpgrade.SetIcon(LoadIconResource(IDI_UPGRADE));
    m_btnUpgrade.SetColor(CXPStyleButtonST::BTNST_COLOR_FG_IN, RGB(255, 0, 0), true);

    InitListColumns();
    AdjustLayout();
    LoadUpgradeItemTitles();

    // F1 opens the help while the window has the keyboard.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &CVarnockDlg::OnHelp);

    // Every slot is tried; one valid embedded package spares the Check the
    // search for package files.
    m_bUseEmbeddedImages = LoadEmbeddedImages();

    struct stat st {};
    m_bLoopTest = stat(m_options.strLoopTestMarker.c_str(), &st) == 0;

    m_btnCheck.setFocus();
}

void CVarnockDlg::InitListColumns()
{
    m_list.setUpdatesEnabled(false);
    for (size_t i = 0; i < g_ListColumns.size(); ++i) {
        const bool last = i + 1 == g_ListColumns.size();
        m_list.InsertColumn(LoadStringText(g_ListColumns[i].titleId), last ? Qt::AlignLeft : Qt::AlignHCenter);
    }
    m_list.setUpdatesEnabled(true);
}

// ---- Notes from the threads ----------------------------------------------------

int CVarnockDlg::OnUpgradeNotify(uint32_t code)
{
    switch (code) {
    case NOTIFY_UPGRADE_DONE:
        // The run posts this after its last use of the engine; its thread
        // only has to return.
        if (m_bUpgradeBusy && m_engine.m_nState.load() != ENGINE_STATE_BUSY) {
            m_upgradeThread.Join();
            m_bUpgradeBusy = false;
            EndIfWindowGone();
        }
        m_btnCheck.setEnabled(true);
        m_btnCheck.setFocus();
        // The run widened Status for its step texts; the final texts need
        // less, and Status ends at the list's edge again.
        AdjustLayout();
        if (m_bLoopTest)
            StartLoopTestTimer(0);
        break;
    case NOTIFY_DISABLE_BUTTONS:
        m_btnCheck.setEnabled(false);
        m_btnUpgrade.setEnabled(false);
        break;
    case NOTIFY_START_CHECK:
    case NOTIFY_START_UPGRADE:
        // A loop-test start while something runs (the user was quicker) is
        // dropped: one operation at a time on the engine.
        if (m_bCheckBusy || m_bUpgradeBusy)
            break;
        // A box's own event loop runs this too: under the close question a
        // start would run on behind a window that is about to go. It waits
        // until every box has closed.
        if (OpenMessageBoxes() > 0) {
            DeferStart(code);
            break;
        }
        // The Upgrade's start is also dropped when the last Check did not pass.
        if (code == NOTIFY_START_CHECK && m_btnCheck.isEnabled())
            OnCheck();
        else if (code == NOTIFY_START_UPGRADE && m_btnUpgrade.isEnabled())
            OnUpgrade();
        break;
    case NOTIFY_CHECK_FAILED:
        m_btnCheck.setFocus();
        break;
    case NOTIFY_CHECK_PASSED:
        m_btnUpgrade.setFocus();
        break;
    default:
        // Changes nothing: the window exchanges no values with its controls.
        break;
    }
    return 0;
}

// ---- Check ---------------------------------------------------------------------

void CVarnockDlg::OnCheck()
{
    if (m_bCheckBusy || m_bUpgradeBusy || m_bClosing)
        return;
    m_btnCheck.setEnabled(false);
    m_btnUpgrade.setEnabled(false);
    m_bCheckBusy = true;
    int error = 0;
    if (!m_checkThread.Start([this] { CheckThreadProc(); }, &error)) {
        m_bCheckBusy = false;
        ThreadNotStarted(error);
    }
}

bool CVarnockDlg::CheckDevice()
{
    CCheckProcedure check(m_engine, m_statusList, m_checkWindow, m_bUseEmbeddedImages);
    return check.CheckDevice();
}

void CVarnockDlg::CheckThreadProc()
{
    m_checkWindow.CheckEnded(CheckDevice());
}

void CVarnockDlg::OnCheckEnded(bool passed)
{
    m_btnCheck.setEnabled(true);
    m_btnUpgrade.setEnabled(passed);
    PostUpgradeNotify(passed ? NOTIFY_CHECK_PASSED : NOTIFY_CHECK_FAILED);
    if (passed && m_bLoopTest)
        StartLoopTestTimer(1);
    if (!m_bWindowGone) {
        raise();
        activateWindow();
    }
    m_bCheckBusy = false;
    EndIfWindowGone();
}

// ---- Upgrade -------------------------------------------------------------------

void CVarnockDlg::OnUpgrade()
{
    if (m_bCheckBusy || m_bUpgradeBusy || m_bClosing)
        return;
    m_btnCheck.setEnabled(false);
    m_btnUpgrade.setEnabled(false);
    m_bUpgradeBusy = true;
    int error = 0;
    if (!m_upgradeThread.Start([this] { UpgradeThreadProc(&m_engine); }, &error)) {
        m_bUpgradeBusy = false;
        ThreadNotStarted(error);
    }
}

void CVarnockDlg::ThreadNotStarted(int error)
{
    const std::string text = GetSystemErrorText(error);
    AppendLogLine(m_engine.m_log, "Cannot start a thread: %s", text.c_str());
    ShowWarningBox(this, QString::fromStdString(text));
    m_btnCheck.setEnabled(true);
    m_btnCheck.setFocus();
}

// ---- Loop test -------------------------------------------------------------------

void CVarnockDlg::StartLoopTestTimer(int which)
{
    if (m_bClosing)
        return;
    // A passed Check leads to the Upgrade, a run's end to the next Check.
    const uint32_t delay = which == 1 ? LOOP_TEST_UPGRADE_DELAY_MS : LOOP_TEST_CHECK_DELAY_MS;
    const uint32_t code = which == 1 ? NOTIFY_START_UPGRADE : NOTIFY_START_CHECK;
    QTimer::singleShot(static_cast<int>(std::min<uint32_t>(ScaleWait(delay), INT32_MAX)), this,
                       [this, code] { PostUpgradeNotify(code); });
}

void CVarnockDlg::DeferStart(uint32_t code)
{
    if (m_bClosing)
        return;
    m_nDeferredStart = code;
    m_pDeferredTimer->start();
}

void CVarnockDlg::RetryDeferredStart()
{
    const uint32_t code = m_nDeferredStart;
    if (code == kNoDeferredStart || m_bClosing)
        return;
    if (OpenMessageBoxes() > 0) {
        m_pDeferredTimer->start();
        return;
    }
    m_nDeferredStart = kNoDeferredStart;
    OnUpgradeNotify(code);
}

// ---- Close -----------------------------------------------------------------------

QString CVarnockDlg::BusyText() const
{
    if (m_engine.m_nState.load() == ENGINE_STATE_BUSY || m_bUpgradeBusy)
        return LoadStringText(IDS_UPGRADE_IN_PROCESS);
    if (m_bCheckBusy)
        return QString::fromLatin1(kCheckInProcess);
    return QString();
}

bool CVarnockDlg::ConfirmExit()
{
    if (m_bClosing)
        return false;
    QString busy = BusyText();
    if (busy.isNull()) {
        if (!AskWarningYesNo(this, LoadStringText(IDS_ARE_YOU_SURE)))
            return false;
        // Loop-test starts wait while the question is open; should anything
        // have started all the same, the close is refused after all.
        busy = BusyText();
        if (busy.isNull())
            return true;
    }
    ShowWarningBox(this, busy);
    return false;
}

void CVarnockDlg::reject()
{
    if (!ConfirmExit())
        return;
    EndStartsAndSavePlacement();
    QDialog::reject();
}

void CVarnockDlg::EndStartsAndSavePlacement()
{
    // From here nothing new starts: a start that waited for the question is
    // dropped with the window. The placement is saved once, by the first end.
    const bool wasClosing = m_bClosing;
    m_bClosing = true;
    m_nDeferredStart = kNoDeferredStart;
    m_pDeferredTimer->stop();
    if (!wasClosing)
        SaveRestoreWindowPlacement(true);
}

bool CVarnockDlg::EndOnSignal(int signalNumber)
{
    const bool busy = !BusyText().isNull();
    AppendLogLine(m_engine.m_log, "Ended by %s%s", EndSignalName(signalNumber),
                  busy ? " while the check or the upgrade was in process" : "");
    EndStartsAndSavePlacement();
    if (busy) {
        // The worker goes on logging until the program ends; the lock of the
        // log keeps the two apart. No flush follows: the process ends next.
        m_engine.m_log.FlushLast();
        return false;
    }
    // A question or warning open now is answered No; the window's own loop
    // ends once theirs have.
    CloseMessageBoxes();
    QDialog::reject();
    return true;
}

void CVarnockDlg::OnWindowDestroyed()
{
    if (m_bWindowGone)
        return;
    m_bWindowGone = true;
    // Nothing is there to paint on.
    setUpdatesEnabled(false);
    const bool busy = m_bCheckBusy || m_bUpgradeBusy;
    AppendLogLine(m_engine.m_log, "The window was destroyed%s",
                  busy ? " while the check or the upgrade was in process: the program ends when it has ended" : "");
    // Qt keeps the geometry the window last had.
    EndStartsAndSavePlacement();
    // A box open now is answered No (no one sees its owner any more); the
    // window's loop ends once theirs have, and once nothing runs.
    CloseMessageBoxes();
    EndIfWindowGone();
}

void CVarnockDlg::EndIfWindowGone()
{
    if (m_bWindowGone && !m_bCheckBusy && !m_bUpgradeBusy)
        QDialog::reject();
}
