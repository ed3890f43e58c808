// The per-head table of the map view: the rows toravel-cli stats gives per head, with the share
// of each head's LBAs outside its most frequent code and the codes it holds, and a totals row.
#pragma once

#include "insight/mapstats.h"
#include "insight/rescuestats.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace toravel::view {

// One cell: its text and the number it sorts by.
struct TableCell {
    std::string strText;
    double fKey = 0;
};

struct HeadTable {
    std::vector<std::string> header;
    std::vector<std::vector<TableCell>> rows; // one per head with LBAs, head 15 last
    std::vector<unsigned> rowHeads;           // the head of each row
    // 合计: the figures of all the rows together, shown last whatever the order of the rows;
    // empty for a table without rows.
    std::vector<TableCell> totals;
};

// The column of each figure.
enum HeadColumn : unsigned {
    kColHead,
    kColLbas,
    kColShare,
    kColFirst,
    kColLast,
    kColOutside,
    kColCodes,
    kHeadColumns,
    // With a ddrescue mapfile: the head's bytes in each rescue status and their share of its
    // bytes; then those the mapfile does not cover, so that a row adds up to 100%.
    kColFinished = kHeadColumns,
    kColBad,
    kColNonTried,
    kColNonTrimmed,
    kColNonScraped,
    kColOutsideMapfile,
    kRescueHeadColumns
};

// The table of heads (index: head) over a range of nRangeLbas LBAs: 磁头, LBA 数, 占比 (of the
// range), 首 LBA, 末 LBA, 主码以外 (the share of the head's LBAs whose code is not its most
// frequent one) and 所含码 (its codes, ascending, with blanks between, a run of three or more
// as "0-3"); numbers with thousands
// separators, as toravel-cli writes them. With pRescue (index: head), the columns of the rescue
// statuses follow, each cell "bytes (share)" as "1,234,567,890 (12.50%)", sorting by the share.
// The totals row sums the heads' LBAs, outside LBAs and bytes, spans their first to last LBA and
// lists every code.
HeadTable BuildHeadTable(const std::array<insight::HeadStats, 16>& heads, std::uint64_t nRangeLbas,
                         const std::array<insight::RescueBytes, 16>* pRescue = nullptr);

// The order in which the rows are shown sorted by nColumn (by its numbers; 所含码 by its text),
// ascending or (bDown) descending, rows of equal cells in their table order; nColumn out of the
// table's columns keeps the table's order. The totals row is not among them: it goes last.
std::vector<std::size_t> SortedRows(const HeadTable& table, int nColumn, bool bDown);

// The table as comma-separated values: the header, then the rows, then the totals row, each line
// ending in CRLF; cells with a comma or a quote are quoted.
std::string TableCsv(const HeadTable& table);

} // namespace toravel::view
