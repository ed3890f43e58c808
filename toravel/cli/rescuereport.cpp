#include "rescuereport.h"

#include "cli/jsonreport.h"
#include "cli/texttable.h"
#include "formattext.h"
#include "insight/rescuepicture.h"
#include "texts.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace toravel::cli {

namespace {

using namespace insight;

// Bytes as ddrescue shows them, in units of 1000: 512 B, 4.10 kB, 931.51 GB.
std::string ByteSize(std::uint64_t nBytes) {
    if (nBytes < 1000) {
        return std::to_string(nBytes) + " B";
    }
    const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double dValue = static_cast<double>(nBytes) / 1000;
    unsigned nUnit = 0;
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
    unsigned nIndex;
    const char* pszColumn;
    const char* pszJson;
};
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
    row.push_back(RescuedShare(bytes[kFinished], Sum(bytes)));
    return row;
}

std::string RescueText(const std::string& strMap, EMapFormat nFormat, std::uint64_t nLbas,
                       const std::optional<LbaRange>& range, const CRescueInput& rescue,
                       const CRescueStats& stats) {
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
    std::vector<std::string> header = {texts::kColumnHead, texts::kColumnBytes};
    for (const Kind& kind : kKinds) {
        header.push_back(kind.pszColumn);
    }
    header.push_back(texts::kColumnRescued);
    rows.push_back(header);
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes bytes = stats.Head(h);
        if (Sum(bytes) != 0) {
            rows.push_back(TableRow(h == kNoHead ? texts::kRowNoHead : std::to_string(h), bytes));
        }
    }
    rows.push_back(TableRow(texts::kRowTotal, stats.Totals()));
    strText += Table(rows) + "\n" + texts::kRescueUnits + "\n";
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
                const RescueOptions& options, const RangeOption& range, const CRescueInput& rescue,
                const CRescueStats& stats) {
    Json json;
    json["outcome"] = "completed";
    json["map"] = JsonText(strMap);
    json["format"] = FormatName(nFormat);
    json["range"] = RangeJson(range.range);
    json["lbas"] = counted.nCount;
    json["mapfile"] = JsonText(options.strMapfile);
    json["sectorSize"] = rescue.SectorSize();
    json["sectorSizeFrom"] = rescue.SectorSizeSourceName();
    Json heads = Json::array();
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes bytes = stats.Head(h);
        if (Sum(bytes) != 0) {
            Json head;
            head["head"] = h == kNoHead ? Json(nullptr) : Json(h);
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

void AddRescueOptions(CLI::App& command, RescueOptions& options) {
    command
        .add_option("--mapfile", options.strMapfile,
                    "GNU ddrescue 的映射文件（mapfile）：按磁头给出各救援状态")
        ->type_name("路径");
    command
        .add_option("--sector-size", options.strSectorSize,
                    "扇区字节数（默认取映射中记录的命令行的 -b，否则 512）")
        ->type_name("字节数");
}

int CheckSectorSizeUse(const RescueOptions& options) {
    if (!options.strSectorSize.empty() && options.strMapfile.empty()) {
        return ReportUsage(FormatText(texts::kSectorSizeWithoutMapfile, {options.strSectorSize}));
    }
    return kExitDone;
}

int CRescueInput::Open(const RescueOptions& options, std::uint64_t nGivenSectorSize, bool bJson) {
    if (nGivenSectorSize == 0 && !options.strSectorSize.empty()) {
        const auto nSize = ParseNumber(options.strSectorSize, 1, std::uint64_t{1} << 20);
        if (!nSize) {
            return ReportUsage(FormatText(texts::kBadSectorSize, {options.strSectorSize}));
        }
        nGivenSectorSize = *nSize;
    }
    std::string strFailure;
    if (!m_Index.Open(options.strMapfile, strFailure, ScanThreads())) {
        // Only a file that cannot be opened or read has a reason of the system's.
        const bool bSystem = strFailure == FormatText(texts::kOpenFailed, {options.strMapfile}) ||
                             strFailure == FormatText(texts::kLoadFailed, {options.strMapfile});
        return ReportFailure(SystemFailure(strFailure, bSystem ? platform::LastSystemError() : 0),
                             bJson);
    }
    if (!ChooseSectorSize(m_Index, nGivenSectorSize, m_nSectorSize, m_nSource, strFailure)) {
        return ReportFailure(SystemFailure(strFailure, 0), bJson);
    }
    if (!m_Index.File().QueryIdentity(m_Identity)) {
        return ReportFailure(SystemFailure(FormatText(texts::kOpenFailed, {options.strMapfile}),
                                           platform::LastSystemError()),
                             bJson);
    }
    m_bOpen = true;
    return kExitDone;
}

void CRescueInput::AddInput(std::vector<platform::FileIdentity>& inputs,
                            std::vector<std::string>& inputPaths) const {
    if (m_bOpen) {
        inputs.push_back(m_Identity);
        inputPaths.push_back(m_Index.File().Path());
    }
}

std::string CRescueInput::Title() const {
    const char* pszSource = m_nSource == ESectorSizeSource::Given ? texts::kSectorSizeGiven
                            : m_nSource == ESectorSizeSource::CommandLine
                                ? texts::kSectorSizeCommandLine
                                : texts::kSectorSizeDefault;
    return FormatText(texts::kRescueTitle, {m_Index.File().Path(), m_nSectorSize, pszSource});
}

const char* CRescueInput::SectorSizeSourceName() const {
    return m_nSource == ESectorSizeSource::Given         ? "given"
           : m_nSource == ESectorSizeSource::CommandLine ? "commandLine"
                                                         : "default";
}

std::string DomainRescueText(const std::string& strOut, const DomainSummary& summary) {
    return FormatText(texts::kDomainRescueWritten,
                      {strOut, summary.nDomainBytes, summary.nBlocks, summary.nRescuedBytes});
}

void AddDomainRescueJson(Json& json, const CRescueInput& rescue, const DomainSummary& summary) {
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

void AddPictureRescueJson(Json& json, const CRescueInput& rescue,
                          const std::vector<unsigned>& laneHeads,
                          const std::vector<RescueBytes>& laneBytes) {
    json["mapfile"] = JsonText(rescue.Index().File().Path());
    json["sectorSize"] = rescue.SectorSize();
    json["sectorSizeFrom"] = rescue.SectorSizeSourceName();
    Json lanes = Json::array();
    for (std::size_t n = 0; n < laneHeads.size() && n < laneBytes.size(); ++n) {
        Json lane;
        lane["head"] = laneHeads[n] == kNoHead ? Json(nullptr) : Json(laneHeads[n]);
        lane.update(BytesJson(laneBytes[n]));
        lanes.push_back(lane);
    }
    json["rescue"] = lanes;
}

int RunRescueStats(const std::string& strMap, EMapFormat nFormat, const RescueOptions& options,
                   const RangeOption& range, bool bJson, bool bQuiet) {
    CFileMapping map;
    std::uint64_t nLbas = 0;
    platform::FileIdentity identity;
    Failure failure;
    if (!OpenInputMap(map, strMap, nFormat, nLbas, identity, failure)) {
        return ReportFailure(failure, bJson);
    }
    const std::optional<LbaRange> counted = RangeWithin(range, nLbas, strMap, bJson);
    if (!counted) {
        return kExitFailed;
    }
    CRescueInput rescue;
    if (const int nExit = rescue.Open(options, 0, bJson); nExit != kExitDone) {
        return nExit;
    }
    CProgressLine progress(bQuiet, counted->nFirst);
    CRescueStats stats(nFormat, rescue.SectorSize());
    std::string strFailure;
    // The whole map also counts the mapfile's bytes past its end; a range has none.
    const bool bOk = range.range ? GatherRescueStats(map, *counted, rescue.Index(), stats,
                                                     progress.Function(), strFailure)
                                 : GatherRescueStats(map, nLbas, rescue.Index(), stats,
                                                     progress.Function(), strFailure);
    const int nError = platform::LastSystemError();
    progress.Clear();
    if (!bOk) {
        return ReportFailure(SystemFailure(strFailure, nError), bJson);
    }
    return FinishOutput(
        bJson ? RescueJson(strMap, nFormat, *counted, options, range, rescue, stats).dump() + "\n"
              : RescueText(strMap, nFormat, nLbas, range.range, rescue, stats),
        bJson);
}

} // namespace toravel::cli
