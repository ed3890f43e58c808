// toravel-cli stats MAP: per head, the LBAs, the first and last LBA, the runs, the most frequent
// code and the share outside it, the count of each code; the totals of each code. Codes are
// numbered as in the UDMA map. Tables that fit 100 columns, or with --json one object.
#include "cli/commandresult.h"
#include "cli/insightcommand.h"
#include "cli/mapinput.h"
#include "cli/progressline.h"
#include "cli/reportjson.h"
#include "cli/rescueinput.h"
#include "cli/rescuereport.h"
#include "cli/texttable.h"
#include "formattext.h"
#include "insight/mapstats.h"
#include "plan/stretchlengths.h"
#include "texts.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

namespace toravel::cli {

namespace {

using namespace insight;

std::string HeadName(unsigned nHead) {
    return nHead == kNoHead ? texts::kRowNoHead : std::to_string(nHead);
}

// The code with the most LBAs (the lowest of equals) and the LBAs of all other codes.
struct MainCode {
    unsigned nCode = 0;
    std::uint64_t nOutside = 0;
};
// Adds up the counts while remembering the code with the largest one, then subtracts that count.
// With 5 LBAs of code 0 and 9 each of codes 2 and 7, code 2 wins because only a strictly greater
// count replaces it, and 14 lie outside. Counts that are all zero give code 0 and nothing outside.
MainCode MainCodeOf(const std::array<std::uint64_t, 16>& nCodes) {
    MainCode main;
    std::uint64_t nAll = 0;
    for (unsigned c = 0; c < 16; ++c) {
        nAll += nCodes[c];
        if (nCodes[c] > nCodes[main.nCode]) {
            main.nCode = c;
        }
    }
    main.nOutside = nAll - nCodes[main.nCode];
    return main;
}

// Leaves out heads without LBAs and keeps the rest in ascending order. StatsText and StatsJson
// both start from this list, so they show the same heads, and a head's LBA count can serve as a
// divisor without a test for zero.
std::vector<HeadStats> HeadsPresent(const CMapStats& stats) {
    std::vector<HeadStats> heads;
    for (unsigned h = 0; h < 16; ++h) {
        HeadStats head = stats.Head(h);
        if (head.nLbas != 0) {
            heads.push_back(head);
        }
    }
    return heads;
}

// Three tables: per head its LBAs, place, runs, most frequent code and the share outside it; the
// LBAs of each code per head; each code's LBAs over the map. Only the codes the map holds. With
// a range (within a map of nMapLbas LBAs), all of it over the range's LBAs alone.
std::string StatsText(const std::string& strPath, EMapFormat nFormat, std::uint64_t nMapLbas,
                      const std::optional<LbaRange>& range, const CMapStats& stats,
                      const plan::CStretchLengths& stretches) {
    // With a range this is the number of LBAs counted in it; nMapLbas is used only for the title.
    const std::uint64_t nLbas = stats.LbaCount();
    const std::uint64_t nFirst = range ? range->nFirst : 0;
    std::string strText =
        FormatText(texts::kStatsTitle,
                   {strPath, nFormat == EMapFormat::Udma ? "UDMA Map" : "Velmar Map",
                    Thousands(nMapLbas), Thousands(nMapLbas - 1)}) +
        "\n";
    if (range) {
        strText += FormatText(texts::kStatsRange,
                              {Thousands(nFirst), Thousands(range->End() - 1), Thousands(nLbas)}) +
                   "\n";
    }
    strText += std::string(texts::kStatsNumbering) + "\n\n";
    const std::vector<HeadStats> heads = HeadsPresent(stats);
    const auto codeTotals = stats.CodeTotals();
    std::vector<unsigned> codes; // the codes the map holds
    for (unsigned c = 0; c < 16; ++c) {
        if (codeTotals[c] != 0) {
            codes.push_back(c);
        }
    }

    TableRows summary = {{texts::kColumnHead, texts::kColumnLbas, texts::kColumnShare,
                          texts::kColumnFirst, texts::kColumnLast, texts::kColumnRuns,
                          texts::kColumnMainCode, texts::kColumnOutside,
                          texts::kColumnMedianStretch}};
    for (const HeadStats& head : heads) {
        const MainCode main = MainCodeOf(head.nCodes);
        // Two bases are in use: the head's LBAs are a share of everything counted, those outside
        // its main code a share of the head's own LBAs. The mask for Median has one bit per head,
        // so head 3 gives 0x0008, and head 15 still fits in 16 bits.
        summary.push_back(
            {HeadName(head.nHead), Thousands(head.nLbas), FormatShare(head.nLbas, nLbas),
             Thousands(head.nFirstLba), Thousands(head.nLastLba), Thousands(head.nRuns),
             std::to_string(main.nCode), FormatShare(main.nOutside, head.nLbas),
             Thousands(stretches.Median(static_cast<std::uint16_t>(1u << head.nHead)))});
    }
    // Worked out from the totals, because a code can lead overall without leading under a head: 5
    // LBAs of code 1 and 4 of code 2 under one head, with 5 of code 3 and 4 of code 2 under
    // another, put code 2 first with 8.
    const MainCode main = MainCodeOf(codeTotals);
    // The last LBA follows from the first and the count: 50 LBAs from 100 on end at 149. The mask
    // 0xFFFF takes in all sixteen heads.
    summary.push_back({texts::kRowTotal, Thousands(nLbas), FormatShare(nLbas, nLbas),
                       Thousands(nFirst), Thousands(nFirst + nLbas - 1), Thousands(stats.Runs()),
                       std::to_string(main.nCode), FormatShare(main.nOutside, nLbas),
                       Thousands(stretches.Median(0xFFFF))});
    strText += Table(summary) + texts::kStatsMainNote + "\n" + texts::kStatsMedianNote + "\n\n";

    TableRows byHead = {{texts::kColumnCodeName}};
    // The header gets one column per head; the rows below go through heads in the same order, so
    // each count lands under its head.
    for (const HeadStats& head : heads) {
        byHead[0].push_back(head.nHead == kNoHead ? std::string(texts::kRowNoHead)
                                                  : FormatText(texts::kColumnHeadNumber,
                                                               {std::uint32_t{head.nHead}}));
    }
    for (unsigned c : codes) {
        std::vector<std::string> row = {std::to_string(c)};
        for (const HeadStats& head : heads) {
            row.push_back(Thousands(head.nCodes[c]));
        }
        byHead.push_back(row);
    }
    strText += std::string(texts::kStatsCodesByHead) + "\n" + Table(byHead) + "\n";

    TableRows totals = {{texts::kColumnCodeName, texts::kColumnLbas, texts::kColumnShare}};
    for (unsigned c : codes) {
        totals.push_back(
            {std::to_string(c), Thousands(codeTotals[c]), FormatShare(codeTotals[c], nLbas)});
    }
    return strText + Table(totals);
}

// A head's numbers, and those of the map with nHead absent.
Json CountsJson(const std::array<std::uint64_t, 16>& nCodes, std::uint64_t nLbas) {
    const MainCode main = MainCodeOf(nCodes);
    Json json;
    // All sixteen counts go out, zeros included, so the index in the array is the code; the text
    // tables drop unused codes.
    json["codes"] = nCodes;
    json["mostFrequentCode"] = main.nCode;
    json["outsideLbas"] = main.nOutside;
    // A fraction, not a percentage: 14 outside of 23 gives about 0.609. Without the test, 0
    // divided by 0 would be NaN, which the JSON library writes as null.
    json["outsideShare"] =
        nLbas == 0 ? 0.0 : static_cast<double>(main.nOutside) / static_cast<double>(nLbas);
    return json;
}

Json HeadJson(const HeadStats& head, const plan::CStretchLengths& stretches) {
    Json json;
    json["head"] = head.nHead == kNoHead ? Json(nullptr) : Json(head.nHead);
    json["lbas"] = head.nLbas;
    // Puts the code counts beside "lbas" in the head's own object instead of a nested one.
    json.update(CountsJson(head.nCodes, head.nLbas));
    json["firstLba"] = head.nFirstLba;
    json["lastLba"] = head.nLastLba;
    json["runs"] = head.nRuns;
    json["medianStretch"] = stretches.Median(static_cast<std::uint16_t>(1u << head.nHead));
    return json;
}

// lbas: the LBAs counted (the range's, with one); maxLba: the map's last LBA.
Json StatsJson(const std::string& strPath, EMapFormat nFormat, std::uint64_t nMapLbas,
               const std::optional<LbaRange>& range, const CMapStats& stats,
               const plan::CStretchLengths& stretches) {
    Json json;
    json["outcome"] = "completed";
    json["map"] = JsonText(strPath);
    json["format"] = FormatName(nFormat);
    json["codeNumbering"] = "udma";
    json["range"] = RangeJson(range);
    json["lbas"] = stats.LbaCount();
    json["maxLba"] = nMapLbas - 1;
    Json heads = Json::array();
    for (const HeadStats& head : HeadsPresent(stats)) {
        heads.push_back(HeadJson(head, stretches));
    }
    json["heads"] = heads;
    // The same keys as under a head, here at the top level for everything counted.
    json.update(CountsJson(stats.CodeTotals(), stats.LbaCount()));
    json["runs"] = stats.Runs();
    json["medianStretch"] = stretches.Median(0xFFFF);
    return json;
}

// Add has to run before the command line is parsed and Run after it. The parser fills m_strMap and
// m_Rescue through references the options hold, so the command object must outlive the parsing.
// Run then opens the input and takes one of two paths, rescue statistics or code statistics.
class CStatsCommand final : public CInsightCommand {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* pCommand = AddCommand(
            app, "stats",
            "每个磁头的 LBA 数、首末 LBA、段数、主码以外的占比、连读中位数和各 UDMA 码的数目，"
            "以及各码的合计。",
            true);
        pCommand->add_option("map", m_strMap, "Map 文件（UDMA .bin 或 Velmar .Map）")->required();
        AddRangeOption(*pCommand);
        AddRescueOptions(*pCommand, m_Rescue);
        return pCommand;
    }

    int Run(const std::vector<std::string>& /*args*/) override {
        const std::optional<EMapFormat> nFormat = Format();
        if (!nFormat) {
            return kExitUsage;
        }
        CMapInput input;
        // The rescue options go along, so the mapfile's state can be asked of the input below.
        if (const int nExit = OpenInput(input, *nFormat, m_Rescue); nExit != kExitDone) {
            return nExit;
        }
        // A mapfile replaces the code statistics altogether; they are not gathered then.
        if (input.Rescue().IsOpen()) {
            return RunRescueStats(input, m_Range, m_bJson, m_bQuiet);
        }
        CProgressLine progress(m_bQuiet, input.Range().nFirst);
        CMapStats stats(*nFormat);
        plan::CStretchLengths stretches(*nFormat);
        std::string strFailure;
        // One call fills both stats and stretches over the same range, so the reports can put
        // their numbers side by side.
        const bool bOk = plan::GatherStatsAndStretches(input.Map(), input.Range(), stats, stretches,
                                                       progress.Function(), strFailure);
        // Has to come before Clear, since writing to the terminal may set a new system error.
        const int nError = platform::LastSystemError();
        progress.Clear();
        if (!bOk) {
            return ReportFailure(SystemFailure(strFailure, nError), m_bJson);
        }
        return FinishOutput(
            m_bJson ? StatsJson(m_strMap, *nFormat, input.Lbas(), m_Range.range, stats, stretches)
                              .dump() +
                          "\n"
                    : StatsText(m_strMap, *nFormat, input.Lbas(), m_Range.range, stats, stretches),
            m_bJson);
    }

private:
    RescueOptions m_Rescue;
};

} // namespace

// CStatsCommand has internal linkage, so other code gets it here, through its base class; the
// caller owns it.
std::unique_ptr<CInsightCommand> MakeStatsCommand() {
    return std::make_unique<CStatsCommand>();
}

} // namespace toravel::cli
