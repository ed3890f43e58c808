#include "aboutdlg.h"

#include "dialog/dialogwindow.h"

namespace toravel {

namespace {

INT_PTR CALLBACK AboutProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM) {
    switch (nMessage) {
    case WM_INITDIALOG:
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
