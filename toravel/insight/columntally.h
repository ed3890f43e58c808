// A scan's blocks counted into the columns of a picture: each thread counts into a tally of the
// column it is in and adds the tally to the column's total when it moves on to another column. A
// thread's blocks come in LBA order, so that happens about once per column and thread.
#pragma once

#include "insight/columncounts.h"
#include "insight/mapsource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace toravel::insight {

template <typename Tally> class CColumnTally {
public:
    using AddFunction = std::function<void(unsigned x, const Tally& tally)>;

    // The nColumns columns (1 or more) over the LBAs of range as CountColumns lays them out,
    // counted on nThreads threads, each thread's tally starting as empty; fnAdd adds a tally to
    // the total of column x, called by one thread at a time.
    CColumnTally(const LbaRange& range, unsigned nColumns, unsigned nThreads, const Tally& empty,
                 AddFunction fnAdd)
        : m_Range(range), m_nColumns(nColumns), m_Empty(empty), m_fnAdd(std::move(fnAdd)),
          m_Parts(nThreads, Part{kNoColumn, empty}) {}

    // Counts block column by column: fnCount(tally, pBytes, nCount, nFirstLba) for each stretch of
    // its LBAs within one column, into its thread's tally of that column. False as soon as fnCount
    // is.
    template <typename CountFunction> bool Count(const ScanBlock& block, CountFunction&& fnCount) {
        Part& part = m_Parts[block.nThread];
        const std::uint64_t nLbas = m_Range.nCount;
        // Positions within the range, as the columns count them.
        const std::uint64_t nBlockFirst = block.nFirstLba - m_Range.nFirst;
        const std::uint64_t nEnd = nBlockFirst + block.nCount;
        std::uint64_t nPos = nBlockFirst;
        unsigned x = ColumnOf(nLbas, m_nColumns, nPos);
        while (nPos < nEnd) {
            const std::uint64_t nStop = std::min(nEnd, ColumnFirstLba(nLbas, m_nColumns, x + 1));
            if (part.x != x) {
                Add(part);
                part.x = x;
            }
            if (!fnCount(part.tally, block.pBytes + (nPos - nBlockFirst),
                         static_cast<std::size_t>(nStop - nPos), m_Range.nFirst + nPos)) {
                return false;
            }
            nPos = nStop;
            // The next column with a span of its own.
            while (x < m_nColumns && ColumnFirstLba(nLbas, m_nColumns, x + 1) <= nPos) {
                ++x;
            }
        }
        return true;
    }

    // Adds each thread's last tally to its column, once the scan has ended.
    void Finish() {
        for (Part& part : m_Parts) {
            Add(part);
        }
    }

private:
    static constexpr unsigned kNoColumn = ~0u;
    struct Part {
        unsigned x = kNoColumn;
        Tally tally;
    };

    void Add(Part& part) {
        if (part.x == kNoColumn) {
            return;
        }
        {
            std::lock_guard guard(m_Lock);
            m_fnAdd(part.x, part.tally);
        }
        part.tally = m_Empty;
        part.x = kNoColumn;
    }

    LbaRange m_Range;
    unsigned m_nColumns;
    Tally m_Empty;
    AddFunction m_fnAdd;
    std::vector<Part> m_Parts;
    std::mutex m_Lock;
};

} // namespace toravel::insight
