// CDomainFilter: which bytes of a stage's LBAs its domain keeps: those a rescue mapfile does not
// hold as finished (the rescue so far), and of them, when a domain mapfile is given, those it
// marks finished (such as the used space of a file system).
#pragma once

#include "ddrescue/rescuecursor.h"
#include "ddrescue/rescueindex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace toravel::plan {

class CDomainFilter {
public:
    // Either mapfile may be null: no rescue leaves out nothing, no domain keeps everything. The
    // indexes must outlive the filter.
    CDomainFilter(const ddrescue::CRescueMapIndex* pRescue,
                  const ddrescue::CRescueMapIndex* pWithin);

    // Whether the filter keeps every byte whatever it is given.
    bool KeepsAll() const { return !m_Rescue.pIndex && !m_Within.pIndex; }

    // Calls fnKept(nFrom, nTo) for each stretch of [nBegin, nEnd) that it keeps, in order, each
    // as long as it goes. Calls that go forwards walk the mapfiles on; others jump. False with
    // strFailure as the mapfiles' cursors give it.
    template <typename Fn>
    bool Keep(std::uint64_t nBegin, std::uint64_t nEnd, Fn&& fnKept, std::string& strFailure) {
        bool bOpen = false;
        std::uint64_t nOpen = 0;
        for (std::uint64_t nPos = nBegin; nPos < nEnd;) {
            bool bKeep = true;
            std::uint64_t nUntil = nEnd;
            if (!Look(m_Rescue, nPos, false, bKeep, nUntil, strFailure) ||
                !Look(m_Within, nPos, true, bKeep, nUntil, strFailure)) {
                return false;
            }
            if (bKeep && !bOpen) {
                bOpen = true;
                nOpen = nPos;
            } else if (!bKeep && bOpen) {
                bOpen = false;
                fnKept(nOpen, nPos);
            }
            nPos = nUntil;
        }
        if (bOpen) {
            fnKept(nOpen, nEnd);
        }
        return true;
    }

private:
    struct Walk {
        const ddrescue::CRescueMapIndex* pIndex = nullptr;
        std::unique_ptr<ddrescue::CRescueCursor> pCursor;
        bool bPlaced = false;
    };
    // At nPos: clears bKeep unless the mapfile's status there is finished just when bFinished,
    // and lowers nUntil to where that status may change. True without a mapfile.
    static bool Look(Walk& walk, std::uint64_t nPos, bool bFinished, bool& bKeep,
                     std::uint64_t& nUntil, std::string& strFailure);

    Walk m_Rescue;
    Walk m_Within;
};

} // namespace toravel::plan
