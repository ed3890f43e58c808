// The dialog program.
#include "app/toravelapp_qt.h"
#include "platform/streamguard.h"

int main(int argc, char** argv) {
    // A window program prints little, but what it prints must not land in a map it opens.
    toravel::platform::GuardStandardStreams();
    toravel::CToravelApp theApp(argc, argv);
    return theApp.InitInstance() ? theApp.exec() : 0;
}
