#pragma once
// The message boxes that library code shows (the router command client's
// set-up failures). The library has no GUI: the application installs a
// service (IMessageBox, declared with the window's other hooks) that shows a
// modal box with an OK button; without one, the text goes to standard error.

#include "common/window_hooks.h"

#include <string>

// Installs the process-wide service (nullptr: back to standard error). The
// service must outlive every call that may reach it.
void SetMessageBox(IMessageBox* box);
IMessageBox* GetMessageBox();

// Shows text through the installed service, on the calling thread.
void ShowMessageBox(const std::string& text);
