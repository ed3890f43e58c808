// CMapViewDlg: the map view's behaviour, without a toolkit. It reads a map on a worker thread into
// a summary, and from it shows the per-head table and the lanes of any range at the window's
// width; the window forwards its events here.
#pragma once

#include "insight/mapdomain.h"
#include "insight/mapstats.h"
#include "platform/outputfile.h"
#include "view/headtable.h"
#include "view/mapfilefollower.h"
#include "view/mapsummary.h"
#include "view/mapviewwindow.h"
#include "view/mapviewworker.h"
#include "view/rescuereading.h"
#include "view/rescuesummary.h"
#include "view/stagelanes.h"
#include "view/tablefile.h"
#include "view/zoomhistory.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace toravel {

class CMapViewDlg {
public:
    // An LBA range: [nFirst, nFirst + nCount).
    using Range = insight::LbaRange;

    CMapViewDlg();
    // Detach must have been called before, when a window was attached.
    ~CMapViewDlg();
    CMapViewDlg(const CMapViewDlg&) = delete;
    CMapViewDlg& operator=(const CMapViewDlg&) = delete;

    // Binds the view to its window: the caption, the status line, the About entry.
    void Attach(CMapViewWindow& wnd);
    // Cancels a read, serves the window until the worker has returned, then lets go of it.
    void Detach();

    // Starts reading the map at strPath (a .Map name is a Velmar map, any other a UDMA map) on a
    // worker. False, after a message box, while another read runs.
    bool OpenMap(const std::string& strPath);
    // 浏览: a map chosen in the file chooser is opened.
    void OnBnClickedBrowse();
    // Files dropped on the window: the first one is opened, as a ddrescue mapfile when it looks
    // like one (and is not named .bin), else as a map. One that cannot be opened (a FIFO, socket
    // or device among them, never waited for) is refused in a message box with its reason.
    void OnDropFiles(const std::vector<std::string>& files);
    // Shows the ddrescue mapfile at strPath over the map: the lanes coloured by rescue status, the
    // table's rescue columns and ddrescue's position, read on a worker, and followed from then on:
    // the system's notice that the file changed (kQuiet after the last change) reads it again;
    // where the folder cannot be watched, each tick of the follow timer that finds the file
    // changed does. A reading that fails (a file ddrescue is saving: cut off, or renamed for a
    // moment) leaves the last good one shown and says so. False, after a message box, without a
    // map.
    bool OpenMapfile(const std::string& strPath);
    // ddrescue 映射...: a mapfile chosen in the file chooser.
    void OnBnClickedBrowseMapfile();
    // The follow timer: reads the mapfile again when it has changed since the last good reading.
    void OnFollowTimer();
    // The lanes and the overview coloured by rescue status (true, the start) or by code, while a
    // mapfile is shown.
    void SetRescueColours(bool bRescue);
    bool RescueColours() const { return m_bRescueColours; }
    // Whether the mapfile is followed by the system's change notices (else by the timer).
    bool IsWatchingMapfile() const { return m_Follower.IsWatching(); }
    static constexpr std::chrono::milliseconds kQuiet{300};
    // 取消: stops the read (or the domain's writing) under way; the map shown before, if any,
    // stays.
    void OnBnClickedCancel();
    // A close request: ends the window, once a read under way has stopped.
    void OnClose();
    bool OnSysCommand(unsigned nID);

    // The actions, each asking for its file and writing it through COutputFile: the picture of
    // the range shown at the window's width as toravel-cli picture --range --width [--mapfile]
    // draws it (lanes, axis and legend; by rescue status while the lanes show it), with where it
    // comes from in its text chunks; the table as CSV; a ddrescue domain of the heads selected in
    // the table (bInvert: every other LBA), less what the mapfile shown has finished, as
    // toravel-cli domain --mapfile writes it (refused when that is all of them). A notice in the
    // status line when written; a message box when refused or failed. The picture and the domain
    // are written on the worker, with the bar and 取消, as a map is read (取消 stops the picture
    // once drawn, before anything is written).
    void OnSavePicture();
    void OnSaveTable();
    void OnSaveDomain(bool bInvert);
    // 写出成像计划...: the imaging plan of the whole map, the folder toravel-cli plan MAP -o
    // FOLDER writes, with --mapfile for the mapfile shown (as it stands now) and --order for the
    // heads selected in the table (in the table's order: ascending, no head last; none selected:
    // ranked by health). The map is read on the worker, with the bar and 取消; then the lanes
    // mark each head's stage (kept until another range or map is shown) and the save chooser asks
    // for a new folder (the map's name with .plan offered). An empty folder is taken; a plan
    // folder written before only when its plan.sh is chosen, which the chooser asks to replace;
    // any other existing name is refused. The files are written on the worker, each checked
    // against the map and the mapfile.
    void OnSavePlan();
    // The stage each head's lane is marked with (index: head; -1: none).
    const view::HeadStages& PlanStages() const { return m_PlanStages; }

    // The width of the picture in pixels, from the window; the picture is drawn anew.
    void OnResize(unsigned nColumns);
    // Shows the LBAs of picture columns x0 to x1 (either order); the range before can be gone
    // back to.
    void ZoomColumns(unsigned x0, unsigned x1);
    // The wheel at column x: each step in halves the range around that column's LBA, each step
    // out (nSteps < 0) doubles it, within the map.
    void ZoomWheel(unsigned x, int nSteps);
    // Shows an LBA range (clipped to the map).
    void ZoomTo(Range range);
    // 返回 and Backspace: the range shown before the last zoom.
    void ZoomBack();
    // The whole map.
    void ZoomWhole();
    // Whether the table shows the range shown (true) or the whole map.
    void SetTableFollowsRange(bool bFollows);
    // The hover text of picture column x in lane nLane (from the top), with the column's rescue
    // statuses while a mapfile is shown; empty outside the lanes.
    std::string HoverText(unsigned x, unsigned nLane) const;

    // Moving along the disk at the zoom shown (each within the map; Pan and PanPages as the
    // arrow keys, the horizontal wheel and PageUp/PageDown move, nSteps < 0 towards LBA 0). A run
    // of moves (Pan, PanPages, OverviewDrag and the OverviewPress that began it) is one step of
    // 返回, back to where the run began; the jumps (PanToStart, PanToEnd, GoToLba, an
    // OverviewPress outside the frame) are one each. Any other range shown ends a run.
    // nSteps eighths of the range.
    static constexpr std::uint64_t kPanFraction = 8;
    void Pan(int nSteps);
    // nPages whole ranges.
    void PanPages(int nPages);
    // Home and End: the range at the map's start or end.
    void PanToStart();
    void PanToEnd();
    // The go-to box: centres the range shown on the LBA strText names (decimal, or hex after 0x),
    // as near as the map's ends let it. False, after a message box, for a text that names no LBA
    // or an LBA past the map.
    bool GoToLba(const std::string& strText);
    // The overview strip pressed at its column x: inside the range's frame it takes hold of the
    // frame, elsewhere it centres the range there first. OverviewDrag then moves the frame with
    // the pointer, now at column x.
    void OverviewPress(unsigned x);
    void OverviewDrag(unsigned x);
    // The block inspector of picture column x in lane nLane while a mapfile is shown: a line for
    // each mapfile block there (view::InspectBlocks); empty when there is none, no mapfile, or
    // outside the lanes.
    std::string InspectText(unsigned x, unsigned nLane) const;
    // What the pointer over picture column x in lane nLane shows: HoverText, then InspectText.
    std::string PointerText(unsigned x, unsigned nLane) const;

    bool IsReading() const { return m_Worker.IsBusy(); }
    bool IsWorkerRunning() const { return m_Worker.IsRunning() || m_Follower.IsReading(); }
    // The last good reading of the mapfile, or nullptr; whether a later one failed.
    const view::RescueReading* Rescue() const { return m_Follower.Reading(); }
    bool RescueStale() const { return !m_Follower.Failure().empty(); }
    bool HasMap() const { return m_pModel != nullptr; }
    std::uint64_t LbaCount() const;
    Range Shown() const { return m_Zoom.Shown(); }
    const view::ViewColumns& Columns() const { return m_Columns; }
    // The heads the table shows (index: head).
    const std::array<insight::HeadStats, 16>& TableHeads() const { return m_TableHeads; }
    const view::HeadTable& Table() const { return m_Table; }
    const view::CMapSummary* Summary() const;
    // The rescue statuses of the picture's columns; empty without a mapfile, or while a zoom
    // finer than its summary waits for a mapfile that changed to be read again.
    const std::vector<view::HeadRescue>& ColumnRescue() const { return m_ColumnRescue; }

private:
    struct Model;
    struct ReadResult;
    struct DomainJob;
    struct PictureJob;
    struct PlanJob;

    // Runs on the window's thread as the worker's last call.
    void OnReadFinished(std::unique_ptr<ReadResult> pResult);
    void OnDomainFinished(DomainJob& job);
    void OnPictureFinished(PictureJob& job);
    // On the window's thread while the plan's worker waits: marks the stages, asks for the folder
    // and readies the writing; false when nothing is to be written.
    bool OnPlanMade(PlanJob& job);
    void OnPlanFinished(PlanJob& job);
    // The picture's lanes with the plan's stages marked while they are shown.
    view::LaneImage WithPlanStages(view::LaneImage lanes) const;
    // The start of a job's last call on the window's thread: the bar hidden, a mapfile changed
    // meanwhile read again. False when the window was to close, and has been closed.
    bool FinishWorker();
    // The mapfile shown as an action reads it: indexed, the sector size it names, which file it
    // is, and the copy the index reads (empty: the mapfile itself).
    struct RescueSource {
        std::shared_ptr<const ddrescue::CRescueMapIndex> pIndex;
        std::uint64_t nSectorSize = 0;
        platform::FileIdentity identity;
        std::string strCopyPath;
    };
    // The reading's own while the mapfile is unchanged, else the file as it stands now. False
    // after a message box when that cannot be read.
    bool CurrentRescue(RescueSource& source);
    // What an output is checked against, whatever the action reads: every file the view holds,
    // the map and the mapfile (as pRescue gives it, as last read, and as it stands at its name,
    // also while its first reading runs); their paths in the same order.
    void InputsOf(const RescueSource* pRescue, std::vector<platform::FileIdentity>& inputs,
                  std::vector<std::string>& inputPaths) const;
    // Draws the range shown at the current width and fills the table.
    void Refresh();
    void ShowRange(Range range, bool bRemember);
    void StartRescueRead();
    void OnRescueFinished(std::unique_ptr<view::RescueReading> pReading, bool bRead,
                          const std::string& strFailure);
    // An action's outcome in the status line, kept as its last line until another action starts
    // or another range or map is shown.
    void ShowNotice(const std::string& strText);
    // The status line: what Refresh last found to say, then the action's notice, if any.
    void ShowStatus();
    // A user's action starts: the notice of the one before goes.
    void BeginAction();
    // Waits for a mapfile read under way, serving the window meanwhile.
    void FinishRescueRead();
    // Reads the mapfile again once the window is free to: at once, or after the read under way.
    void RequestRescueRead();
    // The watch's notice, on the window's thread.
    void OnMapfileChanged();
    bool StartWatch();
    // The statuses of columns: from the mapfile's summary, or read again for a finer zoom while
    // the mapfile is the one read. False (a new reading requested) when it is not.
    bool RescueOf(const view::ViewColumns& columns, std::vector<view::HeadRescue>& rescue);
    // The picture's and the overview's column of an LBA (-1 outside).
    static int ColumnOf(const view::ViewColumns& columns, std::uint64_t nLba);
    // Why a domain of choice (of the range shown with bRange, else of the whole map) would mark
    // nothing finished, as far as the table and the mapfile's reading tell before it is written:
    // no LBA chosen, or every one finished already; empty when it may be written.
    std::string DomainRefusal(const insight::DomainChoice& choice, bool bRange) const;
    // What the table's figures count, for the line above it in its file.
    view::TableSource TableFileSource() const;
    // Asks for the output's name (the map's name with strSuffix offered) and creates it as a
    // temporary beside it, refused over any of inputs; false when the user cancels or with the
    // failure shown.
    bool CreateChosenOutput(const char* pszTitle, const FileFilter& filter,
                            const std::string& strSuffix,
                            const std::vector<platform::FileIdentity>& inputs,
                            const std::vector<std::string>& inputPaths, std::string& strPath,
                            platform::COutputFile& file);
    // Asks for the output's path (beside the map, named after it with strSuffix) and writes it
    // through fnWrite; reports the outcome. False when nothing was written.
    bool SaveOutput(const char* pszTitle, const FileFilter& filter, const std::string& strSuffix,
                    const std::function<bool(platform::COutputFile&, std::string&)>& fnWrite,
                    std::string& strPath);

    CMapViewWindow* m_pWnd = nullptr;
    std::unique_ptr<Model> m_pModel;
    view::CMapViewWorker m_Worker;
    bool m_bEndPending = false;
    bool m_bTableFollows = false;
    unsigned m_nColumns = 0;
    view::CZoomHistory m_Zoom;
    view::ViewColumns m_Columns;
    std::array<insight::HeadStats, 16> m_TableHeads{};
    view::HeadTable m_Table;
    std::string m_strLastFolder;
    std::string m_strNotice;
    std::string m_strStatus; // the status line's lines before the notice
    // The mapfile shown over the map, followed while ddrescue writes it.
    view::CMapfileFollower m_Follower;
    bool m_bRescueColours = true;
    std::vector<view::HeadRescue> m_ColumnRescue;
    view::HeadStages m_PlanStages = view::kNoStages;
    // Held while attached: what is posted to the window's thread runs only while it lives.
    std::shared_ptr<int> m_pAlive;
    // Moving along the disk: a range centred on nLba; a pan's range shown, continuing the run
    // of moves that showed m_PanShown (at the history's depth m_nPanDepth) or beginning one.
    Range CentredOn(std::uint64_t nLba) const;
    void PanRange(Range range);
    // Moves the range shown nMove LBAs towards the map's start (bBack) or end, within the map.
    void PanBy(std::uint64_t nMove, bool bBack);
    Range m_PanShown;
    std::size_t m_nPanDepth = SIZE_MAX;
    std::uint64_t m_nGrip = 0; // the pointer's LBAs into the range, while the frame is held
};

} // namespace toravel
