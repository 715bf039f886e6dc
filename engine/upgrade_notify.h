#pragma once
// The notes that worker threads post to the main window: the end of an
// upgrade run, the outcome of a Check, and the loop test's starts. A post is
// queued and handled later on the window's thread; the poster never waits.

#include <cstdint>

// The window's private message number, kept for the log and the tests.
inline constexpr uint32_t WM_UPGRADE_NOTIFY = 0x8000 + 500;

enum UpgradeNotifyCode : uint32_t {
    NOTIFY_UPGRADE_DONE = 0,     // an upgrade run ended, success or failure
    NOTIFY_DISABLE_BUTTONS = 1,
    NOTIFY_START_CHECK = 2,      // loop test
    NOTIFY_START_UPGRADE = 3,    // loop test
    NOTIFY_CHECK_FAILED = 4,
    NOTIFY_CHECK_PASSED = 5,
};

class IUpgradeNotifier {
public:
    virtual ~IUpgradeNotifier() = default;
    // Queues `code` for the window; returns at once, from any thread.
    virtual void PostUpgradeNotify(uint32_t code) = 0;
};

// The main window, once it exists and until it is torn down; null otherwise
// (posts then go nowhere). Set it only through SetMainDialog.
extern IUpgradeNotifier* g_hMainDlg;

// Sets or clears g_hMainDlg. A window clears it before it is destroyed: once
// this returns, no post reaches the old window.
void SetMainDialog(IUpgradeNotifier* window);

// Posts `code` to g_hMainDlg when one is set. A worker may post just after the
// window allowed its close, so the post and SetMainDialog exclude each other.
void PostUpgradeNotify(uint32_t code);
