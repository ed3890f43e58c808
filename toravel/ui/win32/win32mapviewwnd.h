// CWin32MapViewWnd: the map view's window on the Windows API: 浏览, 返回, 全盘, the table-follows
// box, the overview strip with the go-to box, the lanes, the per-head table (a list view sorted by
// a click on a column), the status line, the bar and 取消. A resizable top-level window of its own
// class; it forwards its messages to CMapViewDlg and offers it the window operations, deciding
// nothing.
#pragma once

#include "flowlayout.h"
#include "lanecontrol.h"
#include "statuslines.h"
#include "view/mapviewdlg.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

struct tagNMLVCUSTOMDRAW;

namespace toravel {

class CWin32MapViewWnd : public CMapViewWindow {
public:
    // The controls' ids.
    enum Id : int {
        kIdBrowse = 2001,
        kIdBack = 2002,
        kIdWhole = 2003,
        kIdFollow = 2004,
        kIdCancel = 2005,
        kIdProgress = 2006,
        kIdStatus = 2007,
        kIdTable = 2008,
        kIdPicture = 2009,
        kIdOverview = 2010,
        kIdSavePicture = 2011,
        kIdSaveTable = 2012,
        kIdSaveDomain = 2013,
        kIdSaveInverse = 2014,
        kIdMapfile = 2015,
        kIdRescueColours = 2016,
        kIdGoToEdit = 2017,
        kIdGoTo = 2018,
        kIdSavePlan = 2030,
    };
    // The width of the lane labels at the picture's left.
    static constexpr int kLabelWidth = CLaneControl::kLabelWidth;
    // The narrowest the window can be made, in pixels; its lowest follows from the controls' rows
    // at that width.
    static constexpr int kMinWidth = 480;

    // Asks for a file: owner, title, a filter "name\0pattern\0\0", the folder or path to start
    // from and the OPENFILENAME flags; the full path, or nothing. bSave: a save chooser.
    using FileChooser = std::function<std::optional<std::wstring>(
        HWND hOwner, const std::wstring& strTitle, const std::wstring& strFilter,
        const std::wstring& strInitial, DWORD nFlags, bool bSave)>;

    // dlg must outlive the window.
    explicit CWin32MapViewWnd(CMapViewDlg& dlg, HINSTANCE hInstance = nullptr);
    // Cancels a read, serves its worker until it has returned, and destroys the window.
    ~CWin32MapViewWnd() override;
    CWin32MapViewWnd(const CWin32MapViewWnd&) = delete;
    CWin32MapViewWnd& operator=(const CWin32MapViewWnd&) = delete;

    // Creates the window, owned by hOwner (none: a window of its own), and shows it. False when it
    // cannot be created.
    bool Create(HWND hOwner = nullptr);
    // Opens a view of its own behaviour, owned by hOwner and reading strMapPath (none when
    // empty); it deletes itself once closed.
    static CWin32MapViewWnd* OpenOwned(HWND hOwner, const std::string& strMapPath);
    // Closes every view OpenOwned opened for hOwner, at once (before the owner goes).
    static void CloseOwned(HWND hOwner);
    // For a message loop: Backspace in a view goes back (in the go-to box it deletes), Enter in
    // the go-to box goes to its LBA; Tab and the arrows move between its controls as in a dialog
    // (on the lanes the arrows move along the disk). True when the message was taken (and
    // handled).
    static bool PreTranslate(const MSG& msg);

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND Item(int nId) const { return ::GetDlgItem(m_hWnd, nId); }
    CMapViewDlg& Dlg() { return m_Dlg; }
    // Whether EndDialog has closed the window.
    bool Ended() const { return m_bEnded; }
    void SetFileChooser(FileChooser fnChooser) { m_fnChooseFile = std::move(fnChooser); }
    // The plot columns of the picture at its width.
    unsigned PlotColumns() const;
    // The status area under the table.
    const CStatusLines& Status() const { return m_Status; }

    // CMapViewWindow
    void SetCaption(const std::string& strText) override;
    void SetStatusText(const std::string& strText) override;
    void SetReading(bool bReading) override;
    void SetProgressPos(int nPos) override;
    void ShowTable(const view::HeadTable& table) override;
    void ShowPicture(const view::LaneImage& lanes) override;
    void ShowOverview(const view::LaneImage& lanes, unsigned nMarkFrom, unsigned nMarkTo) override;
    void SetBackEnabled(bool bEnabled) override;
    void ShowPosition(int nColumn, int nOverviewColumn) override;
    void SetFollowTimer(bool bOn) override;
    void ShowMessage(const std::string& strText, std::uint32_t nType) override;
    std::optional<std::string> ChooseFile(const std::string& strTitle, const FileFilter& filter,
                                          const std::string& strInitialDir,
                                          bool bMustExist) override;
    std::optional<std::string> ChooseSaveFile(const std::string& strTitle, const FileFilter& filter,
                                              const std::string& strInitialPath) override;
    std::uint16_t SelectedHeads() const override;
    std::vector<unsigned> TableOrder() const override;
    void AppendSystemMenu(unsigned nCommand, const std::string& strText) override;
    void ShowAboutBox() override;
    void EndDialog() override;
    void ServeUntil(const std::function<bool()>& fnDone) override;
    void RunOnWindowThread(const std::function<void()>& fn) override;
    void PostToWindowThread(std::function<void()> fn) override;

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam);
    void OnCreate();
    using Group = CFlowLayout::Group;
    static constexpr int kMargin = CFlowLayout::kMargin;
    static constexpr int kOverviewHeight = 48;
    static constexpr int kMinTableHeight = 60;
    static constexpr int kGoToEditWidth = 120;

    void Layout();
    // The width a button or check box needs for its text in the window's font.
    int ItemWidth(int nId) const;
    // CFlowLayout's rows of the window's controls.
    int FlowRows(const std::vector<Group>& groups, int nClientWidth, int y, bool bLastAtRight,
                 bool bPlace) const;
    // The map's row and the mapfile's; the actions, the bar and 取消.
    std::vector<Group> TopGroups() const;
    std::vector<Group> BottomGroups() const;
    // The client height every control needs at nClientWidth, none overlapping another.
    int MinClientHeight(int nClientWidth) const;
    // Moves along the disk by the wheel's delta, a notch (WHEEL_DELTA) a step, towards the map's
    // end for a positive one.
    void PanWheel(int nDelta);
    // The list from m_Table, the rows of the heads in nSelected (bit h: head h) selected.
    void FillTable(std::uint16_t nSelected);
    // The go-to box's LBA, centred on.
    void GoTo();
    // The list's custom drawing: the selection highlighted also without the focus.
    LRESULT OnTableCustomDraw(tagNMLVCUSTOMDRAW& draw) const;
    void Destroy();

    CMapViewDlg& m_Dlg;
    std::unique_ptr<CMapViewDlg> m_pOwnedDlg; // for OpenOwned
    HINSTANCE m_hInstance;
    HWND m_hWnd = nullptr;
    HFONT m_hFont = nullptr;
    DWORD m_nThreadId = 0;
    FileChooser m_fnChooseFile;
    CLaneControl m_Picture{false};
    CLaneControl m_Overview{true};
    view::HeadTable m_Table;
    int m_nPanDelta = 0;                 // the wheel's delta not yet a whole notch
    std::vector<std::size_t> m_RowOrder; // the table's row shown in each list line
    int m_nSortColumn = -1;
    bool m_bSortDown = false;
    // The table's height that shows its titles and every row without a scrollbar; 0 while empty.
    int m_nTableNeed = 0;
    std::wstring m_strTip;
    CStatusLines m_Status{kStatusLines};
    bool m_bEnded = false;
    bool m_bDetached = false;
    unsigned m_nAboutCommand = 0;
    std::wstring m_strAboutText;
};

} // namespace toravel
