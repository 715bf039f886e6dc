#pragma once
// The message boxes that library code shows (the router command client's
// set-up failures). The library has no GUI: the application installs a
// service that shows a modal box with an OK button; without one, the text goes
// to standard error.

#include <string>

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows text with an OK button and returns when the user has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
};

// Installs the process-wide service (nullptr: back to standard error). The
// service must outlive every call that may reach it.
void SetMessageBox(IMessageBox* box);
IMessageBox* GetMessageBox();

// Shows text through the installed service, on the calling thread.
void ShowMessageBox(const std::string& text);
