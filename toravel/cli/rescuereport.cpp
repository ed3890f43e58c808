/*
 * Reports how many bytes of a map fall in each rescue status, as text or JSON. RunRescueStats
 * gathers the counts into CRescueStats, showing progress meanwhile, and hands them to RescueText
 * or RescueJson. Both go through the heads and then the totals, and both take the statuses from
 * kKinds, so columns and JSON names keep one order. The remaining functions add the rescue facts
 * to what other commands report, mostly by writing into the JSON object or list they are given.
 */
#include "rescuereport.h"

#include "cli/commandresult.h"
#include "cli/jsonreport.h"
#include "cli/progressline.h"
#include "cli/texttable.h"
#include "formattext.h"
#include "insight/rescuepicture.h"
#include "texts.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace toravel::cli {

namespace {

using namespace insight;

// Bytes as ddrescue shows them, in units of 1000: 512 B, 4.10 kB, 931.51 GB.
std::string ByteSize(std::uint64_t nBytes) {
    // Below 1000 the count is exact and has no decimals.
    if (nBytes < 1000) {
        return std::to_string(nBytes) + " B";
    }
    const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double dValue = static_cast<double>(nBytes) / 1000;
    unsigned nUnit = 0;
    // The limit is 999.995, not 1000, because two decimals would round such a value up to 1000.00:
    // 999995 bytes become 1.00 MB instead of 1000.00 kB. The bound on nUnit stops at EB, the last
    // entry of units.
    while (dValue >= 999.995 && nUnit < 5) {
        dValue /= 1000;
        ++nUnit;
    }
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.2f %s", dValue, units[nUnit]);
    return szText;
}

std::uint64_t Sum(const RescueBytes& bytes) {
    std::uint64_t nSum = 0;
    for (const std::uint64_t n : bytes) {
        nSum += n;
    }
    return nSum;
}

// The table's columns and the JSON's names, in ddrescue's order of the statuses.
struct Kind {
    // Position of the status in a RescueBytes array.
    unsigned nIndex;
    const char* pszColumn;
    const char* pszJson;
};
// An entry here makes a column in the table's header and rows and a key in the JSON counts. A
// status without an entry would still be part of Sum but show nowhere by itself.
constexpr Kind kKinds[] = {
    {static_cast<unsigned>(ddrescue::ERescueStatus::NonTried), texts::kColumnNonTried, "nonTried"},
    {static_cast<unsigned>(ddrescue::ERescueStatus::NonTrimmed), texts::kColumnNonTrimmed,
     "nonTrimmed"},
    {static_cast<unsigned>(ddrescue::ERescueStatus::NonScraped), texts::kColumnNonScraped,
     "nonScraped"},
    {static_cast<unsigned>(ddrescue::ERescueStatus::BadSector), texts::kColumnBadSector,
     "badSector"},
    {static_cast<unsigned>(ddrescue::ERescueStatus::Finished), texts::kColumnFinished, "finished"},
    {kRescueOutside, texts::kColumnOutsideMapfile, "outside"},
};
constexpr unsigned kFinished = static_cast<unsigned>(ddrescue::ERescueStatus::Finished);

std::vector<std::string> TableRow(const std::string& strName, const RescueBytes& bytes) {
    std::vector<std::string> row = {strName, ByteSize(Sum(bytes))};
    for (const Kind& kind : kKinds) {
        row.push_back(ByteSize(bytes[kind.nIndex]));
    }
    // The finished bytes are set against the sum of all statuses, kRescueOutside included.
    row.push_back(RescuedShare(bytes[kFinished], Sum(bytes)));
    return row;
}

std::string RescueText(const std::string& strMap, EMapFormat nFormat, std::uint64_t nLbas,
                       const std::optional<LbaRange>& range, const CRescueInput& rescue,
                       const CRescueStats& stats) {
    // The title gives the size of the whole map even when a range is counted; the range has its
    // own line below.
    std::string strText =
        FormatText(texts::kStatsTitle,
                   {strMap, nFormat == EMapFormat::Udma ? "UDMA Map" : "Velmar Map",
                    Thousands(nLbas), Thousands(nLbas - 1)}) +
        "\n";
    if (range) {
        strText +=
            FormatText(texts::kStatsRange, {Thousands(range->nFirst), Thousands(range->End() - 1),
                                            Thousands(range->nCount)}) +
            "\n";
    }
    strText += rescue.Title() + "\n\n";
    std::vector<std::vector<std::string>> rows;
    // The header must match TableRow cell for cell: name, sum, the six kinds and the rescued
    // share, nine in all.
    std::vector<std::string> header = {texts::kColumnHead, texts::kColumnBytes};
    for (const Kind& kind : kKinds) {
        header.push_back(kind.pszColumn);
    }
    header.push_back(texts::kColumnRescued);
    rows.push_back(header);
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes bytes = stats.Head(h);
        // A head without bytes gets no row, while the total row is written in any case.
        if (Sum(bytes) != 0) {
            rows.push_back(TableRow(h == kNoHead ? texts::kRowNoHead : std::to_string(h), bytes));
        }
    }
    rows.push_back(TableRow(texts::kRowTotal, stats.Totals()));
    strText += Table(rows) + "\n" + texts::kRescueUnits + "\n";
    // The line appears only when there are such bytes; the JSON report gives the number even when
    // it is 0.
    if (stats.BeyondMap() != 0) {
        strText += FormatText(texts::kRescueBeyondMap, {ByteSize(stats.BeyondMap())}) + "\n";
    }
    return strText;
}

Json BytesJson(const RescueBytes& bytes) {
    Json json;
    json["bytes"] = Sum(bytes);
    for (const Kind& kind : kKinds) {
        json[kind.pszJson] = bytes[kind.nIndex];
    }
    return json;
}

// lbas: the LBAs counted (the range's, with one).
Json RescueJson(const std::string& strMap, EMapFormat nFormat, const LbaRange& counted,
                const RangeOption& range, const CRescueInput& rescue, const CRescueStats& stats) {
    Json json;
    json["outcome"] = "completed";
    json["map"] = JsonText(strMap);
    json["format"] = FormatName(nFormat);
    json["range"] = RangeJson(range.range);
    json["lbas"] = counted.nCount;
    json["mapfile"] = JsonText(rescue.Index().File().Path());
    json["sectorSize"] = rescue.SectorSize();
    json["sectorSizeFrom"] = rescue.SectorSizeSourceName();
    Json heads = Json::array();
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes bytes = stats.Head(h);
        if (Sum(bytes) != 0) {
            Json head;
            // Both branches are Json because the conditional needs one type: head 3 gives the
            // number 3, kNoHead gives null.
            head["head"] = h == kNoHead ? Json(nullptr) : Json(h);
            // Merges the counts into the same object, behind "head", since ordered_json keeps the
            // order of insertion.
            head.update(BytesJson(bytes));
            heads.push_back(head);
        }
    }
    json["heads"] = heads;
    json["totals"] = BytesJson(stats.Totals());
    json["beyondMap"] = stats.BeyondMap();
    return json;
}

} // namespace

std::string DomainRescueText(const std::string& strOut, const DomainSummary& summary) {
    return FormatText(texts::kDomainRescueWritten,
                      {strOut, summary.nDomainBytes, summary.nBlocks, summary.nRescuedBytes});
}

void AddDomainRescueJson(Json& json, const CRescueInput& rescue, const DomainSummary& summary) {
    // Writes into the caller's object, so keys already there under other names stay.
    json["domainBytes"] = summary.nDomainBytes;
    json["rescuedBytes"] = summary.nRescuedBytes;
    json["sectorSize"] = rescue.SectorSize();
    json["sectorSizeFrom"] = rescue.SectorSizeSourceName();
}

void AddRescueProvenance(std::vector<PngText>& provenance, const CRescueInput& rescue) {
    if (rescue.IsOpen()) {
        provenance.push_back({"Rescue mapfile", ReportText(rescue.Index().File().Path())});
        provenance.push_back({"Sector size", std::to_string(rescue.SectorSize())});
    }
}

// Unlike the heads in RescueJson, lanes without bytes stay in the list, so its entries keep the
// order and positions of laneHeads.
void AddPictureRescueJson(Json& json, const CRescueInput& rescue,
                          const std::vector<unsigned>& laneHeads,
                          const std::vector<RescueBytes>& laneBytes) {
    json["mapfile"] = JsonText(rescue.Index().File().Path());
    json["sectorSize"] = rescue.SectorSize();
    json["sectorSizeFrom"] = rescue.SectorSizeSourceName();
    Json lanes = Json::array();
    // Stops at the shorter of the two vectors: three heads with two sets of bytes give two lanes.
    for (std::size_t n = 0; n < laneHeads.size() && n < laneBytes.size(); ++n) {
        Json lane;
        lane["head"] = laneHeads[n] == kNoHead ? Json(nullptr) : Json(laneHeads[n]);
        lane.update(BytesJson(laneBytes[n]));
        lanes.push_back(lane);
    }
    json["rescue"] = lanes;
}

int RunRescueStats(CMapInput& input, const RangeOption& range, bool bJson, bool bQuiet) {
    const CRescueInput& rescue = input.Rescue();
    const LbaRange& counted = input.Range();
    CProgressLine progress(bQuiet, counted.nFirst);
    CRescueStats stats(input.Format(), rescue.SectorSize());
    std::string strFailure;
    // The whole map also counts the mapfile's bytes past its end; a range has none.
    const bool bOk = range.range ? GatherRescueStats(input.Map(), counted, rescue.Index(), stats,
                                                     progress.Function(), strFailure)
                                 : GatherRescueStats(input.Map(), input.Lbas(), rescue.Index(),
                                                     stats, progress.Function(), strFailure);
    // Read before Clear, whose writes to standard error could change the system's last error.
    const int nError = platform::LastSystemError();
    progress.Clear();
    if (!bOk) {
        return ReportFailure(SystemFailure(strFailure, nError), bJson);
    }
    return FinishOutput(
        bJson
            ? RescueJson(input.Path(), input.Format(), counted, range, rescue, stats).dump() + "\n"
            : RescueText(input.Path(), input.Format(), input.Lbas(), range.range, rescue, stats),
        bJson);
}

} // namespace toravel::cli
