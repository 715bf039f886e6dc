/*
 * Routes message text to one process-wide service held in an atomic pointer, falling back to
 * standard error when no service is installed.
 */
#include "transport/message_box.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<IMessageBox*> g_messageBox{nullptr};
}

void SetMessageBox(IMessageBox* box) { g_messageBox.store(box); }

IMessageBox* GetMessageBox() { return g_messageBox.load(); }

void ShowMessageBox(const std::string& text)
{
    // The pointer is loaded once, so this call uses the service that was installed at that moment.
    if (IMessageBox* box = g_messageBox.load()) {
        box->ShowMessage(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}
