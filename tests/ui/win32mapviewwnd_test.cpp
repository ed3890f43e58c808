// The Win32 window of the map view, in this test program: its wiring to the behaviour, and its
// entry in the main dialog's system menu.
#include "dialog/toraveldlg.h"
#include "support/screencapture.h"
#include "support/screenshotmaps.h"
#include "support/sixteenheads.h"
#include "support/testfiles.h"
#include "ui/win32/widetext.h"
#include "ui/win32/win32mapviewwnd.h"
#include "ui/win32/win32toravelwnd.h"

#include <commctrl.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

using namespace toravel;
using toravel::test::Bytes;
using toravel::test::WriteText;

namespace {

std::wstring TextOf(HWND hWnd) {
    std::wstring strText(static_cast<std::size_t>(::GetWindowTextLengthW(hWnd)) + 1, L'\0');
    strText.resize(static_cast<std::size_t>(
        ::GetWindowTextW(hWnd, strText.data(), static_cast<int>(strText.size()))));
    return strText;
}

std::wstring CellText(HWND hList, int nRow, int nColumn) {
    wchar_t szText[64] = {};
    ListView_GetItemText(hList, nRow, nColumn, szText, 64);
    return szText;
}

// A UDMA map: head 0 at 100,000 LBAs, head 1 at 9,000, head 3 at 41,000.
std::string WriteMap(const test::TempDir& dir, const char* pszName) {
    Bytes bytes;
    for (int i = 0; i < 150000 + 2047; ++i) {
        bytes.push_back(i < 100000 ? 0x01 : i < 109000 ? 0x12 : 0x30);
    }
    const std::string strPath = dir.File(pszName);
    test::WriteBytes(strPath, bytes);
    return strPath;
}

void Pump(const std::function<void(const std::function<bool()>&)>& fnServe) {
    fnServe([] {
        MSG msg;
        return !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    });
}

HWND FindView(HWND hOwner) {
    struct Found {
        HWND hOwner;
        HWND hView = nullptr;
    } found{hOwner};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hWnd, LPARAM lParam) -> BOOL {
            auto* pFound = reinterpret_cast<Found*>(lParam);
            wchar_t szClass[32] = {};
            ::GetClassNameW(hWnd, szClass, 32);
            if (std::wstring(szClass) == L"ToravelMapView" &&
                ::GetWindow(hWnd, GW_OWNER) == pFound->hOwner) {
                pFound->hView = hWnd;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.hView;
}

TEST(Win32MapViewTest, ReadsShowsTheTableAndZoomsByDragAndBackspace) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "disk.bin");
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    Pump(serve);
    EXPECT_EQ(TextOf(wnd.GetSafeHwnd()), Widen("映射概况"));
    ASSERT_TRUE(dlg.OpenMap(strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    Pump(serve);
    EXPECT_EQ(TextOf(wnd.GetSafeHwnd()), Widen("映射概况 - disk.bin"));
    EXPECT_FALSE(::IsWindowVisible(wnd.Item(CWin32MapViewWnd::kIdCancel)));

    // The table: three heads and the totals row; a click on LBA 数 sorts by the numbers, a second
    // one the other way, the totals row last.
    const HWND hList = wnd.Item(CWin32MapViewWnd::kIdTable);
    ASSERT_EQ(ListView_GetItemCount(hList), 4);
    NMLISTVIEW click = {};
    click.hdr.hwndFrom = hList;
    click.hdr.idFrom = CWin32MapViewWnd::kIdTable;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iSubItem = view::kColLbas;
    ::SendMessageW(wnd.GetSafeHwnd(), WM_NOTIFY, CWin32MapViewWnd::kIdTable,
                   reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(CellText(hList, 0, view::kColLbas), L"9,000");
    EXPECT_EQ(CellText(hList, 2, view::kColLbas), L"100,000");
    EXPECT_EQ(CellText(hList, 3, view::kColHead), Widen("合计"));
    ::SendMessageW(wnd.GetSafeHwnd(), WM_NOTIFY, CWin32MapViewWnd::kIdTable,
                   reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(CellText(hList, 0, view::kColLbas), L"100,000");
    EXPECT_EQ(CellText(hList, 3, view::kColHead), Widen("合计"));

    // The picture's columns are its width; a drag over it zooms, Backspace goes back.
    EXPECT_EQ(dlg.Columns().Size(), wnd.PlotColumns());
    const CMapViewDlg::Range whole = dlg.Shown();
    const HWND hPicture = wnd.Item(CWin32MapViewWnd::kIdPicture);
    const int x0 = CWin32MapViewWnd::kLabelWidth + 100;
    const int x1 = CWin32MapViewWnd::kLabelWidth + 200;
    ::SendMessageW(hPicture, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, 10));
    ::SendMessageW(hPicture, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, 10));
    ::SendMessageW(hPicture, WM_LBUTTONUP, 0, MAKELPARAM(x1, 10));
    EXPECT_LT(dlg.Shown().nCount, whole.nCount / 2);
    EXPECT_TRUE(::IsWindowEnabled(wnd.Item(CWin32MapViewWnd::kIdBack)));
    MSG key = {};
    key.hwnd = hList;
    key.message = WM_KEYDOWN;
    key.wParam = VK_BACK;
    EXPECT_TRUE(CWin32MapViewWnd::PreTranslate(key));
    EXPECT_EQ(dlg.Shown(), whole);
    EXPECT_FALSE(::IsWindowEnabled(wnd.Item(CWin32MapViewWnd::kIdBack)));

    // A close request ends it.
    ::SendMessageW(wnd.GetSafeHwnd(), WM_CLOSE, 0, 0);
    Pump(serve);
    EXPECT_TRUE(wnd.Ended());
}

// The lanes, once clicked, take the keys that move along the disk, as the window takes the
// horizontal wheel and Shift with the wheel; the go-to box centres the range on its LBA at Enter
// or 转到; the overview strip pressed far from the frame centres the range there.
TEST(Win32MapViewTest, KeysGoToBoxAndOverviewMoveTheRange) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "disk.bin");
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    ASSERT_TRUE(dlg.OpenMap(strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    Pump(serve);
    dlg.ZoomTo({40000, 8000});
    const HWND hPicture = wnd.Item(CWin32MapViewWnd::kIdPicture);
    const HWND hOverview = wnd.Item(CWin32MapViewWnd::kIdOverview);
    ::SendMessageW(hPicture, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 10));
    ::SendMessageW(hPicture, WM_LBUTTONUP, 0, MAKELPARAM(2, 10));
    EXPECT_EQ(::GetFocus(), hPicture);
    const auto key = [&](HWND hTo, WPARAM nKey) {
        MSG msg = {};
        msg.hwnd = hTo;
        msg.message = WM_KEYDOWN;
        msg.wParam = nKey;
        if (!CWin32MapViewWnd::PreTranslate(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    };
    key(hPicture, VK_RIGHT);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{41000, 8000}));
    key(hPicture, VK_PRIOR);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{33000, 8000}));
    key(hOverview, VK_END);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{142000, 8000}));
    key(hPicture, VK_HOME);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{0, 8000}));
    ::SendMessageW(wnd.GetSafeHwnd(), WM_MOUSEHWHEEL, MAKEWPARAM(0, 2 * WHEEL_DELTA), 0);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{2000, 8000}));
    ::SendMessageW(wnd.GetSafeHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, WHEEL_DELTA), 0);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{1000, 8000}));

    // The go-to box: Enter, or 转到; Backspace there edits the text.
    const HWND hEdit = wnd.Item(CWin32MapViewWnd::kIdGoToEdit);
    ::SetWindowTextW(hEdit, L"0x186A0");
    key(hEdit, VK_RETURN);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{96000, 8000}));
    ::SetWindowTextW(hEdit, L"200000");
    ::SendMessageW(hEdit, EM_SETSEL, 6, 6);
    ::SetFocus(hEdit);
    key(hEdit, VK_BACK);
    Pump(serve);
    EXPECT_EQ(TextOf(hEdit), L"20000");
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{96000, 8000}));
    ::SendMessageW(wnd.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(CWin32MapViewWnd::kIdGoTo, BN_CLICKED),
                   reinterpret_cast<LPARAM>(wnd.Item(CWin32MapViewWnd::kIdGoTo)));
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{16000, 8000}));

    // The overview strip pressed at its right end.
    RECT rc;
    ::GetClientRect(hOverview, &rc);
    ::SendMessageW(hOverview, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right - 2, 20));
    ::SendMessageW(hOverview, WM_LBUTTONUP, 0, MAKELPARAM(rc.right - 2, 20));
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{142000, 8000}));
}

// The controls' rectangles, in the window's client coordinates, in the order of the window's
// children.
std::vector<std::pair<HWND, RECT>> ControlRects(HWND hWnd) {
    std::vector<std::pair<HWND, RECT>> controls;
    for (HWND hChild = ::GetWindow(hWnd, GW_CHILD); hChild != nullptr;
         hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
        RECT rc;
        ::GetWindowRect(hChild, &rc);
        ::MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&rc), 2);
        controls.emplace_back(hChild, rc);
    }
    return controls;
}

// The window's sizes: as it opens, its narrowest and lowest, and two more.
std::vector<SIZE> WindowSizes(HWND hWnd) {
    MINMAXINFO info = {};
    ::SendMessageW(hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, CWin32MapViewWnd::kMinWidth);
    return {{960, 640}, {info.ptMinTrackSize.x, info.ptMinTrackSize.y}, {700, 520}, {1020, 700}};
}

// At each width down to the narrowest: every control within the window, none overlapping another
// (the bar and 取消 included, shown while a map is read), each button's and check box's text
// within it in the window's font, and the lanes and the table each a few rows high.
TEST(Win32MapViewTest, ControlsFitWithoutOverlapDownToTheNarrowestWindow) {
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const HWND hWnd = wnd.GetSafeHwnd();
    for (const SIZE& size : WindowSizes(hWnd)) {
        SCOPED_TRACE(std::to_string(size.cx) + " x " + std::to_string(size.cy));
        ::SetWindowPos(hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT rcWindow;
        ::GetWindowRect(hWnd, &rcWindow);
        ASSERT_EQ(rcWindow.right - rcWindow.left, size.cx);
        RECT rcClient;
        ::GetClientRect(hWnd, &rcClient);
        const auto controls = ControlRects(hWnd);
        ASSERT_EQ(controls.size(), 19u);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const auto& [hItem, rc] = controls[i];
            const std::string strName =
                Narrow(TextOf(hItem)) + " (" + std::to_string(::GetDlgCtrlID(hItem)) + ")";
            EXPECT_TRUE(rc.left >= 0 && rc.top >= 0 && rc.right <= rcClient.right &&
                        rc.bottom <= rcClient.bottom && rc.right > rc.left && rc.bottom > rc.top)
                << strName;
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                RECT rcBoth;
                EXPECT_FALSE(::IntersectRect(&rcBoth, &rc, &controls[j].second))
                    << strName << " / " << Narrow(TextOf(controls[j].first));
            }
            wchar_t szClass[32] = {};
            ::GetClassNameW(hItem, szClass, 32);
            if (std::wstring(szClass) != L"Button") {
                continue;
            }
            const std::wstring strText = TextOf(hItem);
            const HDC hDc = ::GetDC(hItem);
            const HGDIOBJ hOld = ::SelectObject(
                hDc, reinterpret_cast<HFONT>(::SendMessageW(hItem, WM_GETFONT, 0, 0)));
            SIZE extent = {};
            ::GetTextExtentPoint32W(hDc, strText.c_str(), static_cast<int>(strText.size()),
                                    &extent);
            ::SelectObject(hDc, hOld);
            ::ReleaseDC(hItem, hDc);
            const bool bCheckBox =
                (::GetWindowLongW(hItem, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
            EXPECT_LE(extent.cx + (bCheckBox ? ::GetSystemMetrics(SM_CXMENUCHECK) : 0),
                      rc.right - rc.left)
                << strName;
        }
        RECT rc;
        ::GetClientRect(wnd.Item(CWin32MapViewWnd::kIdPicture), &rc);
        EXPECT_GE(rc.bottom, static_cast<LONG>(insight::kLanePitch));
        ::GetClientRect(wnd.Item(CWin32MapViewWnd::kIdTable), &rc);
        EXPECT_GE(rc.bottom, 40);
    }
}

// Tab goes through the controls in the order they are seen, at every width: the map's row, the
// mapfile's row, the go-to box, the table (the lanes take the mouse, not Tab), the actions, 取消.
TEST(Win32MapViewTest, TabGoesThroughTheControlsInTheOrderSeen) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "disk.bin");
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const HWND hWnd = wnd.GetSafeHwnd();
    ASSERT_TRUE(dlg.OpenMap(strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    dlg.ZoomTo({1000, 2000}); // 返回 enabled
    wnd.SetReading(true);     // 取消 shown
    using W = CWin32MapViewWnd;
    const std::vector<int> order = {
        W::kIdBack,       W::kIdWhole,       W::kIdFollow,   W::kIdMapfile,     W::kIdRescueColours,
        W::kIdGoToEdit,   W::kIdGoTo,        W::kIdTable,    W::kIdSavePicture, W::kIdSaveTable,
        W::kIdSaveDomain, W::kIdSaveInverse, W::kIdSavePlan, W::kIdCancel};
    for (const SIZE& size : WindowSizes(hWnd)) {
        SCOPED_TRACE(std::to_string(size.cx) + " x " + std::to_string(size.cy));
        ::SetWindowPos(hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        std::vector<int> ids;
        HWND hItem = wnd.Item(W::kIdBrowse);
        RECT rcBefore;
        ::GetWindowRect(hItem, &rcBefore);
        for (std::size_t i = 0; i < order.size(); ++i) {
            hItem = ::GetNextDlgTabItem(hWnd, hItem, FALSE);
            ids.push_back(::GetDlgCtrlID(hItem));
            // Seen after the one before: lower, or on its row further right.
            RECT rc;
            ::GetWindowRect(hItem, &rc);
            EXPECT_TRUE(rc.top > rcBefore.top ||
                        (rc.top == rcBefore.top && rc.left > rcBefore.left))
                << "control " << ids.back();
            rcBefore = rc;
        }
        EXPECT_EQ(ids, order);
    }
    // The Tab key moves the focus that way, through the message loop's filter.
    ::SetFocus(wnd.Item(W::kIdFollow));
    MSG tab = {};
    tab.hwnd = wnd.Item(W::kIdFollow);
    tab.message = WM_KEYDOWN;
    tab.wParam = VK_TAB;
    EXPECT_TRUE(CWin32MapViewWnd::PreTranslate(tab));
    EXPECT_EQ(::GetFocus(), wnd.Item(W::kIdMapfile));
    wnd.SetReading(false);
}

TEST(Win32MapViewTest, TheDialogsSystemMenuOpensTheViewWithTheFirstRowsMap) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "udma.bin");
    CToravelDlg dlg;
    CWin32ToravelWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const HWND hDlg = wnd.GetSafeHwnd();
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    Pump(serve);

    // The entry stands before the About entry's separator.
    const HMENU hMenu = ::GetSystemMenu(hDlg, FALSE);
    const int nCount = ::GetMenuItemCount(hMenu);
    ASSERT_GE(nCount, 4);
    EXPECT_EQ(::GetMenuItemID(hMenu, nCount - 3), kIdmMapView);
    wchar_t szText[64] = {};
    ::GetMenuStringW(hMenu, static_cast<UINT>(nCount - 3), szText, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(szText), Widen("映射概况..."));
    EXPECT_EQ(::GetMenuItemID(hMenu, nCount - 1), kIdmAboutBox);

    ::SendMessageW(::GetDlgItem(hDlg, kIdcUdmaPath), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(Widen(strMap).c_str()));
    ::SendMessageW(hDlg, WM_SYSCOMMAND, kIdmMapView, 0);
    const HWND hView = FindView(hDlg);
    ASSERT_NE(hView, nullptr);
    wnd.ServeUntil([&] { return TextOf(hView) == Widen("映射概况 - udma.bin"); });
    EXPECT_EQ(ListView_GetItemCount(::GetDlgItem(hView, CWin32MapViewWnd::kIdTable)), 4);
    // Closed, it goes.
    ::SendMessageW(hView, WM_CLOSE, 0, 0);
    Pump(serve);
    EXPECT_FALSE(::IsWindow(hView));
    // One left open goes with the dialog.
    ::SendMessageW(hDlg, WM_SYSCOMMAND, kIdmMapView, 0);
    const HWND hSecond = FindView(hDlg);
    ASSERT_NE(hSecond, nullptr);
}

// A mapfile: the first 100,000 LBAs finished, the rest non-tried; the toggle back to the codes;
// the mapfile saved again and read through the window's posted call, without the timer.
TEST(Win32MapViewTest, RescueColoursToggleAndTheMapfileFollowedByTheFolderWatch) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "disk.bin");
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, "# Mapfile\n0x030D4000  ?  1\n0x00000000  0x030D4000  +\n"
                          "0x030D4000  0x01870000  ?\n");
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    ASSERT_TRUE(dlg.OpenMap(strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    Pump(serve);
    ASSERT_NE(dlg.Rescue(), nullptr);
    const HWND hBox = wnd.Item(CWin32MapViewWnd::kIdRescueColours);
    EXPECT_EQ(TextOf(hBox), Widen("按救援状态着色"));
    EXPECT_EQ(::SendMessageW(hBox, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(dlg.RescueColours());
    ::SendMessageW(hBox, BM_CLICK, 0, 0);
    EXPECT_FALSE(dlg.RescueColours());
    ::SendMessageW(hBox, BM_CLICK, 0, 0);
    EXPECT_TRUE(dlg.RescueColours());

    ASSERT_TRUE(dlg.IsWatchingMapfile());
    constexpr unsigned kFinished = static_cast<unsigned>(ddrescue::ERescueStatus::Finished);
    EXPECT_EQ(dlg.Rescue()->heads[3][kFinished], 0u);
    WriteText(strMapfile + ".new", "# Mapfile\n0x04940000  ?  1\n0x00000000  0x04940000  +\n");
    ASSERT_TRUE(::MoveFileExW(Widen(strMapfile + ".new").c_str(), Widen(strMapfile).c_str(),
                              MOVEFILE_REPLACE_EXISTING));
    const DWORD nStart = ::GetTickCount();
    wnd.ServeUntil([&] {
        return (dlg.Rescue()->heads[3][kFinished] != 0 && !dlg.IsWorkerRunning()) ||
               ::GetTickCount() - nStart > 20000;
    });
    EXPECT_EQ(dlg.Rescue()->heads[3][kFinished], 41000u * 512);
}

// The lanes as the window draws them: head 0's lane in code 1's colour.
TEST(Win32MapViewTest, TheLanesAreDrawnInTheCodesColours) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "disk.bin");
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    ASSERT_TRUE(dlg.OpenMap(strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    ::RedrawWindow(wnd.GetSafeHwnd(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(serve);
    const HWND hPicture = wnd.Item(CWin32MapViewWnd::kIdPicture);
    RECT rc;
    ::GetClientRect(hPicture, &rc);
    const HDC hDc = ::GetDC(hPicture);
    const std::vector<DWORD> pixels = test::Capture(hDc, rc);
    ::ReleaseDC(hPicture, hDc);
    const insight::Rgb code1 = insight::kCodePalette[1];
    const DWORD nWant = DWORD{code1.r} << 16 | DWORD{code1.g} << 8 | code1.b;
    EXPECT_EQ(pixels[std::size_t(rc.right) * 4 + CWin32MapViewWnd::kLabelWidth + 4] & 0xFFFFFF,
              nWant);
    EXPECT_EQ(pixels[std::size_t(rc.right) * 4 + 2] & 0xFFFFFF, 0xFFFFFFu); // the label margin
}

// The table of every head and no head with a mapfile: at the window's default size every column
// as wide as its widest text and within the list, every row within it, no scrollbar; the totals
// row last whatever the order. The table of a 4 TB disk: every column as wide as its widest text.
TEST(Win32MapViewTest, TableFitsAtTheDefaultSize) {
    test::TempDir dir;
    const test::SixteenHeadMaps maps = test::WriteSixteenHeadMaps(dir);
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    ASSERT_TRUE(dlg.OpenMap(maps.strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    ASSERT_TRUE(dlg.OpenMapfile(maps.strMapfile));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    Pump(serve);
    const HWND hList = wnd.Item(CWin32MapViewWnd::kIdTable);
    const HWND hHeader = ListView_GetHeader(hList);
    const auto expectFits = [&](bool bWithinTheList) {
        Pump(serve);
        ASSERT_EQ(Header_GetItemCount(hHeader), static_cast<int>(view::kRescueHeadColumns));
        ASSERT_EQ(ListView_GetItemCount(hList), 17);
        const LONG nStyle = ::GetWindowLongW(hList, GWL_STYLE);
        EXPECT_EQ(nStyle & (WS_HSCROLL | WS_VSCROLL), bWithinTheList ? 0 : nStyle & WS_HSCROLL);
        RECT rcClient;
        ::GetClientRect(hList, &rcClient);
        for (int c = 0; c < Header_GetItemCount(hHeader); ++c) {
            wchar_t szTitle[64] = {};
            HDITEMW item = {};
            item.mask = HDI_TEXT;
            item.pszText = szTitle;
            item.cchTextMax = 64;
            Header_GetItem(hHeader, c, &item);
            int nWidest = ListView_GetStringWidth(hList, szTitle);
            for (int r = 0; r < ListView_GetItemCount(hList); ++r) {
                nWidest = std::max(nWidest,
                                   ListView_GetStringWidth(hList, CellText(hList, r, c).c_str()));
            }
            RECT rcTitle;
            Header_GetItemRect(hHeader, c, &rcTitle);
            EXPECT_GE(rcTitle.right - rcTitle.left, nWidest + 8) << "column " << c;
            EXPECT_TRUE(!bWithinTheList || rcTitle.right <= rcClient.right) << "column " << c;
        }
        RECT rcLast;
        ASSERT_TRUE(ListView_GetItemRect(hList, 16, &rcLast, LVIR_BOUNDS));
        EXPECT_EQ(ListView_GetTopIndex(hList), 0);
        EXPECT_LE(rcLast.bottom, rcClient.bottom);
        EXPECT_EQ(CellText(hList, 16, view::kColHead), Widen("合计"));
    };
    expectFits(true);
    EXPECT_NE(TextOf(wnd.Item(CWin32MapViewWnd::kIdStatus)).find(Widen("复制，第 1 遍")),
              std::wstring::npos);
    // Sorted by 磁头 either way, the totals row stays last and the head chosen stays chosen; the
    // totals row, which names no head, cannot be chosen.
    ListView_SetItemState(hList, 3, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(hList, 16, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(ListView_GetItemState(hList, 16, LVIS_SELECTED), 0u);
    EXPECT_EQ(wnd.SelectedHeads(), 1u << 3);
    NMLISTVIEW click = {};
    click.hdr.hwndFrom = hList;
    click.hdr.idFrom = CWin32MapViewWnd::kIdTable;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iSubItem = view::kColHead;
    for (const char* pszFirst : {"0", "无磁头"}) {
        ::SendMessageW(wnd.GetSafeHwnd(), WM_NOTIFY, CWin32MapViewWnd::kIdTable,
                       reinterpret_cast<LPARAM>(&click));
        EXPECT_EQ(CellText(hList, 0, view::kColHead), Widen(pszFirst));
        EXPECT_EQ(CellText(hList, 16, view::kColHead), Widen("合计"));
        EXPECT_EQ(wnd.SelectedHeads(), 1u << 3);
    }
    // A 4 TB disk's longer numbers: each column still as wide as its widest text, every row shown
    // (wider than Wine's screen of 1,024 pixels, the list scrolls sideways).
    wnd.ShowTable(test::FourTerabyteTable());
    expectFits(false);
}

// The row chosen in the table is drawn in the selection's colours while another control has the
// focus.
TEST(Win32MapViewTest, TheSelectedRowIsDrawnHighlightedWithoutTheFocus) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "disk.bin");
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    ASSERT_TRUE(dlg.OpenMap(strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    const HWND hList = wnd.Item(CWin32MapViewWnd::kIdTable);
    ListView_SetItemState(hList, 1, LVIS_SELECTED, LVIS_SELECTED);
    ::SetFocus(wnd.Item(CWin32MapViewWnd::kIdWhole));
    ASSERT_NE(::GetFocus(), hList);
    ::RedrawWindow(hList, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(serve);
    RECT rcRow;
    ASSERT_TRUE(ListView_GetItemRect(hList, 1, &rcRow, LVIR_LABEL));
    RECT rc;
    ::GetClientRect(hList, &rc);
    const HDC hDc = ::GetDC(hList);
    const std::vector<DWORD> pixels = test::Capture(hDc, rc);
    ::ReleaseDC(hList, hDc);
    const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    const DWORD nWant =
        DWORD{GetRValue(highlight)} << 16 | DWORD{GetGValue(highlight)} << 8 | GetBValue(highlight);
    // The left end of the row's first cell, where no text is drawn (the head's name is at the
    // right of its cell).
    const int y = (rcRow.top + rcRow.bottom) / 2;
    EXPECT_EQ(pixels[std::size_t(y) * std::size_t(rc.right) + std::size_t(rcRow.left) + 3] &
                  0xFFFFFF,
              nWant);
}

// The status area keeps its lines whatever it says: the height of kStatusLines lines in its font
// at every width; a line longer than the area is shortened on screen, the control's text and its
// tooltip then the whole text; the window keeps its width.
TEST(Win32MapViewTest, StatusAreaKeepsItsLinesAndALongTextGoesToItsTooltip) {
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const HWND hWnd = wnd.GetSafeHwnd();
    const HWND hStatus = wnd.Item(CWin32MapViewWnd::kIdStatus);
    const HDC hDc = ::GetDC(hStatus);
    const HGDIOBJ hOld =
        ::SelectObject(hDc, reinterpret_cast<HFONT>(::SendMessageW(hStatus, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics = {};
    ASSERT_TRUE(::GetTextMetricsW(hDc, &metrics));
    ::SelectObject(hDc, hOld);
    ::ReleaseDC(hStatus, hDc);
    const LONG nLines =
        CMapViewWindow::kStatusLines * (metrics.tmHeight + metrics.tmExternalLeading);
    const std::string strLong = "已写出表格C:\\" + std::string(300, 'x') + "\\t.csv。";
    const struct {
        std::string strText;
        bool bWhole; // shown whole, no tooltip
    } texts[] = {
        {"文件 disk.bin\n颜色", true},
        {strLong, false},
        {"1\n2\n3\n4\n5", true},
        {"1\n2\n3\n4\n5\n6", false},
    };
    for (const SIZE& size : WindowSizes(hWnd)) {
        ::SetWindowPos(hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        for (const auto& text : texts) {
            SCOPED_TRACE(std::to_string(size.cx) + ": " + text.strText);
            wnd.SetStatusText(text.strText);
            RECT rc;
            ::GetClientRect(hStatus, &rc);
            EXPECT_EQ(rc.bottom, nLines);
            EXPECT_EQ(TextOf(hStatus), Widen(text.strText));
            EXPECT_EQ(wnd.Status().TipText(), text.bWhole ? L"" : Widen(text.strText));
            ::GetWindowRect(hWnd, &rc);
            EXPECT_EQ(rc.right - rc.left, size.cx);
        }
    }
}

// The buttons' texts are drawn without smoothing: the Latin letters of 保存图片... and ddrescue
// 映射... as black as their Chinese glyphs, no grey around their strokes.
TEST(Win32MapViewTest, ButtonTextsAreDrawnUnsmoothed) {
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    const HWND hWnd = wnd.GetSafeHwnd();
    ::RedrawWindow(hWnd, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump([&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); });
    for (int nId : {CWin32MapViewWnd::kIdMapfile, CWin32MapViewWnd::kIdSavePicture}) {
        const HWND hButton = wnd.Item(nId);
        SCOPED_TRACE(Narrow(TextOf(hButton)));
        // The text's box, centred in the button.
        const std::wstring strText = TextOf(hButton);
        const HDC hDc = ::GetDC(hButton);
        const HGDIOBJ hOld =
            ::SelectObject(hDc, reinterpret_cast<HFONT>(::SendMessageW(hButton, WM_GETFONT, 0, 0)));
        SIZE extent = {};
        ::GetTextExtentPoint32W(hDc, strText.c_str(), static_cast<int>(strText.size()), &extent);
        ::SelectObject(hDc, hOld);
        RECT rc;
        ::GetClientRect(hButton, &rc);
        const RECT rcText = {(rc.right - extent.cx) / 2, (rc.bottom - extent.cy) / 2,
                             (rc.right + extent.cx) / 2, (rc.bottom + extent.cy) / 2};
        const std::vector<DWORD> pixels = test::Capture(hDc, rcText);
        ::ReleaseDC(hButton, hDc);
        // Two colours, the face's and the text's: none of the grey that smoothing leaves.
        std::set<DWORD> colours;
        for (DWORD nPixel : pixels) {
            colours.insert(nPixel & 0xFFFFFF);
        }
        EXPECT_EQ(colours.size(), 2u);
    }
}

// With TORAVEL_SCREENSHOT_DIR set: the whole window for the manual, as mapview-win32.bmp, over a
// map whose head 2 weakens towards its end and the mapfile of a first ddrescue pass over it.
TEST(Win32MapViewTest, DrawnForTheReadme) {
    const char* pszFolder = std::getenv("TORAVEL_SCREENSHOT_DIR");
    if (pszFolder == nullptr) {
        GTEST_SKIP() << "TORAVEL_SCREENSHOT_DIR not set";
    }
    test::TempDir dir;
    const test::ScreenshotMaps maps = test::WriteScreenshotMaps(dir);
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    ASSERT_TRUE(wnd.Create());
    // A size that the screen of the screenshots holds.
    ::SetWindowPos(wnd.GetSafeHwnd(), nullptr, 0, 0, 1280, 800, SWP_NOMOVE | SWP_NOZORDER);
    const auto serve = [&](const std::function<bool()>& fn) { wnd.ServeUntil(fn); };
    ASSERT_TRUE(dlg.OpenMap(maps.strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    ASSERT_TRUE(dlg.OpenMapfile(maps.strMapfile));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    Pump(serve);
    ASSERT_NE(dlg.Rescue(), nullptr);
    dlg.ZoomTo({1000000, 2000000});
    // The files' place as a technician's would be, not the test's temporary folder.
    std::string strStatus = Narrow(TextOf(wnd.Item(CWin32MapViewWnd::kIdStatus)));
    for (const auto& [strPath, pszShown] : {std::pair{maps.strMapfile, "D:\\maps\\disk.mapfile"},
                                            std::pair{maps.strMap, "D:\\maps\\disk.bin"}}) {
        const std::size_t nAt = strStatus.find(strPath);
        if (nAt != std::string::npos) {
            strStatus.replace(nAt, strPath.size(), pszShown);
        }
    }
    wnd.SetStatusText(strStatus);
    Pump(serve);
    RECT rcWindow;
    ::GetWindowRect(wnd.GetSafeHwnd(), &rcWindow);
    const int nWidth = rcWindow.right - rcWindow.left;
    const int nHeight = rcWindow.bottom - rcWindow.top;
    const HDC hWindowDc = ::GetWindowDC(wnd.GetSafeHwnd());
    const std::vector<DWORD> window = test::Capture(hWindowDc, {0, 0, nWidth, nHeight});
    ::ReleaseDC(wnd.GetSafeHwnd(), hWindowDc);
    test::WriteBmp(std::string(pszFolder) + "/mapview-win32.bmp", window, nWidth, nHeight);
}

// 写出成像计划... writes the plan folder named in the save chooser, the stages marked on the
// lanes meanwhile, with the table's selected head first.
TEST(Win32MapViewTest, ThePlanButtonWritesThePlanOfTheSelectedHeadFirst) {
    test::TempDir dir;
    const std::string strMap = WriteMap(dir, "disk.bin");
    const std::string strFolder = dir.File("disk.plan");
    CMapViewDlg dlg;
    CWin32MapViewWnd wnd(dlg);
    std::vector<std::wstring> suggested;
    wnd.SetFileChooser([&](HWND, const std::wstring&, const std::wstring&,
                           const std::wstring& strInitial, DWORD,
                           bool bSave) -> std::optional<std::wstring> {
        EXPECT_TRUE(bSave);
        suggested.push_back(strInitial);
        return Widen(strFolder);
    });
    ASSERT_TRUE(wnd.Create());
    ASSERT_TRUE(dlg.OpenMap(strMap));
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    const HWND hTable = wnd.Item(CWin32MapViewWnd::kIdTable);
    for (int r = 0; r < ListView_GetItemCount(hTable); ++r) {
        if (CellText(hTable, r, 0) == L"3") {
            ListView_SetItemState(hTable, r, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    const HWND hButton = wnd.Item(CWin32MapViewWnd::kIdSavePlan);
    EXPECT_EQ(TextOf(hButton), Widen("写出成像计划..."));
    ::SendMessageW(hButton, BM_CLICK, 0, 0);
    wnd.ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    EXPECT_EQ(suggested, std::vector<std::wstring>{Widen(strFolder)});
    const Bytes script = test::ReadBytes(strFolder + "/plan.sh");
    EXPECT_NE(std::string(script.begin(), script.end()).find(" --order 3"), std::string::npos);
    EXPECT_NE(dlg.PlanStages()[3], -1);
    EXPECT_NE(Narrow(TextOf(wnd.Item(CWin32MapViewWnd::kIdStatus))).find(strFolder),
              std::string::npos);
}

} // namespace
