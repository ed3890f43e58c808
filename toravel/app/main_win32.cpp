// The dialog program on Windows.
#include "app/toravelapp_win32.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    toravel::CToravelApp theApp;
    theApp.InitInstance();
    return 0;
}
