#pragma once
// The application: one instance per user, the socket layer checked, the
// settings' organisation, the main window run modally, and the end in order
// (the single-instance lock released before the window, whose engine writes
// the log, is destroyed).

#include <QString>

#include <functional>
#include <memory>

class CVarnockDlg;

class CVarnockApp {
public:
    using DialogFactory = std::function<std::unique_ptr<CVarnockDlg>()>;

    // folder: where the single-instance lock's folder is made ("" = the
    // fixed place, see CSingleInstance); makeDialog: the main window (null:
    // CVarnockDlg).
    // Needs the QApplication.
    explicit CVarnockApp(QString folder = QString(), DialogFactory makeDialog = nullptr);

    // Runs the whole program; false in every case, as nothing is left to do
    // afterwards. SIGTERM, SIGHUP and SIGINT close the window while it runs.
    bool InitInstance();
    // The program's exit status.
    int ExitInstance();

    // The signal that closed the window, 0 for none: main ends the process
    // by it once everything is torn down.
    int EndSignal() const { return m_nEndSignal; }

    // Whether the socket layer is usable: a UDP socket can be made. A
    // "Warning" box with the system's text when not.
    static bool CheckWinSockVersion();

private:
    QString m_strFolder;
    DialogFactory m_makeDialog;
    int m_nEndSignal = 0;
};
