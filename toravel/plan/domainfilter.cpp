#include "domainfilter.h"

#include <algorithm>

namespace toravel::plan {

using ddrescue::CRescueCursor;
using ddrescue::ERescueStatus;

CDomainFilter::CDomainFilter(const ddrescue::CRescueMapIndex* pRescue,
                             const ddrescue::CRescueMapIndex* pWithin) {
    for (auto [pWalk, pIndex] : {std::pair{&m_Rescue, pRescue}, std::pair{&m_Within, pWithin}}) {
        pWalk->pIndex = pIndex;
        if (pIndex != nullptr) {
            pWalk->pCursor = std::make_unique<CRescueCursor>(*pIndex);
        }
    }
}

bool CDomainFilter::Look(Walk& walk, std::uint64_t nPos, bool bFinished, bool& bKeep,
                         std::uint64_t& nUntil, std::string& strFailure) {
    if (walk.pIndex == nullptr) {
        return true;
    }
    CRescueCursor& cursor = *walk.pCursor;
    // A step or two forwards walks on; anything else is a jump through the index.
    bool bMove = !walk.bPlaced || (cursor.PastEnd() && nPos < walk.pIndex->End()) ||
                 (!cursor.PastEnd() && cursor.Block().nPos > nPos &&
                  cursor.Block().nPos != walk.pIndex->Begin());
    if (!bMove && !cursor.PastEnd() && cursor.Block().End() <= nPos) {
        if (!cursor.Advance(strFailure)) {
            return false;
        }
        bMove = !cursor.PastEnd() && cursor.Block().End() <= nPos;
    }
    if (bMove) {
        if (!cursor.MoveTo(nPos, strFailure)) {
            return false;
        }
        walk.bPlaced = true;
    }
    bool bHere = false; // the byte at nPos is finished
    if (cursor.PastEnd()) {
        // Past the last block, or before the first: nothing there is finished.
    } else if (cursor.Block().nPos > nPos) {
        nUntil = std::min(nUntil, cursor.Block().nPos);
    } else {
        bHere = cursor.Block().nStatus == ERescueStatus::Finished;
        nUntil = std::min(nUntil, cursor.Block().End());
    }
    if (bHere != bFinished) {
        bKeep = false;
    }
    return true;
}

} // namespace toravel::plan
