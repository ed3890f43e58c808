// The per-head table of the map view: the rows toravel-cli stats gives per head, with the share
// of each head's LBAs outside its most frequent code and the codes it holds.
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
    // With a ddrescue mapfile: the share of the head's bytes in each rescue status.
    kColFinished = kHeadColumns,
    kColBad,
    kColNonTried,
    kColNonTrimmed,
    kColNonScraped,
    kRescueHeadColumns
};

// The table of heads (index: head) over a range of nRangeLbas LBAs: 磁头, LBA 数, 占比 (of the
// range), 首 LBA, 末 LBA, 主码以外 (the share of the head's LBAs whose code is not its most
// frequent one) and 所含码 (its codes, ascending, with blanks between).
// With pRescue (index: head), the columns of the rescue statuses follow.
HeadTable BuildHeadTable(const std::array<insight::HeadStats, 16>& heads, std::uint64_t nRangeLbas,
                         const std::array<insight::RescueBytes, 16>* pRescue = nullptr);

// The table as comma-separated values: the header, then the rows, each line ending in CRLF;
// cells with a comma or a quote are quoted.
std::string TableCsv(const HeadTable& table);

} // namespace toravel::view
