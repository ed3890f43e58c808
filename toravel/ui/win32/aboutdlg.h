// CAboutDlg: the About box from dialog template 100.
#pragma once

#include <windows.h>

namespace toravel {

class CAboutDlg {
public:
    // Runs the box modally over hParent; returns when 确定, Enter, Escape or the close box ends it.
    static void DoModal(HINSTANCE hInstance, HWND hParent);
};

} // namespace toravel
