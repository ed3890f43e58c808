// CStatusLines: the map view's status area on the Windows API, a static text of a fixed number of
// lines drawn by its owner: each line of its text on a line of its own, one longer than the
// control shortened in the middle (a path keeps its file's name), the whole text then in a
// tooltip over it. The control's window text stays the whole text.
#pragma once

#include <string>
#include <windows.h>

namespace toravel {

class CStatusLines {
public:
    // The style of the static text it draws (created by the window in its tab order).
    static constexpr DWORD kStyle = SS_OWNERDRAW | SS_NOTIFY | SS_NOPREFIX;

    explicit CStatusLines(int nLines) : m_nLines(nLines) {}

    // Takes the static text hItem (of kStyle) in hFont; creates its tooltip.
    void Attach(HWND hItem, HFONT hFont, HINSTANCE hInstance);
    // The control's height: its lines in its font.
    int Height() const { return m_nLines * m_nLineHeight; }
    // Sets the whole text; the tooltip follows.
    void SetText(const std::wstring& strText);
    // After the control has been moved or sized: the tooltip follows its width.
    void OnSized();
    // WM_DRAWITEM for the control.
    void Draw(const DRAWITEMSTRUCT& item) const;
    // The tooltip's text: the whole text when a line does not fit, else empty.
    std::wstring TipText() const;

private:
    bool Fits() const;

    int m_nLines;
    int m_nLineHeight = 16;
    HWND m_hItem = nullptr;
    HWND m_hTip = nullptr;
    HFONT m_hFont = nullptr;
};

} // namespace toravel
