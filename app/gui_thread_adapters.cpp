/*
 * Each method wraps the widget's call in a lambda and hands it to CGuiThreadCalls. The list and
 * check-window methods use Call, which waits and passes back the result, so their lambdas can
 * capture the arguments by reference. The notifier uses Post, which returns at once.
 */
#include "app/gui_thread_adapters.h"

#include "app/message_boxes.h"
#include "app/my_list_ctrl.h"
#include "app/app_resources.h"

// ---- IStatusList ------------------------------------------------------------------

bool CGuiThreadStatusList::SetItemData(int row, COLORREF color)
{
    // Capturing by reference holds because Call does not return before the lambda has run.
    return m_calls.Call([&] { return m_list.SetItemData(row, color); });
}

bool CGuiThreadStatusList::SetItemText(int row, int column, const std::string& text)
{
    return m_calls.Call([&] { return m_list.SetItemText(row, column, text); });
}

int CGuiThreadStatusList::GetColumnWidth(int column)
{
    return m_calls.Call([&] { return m_list.GetColumnWidth(column); });
}

int CGuiThreadStatusList::GetStringWidth(const std::string& text)
{
    return m_calls.Call([&] { return m_list.GetStringWidth(text); });
}

bool CGuiThreadStatusList::SetColumnWidth(int column, int width)
{
    return m_calls.Call([&] { return m_list.SetColumnWidth(column, width); });
}

bool CGuiThreadStatusList::DeleteAllItems()
{
    return m_calls.Call([&] { return m_list.DeleteAllItems(); });
}

int CGuiThreadStatusList::InsertItem(int row, const std::string& text)
{
    return m_calls.Call([&] { return m_list.InsertItem(row, text); });
}

COLORREF CGuiThreadStatusList::GetGrayTextColor()
{
    return m_calls.Call([&] { return m_list.GetGrayTextColor(); });
}

// ---- IUpgradeNotifier ---------------------------------------------------------------

void CGuiThreadNotifier::PostUpgradeNotify(uint32_t code)
{
    // The code is captured by value: Post returns before the lambda runs, and by then the argument
    // is gone.
    m_notifyCalls.Post([this, code] { OnUpgradeNotify(code); });
}

// ---- ICheckWindow ---------------------------------------------------------------------

int CGuiThreadCheckWindow::ShowWarning(uint32_t id)
{
    // The box offers only OK, and its result is not passed back, so every caller receives 1.
    m_calls.Call([&] { ShowWarningBox(&m_owner, LoadStringText(id)); });
    return 1;  // IDOK
}

void CGuiThreadCheckWindow::AdjustLayout()
{
    m_calls.Call([&] { m_adjustLayout(); });
}

void CGuiThreadCheckWindow::CheckEnded(bool passed)
{
    m_calls.Call([&] { m_checkEnded(passed); });
}

// ---- IMessageBox ------------------------------------------------------------------------

void CGuiThreadMessageBox::ShowMessage(const std::string& text)
{
    // m_owner is read inside the lambda, on the window's thread; it is null when no owner was set
    // or the owner has been destroyed.
    m_calls.Call([&] { ShowProgramMessageBox(m_owner.data(), QString::fromStdString(text)); });
}
