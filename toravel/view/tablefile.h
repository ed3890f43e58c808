// What 保存表格 writes: the per-head table as the window shows it, under a line that says what its
// figures count.
#pragma once

#include "insight/mapsource.h"
#include "view/headtable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace toravel::view {

// Where the table's figures come from: the map, the LBAs they count, and, while a mapfile is
// shown, the mapfile and the sector size that lays its bytes over the LBAs.
struct TableSource {
    std::string strMap;
    insight::LbaRange range;
    std::string strMapfile; // empty: none shown
    std::uint64_t nSectorSize = 0;
};

// The table's rows in the order of heads, as the window shows them sorted; rows of heads that
// heads does not name follow in their own order.
HeadTable InRowOrder(const HeadTable& table, const std::vector<unsigned>& heads);

// The file's text: a line of name and value pairs (Map 文件, LBA 范围 as toravel-cli's --range
// writes it, then ddrescue 映射 and 扇区大小 while a mapfile is shown), then TableCsv of the rows
// in the order of heads.
std::string TableFile(const HeadTable& table, const std::vector<unsigned>& heads,
                      const TableSource& source);

} // namespace toravel::view
