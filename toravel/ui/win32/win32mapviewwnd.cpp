/*
 * Runs the map view's top-level window: it builds and places the controls, turns window messages
 * into calls on a CMapViewDlg, and shows what that object sends back. Create makes the window,
 * ties it to this object through its user data and lets OnCreate make the children before the
 * dialog object is attached. From then on WindowProc passes messages to OnMessage, and Layout
 * places everything again on each change of size. A window from OpenOwned owns its dialog object
 * and is deleted when it ends; any other is just hidden. The lists g_Views and g_Owned serve the
 * key handling and the closing of owned windows.
 */
#include "win32mapviewwnd.h"

#include "aboutdlg.h"
#include "convert/convertjob.h"
#include "filechooser.h"
#include "flowlayout.h"
#include "lanecontrol.h"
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
// Posted to the window to run a function on its thread later: lParam is a std::function made with
// new, deleted once run (or once the window goes).
constexpr UINT kWmPosted = WM_APP + 3;
// The timer that follows a ddrescue mapfile.
constexpr UINT_PTR kFollowTimer = 1;

// Every view window of this thread, and those that OpenOwned made.
std::vector<CWin32MapViewWnd*> g_Views;
// An entry here owns its window object: the code that erases it also deletes it, as CloseOwned and
// the kWmEnd case do.
std::vector<CWin32MapViewWnd*> g_Owned;

void RegisterClasses(HINSTANCE hInstance) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // The default procedure takes the messages sent during creation, when no object is tied to the
    // window yet; Create then puts WindowProc in its place.
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = hInstance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The API takes a system colour plus one in place of a brush handle, so that colour 0 is not
    // read as no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = ::LoadIconW(hInstance, MAKEINTRESOURCEW(kIdrMainFrame));
    wc.lpszClassName = kViewClass;
    ::RegisterClassExW(&wc); // a second registration fails harmlessly
}

} // namespace

// The dialog object is held by reference and must outlive this one, whose destructor may still
// call Detach on it. Without an instance handle the running program's own is used.
CWin32MapViewWnd::CWin32MapViewWnd(CMapViewDlg& dlg, HINSTANCE hInstance)
    : m_Dlg(dlg), m_hInstance(hInstance ? hInstance : ::GetModuleHandleW(nullptr)),
      m_fnChooseFile(ChooseWithSystemDialog) {}

CWin32MapViewWnd::~CWin32MapViewWnd() {
    Destroy();
    std::erase(g_Views, this);
}

// Can be called again without effect, since each handle is cleared once dealt with. The dialog
// object is detached first, while the window still exists; if Create never succeeded there is no
// window and Detach is not called.
void CWin32MapViewWnd::Destroy() {
    if (!m_bDetached && m_hWnd != nullptr) {
        m_bDetached = true;
        m_Dlg.Detach();
    }
    if (m_hWnd != nullptr) {
        const HWND hWnd = m_hWnd;
        // Cleared before the window is destroyed: PostToWindowThread then drops its calls, and
        // with the user data gone too, the messages DestroyWindow sends go to the default
        // procedure instead of this object.
        m_hWnd = nullptr;
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        // Calls posted and not yet run go with the window (nothing posts once detached).
        MSG msg;
        while (::PeekMessageW(&msg, hWnd, kWmPosted, kWmPosted, PM_REMOVE)) {
            delete reinterpret_cast<std::function<void()>*>(msg.lParam);
        }
        ::DestroyWindow(hWnd);
    }
    // The font goes after the window, as the child controls use it until they are destroyed.
    if (m_hFont != nullptr) {
        ::DeleteObject(m_hFont);
        m_hFont = nullptr;
    }
}

bool CWin32MapViewWnd::Create(HWND hOwner) {
    // The progress bar and the list view have window classes of their own, which must be
    // registered before OnCreate makes such controls.
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES |
                                                 ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&icc);
    RegisterClasses(m_hInstance);
    // A window's messages arrive on the thread that created it, so this is the thread
    // RunOnWindowThread has to reach.
    m_nThreadId = ::GetCurrentThreadId();
    const HWND hWnd = ::CreateWindowExW(
        0, kViewClass, Widen(texts::kViewCaption).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
        CW_USEDEFAULT, CW_USEDEFAULT, 1600, 900, hOwner, nullptr, m_hInstance, nullptr);
    if (hWnd == nullptr) {
        return false;
    }
    // The handle and the user data are set before WindowProc is installed, so its first message
    // already finds a usable object.
    m_hWnd = hWnd;
    g_Views.push_back(this);
    ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
    // The children must exist before the window is shown, because showing it can send WM_SIZE, and
    // Layout then moves them.
    OnCreate();
    ::ShowWindow(hWnd, SW_SHOWNORMAL);
    // The children were made 10 by 10 in the corner; this places them even if showing the window
    // brought no WM_SIZE.
    Layout();
    return true;
}

// Makes a view that owns its dialog object and belongs to g_Owned, so the caller must not delete
// the pointer it gets. The pointer is good until the view ends itself or CloseOwned deletes it;
// null means the window could not be made.
CWin32MapViewWnd* CWin32MapViewWnd::OpenOwned(HWND hOwner, const std::string& strMapPath) {
    auto pDlg = std::make_unique<CMapViewDlg>();
    // Taken before pDlg is moved into the window object; the move changes the owner and not the
    // address, so the reference stays valid.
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

// Deletes the owned views whose owner window is hOwner, and those that have no window any more.
// Views owned by another window stay open.
void CWin32MapViewWnd::CloseOwned(HWND hOwner) {
    // The loop runs over a copy, because erasing from g_Owned inside it would invalidate the
    // iterators.
    for (CWin32MapViewWnd* pWnd : std::vector<CWin32MapViewWnd*>(g_Owned)) {
        if (pWnd->m_hWnd == nullptr || ::GetWindow(pWnd->m_hWnd, GW_OWNER) == hOwner) {
            std::erase(g_Owned, pWnd);
            delete pWnd;
        }
    }
}

// Returns true when the message has been used up, and the message loop must then neither translate
// nor dispatch it. The first view that is the target or its parent decides; a message for no view
// gives false.
bool CWin32MapViewWnd::PreTranslate(const MSG& msg) {
    for (CWin32MapViewWnd* pWnd : g_Views) {
        if (pWnd->m_hWnd != nullptr &&
            (msg.hwnd == pWnd->m_hWnd || ::IsChild(pWnd->m_hWnd, msg.hwnd))) {
            // Backspace steps back to the previous zoom from any control except the go-to box,
            // where it has to delete a character.
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_BACK &&
                msg.hwnd != pWnd->Item(kIdGoToEdit)) {
                pWnd->m_Dlg.ZoomBack();
                return true;
            }
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN &&
                msg.hwnd == pWnd->Item(kIdGoToEdit)) {
                pWnd->GoTo();
                return true;
            }
            // Tab and the arrows go from control to control, as in a dialog.
            MSG copy = msg;
            // IsDialogMessageW wants a pointer it may write through, hence the copy. A nonzero
            // result means it has already dispatched the message itself.
            return ::IsDialogMessageW(pWnd->m_hWnd, &copy) != 0;
        }
    }
    return false;
}

// Builds the contents in a fixed order: the font first, because each child is given it, then the
// children, then the dialog object. It needs m_hWnd set, as Create does beforehand.
void CWin32MapViewWnd::OnCreate() {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    // Without smoothing: Latin letters as black as the Chinese glyphs of a Chinese system font.
    metrics.lfMessageFont.lfQuality = NONANTIALIASED_QUALITY;
    m_hFont = ::CreateFontIndirectW(&metrics.lfMessageFont);
    const auto child = [&](const wchar_t* pszClass, const char* pszText, DWORD nStyle, int nId,
                           DWORD nExStyle = 0) {
        // For a child window the menu parameter carries the control's id, by which Item,
        // WM_COMMAND and WM_NOTIFY tell the controls apart.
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
    const CLaneControl::Events overview = {
        nullptr,
        nullptr,
        [this](int nSteps) { m_Dlg.Pan(nSteps); },
        [this](int nPages) { m_Dlg.PanPages(nPages); },
        [this](bool bEnd) { bEnd ? m_Dlg.PanToEnd() : m_Dlg.PanToStart(); },
        [this](unsigned x) { m_Dlg.OverviewPress(x); },
        [this](unsigned x) { m_Dlg.OverviewDrag(x); }};
    // The lanes share the overview's panning events. The two set here zoom to a dragged span of
    // columns and give the text for the column and lane under the pointer.
    CLaneControl::Events picture = overview;
    picture.fnDragged = [this](unsigned x0, unsigned x1) { m_Dlg.ZoomColumns(x0, x1); };
    picture.fnHoverText = [this](unsigned x, unsigned nLane) {
        return m_Dlg.PointerText(x, nLane);
    };
    m_Overview.Create(m_hWnd, kIdOverview, m_hInstance, m_hFont, overview);
    // The go-to box at the overview's right, after it in the Tab order.
    child(L"EDIT", nullptr, WS_TABSTOP | ES_AUTOHSCROLL, kIdGoToEdit, WS_EX_CLIENTEDGE);
    child(L"BUTTON", texts::kViewGoTo, WS_TABSTOP | BS_PUSHBUTTON, kIdGoTo);
    m_Picture.Create(m_hWnd, kIdPicture, m_hInstance, m_hFont, picture);
    // Several rows can be selected at once, as LVS_SINGLESEL is not set. LVS_SHOWSELALWAYS keeps
    // them marked without the focus, and OnTableCustomDraw then gives them the full colours.
    const HWND hTable = child(WC_LISTVIEWW, nullptr, WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
                              kIdTable, WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(hTable, LVS_EX_FULLROWSELECT);
    m_Status.Attach(child(L"STATIC", texts::kViewNoMap, CStatusLines::kStyle, kIdStatus), m_hFont,
                    m_hInstance);
    child(L"BUTTON", texts::kViewSavePicture, WS_TABSTOP | BS_PUSHBUTTON, kIdSavePicture);
    child(L"BUTTON", texts::kViewSaveTable, WS_TABSTOP | BS_PUSHBUTTON, kIdSaveTable);
    child(L"BUTTON", texts::kViewSaveDomain, WS_TABSTOP | BS_PUSHBUTTON, kIdSaveDomain);
    child(L"BUTTON", texts::kViewSaveDomainInvert, WS_TABSTOP | BS_PUSHBUTTON, kIdSaveInverse);
    child(L"BUTTON", texts::kViewSavePlan, WS_TABSTOP | BS_PUSHBUTTON, kIdSavePlan);
    // No tab stop, as it takes no input. With the range of 0 to 100 set below, SetProgressPos
    // works in percent.
    child(PROGRESS_CLASSW, nullptr, PBS_SMOOTH, kIdProgress);
    ::SendDlgItemMessageW(m_hWnd, kIdProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    child(L"BUTTON", texts::kViewCancel, WS_TABSTOP | BS_PUSHBUTTON, kIdCancel);

    ::DragAcceptFiles(m_hWnd, TRUE);
    // Comes last: this hands the dialog object a view whose methods reach for the controls, so all
    // of them must exist by now.
    m_Dlg.Attach(*this);
}

int CWin32MapViewWnd::ItemWidth(int nId) const {
    return CFlowLayout::ItemWidth(Item(nId), m_hFont);
}

// Returns the height the rows take at this width. With bPlace false it just measures, which lets
// MinClientHeight and Layout ask for a height before anything is moved.
int CWin32MapViewWnd::FlowRows(const std::vector<Group>& groups, int nClientWidth, int y,
                               bool bLastAtRight, bool bPlace) const {
    return CFlowLayout::Rows(m_hWnd, groups, nClientWidth, y, bLastAtRight, bPlace);
}

// The map's controls form one group and the mapfile's another, so a narrow window breaks the line
// between them. Widths are measured afresh on each call from the controls and the font.
std::vector<CWin32MapViewWnd::Group> CWin32MapViewWnd::TopGroups() const {
    return {{{kIdBrowse, ItemWidth(kIdBrowse)},
             {kIdBack, ItemWidth(kIdBack)},
             {kIdWhole, ItemWidth(kIdWhole)},
             {kIdFollow, ItemWidth(kIdFollow)}},
            {{kIdMapfile, ItemWidth(kIdMapfile)}, {kIdRescueColours, ItemWidth(kIdRescueColours)}}};
}

// The bar and 取消 are the last group, the one that bLastAtRight sends to the right end; their
// widths are fixed, not measured.
std::vector<CWin32MapViewWnd::Group> CWin32MapViewWnd::BottomGroups() const {
    return {{{kIdSavePicture, ItemWidth(kIdSavePicture)},
             {kIdSaveTable, ItemWidth(kIdSaveTable)},
             {kIdSaveDomain, ItemWidth(kIdSaveDomain)},
             {kIdSaveInverse, ItemWidth(kIdSaveInverse)},
             {kIdSavePlan, ItemWidth(kIdSavePlan)}},
            {{kIdProgress, 196}, {kIdCancel, 80}}};
}

// Adds up from top to bottom the same rows and gaps that Layout uses, with the lanes and the table
// at their least height. A gap changed in Layout must be changed here too, or the smallest window
// no longer fits its controls.
int CWin32MapViewWnd::MinClientHeight(int nClientWidth) const {
    return kMargin + FlowRows(TopGroups(), nClientWidth, 0, false, false) + kMargin +
           kOverviewHeight + kMargin + static_cast<int>(insight::kLanePitch) +
           CLaneControl::kAxisHeight + kMargin + kMinTableHeight + 4 + m_Status.Height() + 4 +
           FlowRows(BottomGroups(), nClientWidth, 0, true, false) + kMargin;
}

// Works inwards from both ends: the rows of buttons and the overview down from the top, the
// actions and the status area up from the bottom. The lanes and the table share what is left
// between them.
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
    // Measured before it is placed, since the top of the actions depends on how many rows they
    // break into.
    const int yButtons = rc.bottom - kMargin - FlowRows(bottom, rc.right, 0, true, false);
    FlowRows(bottom, rc.right, yButtons, true, true);
    const int yStatus = yButtons - 4 - m_Status.Height();
    place(kIdStatus, kMargin, yStatus, nWidth, m_Status.Height());
    m_Status.OnSized();
    const int yOverview = kMargin + nTop + kMargin;
    // The overview, with the go-to box and 转到 at its right.
    const int nGoTo = kGoToEditWidth + CFlowLayout::kGap + ItemWidth(kIdGoTo);
    place(kIdOverview, kMargin, yOverview, nWidth - nGoTo - CFlowLayout::kGroupGap,
          kOverviewHeight);
    place(kIdGoToEdit, kMargin + nWidth - nGoTo, yOverview, kGoToEditWidth,
          CFlowLayout::kRowHeight);
    place(kIdGoTo, kMargin + nWidth - ItemWidth(kIdGoTo), yOverview, ItemWidth(kIdGoTo),
          CFlowLayout::kRowHeight);
    // The table as high as its rows need, as far as the lanes keep a lane's height, and the lanes
    // the rest; an empty table two fifths.
    const int yPicture = yOverview + kOverviewHeight + kMargin;
    // The height for lanes and table together; in a window too low it is 0 and not negative.
    const int nRest = std::max(0, yStatus - 4 - kMargin - yPicture);
    // A lane's height at least, and the axis under it.
    const int nLane = static_cast<int>(insight::kLanePitch) + CLaneControl::kAxisHeight;
    // m_nTableNeed is the height FillTable measured, 0 while the list has no rows. Without rows
    // and with nRest at 500, the lanes are offered 300, three fifths, or less if the table would
    // fall under kMinTableHeight; nLane is the floor in both cases.
    const int nPicture =
        m_nTableNeed != 0
            ? std::max(nLane, nRest - kMargin - std::max(kMinTableHeight, m_nTableNeed))
            : std::max(nLane, std::min(nRest * 3 / 5, nRest - kMargin - kMinTableHeight));
    place(kIdPicture, kMargin, yPicture, nWidth, nPicture);
    place(kIdTable, kMargin, yPicture + nPicture + kMargin, nWidth,
          yStatus - 4 - (yPicture + nPicture + kMargin));
    // Comes after the lanes are placed, because PlotColumns reads their new width.
    m_Dlg.OnResize(PlotColumns());
}

void CWin32MapViewWnd::PanWheel(int nDelta) {
    // A touchpad's small steps add up to a notch.
    m_nPanDelta += nDelta;
    // With WHEEL_DELTA at 120, three steps of 50 give 0, 0 and then 150 / 120 = 1, with 30 kept
    // for the next. Division rounds towards zero, so turning the other way works alike: -150 gives
    // -1 and keeps -30.
    const int nSteps = m_nPanDelta / WHEEL_DELTA;
    m_nPanDelta -= nSteps * WHEEL_DELTA;
    m_Dlg.Pan(nSteps);
}

unsigned CWin32MapViewWnd::PlotColumns() const {
    RECT rc;
    ::GetClientRect(Item(kIdPicture), &rc);
    // The labels at the left hold no data and are taken off. At least 1 remains, because a
    // negative width cast to unsigned would become a huge count.
    return static_cast<unsigned>(std::max(1L, rc.right - kLabelWidth));
}

// Finds the object through the window's user data. That is null once Destroy has cleared it, and
// the default procedure then answers.
LRESULT CALLBACK CWin32MapViewWnd::WindowProc(HWND hWnd, UINT nMessage, WPARAM wParam,
                                              LPARAM lParam) {
    auto* pWnd = reinterpret_cast<CWin32MapViewWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pWnd == nullptr) {
        return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
    }
    return pWnd->OnMessage(nMessage, wParam, lParam);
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
        // An empty client rectangle grown by the frame gives the frame's own size. The minimum is
        // for the whole window, while MinClientHeight wants the client's width, so the frame is
        // taken off the width and added to the height.
        const int nFrameWidth = rcFrame.right - rcFrame.left;
        const int nFrameHeight = rcFrame.bottom - rcFrame.top;
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {
            kMinWidth, MinClientHeight(kMinWidth - nFrameWidth) + nFrameHeight};
        return 0;
    }
    case WM_COMMAND:
        // The high word is the notification code; the test keeps out others, such as the go-to box
        // reporting a change of its text.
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
            case kIdSavePlan:
                m_Dlg.OnSavePlan();
                break;
            case kIdFollow:
                // An automatic checkbox has already switched when its click arrives, so this reads
                // the new state.
                m_Dlg.SetTableFollowsRange(::IsDlgButtonChecked(hWnd, kIdFollow) == BST_CHECKED);
                break;
            case kIdGoTo:
                GoTo();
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
        if (pHeader->idFrom == kIdTable && pHeader->code == NM_CUSTOMDRAW) {
            // The list needs this result to know whether to ask again for each row, so it must be
            // returned as it is.
            return OnTableCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
        }
        if (pHeader->idFrom == kIdTable && pHeader->code == LVN_ITEMCHANGING) {
            // The totals row names no head: it is never selected.
            const auto* pChange = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // TRUE forbids the change. With 4 heads in m_RowOrder, items 0 to 3 may be selected
            // and item 4, the totals row, may not. An item of -1, meaning all rows, becomes a huge
            // number in the cast and is refused as well.
            return (pChange->uChanged & LVIF_STATE) != 0 &&
                           (pChange->uNewState & LVIS_SELECTED) != 0 &&
                           static_cast<std::size_t>(pChange->iItem) >= m_RowOrder.size()
                       ? TRUE
                       : FALSE;
        }
        if (pHeader->idFrom == kIdTable && pHeader->code == LVN_COLUMNCLICK) {
            const int nColumn = reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem;
            // Must come before m_nSortColumn is replaced, as it compares with the old column. A
            // new column starts upwards and a further click on it turns the order: up, down, up.
            m_bSortDown = nColumn == m_nSortColumn && !m_bSortDown;
            m_nSortColumn = nColumn;
            // The heads are read from the selected rows before FillTable replaces the rows, so the
            // same heads can be selected in the new order.
            FillTable(SelectedHeads());
        }
        return 0;
    }
    case WM_MOUSEHWHEEL:
        PanWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_MOUSEWHEEL: {
        // Shift with the wheel moves along the disk: turned up, towards LBA 0.
        if ((GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT) != 0) {
            // Turning up reports a positive delta, so the sign is reversed: with nothing carried
            // over, +120 pans by -1.
            PanWheel(-GET_WHEEL_DELTA_WPARAM(wParam));
            return 0;
        }
        // The wheel's position is in screen coordinates, which can be negative on a second
        // monitor; these macros keep the sign.
        POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const HWND hPicture = Item(kIdPicture);
        ::ScreenToClient(hPicture, &pt);
        RECT rc;
        ::GetClientRect(hPicture, &rc);
        // The wheel zooms just over the plotted part of the lanes; over the labels or another
        // control it does nothing.
        if (::PtInRect(&rc, pt) && pt.x >= kLabelWidth) {
            m_Dlg.ZoomWheel(m_Picture.ColumnAt(pt.x), GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
        }
        return 0;
    }
    case WM_SYSCOMMAND:
        // False leaves the command to the default procedure, which moves, sizes and closes the
        // window.
        if (m_Dlg.OnSysCommand(static_cast<unsigned>(wParam))) {
            return 0;
        }
        break;
    case WM_DROPFILES: {
        const auto hDrop = reinterpret_cast<HDROP>(wParam);
        // The names are copied out first, because DragFinish frees the memory they are read from.
        const std::vector<std::string> files = DroppedFiles(hDrop);
        ::DragFinish(hDrop);
        m_Dlg.OnDropFiles(files);
        return 0;
    }
    case WM_CLOSE:
        // Not passed on, since the default procedure would destroy the window at once; the dialog
        // object decides, and EndDialog posts the actual end.
        m_Dlg.OnClose();
        return 0;
    case WM_TIMER:
        if (wParam == kFollowTimer) {
            m_Dlg.OnFollowTimer();
        }
        return 0;
    case kWmEnd:
        // The view leaves g_Owned before it is deleted, so CloseOwned cannot delete it again.
        // After the delete no member may be touched, hence the plain return. A view without its
        // own dialog object belongs to its maker and stays alive, hidden.
        if (m_pOwnedDlg) {
            std::erase(g_Owned, this);
            delete this; // detaches (no read runs now) and destroys the window
        } else {
            ::ShowWindow(hWnd, SW_HIDE);
        }
        return 0;
    // Here lParam is a borrowed function: it is called but not deleted, unlike the one under
    // kWmPosted.
    case kWmRunOnWindowThread:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    case kWmPosted: {
        // Takes over the function made by PostToWindowThread and deletes it after the call, also
        // if the call throws.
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

void CWin32MapViewWnd::SetStatusText(const std::string& strText) {
    m_Status.SetText(Widen(strText));
}

// The bar and 取消 are visible just during a read, and no other map can be browsed for meanwhile.
// SW_SHOWNA shows them without activating them.
void CWin32MapViewWnd::SetReading(bool bReading) {
    ::ShowWindow(Item(kIdProgress), bReading ? SW_SHOWNA : SW_HIDE);
    ::ShowWindow(Item(kIdCancel), bReading ? SW_SHOWNA : SW_HIDE);
    ::EnableWindow(Item(kIdBrowse), !bReading);
}

void CWin32MapViewWnd::ShowPicture(const view::LaneImage& lanes) {
    m_Picture.SetLanes(lanes);
}

void CWin32MapViewWnd::ShowOverview(const view::LaneImage& lanes, unsigned nMarkFrom,
                                    unsigned nMarkTo) {
    m_Overview.SetLanes(lanes);
    m_Overview.SetMark(nMarkFrom, nMarkTo);
}

void CWin32MapViewWnd::SetBackEnabled(bool bEnabled) {
    ::EnableWindow(Item(kIdBack), bEnabled);
}

// The same position is given twice because the lanes and the overview each count columns of their
// own.
void CWin32MapViewWnd::ShowPosition(int nColumn, int nOverviewColumn) {
    m_Picture.SetPosition(nColumn);
    m_Overview.SetPosition(nOverviewColumn);
}

// Fires every 3 seconds. Switching it on again replaces the timer with the same id, so there is no
// second one.
void CWin32MapViewWnd::SetFollowTimer(bool bOn) {
    if (bOn) {
        ::SetTimer(m_hWnd, kFollowTimer, 3000, nullptr);
    } else {
        ::KillTimer(m_hWnd, kFollowTimer);
    }
}

// Queues fn and returns without waiting for it. The function moves to the heap because it has to
// outlive this call.
void CWin32MapViewWnd::PostToWindowThread(std::function<void()> fn) {
    if (m_hWnd == nullptr) {
        return; // the window has gone: dropped
    }
    auto pfn = std::make_unique<std::function<void()>>(std::move(fn));
    // Ownership passes to the message only if the post succeeds; on failure pfn still holds the
    // function and deletes it here. If the window goes first, Destroy collects the message and
    // deletes it.
    if (::PostMessageW(m_hWnd, kWmPosted, 0, reinterpret_cast<LPARAM>(pfn.get()))) {
        pfn.release(); // the window deletes it
    }
}

} // namespace toravel
