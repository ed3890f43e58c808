// The Win32 window of the dialog, in this test program: the window runs modeless on the test's
// thread, controls are found by id and driven with WM_SETTEXT and BM_CLICK, and a watcher thread
// reads and closes every message box and About box the moment it shows.
#include "convert/byterule.h"
#include "dialog/dialogtestkit.h"
#include "dialog/toraveldlg.h"
#include "support/screencapture.h"
#include "support/testfiles.h"
#include "ui/win32/widetext.h"
#include "ui/win32/win32toravelwnd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <commctrl.h>
#include <commdlg.h>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
// After <windows.h> (through the window's header), whose types it uses.
#include <shlobj.h>

using namespace toravel;
using toravel::test::Capture;
using toravel::test::GatedDlg;
using toravel::test::MapFiles;
using toravel::test::WriteBmp;

namespace {

std::wstring WindowText(HWND hWnd) {
    std::wstring strText(static_cast<std::size_t>(::GetWindowTextLengthW(hWnd)) + 1, L'\0');
    strText.resize(static_cast<std::size_t>(
        ::GetWindowTextW(hWnd, strText.data(), static_cast<int>(strText.size()))));
    return strText;
}

std::wstring ClassName(HWND hWnd) {
    wchar_t szName[256] = {};
    ::GetClassNameW(hWnd, szName, 256);
    return szName;
}

std::wstring W(const char* pszUtf8) {
    return Widen(pszUtf8);
}

// A box the watcher saw: caption, text (the static texts, joined by '|'), and icon.
struct ShownBox {
    std::wstring strCaption;
    std::wstring strText;
    HICON hIcon = nullptr;
    bool bOwnedByDialog = false;
    RECT rcWindow = {}; // where it opened, in screen coordinates
};

// Watches the dialog thread's windows for boxes (dialogs other than the main one), records each
// and closes it with IDOK.
class BoxWatcher {
public:
    BoxWatcher(DWORD nThreadId, HWND hMain) : m_nThreadId(nThreadId), m_hMain(hMain) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~BoxWatcher() {
        m_bStop = true;
        m_Thread.join();
    }
    std::vector<ShownBox> Boxes() {
        std::lock_guard lock(m_Mutex);
        return m_Boxes;
    }
    // Replaces the answer rule: called on the watcher's thread with each new box, true to close
    // it with IDOK, false to leave it open (the default closes every box).
    void SetAnswer(std::function<bool(const ShownBox&)> fnAnswer) {
        std::lock_guard lock(m_Mutex);
        m_fnAnswer = std::move(fnAnswer);
    }
    // The windows of the dialog's thread that are visible now, the main one included.
    std::vector<HWND> VisibleWindows() const {
        std::vector<HWND> windows;
        ::EnumThreadWindows(
            m_nThreadId,
            [](HWND hWnd, LPARAM lParam) -> BOOL {
                if (::IsWindowVisible(hWnd)) {
                    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hWnd);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&windows));
        return windows;
    }
    std::vector<std::wstring> Texts() {
        std::vector<std::wstring> texts;
        for (const ShownBox& box : Boxes()) {
            texts.push_back(box.strText);
        }
        return texts;
    }

private:
    void Run() {
        while (!m_bStop) {
            ::EnumThreadWindows(m_nThreadId, &BoxWatcher::OnWindow, reinterpret_cast<LPARAM>(this));
            ::Sleep(20);
        }
    }
    static BOOL CALLBACK OnWindow(HWND hWnd, LPARAM lParam) {
        auto* pThis = reinterpret_cast<BoxWatcher*>(lParam);
        if (hWnd != pThis->m_hMain && ::IsWindowVisible(hWnd) && ClassName(hWnd) == L"#32770" &&
            pThis->m_Seen.insert(hWnd).second) {
            ShownBox box{
                WindowText(hWnd), {}, nullptr, ::GetWindow(hWnd, GW_OWNER) == pThis->m_hMain};
            ::GetWindowRect(hWnd, &box.rcWindow);
            for (HWND hChild = ::GetWindow(hWnd, GW_CHILD); hChild != nullptr;
                 hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
                const LONG nStyle = ::GetWindowLongW(hChild, GWL_STYLE);
                if (ClassName(hChild) != L"Static") {
                    continue;
                }
                if ((nStyle & SS_TYPEMASK) == SS_ICON) {
                    box.hIcon = reinterpret_cast<HICON>(::SendMessageW(hChild, STM_GETICON, 0, 0));
                } else if (!WindowText(hChild).empty()) {
                    box.strText += (box.strText.empty() ? L"" : L"|") + WindowText(hChild);
                }
            }
            std::function<bool(const ShownBox&)> fnAnswer;
            {
                std::lock_guard lock(pThis->m_Mutex);
                pThis->m_Boxes.push_back(box);
                fnAnswer = pThis->m_fnAnswer;
            }
            if (!fnAnswer || fnAnswer(box)) {
                ::PostMessageW(hWnd, WM_COMMAND, IDOK, 0);
            }
        }
        return TRUE;
    }

    DWORD m_nThreadId;
    HWND m_hMain;
    std::atomic<bool> m_bStop = false;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::vector<ShownBox> m_Boxes;
    std::function<bool(const ShownBox&)> m_fnAnswer;
    std::set<HWND> m_Seen;
};

// Should a box of the dialog's thread still be open after a long while (the test's own fault
// then), closes it, so that a test waiting on it ends and fails instead of hanging.
class BoxTimeout {
public:
    BoxTimeout(DWORD nThreadId, HWND hMain) : m_nThreadId(nThreadId), m_hMain(hMain) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~BoxTimeout() {
        {
            std::lock_guard lock(m_Mutex);
            m_bDone = true;
        }
        m_Done.notify_all();
        m_Thread.join();
    }
    BoxTimeout(const BoxTimeout&) = delete;
    BoxTimeout& operator=(const BoxTimeout&) = delete;
    bool Fired() const { return m_bFired; }

private:
    void Run() {
        std::unique_lock lock(m_Mutex);
        if (m_Done.wait_for(lock, std::chrono::seconds(60), [this] { return m_bDone; })) {
            return;
        }
        m_bFired = true;
        ::EnumThreadWindows(
            m_nThreadId,
            [](HWND hWnd, LPARAM lParam) -> BOOL {
                if (hWnd != reinterpret_cast<HWND>(lParam) && ClassName(hWnd) == L"#32770") {
                    ::PostMessageW(hWnd, WM_COMMAND, IDOK, 0);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(m_hMain));
    }

    DWORD m_nThreadId;
    HWND m_hMain;
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_bDone = false;
    std::atomic<bool> m_bFired = false;
    std::thread m_Thread;
};

// A small map set on disk: 300,000 LBAs with heads 0 to 2.
// Files as a file manager drops them: a DROPFILES block with wide names, dropped at pt (client
// coordinates of the window it is sent to). The window's DragFinish frees it.
HDROP MakeDrop(const std::vector<std::wstring>& files, POINT pt) {
    std::size_t nChars = 1; // the list's closing null
    for (const std::wstring& strFile : files) {
        nChars += strFile.size() + 1;
    }
    const HGLOBAL hDrop = ::GlobalAlloc(GHND, sizeof(DROPFILES) + nChars * sizeof(wchar_t));
    auto* pDrop = static_cast<DROPFILES*>(::GlobalLock(hDrop));
    pDrop->pFiles = sizeof(DROPFILES);
    pDrop->pt = pt;
    pDrop->fNC = FALSE;
    pDrop->fWide = TRUE;
    auto* pszName = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(pDrop) + sizeof(DROPFILES));
    for (const std::wstring& strFile : files) {
        std::copy(strFile.begin(), strFile.end(), pszName);
        pszName += strFile.size() + 1; // the null is there already (GHND zeroes the block)
    }
    ::GlobalUnlock(hDrop);
    return static_cast<HDROP>(hDrop);
}

class Win32DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        wnd.SetFileChooser([this](HWND hOwner, const std::wstring& strTitle,
                                  const std::wstring& strFilter, const std::wstring& strDir,
                                  DWORD nFlags) {
            chooserCalls.push_back({strTitle, strFilter});
            chooserDirs.push_back(strDir);
            chooserFlags.push_back(nFlags);
            EXPECT_EQ(hOwner, hDlg);
            return chooserAnswer;
        });
        ASSERT_TRUE(wnd.Create());
        hDlg = wnd.GetSafeHwnd();
        watcher = std::make_unique<BoxWatcher>(::GetCurrentThreadId(), hDlg);
        Pump();
    }
    void TearDown() override {
        dlg.Open();
        watcher.reset();
    }

    HWND Item(int nId) const { return ::GetDlgItem(hDlg, nId); }
    std::wstring Text(int nId) const { return WindowText(Item(nId)); }
    void Type(int nId, const std::wstring& strText) {
        ::SendMessageW(Item(nId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(strText.c_str()));
    }
    void TypePaths(const std::string& strSource, const std::string& strDest,
                   const std::string& strParams) {
        Type(kIdcUdmaPath, Widen(strSource));
        Type(kIdcVelmarPath, Widen(strDest));
        Type(kIdcParamsPath, Widen(strParams));
    }
    // Clicks a button: its handler runs before this returns (a message box it shows included).
    void Click(int nId) { ::SendMessageW(Item(nId), BM_CLICK, 0, 0); }
    // Serves the window until its queue is empty.
    void Pump() {
        wnd.ServeUntil([] {
            MSG msg;
            return !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        });
    }
    void ServeUntil(const std::function<bool()>& fnDone) { wnd.ServeUntil(fnDone); }
    // Drops files on the window at the centre of control nId (0: a point of the window that is
    // no control).
    void Drop(const std::vector<std::wstring>& files, int nId) {
        POINT pt = {2, 2};
        if (nId != 0) {
            RECT rc;
            ::GetWindowRect(Item(nId), &rc);
            ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
            pt = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        }
        ::SendMessageW(hDlg, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(files, pt)), 0);
    }
    std::vector<std::wstring> Rows() const {
        return {Text(kIdcUdmaPath), Text(kIdcVelmarPath), Text(kIdcParamsPath)};
    }
    int ProgressPos() const {
        return static_cast<int>(::SendMessageW(Item(kIdcProgress), PBM_GETPOS, 0, 0));
    }

    GatedDlg dlg;
    CWin32ToravelWnd wnd{dlg};
    HWND hDlg = nullptr;
    std::unique_ptr<BoxWatcher> watcher;
    std::optional<std::wstring> chooserAnswer;
    std::vector<std::pair<std::wstring, std::wstring>> chooserCalls;
    std::vector<std::wstring> chooserDirs;
    std::vector<DWORD> chooserFlags;
};

// ---------------------------------------------------------------------------------------------
// The template.

struct ControlRow {
    int nId;
    const wchar_t* pszClass;
    const char* pszText;
    RECT rcDlgUnits; // x, y, w, h
    LONG nStyle;
    LONG nExStyle;
};

const ControlRow kControls[] = {
    {1000, L"Button", "浏览", {271, 10, 30, 14}, 0x50010000, 0},
    {1001, L"Button", "开始", {87, 140, 50, 14}, 0x50010000, 0},
    {-1, L"Static", "Velmar Map 文件路径", {11, 35, 77, 8}, 0x50020000, 0},
    {1002, L"Edit", "", {94, 10, 171, 14}, 0x50010080, 0x00020000},
    {1003, L"Edit", "", {94, 34, 171, 14}, 0x50010080, 0x00020000},
    {-1, L"Static", "Udma Map 文件路径", {11, 11, 69, 8}, 0x50020000, 0},
    {1005, L"Button", "浏览", {271, 34, 30, 14}, 0x50010000, 0},
    {1006, L"Button", "取消", {170, 140, 50, 14}, 0x50010000, 0},
    {1007, L"msctls_progress32", "", {11, 90, 290, 11}, 0x50000001, 0x00020000},
    {1008, L"Static", "请选择指定文件路径", {12, 109, 287, 17}, 0x50020000, 0},
    {-1, L"Static", "Kestrix 参数文件路径", {11, 59, 81, 8}, 0x50020000, 0},
    {1004, L"Edit", "", {94, 58, 171, 14}, 0x50010080, 0x00020000},
    {1009, L"Button", "浏览", {271, 58, 30, 14}, 0x50010000, 0},
};

TEST_F(Win32DialogTest, TheTemplateGivesTheThirteenControlsInOrder) {
    EXPECT_EQ(WindowText(hDlg), L"ToravelMap");
    const LONG nStyle = ::GetWindowLongW(hDlg, GWL_STYLE);
    EXPECT_EQ(nStyle & 0x90C800C8, 0x90C800C8);
    EXPECT_EQ(nStyle & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_TRUE(::GetWindowLongW(hDlg, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    RECT rcSize = {0, 0, 311, 170};
    ::MapDialogRect(hDlg, &rcSize);
    RECT rcClient;
    ::GetClientRect(hDlg, &rcClient);
    EXPECT_EQ(rcClient.right, rcSize.right);
    EXPECT_EQ(rcClient.bottom, rcSize.bottom);

    std::size_t nIndex = 0;
    for (HWND hChild = ::GetWindow(hDlg, GW_CHILD); hChild != nullptr;
         hChild = ::GetWindow(hChild, GW_HWNDNEXT), ++nIndex) {
        ASSERT_LT(nIndex, std::size(kControls));
        const ControlRow& row = kControls[nIndex];
        SCOPED_TRACE(nIndex);
        EXPECT_EQ(static_cast<short>(::GetDlgCtrlID(hChild)), row.nId);
        EXPECT_EQ(::CompareStringOrdinal(ClassName(hChild).c_str(), -1, row.pszClass, -1, TRUE),
                  CSTR_EQUAL)
            << Narrow(ClassName(hChild));
        EXPECT_EQ(WindowText(hChild), W(row.pszText));
        EXPECT_EQ(::GetWindowLongW(hChild, GWL_STYLE) & row.nStyle, row.nStyle);
        EXPECT_EQ(::GetWindowLongW(hChild, GWL_STYLE) & WS_BORDER, 0);
        EXPECT_EQ(::GetWindowLongW(hChild, GWL_EXSTYLE) & row.nExStyle, row.nExStyle);
        // Position and size are converted from dialog units each by itself.
        RECT rcExpected = row.rcDlgUnits;
        ::MapDialogRect(hDlg, &rcExpected);
        RECT rcActual;
        ::GetWindowRect(hChild, &rcActual);
        ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rcActual), 2);
        EXPECT_EQ(rcActual.left, rcExpected.left);
        EXPECT_EQ(rcActual.top, rcExpected.top);
        EXPECT_EQ(rcActual.right - rcActual.left, rcExpected.right);
        EXPECT_EQ(rcActual.bottom - rcActual.top, rcExpected.bottom);
    }
    EXPECT_EQ(nIndex, std::size(kControls));
}

TEST_F(Win32DialogTest, OpensEmptyWithTheBarAtZeroAndTheFocusOnTheFirstBrowseButton) {
    for (int nId : {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath}) {
        EXPECT_EQ(Text(nId), L"");
    }
    PBRANGE range = {};
    ::SendMessageW(Item(kIdcProgress), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(ProgressPos(), 0);
    EXPECT_EQ(Text(kIdcStatus), W("请选择指定文件路径"));
    EXPECT_EQ(::GetFocus(), Item(kIdcBrowseUdma));
    EXPECT_EQ(::SendMessageW(hDlg, WM_GETICON, ICON_BIG, 0) != 0, true);
    EXPECT_EQ(::SendMessageW(hDlg, WM_GETICON, ICON_SMALL, 0) != 0, true);
}

TEST_F(Win32DialogTest, TabStopsFollowTheTemplate) {
    std::vector<int> ids;
    HWND hItem = Item(kIdcBrowseUdma);
    for (int i = 0; i < 8; ++i) {
        hItem = ::GetNextDlgTabItem(hDlg, hItem, FALSE);
        ids.push_back(::GetDlgCtrlID(hItem));
    }
    EXPECT_EQ(ids, (std::vector<int>{1001, 1002, 1003, 1005, 1006, 1004, 1009, 1000}));
}

TEST_F(Win32DialogTest, TheSystemMenuEndsWithTheAboutEntry) {
    const HMENU hMenu = ::GetSystemMenu(hDlg, FALSE);
    ASSERT_NE(hMenu, nullptr);
    const int nCount = ::GetMenuItemCount(hMenu);
    int nAbout = -1;
    for (int i = 0; i < nCount; ++i) {
        if (::GetMenuItemID(hMenu, i) == kIdmAboutBox) {
            nAbout = i;
        }
    }
    ASSERT_GT(nAbout, 0);
    wchar_t szText[64] = {};
    ::GetMenuStringW(hMenu, static_cast<UINT>(nAbout), szText, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(szText), W("关于 Toravel(&A)..."));
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE;
    ::GetMenuItemInfoW(hMenu, static_cast<UINT>(nAbout - 1), TRUE, &info);
    EXPECT_TRUE(info.fType & MFT_SEPARATOR);
}

TEST_F(Win32DialogTest, EscapeAndEnterDoNothing) {
    for (int nId :
         {int(kIdcUdmaPath), int(kIdcBrowseUdma), int(kIdcStart), int(kIdcCancelConvert), 0}) {
        const HWND hTarget = nId == 0 ? hDlg : Item(nId);
        ::SetFocus(hTarget);
        for (WPARAM nKey : {VK_ESCAPE, VK_RETURN}) {
            ::PostMessageW(hTarget, WM_KEYDOWN, nKey, 1);
            ::PostMessageW(hTarget, WM_KEYUP, nKey, 0xC0000001);
            Pump();
        }
    }
    EXPECT_FALSE(wnd.Result().has_value());
    EXPECT_TRUE(::IsWindowVisible(hDlg));
    EXPECT_TRUE(watcher->Boxes().empty()); // Start would have refused with a box
    EXPECT_TRUE(chooserCalls.empty());
}

TEST_F(Win32DialogTest, StartWithEmptyBoxesRefusesInABoxOwnedByTheDialog) {
    Click(kIdcStart);
    const std::vector<ShownBox> boxes = watcher->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, W("请选择Udma Map文件！"));
    EXPECT_EQ(boxes[0].strCaption, L"toravel_win32_tests");
    EXPECT_TRUE(boxes[0].bOwnedByDialog);
    EXPECT_EQ(boxes[0].hIcon, ::LoadIconW(nullptr, IDI_INFORMATION));
}

TEST_F(Win32DialogTest, CancelWhileIdleEndsTheDialog) {
    Click(kIdcCancelConvert);
    EXPECT_EQ(wnd.Result(), IDCANCEL);
    EXPECT_FALSE(::IsWindowVisible(hDlg));
}

TEST_F(Win32DialogTest, ACloseRequestWhileIdleEndsTheDialog) {
    ::SendMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_EQ(wnd.Result(), IDCANCEL);
    EXPECT_TRUE(watcher->Boxes().empty());
}

TEST_F(Win32DialogTest, TheAboutCommandOpensTheAboutBox) {
    ::SendMessageW(hDlg, WM_SYSCOMMAND, kIdmAboutBox, 0);
    const std::vector<ShownBox> boxes = watcher->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strCaption, W("关于 Toravel"));
    EXPECT_EQ(boxes[0].strText, W("Toravel，1.0 版|UDMA Map 到 Velmar Map 的转换工具"));
    EXPECT_NE(boxes[0].hIcon, nullptr);
    EXPECT_TRUE(boxes[0].bOwnedByDialog);
    EXPECT_FALSE(wnd.Result().has_value());
}

TEST_F(Win32DialogTest, BrowseAsksWithTheTitleAndFilterAndFillsItsRow) {
    const struct {
        int nButton;
        int nEdit;
        const char* pszTitle;
        std::wstring strFilter;
        DWORD nMust; // the maps must exist, the params file may be new in an existing folder
    } rows[] = {
        {1000, 1002, "请选择UDMA Map 文件", std::wstring(L"UDMA Map.bin File\0*.bin\0", 24),
         OFN_FILEMUSTEXIST},
        {1005, 1003, "请选择Kestrix.Map文件路径", std::wstring(L"Kestrix.Map File\0*.Map\0", 23),
         OFN_FILEMUSTEXIST},
        {1009, 1004, "请选择Kestrix.Params文件路径",
         std::wstring(L"Kestrix.Params File\0*.Params\0", 29), OFN_PATHMUSTEXIST},
    };
    for (const auto& row : rows) {
        chooserCalls.clear();
        chooserFlags.clear();
        chooserAnswer.reset();
        Type(row.nEdit, L"typed");
        Click(row.nButton);
        ASSERT_EQ(chooserCalls.size(), 1u);
        EXPECT_EQ(chooserCalls[0].first, W(row.pszTitle));
        EXPECT_EQ(chooserCalls[0].second, row.strFilter + L'\0');
        EXPECT_EQ(chooserFlags[0] & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT |
                                     OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY),
                  row.nMust | OFN_HIDEREADONLY);
        EXPECT_EQ(Text(row.nEdit), L"typed");
        chooserAnswer = W("C:\\maps\\文件 1");
        Click(row.nButton);
        EXPECT_EQ(Text(row.nEdit), W("C:\\maps\\文件 1"));
        // The next chooser of the row opens in the folder of its path.
        Click(row.nButton);
        EXPECT_EQ(chooserDirs.back(), L"C:\\maps");
    }
}

TEST_F(Win32DialogTest, TheChooserOpensInTheFolderOfAnotherRowWhenItsOwnIsEmpty) {
    Type(kIdcParamsPath, L"D:\\cases\\42\\task.Params");
    Click(kIdcBrowseUdma);
    Click(kIdcBrowseVelmar);
    EXPECT_EQ(chooserDirs, (std::vector<std::wstring>{L"D:\\cases\\42", L"D:\\cases\\42"}));
    Type(kIdcVelmarPath, L"E:\\images\\velmar.Map"); // its own row's folder comes first
    Click(kIdcBrowseVelmar);
    EXPECT_EQ(chooserDirs.back(), L"E:\\images");
}

TEST_F(Win32DialogTest, DroppedFilesFillTheRows) {
    // On the window: by extension, in any case; other files are left out.
    Drop({L"C:\\m\\a.BIN", L"C:\\m\\notes.txt", L"C:\\m\\b.map", W("C:\\m\\盘 1.Params")}, 0);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"C:\\m\\a.BIN", L"C:\\m\\b.map",
                                                 W("C:\\m\\盘 1.Params")}));
    // On a row's box: that row, whatever the name.
    for (int nId : {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath}) {
        Drop({L"C:\\m\\any.name", L"C:\\m\\other.bin"}, nId);
        EXPECT_EQ(Text(nId), L"C:\\m\\any.name");
        Type(nId, L"kept");
    }
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"kept", L"kept", L"kept"}));
    EXPECT_TRUE(watcher->Boxes().empty());
}

TEST_F(Win32DialogTest, DropsDuringARunChangeNothing) {
    MapFiles maps;
    TypePaths(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close();
    Click(kIdcStart);
    ServeUntil([&] { return dlg.Waiting(); });
    const std::vector<std::wstring> rows = Rows();
    Drop({L"C:\\m\\a.bin", L"C:\\m\\b.Map", L"C:\\m\\c.Params"}, 0);
    Drop({L"C:\\m\\d.bin"}, kIdcUdmaPath);
    EXPECT_EQ(Rows(), rows);
    dlg.Open();
    ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(watcher->Boxes().size(), 1u); // the completion box only
}

TEST_F(Win32DialogTest, AChosenOrDroppedBinFillsTheEmptyRowsWithItsMatchingFiles) {
    test::TempDir dir;
    for (const char* pszName : {"disk 7.bin", "disk 7.Map", "disk 7.Params", "other.Map"}) {
        test::WriteBytes(dir.File(pszName), test::Bytes(4, 0));
    }
    const std::wstring strBin = Widen(dir.File("disk 7.bin"));
    const std::vector<std::wstring> filled = {strBin, Widen(dir.File("disk 7.Map")),
                                              Widen(dir.File("disk 7.Params"))};
    chooserAnswer = strBin;
    Click(kIdcBrowseUdma);
    EXPECT_EQ(Rows(), filled);

    for (int nId : {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath}) {
        Type(nId, L"");
    }
    Drop({strBin}, 0);
    EXPECT_EQ(Rows(), filled);

    // A row that holds text keeps it; a .bin without matching files fills nothing else.
    Type(kIdcUdmaPath, L"");
    Type(kIdcVelmarPath, L"");
    Type(kIdcParamsPath, L"typed");
    Drop({strBin}, kIdcUdmaPath);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{strBin, filled[1], L"typed"}));
    Type(kIdcVelmarPath, L"");
    chooserAnswer = Widen(dir.File("lone.bin"));
    Click(kIdcBrowseUdma);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{*chooserAnswer, L"", L"typed"}));
}

// ---------------------------------------------------------------------------------------------
// What every text needs: room for its font, the file's name in sight.

// The face of the font that hFont stands for, as the system found it (a substitute's own name).
std::wstring RealisedFace(HFONT hFont) {
    const HDC hDc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ hOld = ::SelectObject(hDc, hFont);
    std::wstring strFace;
    const UINT nSize = ::GetOutlineTextMetricsW(hDc, 0, nullptr);
    if (nSize > 0) {
        std::vector<BYTE> buffer(nSize);
        auto* pMetrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
        if (::GetOutlineTextMetricsW(hDc, nSize, pMetrics) > 0) {
            strFace = reinterpret_cast<const wchar_t*>(
                buffer.data() + reinterpret_cast<std::uintptr_t>(pMetrics->otmpFamilyName));
        }
    }
    ::SelectObject(hDc, hOld);
    ::DeleteDC(hDc);
    return strFace;
}

// Checks the static texts of a dialog: each text's extent in its control's font within the
// control, and no control overlapping another.
void ExpectTextsFit(HWND hDialog) {
    std::vector<std::pair<HWND, RECT>> controls;
    for (HWND hChild = ::GetWindow(hDialog, GW_CHILD); hChild != nullptr;
         hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
        RECT rc;
        ::GetWindowRect(hChild, &rc);
        ::MapWindowPoints(nullptr, hDialog, reinterpret_cast<POINT*>(&rc), 2);
        controls.emplace_back(hChild, rc);
        const std::wstring strText = WindowText(hChild);
        if (ClassName(hChild) != L"Static" || strText.empty() ||
            (::GetWindowLongW(hChild, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            continue;
        }
        const HFONT hFont = reinterpret_cast<HFONT>(::SendMessageW(hChild, WM_GETFONT, 0, 0));
        const HDC hDc = ::GetDC(hChild);
        const HGDIOBJ hOld = ::SelectObject(hDc, hFont);
        SIZE extent = {};
        ::GetTextExtentPoint32W(hDc, strText.c_str(), static_cast<int>(strText.size()), &extent);
        TEXTMETRICW metrics = {};
        ::GetTextMetricsW(hDc, &metrics);
        ::SelectObject(hDc, hOld);
        ::ReleaseDC(hChild, hDc);
        RECT rcClient;
        ::GetClientRect(hChild, &rcClient);
        EXPECT_LE(extent.cx, rcClient.right)
            << Narrow(strText) << " in " << Narrow(RealisedFace(hFont));
        EXPECT_LE(metrics.tmHeight, rcClient.bottom) << Narrow(strText);
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            RECT rcBoth;
            EXPECT_FALSE(::IntersectRect(&rcBoth, &controls[i].second, &controls[j].second))
                << Narrow(WindowText(controls[i].first)) << " / "
                << Narrow(WindowText(controls[j].first));
        }
    }
}

// Run once more in a prefix whose dialog font is TORAVEL_WINE_DIALOG_FONT (ctest: the metrics of
// Chinese Windows' dialog font); the check holds for every font a prefix maps.
TEST_F(Win32DialogTest, EveryTextFitsItsControlInTheDialogFont) {
    const HFONT hFont = reinterpret_cast<HFONT>(::SendMessageW(hDlg, WM_GETFONT, 0, 0));
    ASSERT_NE(hFont, nullptr);
    if (const char* pszFont = std::getenv("TORAVEL_WINE_DIALOG_FONT")) {
        ASSERT_EQ(RealisedFace(hFont), W(pszFont)) << "the prefix does not map the dialog font";
    }
    {
        SCOPED_TRACE("template 102");
        ExpectTextsFit(hDlg);
    }
    SCOPED_TRACE("template 100");
    const HWND hAbout = ::CreateDialogParamW(
        ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIddAboutBox), hDlg,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(hAbout, nullptr);
    ExpectTextsFit(hAbout);
    ::DestroyWindow(hAbout);
}

TEST_F(Win32DialogTest, ALongStatusTextIsShortenedInTheMiddleWithTheWholeTextAsItsTooltip) {
    const std::string strFolder = "Z:\\cases\\2024\\" + std::string(180, 'x') + "_project";
    const std::string strLong = "打开文件" + strFolder + "\\盘 1 & 2.bin失败！";
    wnd.SetItemText(kIdcStatus, strLong);
    EXPECT_EQ(wnd.GetItemText(kIdcStatus), strLong); // the whole text stays the dialog's
    const std::wstring strShown = Text(kIdcStatus);
    EXPECT_EQ(strShown.rfind(W("打开文件Z:\\cases"), 0), 0u) << Narrow(strShown);
    EXPECT_NE(strShown.find(L'\u2026'), std::wstring::npos);
    const std::wstring strEnd = W("\\盘 1 && 2.bin失败！"); // '&' doubled: not an access key
    ASSERT_GE(strShown.size(), strEnd.size());
    EXPECT_EQ(strShown.substr(strShown.size() - strEnd.size()), strEnd);
    // The shown text wraps into the control's two lines, each word within its width.
    const HWND hStatus = Item(kIdcStatus);
    RECT rcClient;
    ::GetClientRect(hStatus, &rcClient);
    const HDC hDc = ::GetDC(hStatus);
    const HGDIOBJ hOld =
        ::SelectObject(hDc, reinterpret_cast<HFONT>(::SendMessageW(hStatus, WM_GETFONT, 0, 0)));
    RECT rcText = {0, 0, rcClient.right, 0};
    ::DrawTextW(hDc, strShown.c_str(), -1, &rcText,
                DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
    ::SelectObject(hDc, hOld);
    ::ReleaseDC(hStatus, hDc);
    EXPECT_LE(rcText.bottom, rcClient.bottom);
    EXPECT_LE(rcText.right, rcClient.right);

    const auto toolTip = [&] {
        wchar_t szTip[1024] = {};
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.hwnd = hDlg;
        tool.uId = kIdcStatus;
        tool.lpszText = szTip;
        ::SendMessageW(wnd.GetStatusToolTip(), TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
        return std::wstring(szTip);
    };
    ASSERT_NE(wnd.GetStatusToolTip(), nullptr);
    EXPECT_EQ(toolTip(), Widen(strLong));
    // Over the status line.
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.hwnd = hDlg;
    tool.uId = kIdcStatus;
    ASSERT_TRUE(::SendMessageW(wnd.GetStatusToolTip(), TTM_GETTOOLINFOW, 0,
                               reinterpret_cast<LPARAM>(&tool)));
    RECT rcStatus;
    ::GetWindowRect(hStatus, &rcStatus);
    ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rcStatus), 2);
    EXPECT_TRUE(::EqualRect(&tool.rect, &rcStatus));

    // A text that fits: whole, and no tooltip.
    wnd.SetItemText(kIdcStatus, "转换完毕");
    EXPECT_EQ(Text(kIdcStatus), W("转换完毕"));
    EXPECT_EQ(toolTip(), L"");
}

TEST_F(Win32DialogTest, APathSetByTheDialogShowsItsEnd) {
    const std::wstring strPath = L"C:\\maps\\" + std::wstring(150, L'x') + L"\\disk 7.bin";
    chooserAnswer = strPath;
    Click(kIdcBrowseUdma);
    DWORD nStart = 0;
    DWORD nEnd = 0;
    ::SendMessageW(Item(kIdcUdmaPath), EM_GETSEL, reinterpret_cast<WPARAM>(&nStart),
                   reinterpret_cast<LPARAM>(&nEnd));
    EXPECT_EQ(nStart, strPath.size());
    EXPECT_EQ(nEnd, strPath.size());
    // Scrolled to its end: the first character shown is not the first of the path, and the last
    // one lies inside the box.
    RECT rcEdit;
    ::GetClientRect(Item(kIdcUdmaPath), &rcEdit);
    const LRESULT nFirst =
        ::SendMessageW(Item(kIdcUdmaPath), EM_CHARFROMPOS, 0, MAKELPARAM(2, rcEdit.bottom / 2));
    EXPECT_GT(LOWORD(nFirst), 0);
    const LRESULT nLast = ::SendMessageW(Item(kIdcUdmaPath), EM_POSFROMCHAR,
                                         static_cast<WPARAM>(strPath.size() - 1), 0);
    EXPECT_GE(static_cast<short>(LOWORD(nLast)), 0);
    EXPECT_LT(static_cast<short>(LOWORD(nLast)), rcEdit.right);
}

TEST_F(Win32DialogTest, TheAboutBoxOpensCentredOnTheDialog) {
    ::SendMessageW(hDlg, WM_SYSCOMMAND, kIdmAboutBox, 0);
    const std::vector<ShownBox> boxes = watcher->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    RECT rcDialog;
    ::GetWindowRect(hDlg, &rcDialog);
    const RECT& rcAbout = boxes[0].rcWindow;
    EXPECT_NEAR((rcAbout.left + rcAbout.right) / 2, (rcDialog.left + rcDialog.right) / 2, 1);
    EXPECT_NEAR((rcAbout.top + rcAbout.bottom) / 2, (rcDialog.top + rcDialog.bottom) / 2, 1);
}

// ---------------------------------------------------------------------------------------------
// Runs.

TEST_F(Win32DialogTest, AWholeRunEndsWithTheCompletionBox) {
    MapFiles maps;
    TypePaths(maps.strSource, maps.strDest, maps.strParams);
    Click(kIdcStart);
    ServeUntil([&] { return !dlg.IsWorkerRunning(); });

    const std::vector<ShownBox> boxes = watcher->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText.rfind(W("转换完毕，用时"), 0), 0u);
    EXPECT_EQ(boxes[0].strCaption, L"toravel_win32_tests");
    EXPECT_EQ(boxes[0].hIcon, ::LoadIconW(nullptr, IDI_EXCLAMATION)); // no icon asked
    EXPECT_TRUE(boxes[0].bOwnedByDialog);
    EXPECT_EQ(Text(kIdcStatus).rfind(W("转换完毕，用时"), 0), 0u);
    EXPECT_NE(Text(kIdcStatus).find(W("秒，当前 LBA = 299999，MaxLba = 299999")),
              std::wstring::npos);
    EXPECT_EQ(ProgressPos(), 100);
    test::Bytes expected;
    HeadMask nHeads = 0;
    for (std::size_t i = 0; i < 300000; ++i) {
        expected.push_back(TranslateMapByte(maps.source[i], nHeads));
    }
    EXPECT_EQ(test::ReadBytes(maps.strDest), expected);
    EXPECT_EQ(test::ReadBytes(maps.strParams)[212], 3);
    EXPECT_FALSE(wnd.Result().has_value());
}

TEST_F(Win32DialogTest, AFailureBoxNamesTheReasonUnderItsTextTheStatusLineTheTextAlone) {
    MapFiles maps;
    const std::string strMissing = maps.dir.File("缺少.bin");
    TypePaths(strMissing, maps.strDest, maps.strParams);
    Click(kIdcStart);
    ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    const std::wstring strFailure = Widen("打开文件" + strMissing + "失败！");
    EXPECT_EQ(watcher->Texts(),
              std::vector<std::wstring>{strFailure + W("\n原因：文件或文件夹不存在")});
    EXPECT_EQ(Text(kIdcStatus), strFailure);
}

// A run refused or failed puts the bar back at 0 from where the last run left it; a Velmar map of
// the wrong size has both sizes as its reason.
TEST_F(Win32DialogTest, ARefusedOrFailedRunPutsTheBarBackAtZero) {
    MapFiles maps;
    test::WriteBytes(maps.strDest, test::Bytes(1000, 0));
    ::SendMessageW(Item(kIdcProgress), PBM_SETPOS, 100, 0);
    TypePaths(maps.strSource, maps.strDest, maps.strParams);
    Click(kIdcStart);
    ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    EXPECT_EQ(watcher->Texts(),
              std::vector<std::wstring>{Widen("文件" + maps.strDest +
                                              "不是相匹配的Kestrix.Map文件！\n原因：文件大小为 "
                                              "1000 字节，应为 300000 字节")});
    EXPECT_EQ(ProgressPos(), 0);
    ::SendMessageW(Item(kIdcProgress), PBM_SETPOS, 100, 0);
    TypePaths("", "", "");
    Click(kIdcStart);
    EXPECT_EQ(ProgressPos(), 0);
}

TEST_F(Win32DialogTest, CancelDuringARun) {
    MapFiles maps;
    TypePaths(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close();
    Click(kIdcStart);
    ServeUntil([&] { return dlg.Waiting(); });
    Click(kIdcCancelConvert);
    EXPECT_EQ(Text(kIdcStatus), W("正在取消转换，请稍后..."));
    Click(kIdcCancelConvert);
    EXPECT_EQ(watcher->Texts(), std::vector<std::wstring>{W("正在取消转换，请稍后！")});
    dlg.Open();
    ServeUntil([&] { return !dlg.IsWorkerRunning(); });
    EXPECT_EQ(watcher->Texts(),
              (std::vector<std::wstring>{W("正在取消转换，请稍后！"), W("转换已取消")}));
    EXPECT_EQ(Text(kIdcStatus).rfind(W("转换取消，用时"), 0), 0u);
    EXPECT_EQ(test::ReadBytes(maps.strDest), test::Bytes(300000, 0));
    EXPECT_FALSE(wnd.Result().has_value());
}

TEST_F(Win32DialogTest, ACloseDuringARunEndsTheDialogAtThePollAfterTheJob) {
    MapFiles maps;
    TypePaths(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close();
    Click(kIdcStart);
    ServeUntil([&] { return dlg.Waiting(); });
    ::SendMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_EQ(Text(kIdcStatus), W("正在停止转换，请稍后..."));
    EXPECT_FALSE(wnd.Result().has_value());
    dlg.Open();
    ServeUntil([&] { return wnd.Result().has_value(); }); // the close poll's tick
    EXPECT_EQ(wnd.Result(), IDCANCEL);
    EXPECT_FALSE(dlg.IsWorkerRunning());
    EXPECT_TRUE(watcher->Boxes().empty());              // a stopped run reports nothing
    EXPECT_EQ(test::ReadBytes(maps.strParams)[212], 0); // heads of the LBAs translated: none
}

// A close request during a run, then 取消: the notice "正在取消转换，请稍后！" is still open when
// the run ends and the dialog with it. The notice closes with the dialog; no window of the thread
// stays open.
TEST_F(Win32DialogTest, ANoticeStillOpenWhenTheDialogEndsClosesWithIt) {
    MapFiles maps;
    TypePaths(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close();
    Click(kIdcStart);
    ServeUntil([&] { return dlg.Waiting(); });
    ::SendMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_EQ(Text(kIdcStatus), W("正在停止转换，请稍后..."));
    // The notice stays open; once it shows, the run goes on to its end.
    watcher->SetAnswer([&](const ShownBox&) {
        dlg.Open();
        return false;
    });
    {
        const BoxTimeout timeout(::GetCurrentThreadId(), hDlg);
        Click(kIdcCancelConvert); // returns once the notice has closed
        EXPECT_FALSE(timeout.Fired()) << "the notice outlived the dialog";
    }
    watcher->SetAnswer(nullptr);
    EXPECT_EQ(watcher->Texts(), std::vector<std::wstring>{W("正在取消转换，请稍后！")});
    EXPECT_EQ(wnd.Result(), IDCANCEL); // the notice closed as the dialog ended
    EXPECT_FALSE(dlg.IsWorkerRunning());
    Pump();
    EXPECT_TRUE(watcher->VisibleWindows().empty());
}

// ---------------------------------------------------------------------------------------------
// What the window draws: the Chinese labels are glyphs of the dialog font, not boxes.

// The ink (pixels darker than the background) of a 32-bit top-down bitmap, as a mask.
std::vector<bool> Ink(const std::vector<DWORD>& pixels) {
    std::vector<bool> ink;
    for (DWORD nPixel : pixels) {
        const int nLight = (nPixel & 0xFF) + ((nPixel >> 8) & 0xFF) + ((nPixel >> 16) & 0xFF);
        ink.push_back(nLight < 3 * 128);
    }
    return ink;
}

// strText as the static control draws it with hFont, into a rectangle of the given size.
std::vector<DWORD> Render(HDC hReference, HFONT hFont, const std::wstring& strText, int nWidth,
                          int nHeight) {
    const HDC hMemory = ::CreateCompatibleDC(hReference);
    const HBITMAP hBitmap = ::CreateCompatibleBitmap(hReference, nWidth, nHeight);
    const HGDIOBJ hOldBitmap = ::SelectObject(hMemory, hBitmap);
    const HGDIOBJ hOldFont = ::SelectObject(hMemory, hFont);
    RECT rc = {0, 0, nWidth, nHeight};
    ::FillRect(hMemory, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
    ::SetBkMode(hMemory, TRANSPARENT);
    ::SetTextColor(hMemory, ::GetSysColor(COLOR_BTNTEXT));
    ::DrawTextW(hMemory, strText.c_str(), -1, &rc, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
    std::vector<DWORD> pixels = Capture(hMemory, {0, 0, nWidth, nHeight});
    ::SelectObject(hMemory, hOldFont);
    ::SelectObject(hMemory, hOldBitmap);
    ::DeleteObject(hBitmap);
    ::DeleteDC(hMemory);
    return pixels;
}

std::size_t Differences(const std::vector<bool>& a, const std::vector<bool>& b) {
    std::size_t nCount = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        nCount += a[i] != b[i] ? 1 : 0;
    }
    return nCount;
}

TEST_F(Win32DialogTest, ChineseLabelsAreDrawnAsGlyphs) {
    ::RedrawWindow(hDlg, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    const HFONT hFont = reinterpret_cast<HFONT>(::SendMessageW(hDlg, WM_GETFONT, 0, 0));
    ASSERT_NE(hFont, nullptr);

    HWND hLabel = nullptr;
    for (HWND hChild = ::GetWindow(hDlg, GW_CHILD); hChild != nullptr;
         hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
        if (WindowText(hChild) == W("Udma Map 文件路径")) {
            hLabel = hChild;
        }
    }
    ASSERT_NE(hLabel, nullptr);
    // The font the label draws in: the dialog's, without smoothing.
    const HFONT hLabelFont = reinterpret_cast<HFONT>(::SendMessageW(hLabel, WM_GETFONT, 0, 0));
    ASSERT_NE(hLabelFont, nullptr);
    RECT rcLabel;
    ::GetWindowRect(hLabel, &rcLabel);
    ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rcLabel), 2);
    const int nWidth = rcLabel.right - rcLabel.left;
    const int nHeight = rcLabel.bottom - rcLabel.top;

    const HDC hDc = ::GetDC(hDlg); // the window's own device context
    const std::vector<bool> drawn = Ink(Capture(hDc, rcLabel));
    const std::vector<bool> glyphs =
        Ink(Render(hDc, hLabelFont, W("Udma Map 文件路径"), nWidth, nHeight));
    const std::vector<bool> boxes =
        Ink(Render(hDc, hLabelFont, L"Udma Map \xE000\xE000\xE000\xE000", nWidth, nHeight));

    ::ReleaseDC(hDlg, hDc);
    if (const char* pszFolder = std::getenv("TORAVEL_SCREENSHOT_DIR")) {
        // The window as the manual shows it (the rows filled, a finished run), and with a failure
        // text longer than its status line.
        const auto save = [&](const char* pszName) {
            ::RedrawWindow(hDlg, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN |
                               RDW_UPDATENOW);
            Pump();
            RECT rcWindow;
            ::GetWindowRect(hDlg, &rcWindow);
            const HDC hWindowDc = ::GetWindowDC(hDlg);
            const int nWindowWidth = rcWindow.right - rcWindow.left;
            const int nWindowHeight = rcWindow.bottom - rcWindow.top;
            WriteBmp(std::string(pszFolder) + "/" + pszName,
                     Capture(hWindowDc, {0, 0, nWindowWidth, nWindowHeight}), nWindowWidth,
                     nWindowHeight);
            ::ReleaseDC(hDlg, hWindowDc);
        };
        wnd.SetItemText(kIdcUdmaPath, "C:\\maps\\udma.bin");
        wnd.SetItemText(kIdcVelmarPath, "C:\\maps\\velmar.Map");
        wnd.SetItemText(kIdcParamsPath, "C:\\maps\\task.Params");
        wnd.SetProgressPos(100);
        wnd.SetItemText(kIdcStatus, "转换完毕，用时0秒，当前 LBA = 2999999，MaxLba = 2999999");
        save("toravel-win32.bmp");
        wnd.SetItemText(kIdcStatus, "打开文件Z:\\cases\\2024\\customer_" + std::string(150, 'x') +
                                        "_project\\disk 7.bin失败！");
        save("toravel-win32-failure.bmp");
    }

    const auto nInk = std::count(drawn.begin(), drawn.end(), true);
    EXPECT_GT(nInk, 0);
    // The font has the glyphs (they differ from the boxes of a missing glyph), and the window
    // shows them.
    EXPECT_GT(Differences(glyphs, boxes), 20u);
    EXPECT_LT(Differences(drawn, glyphs), Differences(drawn, boxes));
}

// How many colours the pixels of rc in hWnd's client area have: two where a text is drawn without
// smoothing (the background's and the text's), many where smoothing leaves grey around thin
// strokes, which makes the Latin letters of a Chinese system font look disabled.
std::size_t ColoursIn(HWND hWnd, const RECT& rc) {
    const HDC hDc = ::GetDC(hWnd);
    const std::vector<DWORD> pixels = Capture(hDc, rc);
    ::ReleaseDC(hWnd, hDc);
    std::set<DWORD> colours;
    for (DWORD nPixel : pixels) {
        colours.insert(nPixel & 0xFFFFFF);
    }
    return colours.size();
}

// The labels of the three rows, with their edit boxes.
std::vector<std::pair<HWND, int>> RowLabels(HWND hDlg) {
    std::vector<std::pair<HWND, int>> labels;
    const std::pair<const char*, int> rows[] = {{"Udma Map 文件路径", kIdcUdmaPath},
                                                {"Velmar Map 文件路径", kIdcVelmarPath},
                                                {"Kestrix 参数文件路径", kIdcParamsPath}};
    for (const auto& [pszLabel, nEditId] : rows) {
        for (HWND hChild = ::GetWindow(hDlg, GW_CHILD); hChild != nullptr;
             hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
            if (WindowText(hChild) == W(pszLabel)) {
                labels.emplace_back(hChild, nEditId);
            }
        }
    }
    return labels;
}

RECT RectInDialog(HWND hDlg, HWND hItem) {
    RECT rc;
    ::GetWindowRect(hItem, &rc);
    ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// Every control draws in the template's font without smoothing: a label's Latin
// letters black, as its Chinese glyphs are, with no grey between.
TEST_F(Win32DialogTest, LabelsAreDrawnUnsmoothed) {
    for (HWND hWnd = ::GetWindow(hDlg, GW_CHILD); hWnd != nullptr;
         hWnd = ::GetWindow(hWnd, GW_HWNDNEXT)) {
        LOGFONTW font = {};
        ASSERT_EQ(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(hWnd, WM_GETFONT, 0, 0)),
                               sizeof(font), &font),
                  static_cast<int>(sizeof(font)));
        EXPECT_EQ(font.lfQuality, NONANTIALIASED_QUALITY) << Narrow(WindowText(hWnd));
    }
    ::RedrawWindow(hDlg, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    const auto labels = RowLabels(hDlg);
    ASSERT_EQ(labels.size(), 3u);
    for (const auto& [hLabel, nEditId] : labels) {
        EXPECT_EQ(ColoursIn(hDlg, RectInDialog(hDlg, hLabel)), 2u) << Narrow(WindowText(hLabel));
    }
}

// In the dialog font of Chinese Windows' metrics (ctest: the prefix with AR PL UMing CN), each
// label's text begins on the line where its edit box's text begins, within a pixel.
TEST_F(Win32DialogTest, LabelsFitTheLineOfTheirBoxesTextInTheDialogFont) {
    if (std::getenv("TORAVEL_WINE_DIALOG_FONT") == nullptr) {
        GTEST_SKIP() << "the template's rows are laid out for the dialog font of Chinese Windows";
    }
    for (const auto& [hLabel, nEditId] : RowLabels(hDlg)) {
        SCOPED_TRACE(Narrow(WindowText(hLabel)));
        RECT rcFormat = {};
        ::SendMessageW(Item(nEditId), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rcFormat));
        POINT ptText = {0, rcFormat.top};
        ::MapWindowPoints(Item(nEditId), hDlg, &ptText, 1);
        EXPECT_LE(std::abs(RectInDialog(hDlg, hLabel).top - ptText.y), 1);
    }
}

} // namespace
