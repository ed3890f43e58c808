// The Win32 map view's window operations that only forward to the system: the caption, message
// boxes, the file choosers, the system menu, serving and running on the window's thread; and the
// go-to box read.
#include "aboutdlg.h"
#include "filechooser.h"
#include "widetext.h"
#include "win32mapviewwnd.h"
#include "win32toravelwnd.h"
#include "windowmessages.h"

namespace toravel {

// Reads the box at its current length and hands the text to the dialog object as UTF-8; the button
// and Enter in the box both end here.
void CWin32MapViewWnd::GoTo() {
    const HWND hEdit = Item(kIdGoToEdit);
    // One character more than the text, for the null GetWindowTextW writes: 5 characters need a
    // buffer of 6, and the resize to the count copied brings it back to 5.
    std::wstring strText(static_cast<std::size_t>(::GetWindowTextLengthW(hEdit)) + 1, L'\0');
    strText.resize(static_cast<std::size_t>(
        ::GetWindowTextW(hEdit, strText.data(), static_cast<int>(strText.size()))));
    m_Dlg.GoToLba(Narrow(strText));
}

void CWin32MapViewWnd::SetCaption(const std::string& strText) {
    ::SetWindowTextW(m_hWnd, Widen(strText).c_str());
}

void CWin32MapViewWnd::SetProgressPos(int nPos) {
    ::SendDlgItemMessageW(m_hWnd, kIdProgress, PBM_SETPOS, static_cast<WPARAM>(nPos), 0);
}

void CWin32MapViewWnd::ShowMessage(const std::string& strText, std::uint32_t nType) {
    ShowMessageBox(m_hWnd, strText, CWin32ToravelWnd::AppName(), nType);
}

std::optional<std::string> CWin32MapViewWnd::ChooseFile(const std::string& strTitle,
                                                        const FileFilter& filter,
                                                        const std::string& strInitialDir,
                                                        bool bMustExist) {
    // The constructor points m_fnChooseFile at the system's dialog; the last argument is false for
    // opening and true for saving.
    const std::optional<std::wstring> strPath =
        m_fnChooseFile(m_hWnd, Widen(strTitle), ChooserFilter(filter), Widen(strInitialDir),
                       OpenChooserFlags(bMustExist), false);
    // No path chosen stays distinct from an empty path: the caller gets an empty optional.
    if (!strPath) {
        return std::nullopt;
    }
    return Narrow(*strPath);
}

std::optional<std::string> CWin32MapViewWnd::ChooseSaveFile(const std::string& strTitle,
                                                            const FileFilter& filter,
                                                            const std::string& strInitialPath) {
    // The chooser asks before it names an existing file.
    const DWORD nFlags = OpenChooserFlags(false) | OFN_OVERWRITEPROMPT;
    const std::optional<std::wstring> strPath = m_fnChooseFile(
        m_hWnd, Widen(strTitle), ChooserFilter(filter), Widen(strInitialPath), nFlags, true);
    if (!strPath) {
        return std::nullopt;
    }
    return Narrow(*strPath);
}

void CWin32MapViewWnd::AppendSystemMenu(unsigned nCommand, const std::string& strText) {
    AppendSystemMenuEntry(m_hWnd, nCommand, Widen(strText));
}

void CWin32MapViewWnd::ShowAboutBox() {
    CAboutDlg::DoModal(m_hInstance, m_hWnd);
}

void CWin32MapViewWnd::EndDialog() {
    // The end is posted, not done here, because handling kWmEnd may delete this object while the
    // caller is still inside one of its methods.
    m_bEnded = true;
    ::PostMessageW(m_hWnd, kWmEnd, 0, 0);
}

// Keeps the window alive while the caller waits. PreTranslate sees each message first, so
// Backspace, Enter and Tab work as usual, and a message it has used must not be dispatched again.
void CWin32MapViewWnd::ServeUntil(const std::function<bool()>& fnDone) {
    ServeMessagesUntil(fnDone, [](MSG& msg) {
        if (!PreTranslate(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    });
}

// Create noted m_nThreadId as the thread that made the window; a function sent over is run by
// OnMessage under kWmRunOnWindowThread.
void CWin32MapViewWnd::RunOnWindowThread(const std::function<void()>& fn) {
    RunOnThreadOf(m_hWnd, m_nThreadId, fn);
}

} // namespace toravel
