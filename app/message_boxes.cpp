/*
 * Every box goes through RunBox, which lists the box in g_openBoxes while its exec runs.
 * OpenMessageBoxes counts the open boxes and CloseMessageBoxes ends them. Boxes are modal and may
 * nest.
 */
#include "app/message_boxes.h"

#include "app/program_name.h"

#include <QMessageBox>

#include <algorithm>
#include <vector>

namespace {

std::vector<QMessageBox*> g_openBoxes;  // window's thread only, innermost last

int RunBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, owner);
    box.setDefaultButton(defaultButton);
    // The box lives on this stack frame, so its pointer is listed only while exec runs.
    g_openBoxes.push_back(&box);
    const int result = box.exec();
    g_openBoxes.erase(std::find(g_openBoxes.begin(), g_openBoxes.end(), &box));
    return result;
}

}  // namespace

int OpenMessageBoxes() { return static_cast<int>(g_openBoxes.size()); }

void CloseMessageBoxes()
{
    // Each box's exec then returns Cancel; a Yes/No box closed this way answers false.
    for (QMessageBox* box : g_openBoxes)
        box->done(QMessageBox::Cancel);
}

void ShowWarningBox(QWidget* owner, const QString& text)
{
    RunBox(owner, QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, QMessageBox::Ok);
}

bool AskWarningYesNo(QWidget* owner, const QString& text)
{
    // No is the default, so Enter alone never confirms.
    return RunBox(owner, QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No) == QMessageBox::Yes;
}

void ShowProgramMessageBox(QWidget* owner, const QString& text)
{
    RunBox(owner, QMessageBox::NoIcon, ProgramBaseName(), text, QMessageBox::Ok, QMessageBox::Ok);
}
