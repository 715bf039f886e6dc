#pragma once
// The window's message boxes (window's thread only).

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
// A modal box with no icon, an OK button and the program's name as its title
// (the library's messages).
void ShowProgramMessageBox(QWidget* owner, const QString& text);
