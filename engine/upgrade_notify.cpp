#include "engine/upgrade_notify.h"

#include <mutex>

IUpgradeNotifier* g_hMainDlg = nullptr;

namespace {

// Held only to set the window or to queue one post, never across a wait.
std::mutex g_notifyLock;

}  // namespace

void SetMainDialog(IUpgradeNotifier* window)
{
    std::lock_guard<std::mutex> lock(g_notifyLock);
    g_hMainDlg = window;
}

void PostUpgradeNotify(uint32_t code)
{
    std::lock_guard<std::mutex> lock(g_notifyLock);
    if (g_hMainDlg)
        g_hMainDlg->PostUpgradeNotify(code);
}
