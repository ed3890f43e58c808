// ToravelView.exe: the map view as a program of its own, taking the map to show as its one
// argument (or none: the map is then chosen with 浏览 or dropped on the window). The main dialog
// reads no command line; this program is how a map is opened from Explorer or a console.
#include "platform/streamguard.h"
#include "ui/win32/widetext.h"
#include "ui/win32/win32mapviewwnd.h"

#include <shellapi.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A window program prints little, but what it prints must not land in a map it opens.
    toravel::platform::GuardStandardStreams();
    toravel::CMapViewDlg dlg;
    toravel::CWin32MapViewWnd wnd(dlg);
    if (!wnd.Create()) {
        return 1;
    }
    int nArgs = 0;
    LPWSTR* ppszArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nArgs);
    if (ppszArgs != nullptr && nArgs > 1) {
        dlg.OpenMap(toravel::Narrow(ppszArgs[1]));
    }
    ::LocalFree(ppszArgs);
    wnd.ServeUntil([&] { return wnd.Ended(); });
    return 0;
}
