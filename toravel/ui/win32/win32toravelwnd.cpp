/*
 * Runs the main dialog as a modeless Win32 dialog. Messages enter through DialogProc and
 * OnMessage, go to the behaviour object m_Dlg, and its answers come back as calls that set texts,
 * timers, the progress bar and choosers. m_hWnd is stored during WM_INITDIALOG, so those calls
 * work from Attach on. The status line's full text lives in m_strStatus, while its control holds
 * only what fits. Teardown keeps one order: owned map views, Detach, then the window itself.
 */
#include "win32toravelwnd.h"

#include "aboutdlg.h"
#include "filechooser.h"
#include "legibletext.h"
#include "widetext.h"
#include "win32mapviewwnd.h"
#include "windowmessages.h"

#include <commctrl.h>
#include <commdlg.h>
#include <string_view>
#include <vector>

namespace toravel {

namespace {

// The text with each '&' doubled, so that a static text without SS_NOPREFIX shows it as it is.
std::wstring WithoutPrefixes(const std::wstring& strText) {
    // "a&b" becomes "a&&b"; a single '&' would vanish and underline the character after it.
    std::wstring strShown;
    for (wchar_t ch : strText) {
        strShown += ch == L'&' ? L"&&" : std::wstring(1, ch);
    }
    return strShown;
}

// Whether strText, drawn as a static text draws it in hItem, wraps into the control's height.
bool FitsInto(HWND hItem, HDC hDc, const std::wstring& strText) {
    RECT rcItem;
    ::GetClientRect(hItem, &rcItem);
    // The width is fixed and the height left open: DT_CALCRECT with DT_WORDBREAK grows the bottom
    // line by line, and widens the right edge only when one word is broader than the control.
    // Hence both edges are checked.
    RECT rcText = {0, 0, rcItem.right, 0};
    ::DrawTextW(hDc, strText.c_str(), static_cast<int>(strText.size()), &rcText,
                DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
    return rcText.bottom <= rcItem.bottom && rcText.right <= rcItem.right;
}

// strText as the static text hItem can show it whole: the text itself when it fits, else its
// start and its end around an ellipsis, as much of both as fits (a failure text keeps its verb,
// the file's name and the verdict). Ready for the control: '&' doubled.
std::wstring FitIntoControl(HWND hItem, const std::wstring& strText) {
    const HDC hDc = ::GetDC(hItem);
    // A fresh DC measures in the system font, so the control's own font has to be selected for the
    // result to match what is drawn.
    const HGDIOBJ hOldFont =
        ::SelectObject(hDc, reinterpret_cast<HFONT>(::SendMessageW(hItem, WM_GETFONT, 0, 0)));
    // Builds the text with nKept characters left around the ellipsis, the odd one going to the
    // start: 7 kept gives 4 in front and 3 behind. A surrogate pair cut in two costs one character
    // more.
    auto shortened = [&](std::size_t nKept) {
        std::size_t nHead = (nKept + 1) / 2;
        std::size_t nTail = nKept - nHead;
        // Never half of a surrogate pair on either side of the ellipsis.
        if (nHead > 0 && IS_HIGH_SURROGATE(strText[nHead - 1])) {
            --nHead;
        }
        if (nTail > 0 && IS_LOW_SURROGATE(strText[strText.size() - nTail])) {
            --nTail;
        }
        return WithoutPrefixes(strText.substr(0, nHead) + L"\u2026" +
                               strText.substr(strText.size() - nTail));
    };
    std::wstring strShown = WithoutPrefixes(strText);
    if (!FitsInto(hItem, hDc, strShown)) {
        // The most characters kept that still fit.
        std::size_t nLow = 0;
        // Keeping every character is ruled out, since the whole text has just failed to fit.
        std::size_t nHigh = strText.size() - 1;
        while (nLow < nHigh) {
            // Rounded up so that the search ends: with nLow 3 and nHigh 4 the middle is 4, and
            // either branch closes the gap. Rounded down it would be 3, and a fit would leave nLow
            // at 3 for good.
            const std::size_t nMiddle = (nLow + nHigh + 1) / 2;
            if (FitsInto(hItem, hDc, shortened(nMiddle))) {
                nLow = nMiddle;
            } else {
                nHigh = nMiddle - 1;
            }
        }
        // nLow may still be 0 here, which shows the ellipsis alone, whether or not that fits.
        strShown = shortened(nLow);
    }
    ::SelectObject(hDc, hOldFont);
    ::ReleaseDC(hItem, hDc);
    return strShown;
}

} // namespace

CWin32ToravelWnd::CWin32ToravelWnd(CToravelDlg& dlg, HINSTANCE hInstance)
    : m_Dlg(dlg), m_hInstance(hInstance ? hInstance : ::GetModuleHandleW(nullptr)),
      m_fnChooseFile([](HWND hOwner, const std::wstring& strTitle, const std::wstring& strFilter,
                        const std::wstring& strInitialDir, DWORD nFlags) {
          return ChooseWithSystemDialog(hOwner, strTitle, strFilter, strInitialDir, nFlags, false);
      }) {
    // The progress bar's class must be registered before the template is instantiated, as
    // CreateDialogParamW fails on a control of an unknown class. The bar classes include the
    // tooltip's.
    INITCOMMONCONTROLSEX icc = {sizeof(icc),
                                ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&icc);
    // Loaded with LR_SHARED, both icons belong to the system and must not be destroyed here.
    m_hIcon = static_cast<HICON>(::LoadImageW(m_hInstance, MAKEINTRESOURCEW(kIdrMainFrame),
                                              IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                              ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    m_hSmallIcon = static_cast<HICON>(::LoadImageW(m_hInstance, MAKEINTRESOURCEW(kIdrMainFrame),
                                                   IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

// The window part runs only after a bare Create, since DoModal clears m_hWnd itself. Detach
// precedes DestroyWindow because a worker may still be sending calls to the window. The font goes
// last: controls do not own a font given by WM_SETFONT, so it must outlive them.
CWin32ToravelWnd::~CWin32ToravelWnd() {
    if (m_hWnd != nullptr) {
        CWin32MapViewWnd::CloseOwned(m_hWnd);
        m_Dlg.Detach();
        ::DestroyWindow(m_hWnd);
    }
    if (m_hUnsmoothedFont != nullptr) {
        ::DeleteObject(m_hUnsmoothedFont);
    }
}

// WM_INITDIALOG, and with it Attach, runs inside CreateDialogParamW. The thread id must therefore
// be known beforehand, and the old result cleared beforehand: a reset afterwards would wipe out a
// result given during Attach.
bool CWin32ToravelWnd::Create() {
    m_nThreadId = ::GetCurrentThreadId();
    m_nResult.reset();
    const HWND hWnd = ::CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(kIddToravelDialog),
                                           nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
    return hWnd != nullptr;
}

INT_PTR CWin32ToravelWnd::DoModal() {
    if (!Create()) {
        return -1;
    }
    ServeUntil([this] { return m_nResult.has_value(); });
    CWin32MapViewWnd::CloseOwned(m_hWnd);
    m_Dlg.Detach();
    ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    // ServeUntil also returns on WM_QUIT, when no result has been given; that yields -1 too.
    return m_nResult.value_or(-1);
}

std::wstring CWin32ToravelWnd::AppName() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD nLength =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A length equal to the buffer's size means the path was cut off, so the buffer doubles
        // and the call is repeated. A failure returns 0 and ends the loop with an empty name.
        if (nLength < path.size()) {
            path.resize(nLength);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring strName(path.begin(), path.end());
    // "C:\dir\tool.exe" gives "tool.exe" and then "tool". Without a separator, npos + 1 wraps to 0
    // and keeps the whole string; without a dot, substr up to npos does the same.
    strName = strName.substr(strName.find_last_of(L"\\/") + 1);
    return strName.substr(0, strName.find_last_of(L'.'));
}

// Messages such as WM_SETFONT arrive before WM_INITDIALOG, while DWLP_USER is still null; they get
// FALSE, the default handling. m_hWnd is set here because CreateDialogParamW has not yet returned
// the handle.
INT_PTR CALLBACK CWin32ToravelWnd::DialogProc(HWND hWnd, UINT nMessage, WPARAM wParam,
                                              LPARAM lParam) {
    if (nMessage == WM_INITDIALOG) {
        auto* pWnd = reinterpret_cast<CWin32ToravelWnd*>(lParam);
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        pWnd->m_hWnd = hWnd;
    }
    auto* pWnd = reinterpret_cast<CWin32ToravelWnd*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    return pWnd != nullptr ? pWnd->OnMessage(nMessage, wParam, lParam) : FALSE;
}

INT_PTR CWin32ToravelWnd::OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) {
    switch (nMessage) {
    case WM_INITDIALOG: {
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
        // Centred on the screen, as the template's position 0, 0 asks.
        RECT rcDialog;
        ::GetWindowRect(m_hWnd, &rcDialog);
        // The work area leaves out the taskbar. With one of 1920 x 1040 at 0, 0 and a dialog of
        // 400 x 300, the corner lands at 760, 370.
        RECT rcWork;
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcWork, 0);
        ::SetWindowPos(
            m_hWnd, nullptr,
            rcWork.left + (rcWork.right - rcWork.left - (rcDialog.right - rcDialog.left)) / 2,
            rcWork.top + (rcWork.bottom - rcWork.top - (rcDialog.bottom - rcDialog.top)) / 2, 0, 0,
            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::DragAcceptFiles(m_hWnd, TRUE);
        // The template's font without smoothing, for every control.
        m_hUnsmoothedFont =
            CreateUnsmoothedFont(reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
        // When no such font could be made, the controls simply keep the dialog's own.
        if (m_hUnsmoothedFont != nullptr) {
            for (HWND hChild = ::GetWindow(m_hWnd, GW_CHILD); hChild != nullptr;
                 hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
                ::SendMessageW(hChild, WM_SETFONT, reinterpret_cast<WPARAM>(m_hUnsmoothedFont),
                               FALSE);
            }
        }
        m_strStatus = WindowText(::GetDlgItem(m_hWnd, kIdcStatus)); // as the template has it
        // The tooltip has to exist before Attach, which may already set a status too long for the
        // line. Attach comes last because the behaviour may use any window operation from then on.
        CreateStatusToolTip();
        m_Dlg.Attach(*this);
        return TRUE; // the focus goes to the first tab stop, 浏览 (1000)
    }
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_TIMER:
        m_Dlg.OnTimer(static_cast<int>(wParam));
        return TRUE;
    case WM_SYSCOMMAND:
        // TRUE stops the dialog manager from running the command itself; the value for the
        // message's sender travels separately in DWLP_MSGRESULT.
        if (m_Dlg.OnSysCommand(static_cast<unsigned>(wParam))) {
            ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE; // the platform's handling: move, close, ...
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_QUERYDRAGICON:
        // WM_QUERYDRAGICON is one of the few messages whose result a dialog procedure returns
        // directly instead of through DWLP_MSGRESULT.
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case kWmRunOnWindowThread:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return TRUE;
    default:
        return FALSE;
    }
}

void CWin32ToravelWnd::OnCommand(int nId, int nCode) {
    // BN_CLICKED is 0, which the dialog manager's IDCANCEL also carries, so closing passes this
    // test. Other notifications, such as an edit box's changes, stop here.
    if (nCode != BN_CLICKED) {
        return;
    }
    switch (nId) {
    case IDCANCEL: // a close request: the close box, Close in the system menu, Alt+F4
        m_Dlg.OnCancel();
        break;
    case kIdcStart:
        m_Dlg.OnBnClickedStart();
        break;
    case kIdcCancelConvert:
        m_Dlg.OnBnClickedCancelConvert();
        break;
    case kIdcBrowseUdma:
        m_Dlg.OnBnClickedBrowseUdma();
        break;
    case kIdcBrowseVelmar:
        m_Dlg.OnBnClickedBrowseVelmar();
        break;
    case kIdcBrowseParams:
        m_Dlg.OnBnClickedBrowseParams();
        break;
    default:
        break; // IDOK (Enter) and the rest: nothing
    }
}

// Order matters: a map view gets its keys first, then the dialog's key rule, and only then
// IsDialogMessageW, which would otherwise consume keys the rule wants to see. Messages for windows
// outside the dialog skip both dialog steps.
void CWin32ToravelWnd::Dispatch(MSG& msg) {
    if (CWin32MapViewWnd::PreTranslate(msg)) {
        return;
    }
    if ((msg.hwnd == m_hWnd || ::IsChild(m_hWnd, msg.hwnd)) &&
        (CToravelDlg::PreTranslateMessage(msg.message, static_cast<unsigned>(msg.wParam)) ||
         ::IsDialogMessageW(m_hWnd, &msg))) {
        return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

void CWin32ToravelWnd::ServeUntil(const std::function<bool()>& fnDone) {
    ServeMessagesUntil(fnDone, [this](MSG& msg) { Dispatch(msg); });
}

void CWin32ToravelWnd::RunOnWindowThread(const std::function<void()>& fn) {
    RunOnThreadOf(m_hWnd, m_nThreadId, fn);
}

void CWin32ToravelWnd::CreateStatusToolTip() {
    const HWND hStatus = ::GetDlgItem(m_hWnd, kIdcStatus);
    m_hStatusTip =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, m_hInstance, nullptr);
    if (m_hStatusTip == nullptr || hStatus == nullptr) {
        return;
    }
    // The tool is a rectangle in the dialog's client coordinates, known by hwnd and uId together;
    // ShowStatus must use the same pair to find it. TTF_SUBCLASS lets the tooltip watch the
    // dialog's mouse messages without any relaying.
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = kIdcStatus;
    ::GetWindowRect(hStatus, &tool.rect);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&tool.rect), 2);
    tool.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(m_hStatusTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Long texts wrap at the width of the status line.
    ::SendMessageW(m_hStatusTip, TTM_SETMAXTIPWIDTH, 0, tool.rect.right - tool.rect.left);
}

void CWin32ToravelWnd::ShowStatus() {
    const HWND hStatus = ::GetDlgItem(m_hWnd, kIdcStatus);
    const std::wstring strShown = FitIntoControl(hStatus, m_strStatus);
    ::SetWindowTextW(hStatus, strShown.c_str());
    if (m_hStatusTip != nullptr) {
        // A tooltip only while the line does not show the whole text.
        const std::wstring strTip = strShown == WithoutPrefixes(m_strStatus) ? L"" : m_strStatus;
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.hwnd = m_hWnd;
        tool.uId = kIdcStatus;
        tool.lpszText = const_cast<wchar_t*>(strTip.c_str());
        ::SendMessageW(m_hStatusTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

std::string CWin32ToravelWnd::GetItemText(int nId) const {
    if (nId == kIdcStatus) {
        return Narrow(m_strStatus); // the whole text, also when the line shortens it
    }
    return Narrow(WindowText(::GetDlgItem(m_hWnd, nId)));
}

// The status line takes its own path because its control may hold a shortened text with doubled
// '&', which could not be read back.
void CWin32ToravelWnd::SetItemText(int nId, const std::string& strText) {
    if (nId == kIdcStatus) {
        m_strStatus = Widen(strText);
        ShowStatus();
        return;
    }
    ::SetDlgItemTextW(m_hWnd, nId, Widen(strText).c_str());
    const HWND hItem = ::GetDlgItem(m_hWnd, nId);
    // Eight characters suffice: a longer class name is cut to seven and still differs from "Edit".
    wchar_t szClass[8] = {};
    if (::GetClassNameW(hItem, szClass, 8) > 0 &&
        ::CompareStringOrdinal(szClass, -1, L"Edit", -1, TRUE) == CSTR_EQUAL) {
        // A path set here shows its end, the file's name: the caret goes there and into view.
        const int nLength = ::GetWindowTextLengthW(hItem);
        ::SendMessageW(hItem, EM_SETSEL, static_cast<WPARAM>(nLength), nLength);
        ::SendMessageW(hItem, EM_SCROLLCARET, 0, 0);
    }
}

// Both bounds share one LPARAM, so each must fit into 16 bits.
void CWin32ToravelWnd::SetProgressRange(int nLower, int nUpper) {
    ::SendDlgItemMessageW(m_hWnd, kIdcProgress, PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper));
}

void CWin32ToravelWnd::SetProgressPos(int nPos) {
    ::SendDlgItemMessageW(m_hWnd, kIdcProgress, PBM_SETPOS, static_cast<WPARAM>(nPos), 0);
}

// Without a callback the timer arrives as WM_TIMER in OnMessage. Setting an id that is already
// running restarts that timer and adds no second one.
void CWin32ToravelWnd::SetTimer(int nIDEvent, unsigned nElapseMs) {
    ::SetTimer(m_hWnd, static_cast<UINT_PTR>(nIDEvent), nElapseMs, nullptr);
}

void CWin32ToravelWnd::KillTimer(int nIDEvent) {
    ::KillTimer(m_hWnd, static_cast<UINT_PTR>(nIDEvent));
}

void CWin32ToravelWnd::ShowMessage(const std::string& strText, std::uint32_t nType) {
    ShowMessageBox(m_hWnd, strText, AppName(), nType);
}

// Names and drop point must be read before DragFinish frees the handle. A drop on bare dialog area
// yields target 0; disabled controls still count as targets, as only invisible ones are skipped.
void CWin32ToravelWnd::OnDropFiles(HDROP hDrop) {
    const std::vector<std::string> files = DroppedFiles(hDrop);
    POINT pt = {};
    ::DragQueryPoint(hDrop, &pt);
    ::DragFinish(hDrop);
    const HWND hChild = ::ChildWindowFromPointEx(m_hWnd, pt, CWP_SKIPINVISIBLE);
    const int nTargetId = hChild != nullptr && hChild != m_hWnd ? ::GetDlgCtrlID(hChild) : 0;
    m_Dlg.OnDropFiles(files, nTargetId);
}

void CWin32ToravelWnd::CloseMessageBoxes() {
    // The message boxes are the dialog-class windows of this thread that the dialog owns. Their
    // cancel command ends each of them (an OK-only box answers it as OK), and a file chooser or
    // About box open meanwhile closes as cancelled.
    ::EnumThreadWindows(
        m_nThreadId,
        [](HWND hWnd, LPARAM lParam) -> BOOL {
            // The owner is compared directly, so a box owned by a map view is left alone, as is
            // the map view itself, which has a window class of its own. The command is posted,
            // leaving each box to end in its own message loop.
            wchar_t szClass[16] = {};
            if (::GetWindow(hWnd, GW_OWNER) == reinterpret_cast<HWND>(lParam) &&
                ::GetClassNameW(hWnd, szClass, 16) > 0 && std::wstring_view(szClass) == L"#32770") {
                ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(m_hWnd));
}

std::optional<std::string> CWin32ToravelWnd::ChooseFile(const std::string& strTitle,
                                                        const FileFilter& filter,
                                                        const std::string& strInitialDir,
                                                        bool bMustExist) {
    const std::optional<std::wstring> strPath =
        m_fnChooseFile(m_hWnd, Widen(strTitle), ChooserFilter(filter), Widen(strInitialDir),
                       OpenChooserFlags(bMustExist));
    if (!strPath) {
        return std::nullopt;
    }
    return Narrow(*strPath);
}

void CWin32ToravelWnd::AppendSystemMenu(unsigned nCommand, const std::string& strText) {
    // The entry's text is string 101 of the resources; the behaviour's text where it is missing.
    const wchar_t* pszResource = nullptr;
    // A buffer size of 0 makes LoadStringW hand out a pointer into the resource itself. That text
    // is not null-terminated, so the length must go into the string's constructor.
    const int nLength =
        ::LoadStringW(m_hInstance, kIdsAboutBox, reinterpret_cast<LPWSTR>(&pszResource), 0);
    const std::wstring strAboutMenu =
        nLength > 0 ? std::wstring(pszResource, static_cast<std::size_t>(nLength)) : Widen(strText);
    if (!strAboutMenu.empty()) {
        AppendSystemMenuEntry(m_hWnd, nCommand, strAboutMenu);
    }
}

void CWin32ToravelWnd::AppendMapViewMenu(unsigned nCommand, const std::string& strText) {
    AppendSystemMenuEntry(m_hWnd, nCommand, Widen(strText));
}

void CWin32ToravelWnd::ShowMapView(const std::string& strMapPath) {
    // The returned pointer is dropped on purpose: the view deletes itself once closed, and
    // CloseOwned finds it through its owner.
    CWin32MapViewWnd::OpenOwned(m_hWnd, strMapPath);
}

void CWin32ToravelWnd::ShowAboutBox() {
    CAboutDlg::DoModal(m_hInstance, m_hWnd);
}

// Only stores the result, which ends DoModal's loop at its next check, and hides the window.
// Destruction waits for DoModal or the destructor, as this may be called from within one of the
// window's own messages.
void CWin32ToravelWnd::EndDialog(int nResult) {
    m_nResult = nResult;
    ::ShowWindow(m_hWnd, SW_HIDE);
}

} // namespace toravel
