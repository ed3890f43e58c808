/*
 * Draws a lane image stretched into a child window and turns mouse and key input into callbacks,
 * the mouse ones in image columns. The setters store the image, the mark and the position and
 * invalidate the window; Paint then redraws the whole of it from that state. Mouse points go
 * through ColumnAt, which undoes the horizontal scaling of Paint. Create has to come first, as it
 * makes the window the other methods work on. The constructor's m_bOverview chooses between the
 * picture, with drag selection, tooltip and axis, and the overview strip with its marked range.
 */
#include "lanecontrol.h"

#include "widetext.h"

#include <algorithm>
#include <commctrl.h>
#include <vector>
#include <windowsx.h>

namespace toravel {

namespace {

constexpr wchar_t kLanesClass[] = L"ToravelMapLanes";

} // namespace

bool CLaneControl::Create(HWND hParent, int nId, HINSTANCE hInstance, HFONT hFont, Events events) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // Messages sent during creation go to DefWindowProcW; LanesProc takes over only after the
    // object pointer is stored in the window.
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = hInstance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kLanesClass;
    ::RegisterClassExW(&wc); // a second registration fails harmlessly
    // The font is borrowed: Paint selects it and nothing here deletes it, so it must stay valid
    // while the control can paint.
    m_hFont = hFont;
    m_Events = std::move(events);
    m_hWnd =
        ::CreateWindowExW(0, kLanesClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hParent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), hInstance, nullptr);
    if (m_hWnd == nullptr) {
        return false;
    }
    ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LanesProc));
    if (m_bOverview) {
        return true;
    }
    // The hover text: a tooltip over the picture whose text follows the pointer.
    m_hTip =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, hParent, nullptr, hInstance, nullptr);
    // The tool is added after LanesProc is installed, because TTF_SUBCLASS hooks the control's
    // window procedure to see the mouse, and setting LanesProc later would displace that hook.
    // Without a tooltip the control still works, as UpdateTip checks for it.
    if (m_hTip != nullptr) {
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
        tool.hwnd = hParent;
        tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(m_hTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(m_hTip, TTM_SETMAXTIPWIDTH, 0, 600);
    }
    return true;
}

void CLaneControl::SetLanes(const view::LaneImage& lanes) {
    m_Image = lanes;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// Both columns are inclusive: Paint extends the frame to the left edge of column nTo + 1. Only the
// overview strip draws it.
void CLaneControl::SetMark(unsigned nFrom, unsigned nTo) {
    m_nMarkFrom = nFrom;
    m_nMarkTo = nTo;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CLaneControl::SetPosition(int nColumn) {
    m_nPosition = nColumn;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

unsigned CLaneControl::ColumnAt(int x) const {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    const int nPlot = std::max(1, static_cast<int>(rc.right) - kLabelWidth);
    const int nColumns = m_Image.nWidth != 0 ? static_cast<int>(m_Image.nWidth) : nPlot;
    // With a client width of 456 the plot is 400 pixels; for an image 800 columns wide, x = 156
    // gives 100 * 800 / 400 = column 200. Points over the labels clamp to 0 and points past the
    // right edge to 799, which a captured pointer can reach.
    return static_cast<unsigned>(std::clamp((x - kLabelWidth) * nColumns / nPlot, 0, nColumns - 1));
}

LRESULT CALLBACK CLaneControl::LanesProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    // The window holds a plain pointer to its CLaneControl, so the object must stay at its address
    // for as long as the window receives messages.
    auto* pControl = reinterpret_cast<CLaneControl*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pControl == nullptr) {
        return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
    }
    return pControl->OnMessage(nMessage, wParam, lParam);
}

LRESULT CLaneControl::OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) {
    switch (nMessage) {
    case WM_PAINT:
        Paint();
        return 0;
    // Paint fills the whole client area itself, so claiming the erase as done avoids a flash
    // before the picture is redrawn.
    case WM_ERASEBKGND:
        return 1;
    // Keeps a dialog's keyboard handling from using the arrows to move the focus, so that they
    // reach OnKey.
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_KEYDOWN:
        if (OnKey(wParam)) {
            return 0;
        }
        return ::DefWindowProcW(m_hWnd, nMessage, wParam, lParam);
    case WM_LBUTTONDOWN:
        ::SetFocus(m_hWnd);
        // The strip reacts only once it has an image. Capture keeps the moves and the release
        // coming here when the pointer leaves the control.
        if (m_bOverview && m_Image.nWidth != 0 && GET_X_LPARAM(lParam) >= kLabelWidth) {
            ::SetCapture(m_hWnd);
            m_bOverviewHeld = true;
            if (m_Events.fnOverviewPress) {
                m_Events.fnOverviewPress(ColumnAt(GET_X_LPARAM(lParam)));
            }
        }
        if (!m_bOverview && GET_X_LPARAM(lParam) >= kLabelWidth) {
            ::SetCapture(m_hWnd);
            // A value in m_nDragFrom is what marks a drag in progress. Both ends are kept in
            // pixels and become columns only on release.
            m_nDragFrom = GET_X_LPARAM(lParam);
            m_nDragTo = *m_nDragFrom;
        }
        return 0;
    case WM_MOUSEMOVE: {
        const int x = GET_X_LPARAM(lParam);
        if (m_bOverviewHeld) {
            if (m_Events.fnOverviewDrag) {
                m_Events.fnOverviewDrag(ColumnAt(x));
            }
            return 0;
        }
        if (m_nDragFrom) {
            m_nDragTo = std::max(kLabelWidth, x);
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
        }
        UpdateTip(x, GET_Y_LPARAM(lParam));
        return 0;
    }
    case WM_LBUTTONUP: {
        if (m_bOverviewHeld) {
            m_bOverviewHeld = false;
            ::ReleaseCapture();
            return 0;
        }
        if (!m_nDragFrom) {
            return 0;
        }
        ::ReleaseCapture();
        const int x0 = *m_nDragFrom;
        const int x1 = std::max(kLabelWidth, static_cast<int>(GET_X_LPARAM(lParam)));
        // Cleared before fnDragged runs, so that a repaint caused by the callback no longer shows
        // the inverted band.
        m_nDragFrom.reset();
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
        // Less than two pixels counts as a click: pressing at 100 and releasing at 101 reports
        // nothing. The columns are not sorted, so after a drag to the left the first may be the
        // larger.
        if (std::abs(x1 - x0) >= 2 && m_Events.fnDragged) {
            m_Events.fnDragged(ColumnAt(x0), ColumnAt(x1));
        }
        return 0;
    }
    // Wheel messages carry screen coordinates, so lParam can be passed to the parent unchanged.
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        return ::SendMessageW(::GetParent(m_hWnd), nMessage, wParam, lParam);
    default:
        return ::DefWindowProcW(m_hWnd, nMessage, wParam, lParam);
    }
}

void CLaneControl::UpdateTip(int x, int y) {
    if (m_bOverview || m_hTip == nullptr || m_Image.nHeight == 0 || !m_Events.fnHoverText) {
        return;
    }
    // Converts a control row to an image row: with 200 image rows shown on 100 pixels, y = 30
    // gives row 60.
    const int yImage = y * static_cast<int>(m_Image.nHeight) / LanesHeight();
    const auto nLane = static_cast<unsigned>(yImage / static_cast<int>(insight::kLanePitch));
    std::wstring strTip;
    // Rows from kLaneHeight up to kLanePitch are the gap under a lane. There, and over the labels,
    // strTip stays empty and no tooltip shows.
    if (x >= kLabelWidth && yImage >= 0 &&
        yImage % static_cast<int>(insight::kLanePitch) < static_cast<int>(insight::kLaneHeight)) {
        strTip = Widen(m_Events.fnHoverText(ColumnAt(x), nLane));
    }
    // Only a changed text is sent, not one for each mouse move. The tool is found by hwnd and uId,
    // which must match those given in Create.
    if (strTip != m_strTip) {
        m_strTip = strTip;
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.hwnd = ::GetParent(m_hWnd);
        tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
        tool.lpszText = m_strTip.data();
        ::SendMessageW(m_hTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

// A key listed here counts as handled even when its callback is not set.
bool CLaneControl::OnKey(WPARAM nKey) {
    switch (nKey) {
    case VK_LEFT:
    case VK_RIGHT:
        if (m_Events.fnPan) {
            m_Events.fnPan(nKey == VK_LEFT ? -1 : 1);
        }
        return true;
    case VK_PRIOR:
    case VK_NEXT:
        if (m_Events.fnPanPages) {
            m_Events.fnPanPages(nKey == VK_PRIOR ? -1 : 1);
        }
        return true;
    case VK_HOME:
    case VK_END:
        if (m_Events.fnPanToEnd) {
            m_Events.fnPanToEnd(nKey == VK_END);
        }
        return true;
    default:
        return false;
    }
}

int CLaneControl::LanesHeight() const {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    // At least 1, because UpdateTip divides by it and a window no higher than the axis would
    // otherwise give zero or less.
    return std::max(1, static_cast<int>(rc.bottom) - (m_Image.axis.empty() ? 0 : kAxisHeight));
}

void CLaneControl::PaintAxis(HDC hDc, const RECT& rc) const {
    if (m_Image.axis.empty()) {
        return;
    }
    // A line under the lanes, a tick at each tick's column with its LBA centred under it (kept
    // within the plot), "LBA" in the labels' margin.
    const int yAxis = LanesHeight();
    const int nPlot = rc.right - kLabelWidth;
    ::MoveToEx(hDc, kLabelWidth, yAxis, nullptr);
    ::LineTo(hDc, rc.right, yAxis);
    RECT rcTitle = {2, yAxis, kLabelWidth - 4, rc.bottom};
    ::DrawTextW(hDc, L"LBA", -1, &rcTitle, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    for (const insight::AxisTick& tick : m_Image.axis) {
        // The middle of the tick's column: column 0 of 4 on a 400 pixel plot gives 1 * 400 / 8 =
        // 50 pixels right of the labels.
        const int x =
            kLabelWidth + static_cast<int>((static_cast<long long>(tick.nColumn) * 2 + 1) * nPlot /
                                           (2LL * m_Image.nWidth));
        ::MoveToEx(hDc, x, yAxis, nullptr);
        ::LineTo(hDc, x, yAxis + 4);
        const std::wstring strLabel = Widen(tick.strLabel);
        SIZE extent = {};
        ::GetTextExtentPoint32W(hDc, strLabel.c_str(), static_cast<int>(strLabel.size()), &extent);
        // The upper limit is raised to kLabelWidth because std::clamp needs its low bound not
        // above its high one, which a label wider than the plot would break.
        const int xText = std::clamp(x - static_cast<int>(extent.cx) / 2, kLabelWidth,
                                     std::max(kLabelWidth, static_cast<int>(rc.right - extent.cx)));
        RECT rcLabel = {xText, yAxis + 3, xText + extent.cx, rc.bottom};
        ::DrawTextW(hDc, strLabel.c_str(), -1, &rcLabel, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
}

void CLaneControl::Paint() {
    PAINTSTRUCT ps;
    const HDC hDc = ::BeginPaint(m_hWnd, &ps);
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    ::FillRect(hDc, &rc, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    const view::LaneImage& image = m_Image;
    if (image.nWidth != 0 && image.nHeight != 0) {
        // A bottom-up DIB wants its rows in BGR order, each padded to four bytes.
        const std::size_t nStride = (std::size_t{image.nWidth} * 3 + 3) & ~std::size_t{3};
        std::vector<std::uint8_t> bits(nStride * image.nHeight);
        for (unsigned y = 0; y < image.nHeight; ++y) {
            // A positive biHeight puts the lowest row first in memory, so image row 0 goes to the
            // end of the buffer.
            std::uint8_t* pRow = &bits[(image.nHeight - 1 - y) * nStride];
            for (unsigned x = 0; x < image.nWidth; ++x) {
                const insight::Rgb rgb = image.At(x, y);
                pRow[x * 3] = rgb.b;
                pRow[x * 3 + 1] = rgb.g;
                pRow[x * 3 + 2] = rgb.r;
            }
        }
        BITMAPINFO bmi = {};
        bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
        bmi.bmiHeader.biWidth = static_cast<LONG>(image.nWidth);
        bmi.bmiHeader.biHeight = static_cast<LONG>(image.nHeight);
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 24;
        bmi.bmiHeader.biCompression = BI_RGB;
        ::SetStretchBltMode(hDc, COLORONCOLOR);
        const int nLanes = LanesHeight();
        ::StretchDIBits(hDc, kLabelWidth, 0, rc.right - kLabelWidth, nLanes, 0, 0,
                        static_cast<int>(image.nWidth), static_cast<int>(image.nHeight),
                        bits.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
        const double fScale = static_cast<double>(nLanes) / image.nHeight;
        const int nPlot = rc.right - kLabelWidth;
        const auto columnX = [&](unsigned x) {
            return kLabelWidth + static_cast<int>(static_cast<long long>(x) * nPlot /
                                                  static_cast<long long>(image.nWidth));
        };
        if (m_nPosition >= 0) {
            // ddrescue's position: a dotted black line.
            const HPEN hPen = ::CreatePen(PS_DOT, 1, RGB(0, 0, 0));
            const HGDIOBJ hOldPen = ::SelectObject(hDc, hPen);
            const int x = columnX(static_cast<unsigned>(m_nPosition));
            ::MoveToEx(hDc, x, 0, nullptr);
            ::LineTo(hDc, x, rc.bottom);
            ::SelectObject(hDc, hOldPen);
            ::DeleteObject(hPen);
        }
        if (m_bOverview) {
            const HBRUSH hRed = ::CreateSolidBrush(RGB(255, 0, 0));
            // At least two pixels wide, so that a short range stays visible: with 1000 columns on
            // 500 pixels, column 10 alone would start and end at pixel 5 of the plot. The second
            // frame, one pixel further in, thickens the border.
            RECT rcMark = {columnX(m_nMarkFrom), 0,
                           std::max(columnX(m_nMarkFrom) + 2, columnX(m_nMarkTo + 1)), rc.bottom};
            ::FrameRect(hDc, &rcMark, hRed);
            ::InflateRect(&rcMark, -1, -1);
            ::FrameRect(hDc, &rcMark, hRed);
            ::DeleteObject(hRed);
        } else {
            const HGDIOBJ hOld = ::SelectObject(hDc, m_hFont);
            ::SetBkMode(hDc, TRANSPARENT);
            for (std::size_t i = 0; i < image.laneHeads.size(); ++i) {
                RECT rcLabel = {
                    2, static_cast<int>(i * insight::kLanePitch * fScale), kLabelWidth - 4,
                    static_cast<int>((i * insight::kLanePitch + insight::kLaneHeight) * fScale)};
                const std::wstring strLabel = Widen(view::HeadName(image.laneHeads[i]));
                ::DrawTextW(hDc, strLabel.c_str(), -1, &rcLabel,
                            DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
            }
            PaintAxis(hDc, rc);
            ::SelectObject(hDc, hOld);
            if (m_nDragFrom) {
                RECT rcDrag = {std::min(*m_nDragFrom, m_nDragTo), 0,
                               std::max(*m_nDragFrom, m_nDragTo) + 1, rc.bottom};
                ::InvertRect(hDc, &rcDrag);
            }
        }
    }
    ::EndPaint(m_hWnd, &ps);
}

} // namespace toravel
