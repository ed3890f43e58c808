// CFlowLayout: controls in rows that flow with the window's width, as the map view lays out its
// rows of buttons: groups of controls side by side, a group that does not fit on a row of its own.
#pragma once

#include <utility>
#include <vector>
#include <windows.h>

namespace toravel {

class CFlowLayout {
public:
    static constexpr int kMargin = 8;
    static constexpr int kGap = 8;       // between the controls of a group
    static constexpr int kGroupGap = 16; // between groups
    static constexpr int kRowHeight = 26;
    static constexpr int kRowGap = 6;
    // Controls side by side: each its id and width.
    using Group = std::vector<std::pair<int, int>>;

    // The width a button or check box needs for its text in hFont.
    static int ItemWidth(HWND hItem, HFONT hFont);
    // Lays groups out left to right from y in hParent's client area nClientWidth wide, a group
    // that does not fit after the one before on a row of its own (bLastAtRight: the last group at
    // the right end of its row); with bPlace moves the controls there. The height the rows take.
    static int Rows(HWND hParent, const std::vector<Group>& groups, int nClientWidth, int y,
                    bool bLastAtRight, bool bPlace);
};

} // namespace toravel
