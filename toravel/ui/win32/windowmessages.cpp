/*
 * Message-level helpers for the windows: a loop that serves messages until a condition holds, a
 * synchronous hand-over to a window's thread, and wrappers for message boxes, dropped files and
 * the system menu.
 */
#include "windowmessages.h"

#include "widetext.h"

namespace toravel {

void ServeMessagesUntil(const std::function<bool()>& fnDone,
                        const std::function<void(MSG&)>& fnDispatch) {
    MSG msg;
    while (!fnDone()) {
        // The wait ends after 50 ms at the latest, so that fnDone is asked again even when no
        // message comes.
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            continue;
        }
        // Posted again so that an outer loop ends too; the caller may find its condition still
        // unmet.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        fnDispatch(msg);
    }
}

// SendMessageW returns only after the window's thread has run fn, so passing its address is
// enough.
void RunOnThreadOf(HWND hWnd, DWORD nThreadId, const std::function<void()>& fn) {
    if (::GetCurrentThreadId() == nThreadId) {
        fn();
        return;
    }
    ::SendMessageW(hWnd, kWmRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&fn));
}

void ShowMessageBox(HWND hOwner, const std::string& strText, const std::wstring& strCaption,
                    std::uint32_t nType) {
    UINT nStyle = MB_OK | nType;
    if ((nStyle & MB_ICONMASK) == 0) {
        nStyle |= MB_ICONEXCLAMATION; // no icon asked: the exclamation icon
    }
    ::MessageBoxW(hOwner, Widen(strText).c_str(), strCaption.c_str(), nStyle);
}

std::vector<std::string> DroppedFiles(HDROP hDrop) {
    std::vector<std::string> files;
    const UINT nFiles = ::DragQueryFileW(hDrop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < nFiles; ++i) {
        // The size excludes the terminator, which the + 1 below makes room for.
        std::wstring strFile(::DragQueryFileW(hDrop, i, nullptr, 0), L'\0');
        ::DragQueryFileW(hDrop, i, strFile.data(), static_cast<UINT>(strFile.size() + 1));
        files.push_back(Narrow(strFile));
    }
    return files;
}

void AppendSystemMenuEntry(HWND hWnd, unsigned nCommand, const std::wstring& strText) {
    const HMENU hSysMenu = ::GetSystemMenu(hWnd, FALSE);
    if (hSysMenu == nullptr) {
        return;
    }
    ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(hSysMenu, MF_STRING, nCommand, strText.c_str());
}

} // namespace toravel
