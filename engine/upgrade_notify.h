#pragma once
// Where the engine's notes go: the main window, registered while it lives
// (the notes and IUpgradeNotifier are declared with the window's other
// hooks). A post is queued and handled later on the window's thread; the
// poster never waits.

#include "common/window_hooks.h"

#include <cstdint>

// The main window, once it exists and until it is torn down; null otherwise
// (posts then go nowhere). Set it only through SetMainDialog.
extern IUpgradeNotifier* g_hMainDlg;

// Sets or clears g_hMainDlg. A window clears it before it is destroyed: once
// this returns, no post reaches the old window.
void SetMainDialog(IUpgradeNotifier* window);

// Posts `code` to g_hMainDlg when one is set. A worker may post just after the
// window allowed its close, so the post and SetMainDialog exclude each other.
void PostUpgradeNotify(uint32_t code);
