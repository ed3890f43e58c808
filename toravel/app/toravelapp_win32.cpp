/*
 * Runs the main dialog modally in its Win32 window, then lets the program end.
 */
#include "toravelapp_win32.h"

#include "dialog/toraveldlg.h"
#include "ui/win32/win32toravelwnd.h"

namespace toravel {

bool CToravelApp::InitInstance() {
    CToravelDlg dlg;
    // Declared after dlg, so the window is destroyed before the dialog it was given.
    CWin32ToravelWnd wnd(dlg);
    wnd.DoModal();
    return false;
}

} // namespace toravel
