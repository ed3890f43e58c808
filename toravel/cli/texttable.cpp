/*
 * Lays out rows of text as aligned columns, splitting a table that is too wide into parts stacked
 * one below the other, each sized from column widths measured once over all rows.
 */
#include "texttable.h"

#include <algorithm>

namespace toravel::cli {

namespace {

constexpr std::size_t kTableWidth = 100;
constexpr std::size_t kColumnGap = 2;

// The width of each column of a table.
std::vector<std::size_t> ColumnWidths(const TableRows& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    return widths;
}

} // namespace

std::string Table(const TableRows& rows) {
    const std::vector<std::size_t> widths = ColumnWidths(rows);
    std::string strTable;
    std::size_t nFirst = 1;
    do {
        std::size_t nEnd = nFirst;
        std::size_t nLine = widths.empty() ? 0 : widths[0];
        // The first column of a part is taken even if it is too wide, or nFirst would never
        // advance. With widths 20, 30, 30, 30 the line grows to 52 and 84; 116 would pass 100, so
        // the last column starts a new part.
        while (nEnd < widths.size() &&
               (nEnd == nFirst || nLine + kColumnGap + widths[nEnd] <= kTableWidth)) {
            nLine += kColumnGap + widths[nEnd++];
        }
        if (nFirst != 1) {
            strTable += '\n';
        }
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                // Column 0 is repeated in each part; other columns appear only in their own.
                if (c != 0 && (c < nFirst || c >= nEnd)) {
                    continue;
                }
                const std::string strPad(widths[c] - DisplayWidth(row[c]), ' ');
                strTable +=
                    c == 0 ? row[c] + strPad : std::string(kColumnGap, ' ') + strPad + row[c];
            }
            strTable += '\n';
        }
        nFirst = nEnd;
    } while (nFirst < widths.size());
    return strTable;
}

} // namespace toravel::cli
