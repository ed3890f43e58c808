// The dialog program on Windows.
#include "app/toravelapp_win32.h"
#include "platform/streamguard.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A window program prints little, but what it prints must not land in a map it opens.
    toravel::platform::GuardStandardStreams();
    toravel::CToravelApp theApp;
    theApp.InitInstance();
    return 0;
}
