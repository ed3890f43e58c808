#include "win32mapviewwnd.h"

#include "aboutdlg.h"
#include "convert/convertjob.h"
#include "filechooser.h"
#include "flowlayout.h"
#include "view/viewtexts.h"
#include "widetext.h"
#include "win32toravelwnd.h"
#include "windowmessages.h"

#include <algorithm>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <vector>
#include <windowsx.h>

namespace toravel {

namespace {

constexpr wchar_t kViewClass[] = L"ToravelMapView";
constexpr wchar_t kLanesClass[] = L"ToravelMapLanes";
// Posted to the window to run a function on its thread later: lParam is a std::function made with
// new, deleted once run (or once the window goes).
constexpr UINT kWmPosted = WM_APP + 3;
// The timer that follows a ddrescue mapfile.
constexpr UINT_PTR kFollowTimer = 1;

// Every view window of this thread, and those that OpenOwned made.
std::vector<CWin32MapViewWnd*> g_Views;
std::vector<CWin32MapViewWnd*> g_Owned;

void RegisterClasses(HINSTANCE hInstance) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = hInstance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = ::LoadIconW(hInstance, MAKEINTRESOURCEW(kIdrMainFrame));
    wc.lpszClassName = kViewClass;
    ::RegisterClassExW(&wc); // a second registration fails harmlessly
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.hIcon = nullptr;
    wc.lpszClassName = kLanesClass;
    ::RegisterClassExW(&wc);
}

} // namespace

CWin32MapViewWnd::CWin32MapViewWnd(CMapViewDlg& dlg, HINSTANCE hInstance)
    : m_Dlg(dlg), m_hInstance(hInstance ? hInstance : ::GetModuleHandleW(nullptr)),
      m_fnChooseFile(ChooseWithSystemDialog) {}

CWin32MapViewWnd::~CWin32MapViewWnd() {
    Destroy();
    std::erase(g_Views, this);
}

void CWin32MapViewWnd::Destroy() {
    if (!m_bDetached && m_hWnd != nullptr) {
        m_bDetached = true;
        m_Dlg.Detach();
    }
    if (m_hWnd != nullptr) {
        const HWND hWnd = m_hWnd;
        m_hWnd = nullptr;
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        // Calls posted and not yet run go with the window (nothing posts once detached).
        MSG msg;
        while (::PeekMessageW(&msg, hWnd, kWmPosted, kWmPosted, PM_REMOVE)) {
            delete reinterpret_cast<std::function<void()>*>(msg.lParam);
        }
        ::DestroyWindow(hWnd);
    }
    if (m_hFont != nullptr) {
        ::DeleteObject(m_hFont);
        m_hFont = nullptr;
    }
}

bool CWin32MapViewWnd::Create(HWND hOwner) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES |
                                                 ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&icc);
    RegisterClasses(m_hInstance);
    m_nThreadId = ::GetCurrentThreadId();
    const HWND hWnd = ::CreateWindowExW(
        0, kViewClass, Widen(texts::kViewCaption).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
        CW_USEDEFAULT, CW_USEDEFAULT, 960, 640, hOwner, nullptr, m_hInstance, nullptr);
    if (hWnd == nullptr) {
        return false;
    }
    m_hWnd = hWnd;
    g_Views.push_back(this);
    ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
    OnCreate();
    ::ShowWindow(hWnd, SW_SHOWNORMAL);
    Layout();
    return true;
}

CWin32MapViewWnd* CWin32MapViewWnd::OpenOwned(HWND hOwner, const std::string& strMapPath) {
    auto pDlg = std::make_unique<CMapViewDlg>();
    CMapViewDlg& dlg = *pDlg;
    auto* pWnd = new CWin32MapViewWnd(
        dlg, reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(hOwner, GWLP_HINSTANCE)));
    pWnd->m_pOwnedDlg = std::move(pDlg);
    if (!pWnd->Create(hOwner)) {
        delete pWnd;
        return nullptr;
    }
    g_Owned.push_back(pWnd);
    if (!strMapPath.empty()) {
        dlg.OpenMap(strMapPath);
    }
    return pWnd;
}

void CWin32MapViewWnd::CloseOwned(HWND hOwner) {
    for (CWin32MapViewWnd* pWnd : std::vector<CWin32MapViewWnd*>(g_Owned)) {
        if (pWnd->m_hWnd == nullptr || ::GetWindow(pWnd->m_hWnd, GW_OWNER) == hOwner) {
            std::erase(g_Owned, pWnd);
            delete pWnd;
        }
    }
}

bool CWin32MapViewWnd::PreTranslate(const MSG& msg) {
    for (CWin32MapViewWnd* pWnd : g_Views) {
        if (pWnd->m_hWnd != nullptr &&
            (msg.hwnd == pWnd->m_hWnd || ::IsChild(pWnd->m_hWnd, msg.hwnd))) {
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_BACK) {
                pWnd->m_Dlg.ZoomBack();
                return true;
            }
            // Tab and the arrows go from control to control, as in a dialog.
            MSG copy = msg;
            return ::IsDialogMessageW(pWnd->m_hWnd, &copy) != 0;
        }
    }
    return false;
}

void CWin32MapViewWnd::OnCreate() {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    // Without smoothing: Latin letters as black as the Chinese glyphs of a Chinese system font.
    metrics.lfMessageFont.lfQuality = NONANTIALIASED_QUALITY;
    m_hFont = ::CreateFontIndirectW(&metrics.lfMessageFont);
    const auto child = [&](const wchar_t* pszClass, const char* pszText, DWORD nStyle, int nId,
                           DWORD nExStyle = 0) {
        const HWND hItem = ::CreateWindowExW(
            nExStyle, pszClass, pszText ? Widen(pszText).c_str() : L"",
            WS_CHILD | WS_VISIBLE | nStyle, 0, 0, 10, 10, m_hWnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), m_hInstance, nullptr);
        ::SendMessageW(hItem, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
        return hItem;
    };
    // Made in the order they are seen, which is the order Tab goes through them: the map's row,
    // the mapfile's row, the overview and the lanes (no tab stop: they take the mouse), the table,
    // the status line, the actions, the bar and 取消.
    child(L"BUTTON", texts::kViewBrowse, WS_TABSTOP | BS_PUSHBUTTON, kIdBrowse);
    child(L"BUTTON", texts::kViewBack, WS_TABSTOP | BS_PUSHBUTTON, kIdBack);
    child(L"BUTTON", texts::kViewWhole, WS_TABSTOP | BS_PUSHBUTTON, kIdWhole);
    child(L"BUTTON", texts::kViewTableFollows, WS_TABSTOP | BS_AUTOCHECKBOX, kIdFollow);
    child(L"BUTTON", texts::kViewOpenMapfile, WS_TABSTOP | BS_PUSHBUTTON, kIdMapfile);
    // Checked: the lanes by rescue status while a mapfile is shown; cleared: by UDMA code.
    child(L"BUTTON", texts::kViewColourByRescue, WS_TABSTOP | BS_AUTOCHECKBOX, kIdRescueColours);
    ::CheckDlgButton(m_hWnd, kIdRescueColours, BST_CHECKED);
    const HWND hOverview = child(kLanesClass, nullptr, 0, kIdOverview);
    const HWND hPicture = child(kLanesClass, nullptr, 0, kIdPicture);
    for (HWND hLanes : {hOverview, hPicture}) {
        ::SetWindowLongPtrW(hLanes, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LanesProc));
    }
    const HWND hTable = child(WC_LISTVIEWW, nullptr, WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
                              kIdTable, WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(hTable, LVS_EX_FULLROWSELECT);
    m_Status.Attach(child(L"STATIC", texts::kViewNoMap, CStatusLines::kStyle, kIdStatus), m_hFont,
                    m_hInstance);
    child(L"BUTTON", texts::kViewSavePicture, WS_TABSTOP | BS_PUSHBUTTON, kIdSavePicture);
    child(L"BUTTON", texts::kViewSaveTable, WS_TABSTOP | BS_PUSHBUTTON, kIdSaveTable);
    child(L"BUTTON", texts::kViewSaveDomain, WS_TABSTOP | BS_PUSHBUTTON, kIdSaveDomain);
    child(L"BUTTON", texts::kViewSaveDomainInvert, WS_TABSTOP | BS_PUSHBUTTON, kIdSaveInverse);
    child(PROGRESS_CLASSW, nullptr, PBS_SMOOTH, kIdProgress);
    ::SendDlgItemMessageW(m_hWnd, kIdProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    child(L"BUTTON", texts::kViewCancel, WS_TABSTOP | BS_PUSHBUTTON, kIdCancel);

    // The hover text: a tooltip over the picture whose text follows the pointer.
    m_hTip =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, m_hInstance, nullptr);
    if (m_hTip != nullptr) {
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
        tool.hwnd = m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(hPicture);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(m_hTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(m_hTip, TTM_SETMAXTIPWIDTH, 0, 600);
    }
    ::DragAcceptFiles(m_hWnd, TRUE);
    m_Dlg.Attach(*this);
}

int CWin32MapViewWnd::ItemWidth(int nId) const {
    return CFlowLayout::ItemWidth(Item(nId), m_hFont);
}

int CWin32MapViewWnd::FlowRows(const std::vector<Group>& groups, int nClientWidth, int y,
                               bool bLastAtRight, bool bPlace) const {
    return CFlowLayout::Rows(m_hWnd, groups, nClientWidth, y, bLastAtRight, bPlace);
}

std::vector<CWin32MapViewWnd::Group> CWin32MapViewWnd::TopGroups() const {
    return {{{kIdBrowse, ItemWidth(kIdBrowse)},
             {kIdBack, ItemWidth(kIdBack)},
             {kIdWhole, ItemWidth(kIdWhole)},
             {kIdFollow, ItemWidth(kIdFollow)}},
            {{kIdMapfile, ItemWidth(kIdMapfile)}, {kIdRescueColours, ItemWidth(kIdRescueColours)}}};
}

std::vector<CWin32MapViewWnd::Group> CWin32MapViewWnd::BottomGroups() const {
    return {{{kIdSavePicture, ItemWidth(kIdSavePicture)},
             {kIdSaveTable, ItemWidth(kIdSaveTable)},
             {kIdSaveDomain, ItemWidth(kIdSaveDomain)},
             {kIdSaveInverse, ItemWidth(kIdSaveInverse)}},
            {{kIdProgress, 196}, {kIdCancel, 80}}};
}

int CWin32MapViewWnd::MinClientHeight(int nClientWidth) const {
    return kMargin + FlowRows(TopGroups(), nClientWidth, 0, false, false) + kMargin +
           kOverviewHeight + kMargin + static_cast<int>(insight::kLanePitch) + kMargin +
           kMinTableHeight + 4 + m_Status.Height() + 4 +
           FlowRows(BottomGroups(), nClientWidth, 0, true, false) + kMargin;
}

void CWin32MapViewWnd::Layout() {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    const int nWidth = rc.right - 2 * kMargin;
    const auto place = [&](int nId, int x, int y, int w, int h) {
        ::MoveWindow(Item(nId), x, y, std::max(w, 1), std::max(h, 1), TRUE);
    };
    // The map's row, then the mapfile's: on one line where the window is wide enough, else the
    // mapfile's on a line of its own.
    const int nTop = FlowRows(TopGroups(), rc.right, kMargin, false, true);
    // At the bottom the actions, with the bar and 取消 at the right end (on a line of their own
    // where the window is narrow); above them the status area, its lines the whole width.
    const std::vector<Group> bottom = BottomGroups();
    const int yButtons = rc.bottom - kMargin - FlowRows(bottom, rc.right, 0, true, false);
    FlowRows(bottom, rc.right, yButtons, true, true);
    const int yStatus = yButtons - 4 - m_Status.Height();
    place(kIdStatus, kMargin, yStatus, nWidth, m_Status.Height());
    m_Status.OnSized();
    const int yOverview = kMargin + nTop + kMargin;
    place(kIdOverview, kMargin, yOverview, nWidth, kOverviewHeight);
    // The lanes take three fifths of what is left, the table the rest.
    const int yPicture = yOverview + kOverviewHeight + kMargin;
    const int nRest = std::max(0, yStatus - 4 - kMargin - yPicture);
    const int nPicture = std::max(static_cast<int>(insight::kLanePitch),
                                  std::min(nRest * 3 / 5, nRest - kMargin - kMinTableHeight));
    place(kIdPicture, kMargin, yPicture, nWidth, nPicture);
    place(kIdTable, kMargin, yPicture + nPicture + kMargin, nWidth,
          yStatus - 4 - (yPicture + nPicture + kMargin));
    m_Dlg.OnResize(PlotColumns());
}

unsigned CWin32MapViewWnd::PlotColumns() const {
    RECT rc;
    ::GetClientRect(Item(kIdPicture), &rc);
    return static_cast<unsigned>(std::max(1L, rc.right - kLabelWidth));
}

LRESULT CALLBACK CWin32MapViewWnd::WindowProc(HWND hWnd, UINT nMessage, WPARAM wParam,
                                              LPARAM lParam) {
    auto* pWnd = reinterpret_cast<CWin32MapViewWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pWnd == nullptr) {
        return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
    }
    return pWnd->OnMessage(nMessage, wParam, lParam);
}

LRESULT CALLBACK CWin32MapViewWnd::LanesProc(HWND hWnd, UINT nMessage, WPARAM wParam,
                                             LPARAM lParam) {
    auto* pWnd =
        reinterpret_cast<CWin32MapViewWnd*>(::GetWindowLongPtrW(::GetParent(hWnd), GWLP_USERDATA));
    if (pWnd == nullptr) {
        return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
    }
    return pWnd->OnLanesMessage(hWnd, nMessage, wParam, lParam);
}

LRESULT CWin32MapViewWnd::OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) {
    const HWND hWnd = m_hWnd;
    switch (nMessage) {
    case WM_SIZE:
        Layout();
        return 0;
    case WM_DRAWITEM:
        if (wParam == kIdStatus) {
            m_Status.Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_GETMINMAXINFO: {
        // As narrow as kMinWidth, and as low as the controls at that width let it be.
        RECT rcFrame = {0, 0, 0, 0};
        ::AdjustWindowRectEx(&rcFrame, static_cast<DWORD>(::GetWindowLongW(hWnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongW(hWnd, GWL_EXSTYLE)));
        const int nFrameWidth = rcFrame.right - rcFrame.left;
        const int nFrameHeight = rcFrame.bottom - rcFrame.top;
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {
            kMinWidth, MinClientHeight(kMinWidth - nFrameWidth) + nFrameHeight};
        return 0;
    }
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            switch (LOWORD(wParam)) {
            case kIdBrowse:
                m_Dlg.OnBnClickedBrowse();
                break;
            case kIdBack:
                m_Dlg.ZoomBack();
                break;
            case kIdWhole:
                m_Dlg.ZoomWhole();
                break;
            case kIdCancel:
                m_Dlg.OnBnClickedCancel();
                break;
            case kIdMapfile:
                m_Dlg.OnBnClickedBrowseMapfile();
                break;
            case kIdSavePicture:
                m_Dlg.OnSavePicture();
                break;
            case kIdSaveTable:
                m_Dlg.OnSaveTable();
                break;
            case kIdSaveDomain:
                m_Dlg.OnSaveDomain(false);
                break;
            case kIdSaveInverse:
                m_Dlg.OnSaveDomain(true);
                break;
            case kIdFollow:
                m_Dlg.SetTableFollowsRange(::IsDlgButtonChecked(hWnd, kIdFollow) == BST_CHECKED);
                break;
            case kIdRescueColours:
                m_Dlg.SetRescueColours(::IsDlgButtonChecked(hWnd, kIdRescueColours) == BST_CHECKED);
                break;
            default:
                break;
            }
        }
        return 0;
    case WM_NOTIFY: {
        const auto* pHeader = reinterpret_cast<const NMHDR*>(lParam);
        if (pHeader->idFrom == kIdTable && pHeader->code == LVN_COLUMNCLICK) {
            const int nColumn = reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem;
            m_bSortDown = nColumn == m_nSortColumn && !m_bSortDown;
            m_nSortColumn = nColumn;
            FillTable();
        }
        return 0;
    }
    case WM_MOUSEWHEEL: {
        POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const HWND hPicture = Item(kIdPicture);
        ::ScreenToClient(hPicture, &pt);
        RECT rc;
        ::GetClientRect(hPicture, &rc);
        if (::PtInRect(&rc, pt) && pt.x >= kLabelWidth) {
            m_Dlg.ZoomWheel(ColumnAt(m_Picture, hPicture, pt.x),
                            GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
        }
        return 0;
    }
    case WM_SYSCOMMAND:
        if (m_Dlg.OnSysCommand(static_cast<unsigned>(wParam))) {
            return 0;
        }
        break;
    case WM_DROPFILES: {
        const auto hDrop = reinterpret_cast<HDROP>(wParam);
        const std::vector<std::string> files = DroppedFiles(hDrop);
        ::DragFinish(hDrop);
        m_Dlg.OnDropFiles(files);
        return 0;
    }
    case WM_CLOSE:
        m_Dlg.OnClose();
        return 0;
    case WM_TIMER:
        if (wParam == kFollowTimer) {
            m_Dlg.OnFollowTimer();
        }
        return 0;
    case kWmEnd:
        if (m_pOwnedDlg) {
            std::erase(g_Owned, this);
            delete this; // detaches (no read runs now) and destroys the window
        } else {
            ::ShowWindow(hWnd, SW_HIDE);
        }
        return 0;
    case kWmRunOnWindowThread:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    case kWmPosted: {
        const std::unique_ptr<std::function<void()>> pfn(
            reinterpret_cast<std::function<void()>*>(lParam));
        (*pfn)();
        return 0;
    }
    default:
        break;
    }
    return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
}

unsigned CWin32MapViewWnd::ColumnAt(const Lanes& lanes, HWND hLanes, int x) const {
    RECT rc;
    ::GetClientRect(hLanes, &rc);
    const int nPlot = std::max(1, static_cast<int>(rc.right) - kLabelWidth);
    const int nColumns = lanes.image.nWidth != 0 ? static_cast<int>(lanes.image.nWidth) : nPlot;
    return static_cast<unsigned>(std::clamp((x - kLabelWidth) * nColumns / nPlot, 0, nColumns - 1));
}

LRESULT CWin32MapViewWnd::OnLanesMessage(HWND hLanes, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    const bool bOverview = ::GetDlgCtrlID(hLanes) == kIdOverview;
    Lanes& lanes = bOverview ? m_Overview : m_Picture;
    switch (nMessage) {
    case WM_PAINT:
        PaintLanes(hLanes, lanes, bOverview);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        if (!bOverview && GET_X_LPARAM(lParam) >= kLabelWidth) {
            ::SetCapture(hLanes);
            lanes.nDragFrom = GET_X_LPARAM(lParam);
            lanes.nDragTo = *lanes.nDragFrom;
        }
        return 0;
    case WM_MOUSEMOVE: {
        const int x = GET_X_LPARAM(lParam);
        const int y = GET_Y_LPARAM(lParam);
        if (lanes.nDragFrom) {
            lanes.nDragTo = std::max(kLabelWidth, x);
            ::InvalidateRect(hLanes, nullptr, FALSE);
        }
        if (bOverview || m_hTip == nullptr || lanes.image.nHeight == 0) {
            return 0;
        }
        RECT rc;
        ::GetClientRect(hLanes, &rc);
        const int yImage = y * static_cast<int>(lanes.image.nHeight) / std::max(1L, rc.bottom);
        const auto nLane = static_cast<unsigned>(yImage / static_cast<int>(insight::kLanePitch));
        std::wstring strTip;
        if (x >= kLabelWidth && yImage >= 0 &&
            yImage % static_cast<int>(insight::kLanePitch) <
                static_cast<int>(insight::kLaneHeight)) {
            strTip = Widen(m_Dlg.HoverText(ColumnAt(lanes, hLanes, x), nLane));
        }
        if (strTip != m_strTip) {
            m_strTip = strTip;
            TTTOOLINFOW tool = {};
            tool.cbSize = sizeof(tool);
            tool.hwnd = m_hWnd;
            tool.uId = reinterpret_cast<UINT_PTR>(hLanes);
            tool.lpszText = m_strTip.data();
            ::SendMessageW(m_hTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (!lanes.nDragFrom) {
            return 0;
        }
        ::ReleaseCapture();
        const int x0 = *lanes.nDragFrom;
        const int x1 = std::max(kLabelWidth, static_cast<int>(GET_X_LPARAM(lParam)));
        lanes.nDragFrom.reset();
        ::InvalidateRect(hLanes, nullptr, FALSE);
        if (std::abs(x1 - x0) >= 2) {
            m_Dlg.ZoomColumns(ColumnAt(lanes, hLanes, x0), ColumnAt(lanes, hLanes, x1));
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
        return OnMessage(nMessage, wParam, lParam);
    default:
        return ::DefWindowProcW(hLanes, nMessage, wParam, lParam);
    }
}

void CWin32MapViewWnd::PaintLanes(HWND hLanes, const Lanes& lanes, bool bOverview) {
    PAINTSTRUCT ps;
    const HDC hDc = ::BeginPaint(hLanes, &ps);
    RECT rc;
    ::GetClientRect(hLanes, &rc);
    ::FillRect(hDc, &rc, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    const view::LaneImage& image = lanes.image;
    if (image.nWidth != 0 && image.nHeight != 0) {
        // A bottom-up DIB wants its rows in BGR order, each padded to four bytes.
        const std::size_t nStride = (std::size_t{image.nWidth} * 3 + 3) & ~std::size_t{3};
        std::vector<std::uint8_t> bits(nStride * image.nHeight);
        for (unsigned y = 0; y < image.nHeight; ++y) {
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
        ::StretchDIBits(hDc, kLabelWidth, 0, rc.right - kLabelWidth, rc.bottom, 0, 0,
                        static_cast<int>(image.nWidth), static_cast<int>(image.nHeight),
                        bits.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
        const double fScale = static_cast<double>(rc.bottom) / image.nHeight;
        const int nPlot = rc.right - kLabelWidth;
        const auto columnX = [&](unsigned x) {
            return kLabelWidth + static_cast<int>(static_cast<long long>(x) * nPlot /
                                                  static_cast<long long>(image.nWidth));
        };
        if (lanes.nPosition >= 0) {
            // ddrescue's position: a dotted black line.
            const HPEN hPen = ::CreatePen(PS_DOT, 1, RGB(0, 0, 0));
            const HGDIOBJ hOldPen = ::SelectObject(hDc, hPen);
            const int x = columnX(static_cast<unsigned>(lanes.nPosition));
            ::MoveToEx(hDc, x, 0, nullptr);
            ::LineTo(hDc, x, rc.bottom);
            ::SelectObject(hDc, hOldPen);
            ::DeleteObject(hPen);
        }
        if (bOverview) {
            const HBRUSH hRed = ::CreateSolidBrush(RGB(255, 0, 0));
            RECT rcMark = {columnX(lanes.nMarkFrom), 0,
                           std::max(columnX(lanes.nMarkFrom) + 2, columnX(lanes.nMarkTo + 1)),
                           rc.bottom};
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
            ::SelectObject(hDc, hOld);
            if (lanes.nDragFrom) {
                RECT rcDrag = {std::min(*lanes.nDragFrom, lanes.nDragTo), 0,
                               std::max(*lanes.nDragFrom, lanes.nDragTo) + 1, rc.bottom};
                ::InvertRect(hDc, &rcDrag);
            }
        }
    }
    ::EndPaint(hLanes, &ps);
}

void CWin32MapViewWnd::SetCaption(const std::string& strText) {
    ::SetWindowTextW(m_hWnd, Widen(strText).c_str());
}

void CWin32MapViewWnd::SetStatusText(const std::string& strText) {
    m_Status.SetText(Widen(strText));
}

void CWin32MapViewWnd::SetReading(bool bReading) {
    ::ShowWindow(Item(kIdProgress), bReading ? SW_SHOWNA : SW_HIDE);
    ::ShowWindow(Item(kIdCancel), bReading ? SW_SHOWNA : SW_HIDE);
    ::EnableWindow(Item(kIdBrowse), !bReading);
}

void CWin32MapViewWnd::SetProgressPos(int nPos) {
    ::SendDlgItemMessageW(m_hWnd, kIdProgress, PBM_SETPOS, static_cast<WPARAM>(nPos), 0);
}

void CWin32MapViewWnd::ShowTable(const view::HeadTable& table) {
    m_Table = table;
    FillTable();
}

void CWin32MapViewWnd::FillTable() {
    const HWND hTable = Item(kIdTable);
    const HWND hHeader = ListView_GetHeader(hTable);
    if (Header_GetItemCount(hHeader) != static_cast<int>(m_Table.header.size())) {
        while (ListView_DeleteColumn(hTable, 0)) {
        }
        for (std::size_t c = 0; c < m_Table.header.size(); ++c) {
            std::wstring strTitle = Widen(m_Table.header[c]);
            LVCOLUMNW column = {};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            column.fmt = c == view::kColCodes || c == view::kColHead ? LVCFMT_LEFT : LVCFMT_RIGHT;
            column.cx = c == view::kColCodes ? 160 : 100;
            column.pszText = strTitle.data();
            ListView_InsertColumn(hTable, static_cast<int>(c), &column);
        }
    }
    // The rows in the order the last click on a column asked for.
    std::vector<std::size_t> order(m_Table.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const int nSort = m_nSortColumn;
    if (nSort >= 0 && nSort < static_cast<int>(m_Table.header.size())) {
        const auto nColumn = static_cast<std::size_t>(nSort);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const view::TableCell& ca = m_Table.rows[a][nColumn];
            const view::TableCell& cb = m_Table.rows[b][nColumn];
            const bool bLess =
                nColumn == view::kColCodes ? ca.strText < cb.strText : ca.fKey < cb.fKey;
            const bool bMore =
                nColumn == view::kColCodes ? cb.strText < ca.strText : cb.fKey < ca.fKey;
            return m_bSortDown ? bMore : bLess;
        });
    }
    ListView_DeleteAllItems(hTable);
    m_RowOrder = order;
    for (std::size_t r = 0; r < order.size(); ++r) {
        const auto& row = m_Table.rows[order[r]];
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::wstring strText = Widen(row[c].strText);
            LVITEMW item = {};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(r);
            item.iSubItem = static_cast<int>(c);
            item.pszText = strText.data();
            if (c == 0) {
                ListView_InsertItem(hTable, &item);
            } else {
                ListView_SetItem(hTable, &item);
            }
        }
    }
}

void CWin32MapViewWnd::ShowPicture(const view::LaneImage& lanes) {
    m_Picture.image = lanes;
    ::InvalidateRect(Item(kIdPicture), nullptr, FALSE);
}

void CWin32MapViewWnd::ShowOverview(const view::LaneImage& lanes, unsigned nMarkFrom,
                                    unsigned nMarkTo) {
    m_Overview.image = lanes;
    m_Overview.nMarkFrom = nMarkFrom;
    m_Overview.nMarkTo = nMarkTo;
    ::InvalidateRect(Item(kIdOverview), nullptr, FALSE);
}

void CWin32MapViewWnd::SetBackEnabled(bool bEnabled) {
    ::EnableWindow(Item(kIdBack), bEnabled);
}

void CWin32MapViewWnd::ShowPosition(int nColumn, int nOverviewColumn) {
    m_Picture.nPosition = nColumn;
    m_Overview.nPosition = nOverviewColumn;
    ::InvalidateRect(Item(kIdPicture), nullptr, FALSE);
    ::InvalidateRect(Item(kIdOverview), nullptr, FALSE);
}

void CWin32MapViewWnd::SetFollowTimer(bool bOn) {
    if (bOn) {
        ::SetTimer(m_hWnd, kFollowTimer, 3000, nullptr);
    } else {
        ::KillTimer(m_hWnd, kFollowTimer);
    }
}

void CWin32MapViewWnd::ShowMessage(const std::string& strText, std::uint32_t nType) {
    ShowMessageBox(m_hWnd, strText, CWin32ToravelWnd::AppName(), nType);
}

std::optional<std::string> CWin32MapViewWnd::ChooseFile(const std::string& strTitle,
                                                        const FileFilter& filter,
                                                        const std::string& strInitialDir,
                                                        bool bMustExist) {
    const std::optional<std::wstring> strPath =
        m_fnChooseFile(m_hWnd, Widen(strTitle), ChooserFilter(filter), Widen(strInitialDir),
                       OpenChooserFlags(bMustExist), false);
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

std::uint16_t CWin32MapViewWnd::SelectedHeads() const {
    std::uint16_t nHeads = 0;
    const HWND hTable = Item(kIdTable);
    for (int i = ListView_GetNextItem(hTable, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(hTable, i, LVNI_SELECTED)) {
        if (static_cast<std::size_t>(i) < m_RowOrder.size()) {
            nHeads |= static_cast<std::uint16_t>(
                1u << m_Table.rowHeads[m_RowOrder[static_cast<std::size_t>(i)]]);
        }
    }
    return nHeads;
}

std::vector<unsigned> CWin32MapViewWnd::TableOrder() const {
    std::vector<unsigned> heads;
    for (std::size_t r : m_RowOrder) {
        if (r < m_Table.rowHeads.size()) {
            heads.push_back(m_Table.rowHeads[r]);
        }
    }
    return heads;
}

void CWin32MapViewWnd::AppendSystemMenu(unsigned nCommand, const std::string& strText) {
    AppendSystemMenuEntry(m_hWnd, nCommand, Widen(strText));
}

void CWin32MapViewWnd::ShowAboutBox() {
    CAboutDlg::DoModal(m_hInstance, m_hWnd);
}

void CWin32MapViewWnd::EndDialog() {
    m_bEnded = true;
    ::PostMessageW(m_hWnd, kWmEnd, 0, 0);
}

void CWin32MapViewWnd::ServeUntil(const std::function<bool()>& fnDone) {
    ServeMessagesUntil(fnDone, [](MSG& msg) {
        if (!PreTranslate(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    });
}

void CWin32MapViewWnd::RunOnWindowThread(const std::function<void()>& fn) {
    RunOnThreadOf(m_hWnd, m_nThreadId, fn);
}

void CWin32MapViewWnd::PostToWindowThread(std::function<void()> fn) {
    if (m_hWnd == nullptr) {
        return; // the window has gone: dropped
    }
    auto pfn = std::make_unique<std::function<void()>>(std::move(fn));
    if (::PostMessageW(m_hWnd, kWmPosted, 0, reinterpret_cast<LPARAM>(pfn.get()))) {
        pfn.release(); // the window deletes it
    }
}

} // namespace toravel
