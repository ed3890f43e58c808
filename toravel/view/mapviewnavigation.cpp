// The map view moved along the disk at a fixed zoom, and the block inspector.
#include "convert/convertjob.h"
#include "formattext.h"
#include "view/blockinspector.h"
#include "view/lbatext.h"
#include "view/mapviewdlg.h"
#include "view/mapviewmodel.h"
#include "view/viewtexts.h"

#include <algorithm>

namespace toravel {

using Range = CMapViewDlg::Range;

// Half the width shown goes before nLba, and the two inner mins stop the unsigned subtractions at
// 0. With 1000 LBAs and 100 shown, LBA 500 gives a first of 450, LBA 30 gives 0 and LBA 990 gives
// 900, the last start that still fills the range.
Range CMapViewDlg::CentredOn(std::uint64_t nLba) const {
    const std::uint64_t nCount = m_Zoom.Shown().nCount;
    const std::uint64_t nFirst = nLba - std::min(nLba, nCount / 2);
    return {std::min(nFirst, LbaCount() - std::min(LbaCount(), nCount)), nCount};
}

void CMapViewDlg::PanRange(Range range) {
    // A run goes on only while both the depth and the range are still what the last pan recorded;
    // ShowRange then gets false instead of true.
    const bool bInRun = m_nPanDepth == m_Zoom.Depth() && m_PanShown == m_Zoom.Shown();
    const Range before = m_Zoom.Shown();
    ShowRange(range, !bInRun);
    // A pan stopped at either end of the map moves nothing and so records nothing.
    if (m_Zoom.Shown() != before) {
        m_PanShown = m_Zoom.Shown();
        m_nPanDepth = m_Zoom.Depth();
    }
}

void CMapViewDlg::Pan(int nSteps) {
    if (!m_pModel || nSteps == 0) {
        return;
    }
    // At least one LBA a step: the division gives 0 when fewer than kPanFraction LBAs are shown.
    const std::uint64_t nStep = std::max<std::uint64_t>(1, m_Zoom.Shown().nCount / kPanFraction);
    PanBy(nStep * static_cast<std::uint64_t>(std::abs(nSteps)), nSteps < 0);
}

void CMapViewDlg::PanPages(int nPages) {
    if (!m_pModel || nPages == 0) {
        return;
    }
    // Whole ranges, so that a page neither skips an LBA nor shows one twice.
    PanBy(m_Zoom.Shown().nCount * static_cast<std::uint64_t>(std::abs(nPages)), nPages < 0);
}

// Needs a range no longer than the map, or nLast wraps. Each move is cut before it is added or
// subtracted: with 1000 LBAs and 100 shown, 100 forward from 850 stops at 900, and 100 back from
// 30 stops at 0.
void CMapViewDlg::PanBy(std::uint64_t nMove, bool bBack) {
    const Range shown = m_Zoom.Shown();
    const std::uint64_t nLast = LbaCount() - shown.nCount;
    const std::uint64_t nFirst = bBack ? shown.nFirst - std::min(shown.nFirst, nMove)
                                       : std::min(nLast, shown.nFirst + std::min(nLast, nMove));
    PanRange({nFirst, shown.nCount});
}

void CMapViewDlg::PanToStart() {
    if (m_pModel) {
        ShowRange({0, m_Zoom.Shown().nCount}, true);
    }
}

void CMapViewDlg::PanToEnd() {
    if (m_pModel) {
        ShowRange({LbaCount() - m_Zoom.Shown().nCount, m_Zoom.Shown().nCount}, true);
    }
}

bool CMapViewDlg::GoToLba(const std::string& strText) {
    if (!m_pModel) {
        m_pWnd->ShowMessage(texts::kViewOpenFirst, kMbIconInformation);
        return false;
    }
    std::uint64_t nLba = 0;
    if (!view::ParseLba(strText, nLba)) {
        m_pWnd->ShowMessage(FormatText(texts::kViewGoToBad, {strText}), kMbIconInformation);
        return false;
    }
    if (nLba >= LbaCount()) {
        // Counts on ParseLba having refused blank text, for which nBegin would be npos and substr
        // would throw.
        const std::size_t nBegin = strText.find_first_not_of(" \t");
        m_pWnd->ShowMessage(
            FormatText(texts::kViewGoToOutside,
                       {strText.substr(nBegin, strText.find_last_not_of(" \t") + 1 - nBegin),
                        LbaCount() - 1}),
            kMbIconInformation);
        return false;
    }
    ShowRange(CentredOn(nLba), true);
    return true;
}

void CMapViewDlg::OverviewPress(unsigned x) {
    if (!m_pModel || x >= m_pModel->overview.Size()) {
        return;
    }
    const view::ViewColumns& overview = m_pModel->overview;
    const Range shown = m_Zoom.Shown();
    const std::uint64_t nAt = overview.first[x];
    // The drag that follows begins a run, or goes on from a jump to where the strip was pressed.
    m_nPanDepth = SIZE_MAX;
    // Jumps only when the column lies wholly outside the range shown; one that overlaps it even
    // partly grips the range where it is.
    if (overview.ColumnEnd(x) <= shown.nFirst || nAt >= shown.nFirst + shown.nCount) {
        ShowRange(CentredOn(nAt + (overview.ColumnEnd(x) - nAt) / 2), true);
        // Recorded as a pan, so that the drag's first PanRange finds its run already begun.
        m_PanShown = m_Zoom.Shown();
        m_nPanDepth = m_Zoom.Depth();
    }
    // Read after any jump. With the range at 450 and the column at 480 the grip is 30, so a drag
    // to a column at 600 puts the range at 570; a column that begins before the range grips at 0.
    m_nGrip = std::max(nAt, m_Zoom.Shown().nFirst) - m_Zoom.Shown().nFirst;
}

void CMapViewDlg::OverviewDrag(unsigned x) {
    if (!m_pModel || m_pModel->overview.Size() == 0) {
        return;
    }
    const view::ViewColumns& overview = m_pModel->overview;
    // Past the right edge the drag holds to the last column, where a press would be ignored.
    const std::uint64_t nAt = overview.first[std::min<std::size_t>(x, overview.Size() - 1)];
    const std::uint64_t nCount = m_Zoom.Shown().nCount;
    const std::uint64_t nFirst = nAt - std::min(nAt, m_nGrip);
    PanRange({std::min(nFirst, LbaCount() - nCount), nCount});
}

// The lane is only checked to exist; the blocks inspected depend on the column alone. A failure
// comes back as the text itself.
std::string CMapViewDlg::InspectText(unsigned x, unsigned nLane) const {
    const view::RescueReading* pReading = m_Follower.Reading();
    if (!m_pModel || pReading == nullptr || x >= m_Columns.Size() ||
        nLane >= m_pModel->laneHeads.size()) {
        return {};
    }
    std::vector<std::string> lines;
    std::string strFailure;
    if (!view::InspectBlocks(m_pModel->map, m_pModel->summary, *pReading, m_Columns.first[x],
                             m_Columns.ColumnEnd(x), lines, strFailure)) {
        return strFailure;
    }
    std::string strText;
    for (const std::string& strLine : lines) {
        strText += (strText.empty() ? "" : "\n") + strLine;
    }
    return strText;
}

std::string CMapViewDlg::PointerText(unsigned x, unsigned nLane) const {
    const std::string strHover = HoverText(x, nLane);
    const std::string strBlocks = InspectText(x, nLane);
    // Blocks are only ever added below a hover text: without one the result is empty, whatever was
    // read.
    return strBlocks.empty() || strHover.empty() ? strHover : strHover + "\n" + strBlocks;
}

} // namespace toravel
