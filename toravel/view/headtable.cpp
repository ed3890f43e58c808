/*
 * Builds the per-head table as cells of text plus sort key, and then orders or exports it.
 * BuildHeadTable adds a row for each head that has LBAs and sums the same figures for the totals
 * as it goes. Cells are found by position, so the order in which a row is filled has to match both
 * the header and HeadColumn. SortedRows returns row indices and moves nothing, which keeps
 * rowHeads aligned with rows.
 */
#include "headtable.h"

#include "formattext.h"
#include "texts.h"
#include "view/lanepicture.h"
#include "view/viewtexts.h"

#include <algorithm>

namespace toravel::view {

using insight::HeadStats;

namespace {

TableCell Number(std::uint64_t nValue) {
    return {Thousands(nValue), static_cast<double>(nValue)};
}

// An empty whole gets the key 0 because 0/0 would give a NaN, which the comparison in SortedRows
// could not order.
TableCell Share(std::uint64_t nPart, std::uint64_t nWhole) {
    return {FormatShare(nPart, nWhole),
            nWhole == 0 ? 0.0 : static_cast<double>(nPart) / static_cast<double>(nWhole)};
}

// Bytes beside their share of nWhole, sorting by the share.
TableCell BytesAndShare(std::uint64_t nPart, std::uint64_t nWhole) {
    // Share supplies both the key, kept as it is, and the percentage that goes into the brackets.
    TableCell cell = Share(nPart, nWhole);
    cell.strText = Thousands(nPart) + " (" + cell.strText + ")";
    return cell;
}

// The codes present, ascending, a run of three or more as its first and last ("0-3 5 7 9-15").
std::string CodesText(const std::array<std::uint64_t, 16>& codes) {
    std::string strCodes;
    for (unsigned c = 0; c < 16; ++c) {
        if (codes[c] == 0) {
            continue;
        }
        unsigned nLast = c;
        while (nLast + 1 < 16 && codes[nLast + 1] != 0) {
            ++nLast;
        }
        strCodes += (strCodes.empty() ? "" : " ") + std::to_string(c);
        // Only runs of three or more are joined. Codes 0 to 3 give "0-3" and c jumps to 3, so the
        // loop goes on at 4; codes 5 and 6 give "5", and the next pass adds "6".
        if (nLast >= c + 2) {
            strCodes += "-" + std::to_string(nLast);
            c = nLast;
        }
    }
    return strCodes;
}

// The rescue columns of a row: each status's bytes, then those no block covers, beside their share
// of the row's bytes.
void AddRescueCells(std::vector<TableCell>& row, const insight::RescueBytes& bytes) {
    using ddrescue::ERescueStatus;
    // The order of the columns, which is spelled out here so that it does not depend on the enum's
    // values. It has to match the titles BuildHeadTable appends and the columns from kColFinished
    // on.
    constexpr unsigned kRescueOrder[] = {static_cast<unsigned>(ERescueStatus::Finished),
                                         static_cast<unsigned>(ERescueStatus::BadSector),
                                         static_cast<unsigned>(ERescueStatus::NonTried),
                                         static_cast<unsigned>(ERescueStatus::NonTrimmed),
                                         static_cast<unsigned>(ERescueStatus::NonScraped),
                                         insight::kRescueOutside};
    // The whole is the sum over all kinds, the uncovered bytes included, so the shares of a row
    // add up to 100%.
    std::uint64_t nBytes = 0;
    for (std::uint64_t n : bytes) {
        nBytes += n;
    }
    for (unsigned nKind : kRescueOrder) {
        row.push_back(BytesAndShare(bytes[nKind], nBytes));
    }
}

} // namespace

HeadTable BuildHeadTable(const std::array<HeadStats, 16>& heads, std::uint64_t nRangeLbas,
                         const std::array<insight::RescueBytes, 16>* pRescue) {
    HeadTable table;
    table.header = {texts::kColumnHead,     texts::kColumnLbas, texts::kColumnShare,
                    texts::kColumnFirst,    texts::kColumnLast, texts::kViewColumnOutside,
                    texts::kViewColumnCodes};
    if (pRescue != nullptr) {
        for (const char* pszTitle :
             {texts::kViewColumnFinished, texts::kViewColumnBad, texts::kViewColumnNonTried,
              texts::kViewColumnNonTrimmed, texts::kViewColumnNonScraped,
              texts::kViewColumnOutsideMapfile}) {
            table.header.push_back(pszTitle);
        }
    }
    std::uint64_t nLbas = 0;
    std::uint64_t nOutside = 0;
    // Starts at the largest value so that the first row's LBA replaces it; it is shown only when
    // there are rows.
    std::uint64_t nFirst = UINT64_MAX;
    std::uint64_t nLast = 0;
    std::array<std::uint64_t, 16> codes{};
    insight::RescueBytes rescue{};
    for (unsigned h = 0; h < 16; ++h) {
        const HeadStats& head = heads[h];
        // Skipped heads make a row's index differ from its head number, hence rowHeads.
        if (head.nLbas == 0) {
            continue;
        }
        // The LBAs of the head's most frequent code. With 90 LBAs in one code and 10 in another,
        // 10 of 100 are outside, a share of 10%.
        const std::uint64_t nMain = *std::max_element(head.nCodes.begin(), head.nCodes.end());
        table.rows.push_back({{HeadName(h), static_cast<double>(h)},
                              Number(head.nLbas),
                              Share(head.nLbas, nRangeLbas),
                              Number(head.nFirstLba),
                              Number(head.nLastLba),
                              Share(head.nLbas - nMain, head.nLbas),
                              {CodesText(head.nCodes), 0}});
        nLbas += head.nLbas;
        // Summed per head, not taken from the merged codes: if one head has 50 LBAs all in code 1
        // and another 50 all in code 2, the total is 0, while the merged codes would give 50.
        nOutside += head.nLbas - nMain;
        nFirst = std::min(nFirst, head.nFirstLba);
        nLast = std::max(nLast, head.nLastLba);
        for (unsigned c = 0; c < 16; ++c) {
            codes[c] += head.nCodes[c];
        }
        if (pRescue != nullptr) {
            AddRescueCells(table.rows.back(), (*pRescue)[h]);
            for (unsigned k = 0; k < insight::kRescueKinds; ++k) {
                rescue[k] += (*pRescue)[h][k];
            }
        }
        table.rowHeads.push_back(h);
    }
    if (!table.rows.empty()) {
        // The key 16 lies just above head 15, but the totals are kept apart from rows, so sorting
        // does not touch them.
        table.totals = {{texts::kRowTotal, 16}, Number(nLbas), Share(nLbas, nRangeLbas),
                        Number(nFirst),         Number(nLast), Share(nOutside, nLbas),
                        {CodesText(codes), 0}};
        if (pRescue != nullptr) {
            AddRescueCells(table.totals, rescue);
        }
    }
    return table;
}

std::vector<std::size_t> SortedRows(const HeadTable& table, int nColumn, bool bDown) {
    std::vector<std::size_t> order(table.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // The negative test comes before the cast, which would turn -1 into a huge index. Checking
    // against the header admits the rescue columns only when the table has them.
    if (nColumn < 0 || static_cast<std::size_t>(nColumn) >= table.header.size()) {
        return order;
    }
    const auto c = static_cast<std::size_t>(nColumn);
    const auto less = [&](std::size_t a, std::size_t b) {
        const TableCell& ca = table.rows[a][c];
        const TableCell& cb = table.rows[b][c];
        // The codes cells all carry the key 0, so only their text can order them.
        return c == kColCodes ? ca.strText < cb.strText : ca.fKey < cb.fKey;
    };
    // Descending order swaps the arguments instead of negating less: a negated less would call
    // equal cells smaller than each other, which std::stable_sort does not allow, and they would
    // lose their table order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bDown ? less(b, a) : less(a, b); });
    return order;
}

std::string TableCsv(const HeadTable& table) {
    const auto cell = [](const std::string& strText) {
        // Numbers with thousands separators contain commas, so 1,234 is written as "1,234" in
        // quotes. A quote within a cell is doubled.
        if (strText.find_first_of(",\"\r\n") == std::string::npos) {
            return strText;
        }
        std::string strQuoted = "\"";
        for (char c : strText) {
            strQuoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        return strQuoted + "\"";
    };
    std::string strCsv;
    for (std::size_t i = 0; i < table.header.size(); ++i) {
        strCsv += (i == 0 ? "" : ",") + cell(table.header[i]);
    }
    strCsv += "\r\n";
    const auto addRow = [&](const std::vector<TableCell>& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            strCsv += (i == 0 ? "" : ",") + cell(row[i].strText);
        }
        strCsv += "\r\n";
    };
    for (const auto& row : table.rows) {
        addRow(row);
    }
    // A table without rows has no totals, and its text is the header line alone.
    if (!table.totals.empty()) {
        addRow(table.totals);
    }
    return strCsv;
}

} // namespace toravel::view
