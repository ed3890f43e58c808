/*
 * Shows a modal box from a resource template, so the code only has to place and close it. DoModal
 * blocks until AboutProc ends the box. AboutProc centres it on WM_INITDIALOG, before it is first
 * seen, and keeps no state between messages.
 */
#include "aboutdlg.h"

#include "dialog/dialogwindow.h"

#include <algorithm>

namespace toravel {

namespace {

// Centres the box on its owner, kept within the owner's screen.
void CentreOnOwner(HWND hWnd) {
    const HWND hOwner = ::GetWindow(hWnd, GW_OWNER);
    if (hOwner == nullptr) {
        return;
    }
    RECT rcOwner;
    RECT rcBox;
    ::GetWindowRect(hOwner, &rcOwner);
    ::GetWindowRect(hWnd, &rcBox);
    const int nWidth = rcBox.right - rcBox.left;
    const int nHeight = rcBox.bottom - rcBox.top;
    int x = rcOwner.left + (rcOwner.right - rcOwner.left - nWidth) / 2;
    int y = rcOwner.top + (rcOwner.bottom - rcOwner.top - nHeight) / 2;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (::GetMonitorInfoW(::MonitorFromWindow(hOwner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& rcWork = monitor.rcWork;
        // The maximum is applied last, so the left and top edges win when the box is larger than
        // the work area: for a work area of 0 to 800 and a box 1000 wide, min gives at most -200
        // and max brings it back to 0.
        x = std::max<int>(rcWork.left, std::min<int>(x, rcWork.right - nWidth));
        y = std::max<int>(rcWork.top, std::min<int>(y, rcWork.bottom - nHeight));
    }
    ::SetWindowPos(hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK AboutProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM) {
    switch (nMessage) {
    case WM_INITDIALOG:
        CentreOnOwner(hWnd);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(hWnd, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void CAboutDlg::DoModal(HINSTANCE hInstance, HWND hParent) {
    ::DialogBoxParamW(hInstance, MAKEINTRESOURCEW(kIddAboutBox), hParent, AboutProc, 0);
}

} // namespace toravel
