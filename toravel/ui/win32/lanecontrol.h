// CLaneControl: the lanes of the map view as a child control on the Windows API, one column per
// pixel right of the lane labels, scaled to the control's height. As the picture it reports
// drags and shows the hover text of the pointer's column and lane in a tooltip; as the overview
// strip it marks the range shown. Wheel turns go to its parent window.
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

    // What the control reports: a drag over the picture's columns x0 to x1 (as pressed and
    // released), and the hover text of column x in lane nLane.
    struct Events {
        std::function<void(unsigned x0, unsigned x1)> fnDragged;
        std::function<std::string(unsigned x, unsigned nLane)> fnHoverText;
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
};

} // namespace toravel
