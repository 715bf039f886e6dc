#pragma once
// Every hand-off from a worker thread to the window's thread, in one place:
// one adapter per interface of the core's window hooks. Each carries the call
// over with CGuiThreadCalls and returns once it is done there (a note only
// queues); on the window's thread a call runs directly. The widgets behind
// them are plain widgets for the window's thread alone.

#include "app/gui_thread_calls.h"
#include "common/window_hooks.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class CMyListCtrl;

// IStatusList on the main window's list.
class CGuiThreadStatusList : public IStatusList {
public:
    CGuiThreadStatusList(CGuiThreadCalls& calls, CMyListCtrl& list) : m_calls(calls), m_list(list) {}

    bool SetItemData(int row, COLORREF color) override;
    bool SetItemText(int row, int column, const std::string& text) override;
    int GetColumnWidth(int column) override;
    int GetStringWidth(const std::string& text) override;
    bool SetColumnWidth(int column, int width) override;
    bool DeleteAllItems() override;
    int InsertItem(int row, const std::string& text) override;
    COLORREF GetGrayTextColor() override;

private:
    CGuiThreadCalls& m_calls;
    CMyListCtrl& m_list;
};

// IUpgradeNotifier for a window: a post queues OnUpgradeNotify(code) for the
// window's thread.
class CGuiThreadNotifier : public IUpgradeNotifier {
public:
    // calls: only kept here, so it may still be under construction.
    explicit CGuiThreadNotifier(CGuiThreadCalls& calls) : m_notifyCalls(calls) {}
    void PostUpgradeNotify(uint32_t code) override;
    // The note, on the window's thread.
    virtual int OnUpgradeNotify(uint32_t code) = 0;

private:
    CGuiThreadCalls& m_notifyCalls;
};

// ICheckWindow on the main window: its warning box (owned by `owner`) and
// its layout.
class CGuiThreadCheckWindow : public ICheckWindow {
public:
    CGuiThreadCheckWindow(CGuiThreadCalls& calls, QWidget& owner, std::function<void()> adjustLayout,
                          std::function<void(bool)> checkEnded)
        : m_calls(calls), m_owner(owner), m_adjustLayout(std::move(adjustLayout)),
          m_checkEnded(std::move(checkEnded))
    {
    }
    int ShowWarning(uint32_t id) override;
    void AdjustLayout() override;
    // The Check thread's last use of the window: `checkEnded(passed)` on the
    // window's thread. Once it has returned, the window may close.
    void CheckEnded(bool passed);

private:
    CGuiThreadCalls& m_calls;
    QWidget& m_owner;
    std::function<void()> m_adjustLayout;
    std::function<void(bool)> m_checkEnded;
};

// IMessageBox for library code: a modal box with an OK button and the
// application's name as its title; the caller waits until it is closed.
class CGuiThreadMessageBox : public IMessageBox {
public:
    explicit CGuiThreadMessageBox(CGuiThreadCalls& calls) : m_calls(calls) {}
    // The box's owner from now on (may be null; window's thread).
    void SetOwner(QWidget* owner) { m_owner = owner; }
    void ShowMessage(const std::string& text) override;

private:
    CGuiThreadCalls& m_calls;
    QPointer<QWidget> m_owner;  // read and written on the window's thread
};
