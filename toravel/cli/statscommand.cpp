// toravel-cli stats MAP: per head, the LBAs, the count of each code, the first and last LBA and
// the runs; the totals of each code. A table, or with --json one object.
#include "cli/insightsupport.h"
#include "cli/rescuereport.h"
#include "formattext.h"
#include "insight/mapstats.h"
#include "texts.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

namespace toravel::cli {

namespace {

using namespace insight;

std::string Thousands(std::uint64_t nValue) {
    std::string strDigits = std::to_string(nValue);
    std::string strOut;
    for (std::size_t i = 0; i < strDigits.size(); ++i) {
        if (i != 0 && (strDigits.size() - i) % 3 == 0) {
            strOut += ',';
        }
        strOut += strDigits[i];
    }
    return strOut;
}

std::string Percent(std::uint64_t nPart, std::uint64_t nWhole) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.2f%%",
                  nWhole == 0 ? 0.0
                              : 100.0 * static_cast<double>(nPart) / static_cast<double>(nWhole));
    return szText;
}

// Columns a text takes on a terminal: East Asian wide characters take two.
std::size_t DisplayWidth(const std::string& strText) {
    std::size_t nWidth = 0;
    for (std::size_t i = 0; i < strText.size();) {
        const auto ch = static_cast<unsigned char>(strText[i]);
        const std::size_t nLength = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        nWidth += nLength >= 3 ? 2 : 1;
        i += nLength;
    }
    return nWidth;
}

// A table with every column right-aligned but the first.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    std::string strTable;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string strPad(widths[c] - DisplayWidth(row[c]), ' ');
            strTable += c == 0 ? row[c] + strPad : "  " + strPad + row[c];
        }
        strTable += '\n';
    }
    return strTable;
}

std::string HeadName(unsigned nHead) {
    return nHead == kNoHead ? texts::kRowNoHead : std::to_string(nHead);
}

std::string StatsText(const std::string& strPath, EMapFormat nFormat, const CMapStats& stats) {
    const std::uint64_t nLbas = stats.LbaCount();
    std::string strText =
        FormatText(texts::kStatsTitle,
                   {strPath, nFormat == EMapFormat::Udma ? "UDMA Map" : "Velmar Map",
                    Thousands(nLbas), Thousands(nLbas - 1)}) +
        "\n\n";
    const auto codeTotals = stats.CodeTotals();
    std::vector<unsigned> codes; // the codes the map holds
    for (unsigned c = 0; c < 16; ++c) {
        if (codeTotals[c] != 0) {
            codes.push_back(c);
        }
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header = {texts::kColumnHead,  texts::kColumnLbas, texts::kColumnShare,
                                       texts::kColumnFirst, texts::kColumnLast, texts::kColumnRuns};
    for (unsigned c : codes) {
        header.push_back(FormatText(texts::kColumnCode, {std::uint32_t{c}}));
    }
    rows.push_back(header);
    for (unsigned h = 0; h < 16; ++h) {
        const HeadStats head = stats.Head(h);
        if (head.nLbas == 0) {
            continue;
        }
        std::vector<std::string> row = {HeadName(h),
                                        Thousands(head.nLbas),
                                        Percent(head.nLbas, nLbas),
                                        Thousands(head.nFirstLba),
                                        Thousands(head.nLastLba),
                                        Thousands(head.nRuns)};
        for (unsigned c : codes) {
            row.push_back(Thousands(head.nCodes[c]));
        }
        rows.push_back(row);
    }
    std::vector<std::string> total = {texts::kRowTotal,      Thousands(nLbas),
                                      Percent(nLbas, nLbas), "0",
                                      Thousands(nLbas - 1),  Thousands(stats.Runs())};
    for (unsigned c : codes) {
        total.push_back(Thousands(codeTotals[c]));
    }
    rows.push_back(total);
    strText += Table(rows) + "\n";

    std::vector<std::vector<std::string>> codeRows = {
        {texts::kColumnCodeName, texts::kColumnLbas, texts::kColumnShare}};
    for (unsigned c : codes) {
        codeRows.push_back(
            {std::to_string(c), Thousands(codeTotals[c]), Percent(codeTotals[c], nLbas)});
    }
    return strText + Table(codeRows);
}

Json HeadJson(const HeadStats& head) {
    Json json;
    json["head"] = head.nHead == kNoHead ? Json(nullptr) : Json(head.nHead);
    json["lbas"] = head.nLbas;
    json["codes"] = head.nCodes;
    json["firstLba"] = head.nFirstLba;
    json["lastLba"] = head.nLastLba;
    json["runs"] = head.nRuns;
    return json;
}

Json StatsJson(const std::string& strPath, EMapFormat nFormat, const CMapStats& stats) {
    Json json;
    json["outcome"] = "completed";
    json["map"] = JsonText(strPath);
    json["format"] = FormatName(nFormat);
    json["lbas"] = stats.LbaCount();
    json["maxLba"] = stats.LbaCount() - 1;
    Json heads = Json::array();
    for (unsigned h = 0; h < 16; ++h) {
        const HeadStats head = stats.Head(h);
        if (head.nLbas != 0) {
            heads.push_back(HeadJson(head));
        }
    }
    json["heads"] = heads;
    json["codes"] = stats.CodeTotals();
    json["runs"] = stats.Runs();
    return json;
}

class CStatsCommand final : public CInsightCommand {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* pCommand = AddCommand(
            app, "stats", "每个磁头的 LBA 数、各码的数目、首末 LBA 和段数，以及各码的合计。", true);
        pCommand->add_option("map", m_strMap, "Map 文件（UDMA .bin 或 Velmar .Map）")->required();
        AddRescueOptions(*pCommand, m_Rescue);
        return pCommand;
    }

    int Run(const std::vector<std::string>& /*args*/) override {
        const std::optional<EMapFormat> nFormat = Format();
        if (!nFormat) {
            return kExitUsage;
        }
        if (const int nExit = CheckSectorSizeUse(m_Rescue); nExit != kExitDone) {
            return nExit;
        }
        if (!m_Rescue.strMapfile.empty()) {
            return RunRescueStats(m_strMap, *nFormat, m_Rescue, m_bJson, m_bQuiet);
        }
        CFileMapping map;
        std::uint64_t nLbas = 0;
        platform::FileIdentity identity;
        Failure failure;
        if (!OpenInputMap(map, m_strMap, *nFormat, nLbas, identity, failure)) {
            return ReportFailure(failure, m_bJson);
        }
        CProgressLine progress(m_bQuiet);
        CMapStats stats(*nFormat);
        std::string strFailure;
        const bool bOk = GatherStats(map, nLbas, stats, progress.Function(), strFailure);
        const int nError = platform::LastSystemError();
        progress.Clear();
        if (!bOk) {
            return ReportFailure(SystemFailure(strFailure, nError), m_bJson);
        }
        return FinishOutput(m_bJson ? StatsJson(m_strMap, *nFormat, stats).dump() + "\n"
                                    : StatsText(m_strMap, *nFormat, stats),
                            m_bJson);
    }

private:
    RescueOptions m_Rescue;
};

} // namespace

std::unique_ptr<CInsightCommand> MakeStatsCommand() {
    return std::make_unique<CStatsCommand>();
}

} // namespace toravel::cli
