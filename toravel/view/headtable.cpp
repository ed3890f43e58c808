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
    return {std::to_string(nValue), static_cast<double>(nValue)};
}

TableCell Share(std::uint64_t nPart, std::uint64_t nWhole) {
    return {FormatShare(nPart, nWhole),
            nWhole == 0 ? 0.0 : static_cast<double>(nPart) / static_cast<double>(nWhole)};
}

} // namespace

HeadTable BuildHeadTable(const std::array<HeadStats, 16>& heads, std::uint64_t nRangeLbas,
                         const std::array<insight::RescueBytes, 16>* pRescue) {
    using ddrescue::ERescueStatus;
    constexpr ERescueStatus kRescueOrder[] = {ERescueStatus::Finished, ERescueStatus::BadSector,
                                              ERescueStatus::NonTried, ERescueStatus::NonTrimmed,
                                              ERescueStatus::NonScraped};
    HeadTable table;
    table.header = {texts::kColumnHead,     texts::kColumnLbas, texts::kColumnShare,
                    texts::kColumnFirst,    texts::kColumnLast, texts::kViewColumnOutside,
                    texts::kViewColumnCodes};
    if (pRescue != nullptr) {
        for (const char* pszTitle :
             {texts::kViewColumnFinished, texts::kViewColumnBad, texts::kViewColumnNonTried,
              texts::kViewColumnNonTrimmed, texts::kViewColumnNonScraped}) {
            table.header.push_back(pszTitle);
        }
    }
    for (unsigned h = 0; h < 16; ++h) {
        const HeadStats& head = heads[h];
        if (head.nLbas == 0) {
            continue;
        }
        const std::uint64_t nMain = *std::max_element(head.nCodes.begin(), head.nCodes.end());
        std::string strCodes;
        for (unsigned c = 0; c < 16; ++c) {
            if (head.nCodes[c] != 0) {
                strCodes += (strCodes.empty() ? "" : " ") + std::to_string(c);
            }
        }
        table.rows.push_back({{HeadName(h), static_cast<double>(h)},
                              Number(head.nLbas),
                              Share(head.nLbas, nRangeLbas),
                              Number(head.nFirstLba),
                              Number(head.nLastLba),
                              Share(head.nLbas - nMain, head.nLbas),
                              {strCodes, 0}});
        if (pRescue != nullptr) {
            const insight::RescueBytes& bytes = (*pRescue)[h];
            std::uint64_t nBytes = 0;
            for (std::uint64_t n : bytes) {
                nBytes += n;
            }
            for (ERescueStatus nStatus : kRescueOrder) {
                table.rows.back().push_back(Share(bytes[static_cast<unsigned>(nStatus)], nBytes));
            }
        }
        table.rowHeads.push_back(h);
    }
    return table;
}

std::string TableCsv(const HeadTable& table) {
    const auto cell = [](const std::string& strText) {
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
    for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            strCsv += (i == 0 ? "" : ",") + cell(row[i].strText);
        }
        strCsv += "\r\n";
    }
    return strCsv;
}

} // namespace toravel::view
