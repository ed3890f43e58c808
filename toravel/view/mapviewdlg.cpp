/*
 * Keeps one read map at a time and turns it into lanes, an overview strip, a head table and status
 * text for the attached window. OpenMap builds a new Model on the worker while the one shown stays
 * in use, and OnReadFinished swaps it in on the window's thread. After that the handlers change a
 * little state, such as the zoom, the width or the table's scope, and Refresh redraws from it. A
 * mapfile reading held by m_Follower is laid over the same columns. Attach has to come before the
 * calls that reach the window, and Detach before destruction.
 */
#include "mapviewdlg.h"

#include "convert/convertjob.h"
#include "formattext.h"
#include "insight/failurereason.h"
#include "pathtext.h"
#include "platform/platform.h"
#include "texts.h"
#include "view/laneaxis.h"
#include "view/lanepicture.h"
#include "view/mapviewmodel.h"
#include "view/rescuestatus.h"
#include "view/viewtexts.h"

#include <algorithm>
#include <cassert>

namespace toravel {

using namespace insight;
using namespace view;

// Carries a read's outcome from the worker to OnReadFinished, which takes ownership. pModel is set
// only on full success; when it is null, bCancelled tells a cancelled read from a failed one, and
// strFailure holds the text to show for the latter.
struct CMapViewDlg::ReadResult {
    std::string strPath;
    std::unique_ptr<Model> pModel;
    bool bCancelled = false;
    std::string strFailure;
};

CMapViewDlg::CMapViewDlg() = default;

CMapViewDlg::~CMapViewDlg() {
    assert(m_pWnd == nullptr && "Detach before destroying the view");
    m_Worker.Cancel();
    m_Worker.Join();
    m_Follower.FinishRead(nullptr);
}

void CMapViewDlg::Attach(CMapViewWindow& wnd) {
    m_pWnd = &wnd;
    m_pAlive = std::make_shared<int>(0);
    m_pWnd->SetCaption(texts::kViewCaption);
    m_pWnd->SetStatusText(texts::kViewNoMap);
    m_pWnd->SetReading(false);
    m_pWnd->SetBackEnabled(false);
    m_pWnd->AppendSystemMenu(kIdmAboutBox, texts::kAboutMenu);
}

// Does nothing when no window is attached, so a second call is harmless. The window pointer is
// cleared last because the steps before it still use the window.
void CMapViewDlg::Detach() {
    if (m_pWnd == nullptr) {
        return;
    }
    // The watch first: nothing it posts runs once m_pAlive has gone.
    m_Follower.StopWatch();
    m_pAlive.reset();
    m_Worker.Cancel();
    // The window has to be served before Join: the worker hands its progress and its result to
    // this thread through RunOnWindowThread, so joining straight away could leave each thread
    // waiting for the other.
    m_pWnd->ServeUntil([this] { return !m_Worker.IsRunning(); });
    m_Worker.Join();
    FinishRescueRead();
    m_pWnd->SetFollowTimer(false);
    m_pWnd = nullptr;
}

std::uint64_t CMapViewDlg::LbaCount() const {
    return m_pModel ? m_pModel->nLbas : 0;
}

// The pointer belongs to the current Model: it is null before the first map and stops being valid
// once a later read succeeds and replaces that Model.
const CMapSummary* CMapViewDlg::Summary() const {
    return m_pModel ? &m_pModel->summary : nullptr;
}

bool CMapViewDlg::OnSysCommand(unsigned nID) {
    // Windows uses the low four bits of a system command's ID itself, so they are masked off
    // before comparing. kIdmAboutBox must have those bits clear or it could never match.
    if ((nID & 0xFFF0) != kIdmAboutBox) {
        return false;
    }
    m_pWnd->ShowAboutBox();
    return true;
}

bool CMapViewDlg::OpenMap(const std::string& strPath) {
    if (m_Worker.IsBusy()) {
        m_pWnd->ShowMessage(texts::kViewBusy, kMbIconInformation);
        return false;
    }
    // The format is the extension's, as everywhere: a name that says neither is refused.
    const std::optional<EMapFormat> nFormat = FormatFromName(strPath);
    if (!nFormat) {
        m_pWnd->ShowMessage(FormatText(texts::kViewNoFormat, {strPath}), kMbIconInformation);
        return false;
    }
    m_pWnd->SetStatusText(FormatText(texts::kViewReading, {strPath, std::uint32_t{0}}));
    // The path and format are captured by value because the caller's string may be gone while the
    // worker runs. The job fills only its own Model and ReadResult; m_pModel is not touched until
    // OnReadFinished.
    return m_Worker.Start(*m_pWnd, [this, strPath, nFormat = *nFormat] {
        auto pResult = std::make_unique<ReadResult>();
        pResult->strPath = strPath;
        auto pModel = std::make_unique<Model>();
        pModel->strPath = strPath;
        std::string strFailure;
        std::string strReason;
        if (!insight::OpenMap(pModel->map, strPath, nFormat, pModel->nLbas, strFailure,
                              strReason)) {
            strFailure = WithReason(strFailure, strReason);
        } else if (pModel->nLbas == 0) {
            strFailure = FormatText(texts::kNotUdmaMap, {strPath});
        } else {
            // Only a change of whole percent goes to the window, which spares a thread switch for
            // each progress call. With nTotal 1000, nDone 505 gives 50 and is shown, while 509
            // gives 50 again and returns early. Starting at 0 matches the 0 already in the status
            // text.
            unsigned nShown = 0;
            const auto fnProgress = [&](std::uint64_t nDone, std::uint64_t nTotal) {
                const auto nPercent =
                    static_cast<unsigned>(nDone * 100 / std::max<std::uint64_t>(nTotal, 1));
                if (nPercent == nShown) {
                    return;
                }
                nShown = nPercent;
                // The inner lambda captures the worker's locals by reference, so this relies on
                // RunOnWindowThread returning only after the lambda has run.
                m_pWnd->RunOnWindowThread([&] {
                    m_pWnd->SetProgressPos(static_cast<int>(nPercent));
                    m_pWnd->SetStatusText(FormatText(texts::kViewReading, {strPath, nPercent}));
                });
            };
            if (pModel->summary.Build(pModel->map, pModel->nLbas, nFormat, m_Worker.CancelFlag(),
                                      fnProgress, pResult->bCancelled, strFailure) &&
                pModel->summary.HeadsOf(pModel->map, 0, pModel->nLbas, pModel->heads, strFailure)) {
                // Lists the heads that own at least one LBA, in ascending order, so a lane's index
                // is not its head number. If only heads 0, 1 and 3 have LBAs, laneHeads is {0, 1,
                // 3} and lane 2 is head 3; HoverText translates through the same list.
                for (unsigned h = 0; h < 16; ++h) {
                    if (pModel->heads[h].nLbas != 0) {
                        pModel->laneHeads.push_back(h);
                    }
                }
                pResult->pModel = std::move(pModel);
            } else {
                strFailure =
                    WithReason(strFailure, FailureReason(strFailure, platform::LastSystemError()));
            }
        }
        pResult->strFailure = strFailure;
        m_pWnd->RunOnWindowThread([&] { OnReadFinished(std::move(pResult)); });
    });
}

void CMapViewDlg::OnReadFinished(std::unique_ptr<ReadResult> pResult) {
    m_Worker.Finish(*m_pWnd);
    // OnClose came while the worker was busy and left the closing to this call. The result is
    // dropped, since the window is about to go.
    if (m_bEndPending) {
        m_bEndPending = false;
        m_pWnd->EndDialog();
        return;
    }
    if (!pResult->pModel) {
        // The map shown before, if any, stays; the line says what became of the new one.
        const std::string strText = pResult->bCancelled
                                        ? FormatText(texts::kViewCancelled, {pResult->strPath})
                                        : pResult->strFailure;
        m_pWnd->SetStatusText(strText);
        if (m_Follower.IsAgain() && !m_Follower.Path().empty()) {
            RequestRescueRead(); // the mapfile shown changed meanwhile
        }
        // A cancelled read gets only the status line, as the user asked for it; a failure also
        // gets a message box.
        if (!pResult->bCancelled) {
            m_pWnd->ShowMessage(pResult->strFailure, kMbIconInformation);
        }
        return;
    }
    // A mapfile belongs to the map it was read against: it goes with it.
    m_Follower.StopWatch();
    // A mapfile read under way is waited out before Forget and before m_pModel changes, so that a
    // reading made for the old map cannot arrive over the new one.
    FinishRescueRead();
    m_Follower.Forget();
    m_ColumnRescue.clear();
    m_pWnd->SetFollowTimer(false);
    // -1 is what ColumnOf gives for an LBA outside the columns, so this shows no position in
    // either the picture or the overview.
    m_pWnd->ShowPosition(-1, -1);
    // The cached overview lives in the Model and goes with the old one, so Refresh builds it anew
    // for this map.
    m_pModel = std::move(pResult->pModel);
    m_strNotice.clear();
    m_PlanStages = kNoStages;
    m_pWnd->SetCaption(FormatText(texts::kViewCaptionFile, {LeafOf(m_pModel->strPath)}));
    m_Zoom.Reset({0, m_pModel->nLbas});
    m_pWnd->SetBackEnabled(false);
    Refresh();
}

void CMapViewDlg::OnBnClickedBrowse() {
    const std::optional<std::string> strPath = m_pWnd->ChooseFile(
        texts::kViewChooseMap, {texts::kViewMapFilter, "*.bin *.Map"}, m_strLastFolder, true);
    if (strPath) {
        // Remembered before the file is opened, so the chooser starts in this folder next time
        // even if the map is refused.
        m_strLastFolder = FolderPrefix(*strPath);
        OpenMap(*strPath);
    }
}

void CMapViewDlg::OnDropFiles(const std::vector<std::string>& files) {
    if (files.empty()) {
        return;
    }
    const std::string& strFile = files.front();
    // A .bin name skips the look at the file's content and goes straight to OpenMap. Only these
    // two spellings count: disk.Bin goes through LookAt like other names.
    const bool bBin =
        strFile.size() >= 4 && (strFile.ends_with(".bin") || strFile.ends_with(".BIN"));
    std::string strFailure;
    const view::EFileLook nLook = bBin ? view::EFileLook::Map : view::LookAt(strFile, strFailure);
    if (nLook == view::EFileLook::Refused) {
        m_pWnd->ShowMessage(strFailure, kMbIconInformation);
    } else if (nLook == view::EFileLook::Mapfile) {
        OpenMapfile(strFile);
    } else {
        OpenMap(strFile);
    }
}

void CMapViewDlg::OnBnClickedCancel() {
    if (m_Worker.IsBusy()) {
        m_Worker.Cancel();
    }
}

void CMapViewDlg::OnClose() {
    if (m_Worker.IsBusy()) {
        m_Worker.Cancel();
        // The worker still needs the window for its last call, so ending is put off until the
        // job's finishing step sees this flag.
        m_bEndPending = true;
        return;
    }
    m_pWnd->EndDialog();
}

void CMapViewDlg::OnResize(unsigned nColumns) {
    if (nColumns == m_nColumns) {
        return;
    }
    m_nColumns = nColumns;
    Refresh();
}

// The common path of the zooms. It does nothing without a map, while the worker is busy, or when
// the history turns the range down. Otherwise the notice and the plan's stage marks go, as they
// belonged to the range before. bRemember is false when going back, so that the step back is not
// itself recorded.
void CMapViewDlg::ShowRange(Range range, bool bRemember) {
    if (!m_pModel || m_Worker.IsBusy()) {
        return;
    }
    if (!m_Zoom.Show(range, LbaCount(), bRemember)) {
        return;
    }
    m_strNotice.clear();
    m_PlanStages = kNoStages;
    m_pWnd->SetBackEnabled(m_Zoom.CanGoBack());
    Refresh();
}

void CMapViewDlg::ZoomTo(Range range) {
    ShowRange(range, true);
}

void CMapViewDlg::ZoomColumns(unsigned x0, unsigned x1) {
    if (m_Columns.Size() == 0) {
        return;
    }
    // Columns past the right edge are clamped to the last one, and a drag from right to left is
    // swapped. With columns starting at 0, 100, 200 and 300, a drag from 3 to 1 begins at LBA 100
    // and runs to the end of column 3.
    const unsigned nLast = static_cast<unsigned>(m_Columns.Size()) - 1;
    x0 = std::min(x0, nLast);
    x1 = std::min(x1, nLast);
    if (x0 > x1) {
        std::swap(x0, x1);
    }
    const std::uint64_t nFirst = m_Columns.first[x0];
    ZoomTo({nFirst, m_Columns.ColumnEnd(x1) - nFirst});
}

void CMapViewDlg::ZoomWheel(unsigned x, int nSteps) {
    if (m_Columns.Size() == 0 || nSteps == 0) {
        return;
    }
    x = std::min(x, static_cast<unsigned>(m_Columns.Size()) - 1);
    const std::uint64_t nAt = m_Columns.first[x];
    std::uint64_t nCount = m_Zoom.Shown().nCount;
    for (int i = 0; i < std::abs(nSteps); ++i) {
        // Halving stops at 1 LBA. Doubling goes straight to the whole map once the range is over
        // half of it, so the product can neither pass the map's end nor overflow: 600 of 1000 LBAs
        // becomes 1000.
        nCount = nSteps > 0
                     ? std::max<std::uint64_t>(1, nCount / 2)
                     : std::min(LbaCount(), nCount > LbaCount() / 2 ? LbaCount() : nCount * 2);
    }
    // The LBA under the pointer keeps its place in the picture.
    const double fPlace = static_cast<double>(nAt - m_Zoom.Shown().nFirst) /
                          static_cast<double>(std::max<std::uint64_t>(m_Zoom.Shown().nCount, 1));
    // With 800 LBAs shown from 1000 and the pointer at LBA 1200, fPlace is 0.25. One step in gives
    // nCount 400 and nBefore 100, so the new range starts at 1100 and LBA 1200 is again a quarter
    // of the way in.
    const auto nBefore = static_cast<std::uint64_t>(fPlace * static_cast<double>(nCount));
    const std::uint64_t nFirst = nAt - std::min(nAt, nBefore);
    // Near the map's end the range is pushed back to fit, at the cost of the pointer's place. In a
    // map of 1000 LBAs, a start of 650 with 400 LBAs becomes 600.
    ZoomTo({std::min(nFirst, LbaCount() - nCount), nCount});
}

void CMapViewDlg::ZoomBack() {
    Range range;
    // Busy is tested before PopBack because ShowRange would refuse the range then, after it had
    // already been taken off the history.
    if (m_Worker.IsBusy() || !m_Zoom.PopBack(range)) {
        return;
    }
    ShowRange(range, false);
    // Set again here because ShowRange may return before it updates the button, although PopBack
    // has shortened the history.
    m_pWnd->SetBackEnabled(m_Zoom.CanGoBack());
}

void CMapViewDlg::ZoomWhole() {
    if (m_pModel) {
        ZoomTo({0, m_pModel->nLbas});
    }
}

void CMapViewDlg::SetTableFollowsRange(bool bFollows) {
    m_strNotice.clear();
    m_PlanStages = view::kNoStages;
    // Kept even without a map: Refresh then returns at once, and the next map read is shown with
    // this choice.
    m_bTableFollows = bFollows;
    Refresh();
}

// Rebuilds everything shown from the zoom, the width, the table's scope and the mapfile reading.
// The picture comes first, then the table, then the status text; bOk carries a failure past the
// later steps to one place that reports it.
void CMapViewDlg::Refresh() {
    if (!m_pModel) {
        return;
    }
    Model& model = *m_pModel;
    std::string strFailure;
    bool bOk = true;
    // The lanes by rescue status once a mapfile is read, unless the codes are asked for; a zoom
    // finer than the summary whose mapfile changed since shows the codes until it is read again.
    bool bRescueLanes = false;
    bool bRescueWaits = false;
    // At width 0 there is no picture to draw, but the table and the status are still filled.
    if (m_nColumns != 0) {
        bOk = model.summary.Columns(model.map, m_Zoom.Shown().nFirst, m_Zoom.Shown().nCount,
                                    m_nColumns, m_Columns, strFailure);
        // The overview depends only on the map and the width, so its columns and code-coloured
        // lanes are made once per width and reused by each zoom.
        if (bOk && model.nOverviewColumns != m_nColumns) {
            bOk = model.summary.Columns(model.map, 0, model.nLbas, m_nColumns, model.overview,
                                        strFailure);
            model.overviewLanes =
                DrawLanes(model.overview, model.laneHeads, model.summary.Format());
            model.nOverviewColumns = m_nColumns;
        }
        m_ColumnRescue.clear();
        if (bOk && m_Follower.Reading()) {
            bRescueWaits = !RescueOf(m_Columns, m_ColumnRescue);
            bRescueLanes = m_bRescueColours && !bRescueWaits;
        }
        if (bOk) {
            LaneImage lanes = WithPlanStages(
                bRescueLanes ? DrawRescueLanes(m_ColumnRescue, model.laneHeads)
                             : DrawLanes(m_Columns, model.laneHeads, model.summary.Format()));
            lanes.axis = LaneAxis(m_Columns);
            m_pWnd->ShowPicture(lanes);
            // The overview's columns that the range shown touches.
            const auto& first = model.overview.first;
            // upper_bound finds the first column starting after the LBA, and the one before it
            // holds the LBA. With columns starting at 0, 100 and 200, LBA 150 gives 2 - 1 = 1. nTo
            // looks up the last LBA inside the range, so a range that ends just before 200 does
            // not touch column 2.
            const auto nFrom = static_cast<unsigned>(
                std::upper_bound(first.begin(), first.end(), m_Zoom.Shown().nFirst) -
                first.begin() - 1);
            const auto nTo = static_cast<unsigned>(
                std::upper_bound(first.begin(), first.end(),
                                 m_Zoom.Shown().nFirst + m_Zoom.Shown().nCount - 1) -
                first.begin() - 1);
            if (m_Follower.Reading() && m_bRescueColours) {
                // The whole map's columns lie on the summary's buckets: summed, nothing read.
                std::vector<HeadRescue> overview;
                m_Follower.Reading()->summary.Columns(model.overview, overview);
                m_pWnd->ShowOverview(DrawRescueLanes(overview, model.laneHeads), nFrom, nTo);
            } else {
                m_pWnd->ShowOverview(model.overviewLanes, nFrom, nTo);
            }
        }
    }
    if (bOk) {
        if (m_bTableFollows) {
            bOk = model.summary.HeadsOf(model.map, m_Zoom.Shown().nFirst, m_Zoom.Shown().nCount,
                                        m_TableHeads, strFailure);
        } else {
            m_TableHeads = model.heads;
        }
    }
    if (!bOk) {
        strFailure = WithReason(strFailure, FailureReason(strFailure, platform::LastSystemError()));
        // Stored as well as shown, so that a later ShowStatus repeats the failure rather than the
        // text of an earlier range. The table shown before stays.
        m_strStatus = strFailure;
        m_pWnd->SetStatusText(strFailure);
        m_pWnd->ShowMessage(strFailure, kMbIconInformation);
        return;
    }
    // The rescue columns count the whole map: shown with the whole map's table only.
    const bool bRescueColumns = m_Follower.Reading() && !m_bTableFollows;
    m_Table = BuildHeadTable(m_TableHeads, m_bTableFollows ? m_Zoom.Shown().nCount : model.nLbas,
                             bRescueColumns ? &m_Follower.Reading()->heads : nullptr);
    m_pWnd->ShowTable(m_Table);
    // Last LBAs are given inclusively: a map of 1000 LBAs ends at 999. The subtraction cannot
    // wrap, because OpenMap refuses a map with no LBAs.
    std::string strStatus = FormatText(texts::kViewRead, {model.strPath, Thousands(model.nLbas),
                                                          Thousands(model.nLbas - 1)}) +
                            "，" +
                            FormatText(texts::kViewRange, {Thousands(m_Zoom.Shown().nFirst),
                                                           Thousands(m_Zoom.Shown().End() - 1),
                                                           Thousands(m_Zoom.Shown().nCount)});
    if (m_Follower.Reading()) {
        // The mapfile's position is in bytes, the columns are in LBAs: 1048576 with 512-byte
        // sectors is LBA 2048. It may fall outside the range shown and still have a column in the
        // overview.
        const std::uint64_t nLba =
            m_Follower.Reading()->nCurrentPos / m_Follower.Reading()->nSectorSize;
        m_pWnd->ShowPosition(ColumnOf(m_Columns, nLba), ColumnOf(model.overview, nLba));
        strStatus += "\n" + RescueLineText(*m_Follower.Reading());
        if (const std::string strFit = MapfileFitText(*m_Follower.Reading(), model.nLbas);
            !strFit.empty()) {
            strStatus += "\n" + strFit;
        }
        if (!m_Follower.Failure().empty()) {
            strStatus += "\n" + FormatText(texts::kViewRescueStale, {m_Follower.Failure()});
        }
        if (bRescueWaits) {
            strStatus += "\n" + std::string(texts::kViewRescueZoomWaits);
        } else if (bRescueLanes) {
            strStatus += "\n" + std::string(texts::kViewRescueLegend);
        } else {
            strStatus += "\n" + std::string(texts::kViewColourByCode);
        }
    }
    m_strStatus = strStatus;
    ShowStatus();
}

void CMapViewDlg::ShowNotice(const std::string& strText) {
    m_strNotice = strText;
    ShowStatus();
}

void CMapViewDlg::ShowStatus() {
    if (m_strNotice.empty() || m_strStatus.empty()) {
        m_pWnd->SetStatusText(m_strNotice.empty() ? m_strStatus : m_strNotice);
        return;
    }
    // The notice stays in view: the status's first lines, as many as leave it room.
    const auto nLines = static_cast<std::size_t>(CMapViewWindow::kStatusLines);
    // Lines left for the status once the notice has its own, counted as its line breaks plus one.
    // The inner min keeps the unsigned subtraction from wrapping when the notice alone fills the
    // space; nRoom is then 0 and only the notice is shown.
    std::size_t nRoom =
        nLines - std::min(nLines, static_cast<std::size_t>(
                                      std::count(m_strNotice.begin(), m_strNotice.end(), '\n')) +
                                      1);
    std::size_t nEnd = 0;
    // Each pass takes one more line by moving nEnd to the next line break or to the end of the
    // text. A status shorter than the room left puts nFrom past its size, which ends the loop with
    // the whole text kept.
    for (std::size_t nFrom = 0; nRoom > 0 && nFrom <= m_strStatus.size(); --nRoom) {
        nEnd = std::min(m_strStatus.find('\n', nFrom), m_strStatus.size());
        nFrom = nEnd + 1;
    }
    const std::string strStatus = m_strStatus.substr(0, nEnd);
    m_pWnd->SetStatusText(strStatus.empty() ? m_strNotice : strStatus + "\n" + m_strNotice);
}

void CMapViewDlg::BeginAction() {
    // The imaging plan's stages go with the notice that lists them.
    if (m_PlanStages != view::kNoStages) {
        m_PlanStages = view::kNoStages;
        m_strNotice.clear();
        // Redraws the lanes without the marks. The notice is cleared first, so the status text
        // Refresh composes no longer carries it.
        Refresh();
    }
    if (!m_strNotice.empty()) {
        m_strNotice.clear();
        ShowStatus();
    }
}

int CMapViewDlg::ColumnOf(const ViewColumns& columns, std::uint64_t nLba) {
    // Rejecting LBAs before the first column also ensures that upper_bound returns at least index
    // 1, so the result below is not negative. With columns starting at 0, 100 and 200 and nEnd
    // 300, LBA 250 gives 2 and LBA 300 gives -1.
    if (columns.Size() == 0 || nLba < columns.first[0] || nLba >= columns.nEnd) {
        return -1;
    }
    return static_cast<int>(std::upper_bound(columns.first.begin(), columns.first.end(), nLba) -
                            columns.first.begin() - 1);
}

std::string CMapViewDlg::HoverText(unsigned x, unsigned nLane) const {
    if (!m_pModel || x >= m_Columns.Size() || nLane >= m_pModel->laneHeads.size()) {
        return {};
    }
    // m_ColumnRescue is empty without a mapfile or while a fine zoom waits for a new reading, so
    // the size test passes null then instead of indexing past its end.
    return view::HoverText(m_Columns, x, m_pModel->laneHeads[nLane], m_pModel->summary.Format(),
                           x < m_ColumnRescue.size() ? &m_ColumnRescue[x] : nullptr);
}

} // namespace toravel
