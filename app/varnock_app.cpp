#include "app/varnock_app.h"

#include "app/end_signals.h"
#include "app/message_boxes.h"
#include "app/program_name.h"
#include "app/single_instance.h"
#include "app/varnock_dlg.h"
#include "common/error_text.h"

#include <QApplication>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

CVarnockApp::CVarnockApp(QString folder, DialogFactory makeDialog)
    : m_strFolder(std::move(folder)), m_makeDialog(std::move(makeDialog))
{
}

bool CVarnockApp::CheckWinSockVersion()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ShowWarningBox(nullptr, QString::fromStdString(GetSystemErrorText(errno)));
        return false;
    }
    close(fd);
    return true;
}

bool CVarnockApp::InitInstance()
{
    KeepBrokenPipesFromEndingTheProgram();
    // The window's class: X11 takes WM_CLASS's class from the application
    // name. The settings name the program explicitly.
    QCoreApplication::setApplicationName(QString::fromLatin1(MAIN_WINDOW_CLASS));
    QCoreApplication::setOrganizationName(QString::fromLatin1(SETTINGS_ORGANIZATION));

    CSingleInstance instance(m_strFolder);
    switch (instance.Acquire()) {
    case CSingleInstance::Result::Other:
        instance.AskFirstToRestore();
        return false;
    case CSingleInstance::Result::Failed:
        ShowWarningBox(nullptr, instance.FailureText());
        return false;
    case CSingleInstance::Result::First:
        break;
    }

    if (!CheckWinSockVersion()) {
        instance.Release();
        return false;
    }

    std::unique_ptr<CVarnockDlg> dialog = m_makeDialog ? m_makeDialog() : std::make_unique<CVarnockDlg>();
    instance.SetWindow(dialog.get());
    // Caught until the window and its log are gone; before, a signal ends the
    // program at once, with nothing gathered yet.
    CEndSignals endSignals;
    QObject::connect(&endSignals, &CEndSignals::Received, dialog.get(), [&](int signalNumber) {
        if (m_nEndSignal != 0)
            return;
        m_nEndSignal = signalNumber;
        if (!dialog->EndOnSignal(signalNumber)) {
            // A Check or a run is busy and cannot be stopped midway: its log
            // has been written; the rest ends with the process.
            instance.Release();
            EndProcessBySignal(signalNumber);
        }
    });
    dialog->exec();
    // A new instance may start while this one still writes its log.
    instance.Release();
    dialog.reset();
    return false;
}

int CVarnockApp::ExitInstance() { return 0; }
