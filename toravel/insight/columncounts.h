// A map read into the counts of a picture's columns: the LBAs of each byte value in each
// column's span of LBAs.
#pragma once

#include "insight/mapsource.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace toravel::insight {

// The first LBA of plot column x of nColumns over nLbas LBAs; column x covers LBAs
// ColumnFirstLba(x) up to ColumnFirstLba(x + 1), and at least one LBA.
std::uint64_t ColumnFirstLba(std::uint64_t nLbas, unsigned nColumns, unsigned x);

// The column of nColumns over nLbas LBAs whose span holds nLba: the last one that starts at or
// before it.
unsigned ColumnOf(std::uint64_t nLbas, unsigned nColumns, std::uint64_t nLba);

// A picture of fewer LBAs than columns: a column without a span of its own shows the LBA it starts
// at, which the next column with a span holds, so it takes that column's counts.
template <typename Counts>
void FillEmptyColumns(std::uint64_t nLbas, std::vector<Counts>& columns) {
    const auto nColumns = static_cast<unsigned>(columns.size());
    for (unsigned c = nColumns - 1; c-- > 0;) {
        if (ColumnFirstLba(nLbas, nColumns, c) == ColumnFirstLba(nLbas, nColumns, c + 1)) {
            columns[c] = columns[c + 1];
        }
    }
}

// LBAs per byte value in one column's span.
using ColumnCounts = std::array<std::uint64_t, 256>;

// Counts the span of each of nColumns columns (1 or more) over the LBAs of range into columns,
// column x holding range.nFirst + ColumnFirstLba(range.nCount, nColumns, x) onwards, reading the
// map on nThreads threads (1 or more) as ScanMap does; the counts are the same whatever the
// threads. A column without LBAs (fewer LBAs than columns) counts nothing. False with strFailure
// as ScanMap gives it.
bool CountColumns(CFileMapping& map, const LbaRange& range, unsigned nColumns, unsigned nThreads,
                  std::vector<ColumnCounts>& columns, const ProgressFunction& fnProgress,
                  std::string& strFailure);

} // namespace toravel::insight
