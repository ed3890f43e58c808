#include "flowlayout.h"

#include "filechooser.h"

#include <algorithm>
#include <string>

namespace toravel {

int CFlowLayout::ItemWidth(HWND hItem, HFONT hFont) {
    const std::wstring strText = WindowText(hItem);
    const HDC hDc = ::GetDC(hItem);
    const HGDIOBJ hOld = ::SelectObject(hDc, hFont);
    SIZE extent = {};
    ::GetTextExtentPoint32W(hDc, strText.c_str(), static_cast<int>(strText.size()), &extent);
    ::SelectObject(hDc, hOld);
    ::ReleaseDC(hItem, hDc);
    if ((::GetWindowLongW(hItem, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        // The box, the gap after it and room for the focus frame.
        return static_cast<int>(extent.cx) + ::GetSystemMetrics(SM_CXMENUCHECK) + 12;
    }
    return std::max(80, static_cast<int>(extent.cx) + 24);
}

int CFlowLayout::Rows(HWND hParent, const std::vector<Group>& groups, int nClientWidth, int y,
                      bool bLastAtRight, bool bPlace) {
    const int xRight = nClientWidth - kMargin;
    int x = kMargin;
    int nRows = 1;
    const auto newRow = [&] {
        ++nRows;
        x = kMargin;
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        int nGroup = 0;
        for (const auto& [nId, nWidth] : groups[g]) {
            nGroup += (nGroup == 0 ? 0 : kGap) + nWidth;
        }
        // A group that does not fit after the one before starts a row of its own.
        if (x > kMargin && x + kGroupGap + nGroup > xRight) {
            newRow();
        } else if (x > kMargin) {
            x += kGroupGap;
        }
        if (bLastAtRight && g + 1 == groups.size() && x + nGroup <= xRight) {
            x = xRight - nGroup;
        }
        for (const auto& [nId, nWidth] : groups[g]) {
            // Within a group wider than the window, a control that does not fit goes on.
            if (x > kMargin && x + nWidth > xRight) {
                newRow();
            }
            if (bPlace) {
                ::MoveWindow(::GetDlgItem(hParent, nId), x,
                             y + (nRows - 1) * (kRowHeight + kRowGap), nWidth, kRowHeight, TRUE);
            }
            x += nWidth + kGap;
        }
        x -= kGap;
    }
    return nRows * kRowHeight + (nRows - 1) * kRowGap;
}

} // namespace toravel
