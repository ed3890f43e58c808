/*
 * Shows a few lines of status text in an owner-drawn control and offers the whole text in a
 * tooltip when some of it is cut off. The control's own window text is the one store: SetText
 * writes it, and Draw and Fits read it back. Attach must come first, as it sets the control, font
 * and line height that the others use. After that OnSized has to follow a change of width, since
 * it decides anew whether the text fits.
 */
#include "statuslines.h"

#include "filechooser.h"
#include "widetext.h"

#include <algorithm>
#include <commctrl.h>
#include <vector>

namespace toravel {

namespace {

constexpr UINT kStatusLineFormat = DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER;

// Splits at newlines and stops after nMost lines: "a\nb\nc" with 2 gives "a" and "b". An empty
// text gives one empty line.
std::vector<std::wstring> StatusTextLines(const std::wstring& strText, int nMost) {
    std::vector<std::wstring> lines;
    std::size_t nStart = 0;
    while (static_cast<int>(lines.size()) < nMost) {
        const std::size_t nEnd = strText.find(L'\n', nStart);
        lines.push_back(strText.substr(nStart, nEnd == std::wstring::npos ? nEnd : nEnd - nStart));
        if (nEnd == std::wstring::npos) {
            break;
        }
        nStart = nEnd + 1;
    }
    return lines;
}

} // namespace

void CStatusLines::Attach(HWND hItem, HFONT hFont, HINSTANCE hInstance) {
    m_hItem = hItem;
    m_hFont = hFont;
    const HDC hDc = ::GetDC(hItem);
    const HGDIOBJ hOld = ::SelectObject(hDc, hFont);
    TEXTMETRICW metrics = {};
    if (::GetTextMetricsW(hDc, &metrics)) {
        // Draw steps down by this height from one line to the next, so it includes the gap the
        // font asks for between lines.
        m_nLineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    }
    ::SelectObject(hDc, hOld);
    ::ReleaseDC(hItem, hDc);
    m_hTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, ::GetParent(hItem),
                               nullptr, hInstance, nullptr);
    if (m_hTip != nullptr) {
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
        tool.hwnd = ::GetParent(hItem);
        tool.uId = reinterpret_cast<UINT_PTR>(hItem);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(m_hTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void CStatusLines::SetText(const std::wstring& strText) {
    ::SetWindowTextW(m_hItem, strText.c_str());
    ::InvalidateRect(m_hItem, nullptr, TRUE);
    OnSized();
}

void CStatusLines::OnSized() {
    if (m_hTip == nullptr) {
        return;
    }
    RECT rc;
    ::GetClientRect(m_hItem, &rc);
    // Long texts wrap at the width of the status area.
    ::SendMessageW(m_hTip, TTM_SETMAXTIPWIDTH, 0, rc.right);
    // An empty text keeps the tooltip from showing, so it appears only when something is cut off.
    std::wstring strTip = TipText();
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.hwnd = ::GetParent(m_hItem);
    tool.uId = reinterpret_cast<UINT_PTR>(m_hItem);
    tool.lpszText = strTip.data();
    ::SendMessageW(m_hTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::wstring CStatusLines::TipText() const {
    return Fits() ? std::wstring() : WindowText(m_hItem);
}

bool CStatusLines::Fits() const {
    const std::wstring strText = WindowText(m_hItem);
    const std::vector<std::wstring> lines = StatusTextLines(strText, m_nLines);
    // One newline fewer than the lines it makes: with m_nLines at 2, "a\nb" goes on to the width
    // check, while "a\nb\nc" already does not fit.
    if (std::count(strText.begin(), strText.end(), L'\n') >= m_nLines) {
        return false;
    }
    RECT rc;
    ::GetClientRect(m_hItem, &rc);
    const HDC hDc = ::GetDC(m_hItem);
    // Measured in the font that Draw selects, as the widths would otherwise not match what is
    // painted.
    const HGDIOBJ hOld = ::SelectObject(hDc, m_hFont);
    bool bFits = true;
    for (const std::wstring& strLine : lines) {
        SIZE size = {};
        ::GetTextExtentPoint32W(hDc, strLine.c_str(), static_cast<int>(strLine.size()), &size);
        bFits = bFits && size.cx <= rc.right;
    }
    ::SelectObject(hDc, hOld);
    ::ReleaseDC(m_hItem, hDc);
    return bFits;
}

void CStatusLines::Draw(const DRAWITEMSTRUCT& item) const {
    const HDC hDc = item.hDC;
    ::FillRect(hDc, &item.rcItem, ::GetSysColorBrush(COLOR_BTNFACE));
    const HGDIOBJ hOld = ::SelectObject(hDc, m_hFont);
    ::SetBkMode(hDc, TRANSPARENT);
    ::SetTextColor(hDc, ::GetSysColor(COLOR_BTNTEXT));
    RECT rcLine = item.rcItem;
    // The same split as in Fits, so that lines left out here are ones the tooltip makes up for.
    for (std::wstring strLine : StatusTextLines(WindowText(m_hItem), m_nLines)) {
        rcLine.bottom = rcLine.top + m_nLineHeight;
        // DT_PATH_ELLIPSIS shortens in the middle, keeping what follows the last backslash.
        ::DrawTextW(hDc, strLine.data(), static_cast<int>(strLine.size()), &rcLine,
                    kStatusLineFormat | DT_PATH_ELLIPSIS);
        rcLine.top = rcLine.bottom;
    }
    ::SelectObject(hDc, hOld);
}

} // namespace toravel
