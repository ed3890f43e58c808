/*
 * Divides a range of LBAs among a picture's columns and counts byte values per column.
 * ColumnFirstLba sets the boundaries and ColumnOf searches them. CountColumns has the scan's
 * threads fill separate tallies, which are merged into columns.
 */
#include "columncounts.h"

#include "insight/bytecounts.h"
#include "insight/columntally.h"

namespace toravel::insight {

std::uint64_t ColumnFirstLba(std::uint64_t nLbas, unsigned nColumns, unsigned x) {
    // floor(x * nLbas / nColumns) without overflow.
    const std::uint64_t nWhole = nLbas / nColumns;
    // nRest is below nColumns and x at most nColumns, so the product fits 64 bits: 10 LBAs in 4
    // columns start column 3 at 2 * 3 + 2 * 3 / 4 = 7.
    const std::uint64_t nRest = nLbas % nColumns;
    return nWhole * x + nRest * x / nColumns;
}

unsigned ColumnOf(std::uint64_t nLbas, unsigned nColumns, std::uint64_t nLba) {
    unsigned nLow = 0;
    unsigned nHigh = nColumns - 1;
    while (nLow < nHigh) {
        // Rounded up, so nLow = nMid still advances when two columns remain.
        const unsigned nMid = nLow + (nHigh - nLow + 1) / 2;
        if (ColumnFirstLba(nLbas, nColumns, nMid) <= nLba) {
            nLow = nMid;
        } else {
            nHigh = nMid - 1;
        }
    }
    return nLow;
}

bool CountColumns(CFileMapping& map, const LbaRange& range, unsigned nColumns, unsigned nThreads,
                  std::vector<ColumnCounts>& columns, const ProgressFunction& fnProgress,
                  std::string& strFailure) {
    columns.assign(nColumns, ColumnCounts{});
    CColumnTally<ByteCounts> tally(range, nColumns, nThreads, ByteCounts{},
                                   [&](unsigned x, const ByteCounts& counts) {
                                       for (unsigned v = 0; v < 256; ++v) {
                                           columns[x][v] += counts.nBytes[v];
                                       }
                                   });
    const bool bRead = ScanMap(
        map, range, nThreads,
        [&](const ScanBlock& block) {
            return tally.Count(block, [](ByteCounts& counts, const std::uint8_t* pBytes,
                                         std::size_t nCount, std::uint64_t) {
                // Only nBytes is summed above, so the preceding byte can be left out.
                CountBytes(pBytes, nCount, -1, counts);
                return true;
            });
        },
        fnProgress, strFailure);
    // Threads still hold their last column's tally here, even when the scan failed.
    tally.Finish();
    return bRead;
}

} // namespace toravel::insight
