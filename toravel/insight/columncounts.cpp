#include "columncounts.h"

#include "insight/bytecounts.h"

#include <algorithm>
#include <mutex>

namespace toravel::insight {

namespace {

constexpr unsigned kNoColumn = ~0u;

// The column whose span holds nLba: the last one that starts at or before it.
unsigned ColumnOf(std::uint64_t nLbas, unsigned nColumns, std::uint64_t nLba) {
    unsigned nLow = 0;
    unsigned nHigh = nColumns - 1;
    while (nLow < nHigh) {
        const unsigned nMid = nLow + (nHigh - nLow + 1) / 2;
        if (ColumnFirstLba(nLbas, nColumns, nMid) <= nLba) {
            nLow = nMid;
        } else {
            nHigh = nMid - 1;
        }
    }
    return nLow;
}

} // namespace

std::uint64_t ColumnFirstLba(std::uint64_t nLbas, unsigned nColumns, unsigned x) {
    // floor(x * nLbas / nColumns) without overflow.
    const std::uint64_t nWhole = nLbas / nColumns;
    const std::uint64_t nRest = nLbas % nColumns;
    return nWhole * x + nRest * x / nColumns;
}

// Each thread counts into a tally of the column it is in and adds the tally to the column's counts
// when it moves to another column; a thread's blocks come in LBA order, so that happens about once
// per column and thread.
bool CountColumns(CFileMapping& map, const LbaRange& range, unsigned nColumns, unsigned nThreads,
                  std::vector<ColumnCounts>& columns, const ProgressFunction& fnProgress,
                  std::string& strFailure) {
    const std::uint64_t nLbas = range.nCount;
    struct Tally {
        unsigned x = kNoColumn;
        ByteCounts counts;
    };
    columns.assign(nColumns, ColumnCounts{});
    std::vector<Tally> tallies(nThreads);
    std::mutex lock;
    const auto flush = [&](Tally& tally) {
        if (tally.x == kNoColumn) {
            return;
        }
        {
            std::lock_guard guard(lock);
            ColumnCounts& column = columns[tally.x];
            for (unsigned v = 0; v < 256; ++v) {
                column[v] += tally.counts.nBytes[v];
            }
        }
        tally.counts.nBytes.fill(0); // its repeats are never read
        tally.x = kNoColumn;
    };
    const bool bRead = ScanMap(
        map, range, nThreads,
        [&](const ScanBlock& block) {
            Tally& tally = tallies[block.nThread];
            // Positions within the range, as the columns count them.
            const std::uint64_t nBlockFirst = block.nFirstLba - range.nFirst;
            const std::uint64_t nEnd = nBlockFirst + block.nCount;
            std::uint64_t nPos = nBlockFirst;
            unsigned x = ColumnOf(nLbas, nColumns, nPos);
            while (nPos < nEnd) {
                const std::uint64_t nStop = std::min(nEnd, ColumnFirstLba(nLbas, nColumns, x + 1));
                if (tally.x != x) {
                    flush(tally);
                    tally.x = x;
                }
                CountBytes(block.pBytes + (nPos - nBlockFirst),
                           static_cast<std::size_t>(nStop - nPos), -1, tally.counts);
                nPos = nStop;
                // The next column with a span of its own.
                while (x < nColumns && ColumnFirstLba(nLbas, nColumns, x + 1) <= nPos) {
                    ++x;
                }
            }
            return true;
        },
        fnProgress, strFailure);
    for (Tally& tally : tallies) {
        flush(tally);
    }
    return bRead;
}

} // namespace toravel::insight
