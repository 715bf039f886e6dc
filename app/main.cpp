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

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer builds only: Qt and GLib are not instrumented, and their
// own threads (the image pool among them) hand data over through futexes it
// cannot see. Their memory operations are left out, as in the window's tests;
// the program's own code stays fully checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Network.so.6\n"
           "called_from_lib:libqoffscreen.so\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds only: fontconfig, loading its configuration when Qt
// ends, leaks a little when XDG_CONFIG_HOME is long. Not the program's memory.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
