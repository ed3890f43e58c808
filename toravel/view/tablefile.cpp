/*
 * Builds a saved table's text from two pieces of CSV. The name and value pairs go through TableCsv
 * as a table that has only a header, and the table itself follows once InRowOrder has rearranged a
 * copy of it, leaving the caller's untouched.
 */
#include "tablefile.h"

#include "view/viewtexts.h"

#include <algorithm>

namespace toravel::view {

HeadTable InRowOrder(const HeadTable& table, const std::vector<unsigned>& heads) {
    std::vector<std::size_t> order;
    for (unsigned nHead : heads) {
        const auto it = std::find(table.rowHeads.begin(), table.rowHeads.end(), nHead);
        const auto nRow = static_cast<std::size_t>(it - table.rowHeads.begin());
        // A head without a row is skipped, and a repeated one counts once: heads 2, 0, 2 against
        // rowHeads 0, 1, 2 give rows 2, 0, and the next loop adds 1.
        if (it != table.rowHeads.end() &&
            std::find(order.begin(), order.end(), nRow) == order.end()) {
            order.push_back(nRow);
        }
    }
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        if (std::find(order.begin(), order.end(), r) == order.end()) {
            order.push_back(r);
        }
    }
    HeadTable sorted;
    sorted.header = table.header;
    sorted.totals = table.totals;
    for (std::size_t r : order) {
        sorted.rows.push_back(table.rows[r]);
        // Rows past the end of rowHeads have no head to match, so they come last and the copied
        // rowHeads still line up with the rows.
        if (r < table.rowHeads.size()) {
            sorted.rowHeads.push_back(table.rowHeads[r]);
        }
    }
    return sorted;
}

std::string TableFile(const HeadTable& table, const std::vector<unsigned>& heads,
                      const TableSource& source) {
    // The pairs as a header of their own, quoted as the table's cells are.
    HeadTable line;
    // The range is written with its last LBA included, hence the - 1.
    line.header = {texts::kViewTableFileMap, source.strMap, texts::kViewTableFileRange,
                   std::to_string(source.range.nFirst) + "-" +
                       std::to_string(source.range.End() - 1)};
    if (!source.strMapfile.empty()) {
        line.header.insert(line.header.end(),
                           {texts::kViewTableFileMapfile, source.strMapfile,
                            texts::kViewTableFileSectorSize, std::to_string(source.nSectorSize)});
    }
    return TableCsv(line) + TableCsv(InRowOrder(table, heads));
}

} // namespace toravel::view
