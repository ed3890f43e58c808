// CLaneControl: the lanes of the map view as a child control on the Windows API, one column per
// pixel right of the lane labels, scaled to the control's height. As the picture it reports
// drags, shows the hover text of the pointer's column and lane in a tooltip and draws the lanes'
// LBA axis under them; as the overview strip it marks the range shown and reports presses and
// drags. Either, once clicked, takes the keys that move along the disk. Wheel turns (the
// horizontal wheel too) go to its parent window.
#pragma once

#include "view/lanepicture.h"

#include <functional>
#include <optional>
#include <string>
#include <windows.h>

namespace toravel {

class CLaneControl {
public:
    // The width of the lane labels at the left.
    static constexpr int kLabelWidth = 56;
    // The height of the LBA axis under the picture's lanes.
    static constexpr int kAxisHeight = 18;

    // What the control reports: a drag over the picture's columns x0 to x1 (as pressed and
    // released), and the hover text of column x in lane nLane; the keys along the disk (the
    // arrows as nSteps < 0 towards LBA 0, PageUp and PageDown as nPages, Home and End as bEnd);
    // the overview strip pressed at column x, and dragged on to column x.
    struct Events {
        std::function<void(unsigned x0, unsigned x1)> fnDragged;
        std::function<std::string(unsigned x, unsigned nLane)> fnHoverText;
        std::function<void(int nSteps)> fnPan;
        std::function<void(int nPages)> fnPanPages;
        std::function<void(bool bEnd)> fnPanToEnd;
        std::function<void(unsigned x)> fnOverviewPress;
        std::function<void(unsigned x)> fnOverviewDrag;
    };

    explicit CLaneControl(bool bOverview) : m_bOverview(bOverview) {}
    CLaneControl(const CLaneControl&) = delete;
    CLaneControl& operator=(const CLaneControl&) = delete;

    // Creates the control as child nId of hParent, labelled in hFont; false when it cannot be.
    bool Create(HWND hParent, int nId, HINSTANCE hInstance, HFONT hFont, Events events);
    HWND GetSafeHwnd() const { return m_hWnd; }

    void SetLanes(const view::LaneImage& lanes);
    void SetMark(unsigned nFrom, unsigned nTo);
    // ddrescue's position: a line at column nColumn (-1: none).
    void SetPosition(int nColumn);
    // The image's column under x, a point of the control (the plot's columns before any image).
    unsigned ColumnAt(int x) const;

private:
    static LRESULT CALLBACK LanesProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam);
    void Paint();
    // The axis under the lanes, its labels in hDc's font.
    void PaintAxis(HDC hDc, const RECT& rc) const;
    // The height the lanes take, above the axis.
    int LanesHeight() const;
    // A key along the disk, reported; false for any other.
    bool OnKey(WPARAM nKey);
    // The hover text of the point (x, y), shown in the tooltip when it changed.
    void UpdateTip(int x, int y);

    bool m_bOverview;
    HWND m_hWnd = nullptr;
    HWND m_hTip = nullptr;
    HFONT m_hFont = nullptr;
    Events m_Events;
    view::LaneImage m_Image;
    unsigned m_nMarkFrom = 0;
    unsigned m_nMarkTo = 0;
    int m_nPosition = -1; // ddrescue's position's column
    std::optional<int> m_nDragFrom;
    int m_nDragTo = 0;
    std::wstring m_strTip;
    bool m_bOverviewHeld = false;
};

} // namespace toravel
