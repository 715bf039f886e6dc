// The main window's own geometry: minimum size, layout, column widths, the
// saved placement, and the help on F1.

#include "app/app_resources.h"
#include "app/dialog_layout.h"
#include "app/help_file.h"
#include "app/message_boxes.h"
#include "app/my_header_ctrl.h"
#include "app/program_name.h"
#include "app/varnock_dlg.h"
#include "app/window_placement.h"
#include "common/error_text.h"
#include "common/user_files.h"
#include "resources/resource_data.h"
#include "resources/string_table.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <QWindow>

#include <algorithm>

// ---- Size and layout ---------------------------------------------------------

void CVarnockDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The window's own size, not the event's: when the window system reports
    // several sizes before the first is delivered (a window manager that
    // maximises the window as it maps it), the toolkit gives the window the
    // newest size with the first event, which still carries the older one,
    // and sends no event for the rest.
    OnSize(width(), height());
}

void CVarnockDlg::OnSize(int cx, int cy)
{
    // The layout is never computed for less than the minimum window size.
    const MinTrackSize& minimum = GetMinTrackSize();
    m_cxClient = std::max(cx, minimum.cx);
    m_cyClient = std::max(cy, minimum.cy);
    AdjustLayout();
}

void CVarnockDlg::AdjustLayout()
{
    const DialogLayout layout = ComputeDialogLayout(m_cxClient, m_cyClient);
    m_btnCheck.setGeometry(layout.check);
    m_btnUpgrade.setGeometry(layout.upgrade);
    m_list.setGeometry(layout.list.x(), layout.list.y(), std::max(0, layout.list.width()),
                       std::max(0, layout.list.height()));

    m_list.setUpdatesEnabled(false);
    const int columns = std::min(static_cast<int>(g_ListColumns.size()), m_list.columnCount());
    for (int i = 0; i < columns; ++i) {
        // The widest of: n + 2 characters "1" (n from the column table), the
        // rows' texts, and the rows' texts with the title (which for the last
        // column is also the rest of the list's width).
        const int chars = g_ListColumns[static_cast<size_t>(i)].chars;
        const int a = m_list.GetStringWidth(std::string(static_cast<size_t>(chars + 2), '1'));
        const int b = m_list.ContentWidth(i);
        const int c = m_list.ContentAndTitleWidth(i);
        m_list.setColumnWidth(i, std::max({a, b, c}));
    }
    m_list.setUpdatesEnabled(true);
    update();
}

void CVarnockDlg::OnDisplayChange()
{
    AdjustLayout();
}

void CVarnockDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_bScreenWatched && windowHandle()) {
        m_bScreenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] {
            WatchScreen();
            OnDisplayChange();
        });
        WatchScreen();
    }
}

void CVarnockDlg::WatchScreen()
{
    disconnect(m_screenGeometry);
    disconnect(m_screenDpi);
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        return;
    m_screenGeometry = connect(screen, &QScreen::geometryChanged, this, &CVarnockDlg::OnDisplayChange);
    m_screenDpi = connect(screen, &QScreen::logicalDotsPerInchChanged, this, &CVarnockDlg::OnDisplayChange);
}

// ---- Placement -------------------------------------------------------------------

QRect CVarnockDlg::FitToScreen(const QRect& normal) const
{
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    const int nearest = NearestScreenArea(normal, areas);
    if (nearest < 0)
        return normal;
    const MinTrackSize& metrics = GetMinTrackSize();
    const QMargins frame(metrics.cxFrame, metrics.cyCaption + metrics.cyFrame, metrics.cxFrame, metrics.cyFrame);
    return FitPlacementToArea(normal, areas[static_cast<size_t>(nearest)], frame);
}

bool CVarnockDlg::SaveRestoreWindowPlacement(bool bSave)
{
    QSettings settings(QSettings::UserScope, QString::fromLatin1(SETTINGS_ORGANIZATION), ProgramBaseName());
    const QString key = QString::fromLatin1(PLACEMENT_SETTINGS_KEY);
    if (bSave) {
        WindowPlacement placement;
        const Qt::WindowStates state = windowState();
        // A window closed while minimised opens normal next time.
        placement.showCmd =
            (state & Qt::WindowMaximized) && !(state & Qt::WindowMinimized) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
        placement.normal = normalGeometry().isValid() ? normalGeometry() : geometry();
        settings.setValue(key, EncodeWindowPlacement(placement));
        settings.sync();
        return settings.status() == QSettings::NoError;
    }

    const QVariant value = settings.value(key);
    if (!value.isValid())
        return false;
    const std::optional<WindowPlacement> placement = DecodeWindowPlacement(value.toByteArray());
    if (!placement)
        return false;
    if (placement->normal.isValid()) {
        // A record from a larger screen, a removed monitor or a damaged record
        // is limited to the screen; a later save keeps the limited place.
        setGeometry(FitToScreen(placement->normal));
        OnSize(width(), height());
    }
    if (placement->showCmd == SW_SHOWMAXIMIZED)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    else
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    return true;
}

// ---- Help --------------------------------------------------------------------------

void CVarnockDlg::OnHelp()
{
    std::string refusal;
    const std::string path = GetUserTempFolder(&refusal) + HELP_FILE_NAME;
    if (!refusal.empty()) {
        // The user's own folder in /tmp cannot be used: nowhere to put the
        // guide (the log has said so when the program started).
        AppendLogLine(m_engine.m_log, "Help: %s", refusal.c_str());
        ShowWarningBox(this, LoadStringText(IDS_HELP_MISSING));
        return;
    }
    int error = 0;
    // The guide is fetched only when there is no file to open.
    const HelpFileResult result = PrepareHelpFile(
        path, [](uint32_t* size) { return LoadResourceData(IDR_HELP, RT_HELP, size); }, &error);
    if (result == HelpFileResult::NoGuide || result == HelpFileResult::Failed) {
        if (result == HelpFileResult::NoGuide)
            AppendLogLine(m_engine.m_log, "Help: the program carries no guide");
        else
            AppendLogLine(m_engine.m_log, "Help: %s: %s", path.c_str(), GetSystemErrorText(error).c_str());
        ShowWarningBox(this, LoadStringText(IDS_HELP_MISSING));
        return;
    }
    const QString file = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        // No handler for HTML on this desktop: the user can still open the
        // guide by hand.
        AppendLogLine(m_engine.m_log, "Help: the desktop could not open %s", file.toStdString().c_str());
        ShowWarningBox(this, QString::fromStdString(HelpNotOpenedText(file.toStdString())));
    }
}
