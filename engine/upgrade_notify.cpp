#include "engine/upgrade_notify.h"

std::atomic<IUpgradeNotifier*> g_hMainDlg{nullptr};

void PostUpgradeNotify(uint32_t code)
{
    if (IUpgradeNotifier* window = g_hMainDlg.load())
        window->PostUpgradeNotify(code);
}
