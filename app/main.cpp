// kyx-upgrade: the firmware upgrade tool's window.

#include "app/varnock_app.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CVarnockApp theApp;
    theApp.InitInstance();
    return theApp.ExitInstance();
}
