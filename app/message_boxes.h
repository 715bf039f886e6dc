#pragma once
// The window's message boxes, and the library's message-box service carried
// out on the window's thread.

#include "app/gui_thread_calls.h"
#include "transport/message_box.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// A modal box titled "Warning" with the exclamation icon and an OK button
// (window's thread only).
void ShowWarningBox(QWidget* owner, const QString& text);
// The same with Yes and No, No the default; true for Yes.
bool AskWarningYesNo(QWidget* owner, const QString& text);
// How many of these boxes are open now (window's thread only); each runs an
// event loop of its own, in which timers and queued calls still run.
int OpenMessageBoxes();
// Ends every open box as if cancelled: no Yes, and each caller goes on once
// its box's loop is reached again.
void CloseMessageBoxes();

// IMessageBox for library code on any thread: a modal box with an OK button
// and the application's name as its title, shown on the window's thread;
// the caller waits until it is closed.
class CQtMessageBox : public IMessageBox {
public:
    explicit CQtMessageBox(CGuiThreadCalls& calls) : m_calls(calls) {}
    // The box's owner from now on (may be null).
    void SetOwner(QWidget* owner);
    void ShowMessage(const std::string& text) override;

private:
    CGuiThreadCalls& m_calls;
    QPointer<QWidget> m_owner;  // read and written on the window's thread
};
