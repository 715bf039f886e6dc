// kyx-upgrade: the firmware upgrade tool's window.

#include "app/end_signals.h"
#include "app/varnock_app.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    int status = 0;
    int endSignal = 0;
    {
        QApplication application(argc, argv);
        CVarnockApp theApp;
        theApp.InitInstance();
        status = theApp.ExitInstance();
        endSignal = theApp.EndSignal();
    }
    // Ended by a signal: whoever started the program sees that signal.
    if (endSignal != 0)
        EndProcessBySignal(endSignal);
    return status;
}
