#include "insightcommands.h"

#include "cli/clihelp.h"
#include "cli/console.h"
#include "cli/jsonreport.h"
#include "formattext.h"
#include "insight/mapdomain.h"
#include "insight/mappicture.h"
#include "insight/mapsource.h"
#include "insight/mapstats.h"
#include "insight/mapverify.h"
#include "insight/pngfile.h"
#include "platform/platform.h"
#include "texts.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

namespace toravel::cli {

namespace {

using namespace insight;
using Json = nlohmann::ordered_json;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kBarWidth = 30;

// Progress on a terminal: the bar and the text redrawn on one line once a second.
class CProgressLine {
public:
    explicit CProgressLine(bool bQuiet)
        : m_bShow(!bQuiet && console::IsTerminal(stderr)), m_Start(Clock::now()),
          m_Next(m_Start + std::chrono::seconds(1)) {}
    ~CProgressLine() { Clear(); }

    void operator()(std::uint64_t nDone, std::uint64_t nTotal) {
        if (!m_bShow || Clock::now() < m_Next) {
            return;
        }
        m_Next += std::chrono::seconds(1);
        const auto nPercent = static_cast<std::uint32_t>(nTotal == 0 ? 100 : nDone * 100 / nTotal);
        const auto nSeconds = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_Start).count());
        const int nFilled = static_cast<int>(nPercent) * kBarWidth / 100;
        std::string strBar(static_cast<std::size_t>(nFilled), '#');
        strBar.append(static_cast<std::size_t>(kBarWidth - nFilled), '-');
        const std::string strText = FormatText(
            texts::kReadProgress, {nPercent, nSeconds, nDone == 0 ? 0 : nDone - 1, nTotal - 1});
        std::fprintf(stderr, "\r\033[K[%s] %s", strBar.c_str(), strText.c_str());
        std::fflush(stderr);
        m_bDrawn = true;
    }
    void Clear() {
        if (m_bDrawn) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            m_bDrawn = false;
        }
    }
    ProgressFunction Function() {
        return [this](std::uint64_t nDone, std::uint64_t nTotal) { (*this)(nDone, nTotal); };
    }

private:
    using Clock = std::chrono::steady_clock;
    bool m_bShow;
    bool m_bDrawn = false;
    Clock::time_point m_Start;
    Clock::time_point m_Next;
};

int Fail(const std::string& strText) {
    std::fprintf(stderr, "%s\n", strText.c_str());
    return kExitFailed;
}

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

// A table printed with every column right-aligned but the first.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    for (const auto& row : rows) {
        std::string strLine;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string strPad(widths[c] - DisplayWidth(row[c]), ' ');
            strLine += c == 0 ? row[c] + strPad : "  " + strPad + row[c];
        }
        std::printf("%s\n", strLine.c_str());
    }
}

std::string HeadName(unsigned nHead) {
    return nHead == kNoHead ? texts::kRowNoHead : std::to_string(nHead);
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

void PrintStats(const std::string& strPath, EMapFormat nFormat, const CMapStats& stats) {
    const std::uint64_t nLbas = stats.LbaCount();
    std::printf("%s\n\n",
                FormatText(texts::kStatsTitle,
                           {strPath, nFormat == EMapFormat::Udma ? "UDMA Map" : "Velmar Map",
                            Thousands(nLbas), Thousands(nLbas - 1)})
                    .c_str());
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
    PrintTable(rows);

    std::printf("\n");
    std::vector<std::vector<std::string>> codeRows = {
        {texts::kColumnCodeName, texts::kColumnLbas, texts::kColumnShare}};
    for (unsigned c : codes) {
        codeRows.push_back(
            {std::to_string(c), Thousands(codeTotals[c]), Percent(codeTotals[c], nLbas)});
    }
    PrintTable(codeRows);
}

Json StatsJson(const std::string& strPath, EMapFormat nFormat, const CMapStats& stats) {
    Json json;
    json["map"] = strPath;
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

// The map's format: --format when given, else what the name suggests.
std::optional<EMapFormat> ResolveFormat(const std::string& strFormat, const std::string& strPath) {
    if (strFormat.empty()) {
        return FormatFromName(strPath);
    }
    return FormatFromText(strFormat);
}

// A set of numbers 0 to nMax from texts such as "3" or "0,2"; "none" is nNone when nNone >= 0.
std::optional<std::uint16_t> ParseSet(const std::vector<std::string>& items, unsigned nMax,
                                      int nNone, std::string& strBad) {
    std::uint16_t nSet = 0;
    for (const std::string& strItem : items) {
        if (nNone >= 0 && strItem == "none") {
            nSet |= static_cast<std::uint16_t>(1u << nNone);
            continue;
        }
        unsigned nValue = 0;
        bool bOk = !strItem.empty() && strItem.size() <= 2;
        for (const char ch : strItem) {
            bOk = bOk && ch >= '0' && ch <= '9';
            nValue = nValue * 10 + static_cast<unsigned>(ch - '0');
        }
        if (!bOk || nValue > nMax) {
            strBad = strItem;
            return std::nullopt;
        }
        nSet |= static_cast<std::uint16_t>(1u << nValue);
    }
    return nSet;
}

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
#ifdef _WIN32
    localtime_s(&tmNow, &now);
#else
    localtime_r(&now, &tmNow);
#endif
    char szText[32];
    std::strftime(szText, sizeof szText, "%Y-%m-%d %H:%M:%S", &tmNow);
    return szText;
}

// The command as run, as the picture records it (the domain's header the same way): the program
// as toravel-cli, then its arguments, separated by blanks.
std::string CommandLine(const std::vector<std::string>& args) {
    std::string strCommandLine;
    for (std::size_t i = 0; i < args.size(); ++i) {
        strCommandLine += (i == 0 ? "toravel-cli" : " " + args[i]);
    }
    return strCommandLine;
}

const char* const kFooter =
    "退出状态：0 完成（verify：相符），1 失败（verify：不符），2 用法错误。";

} // namespace

bool IsInsightCommand(const std::string& strName) {
    return strName == "stats" || strName == "picture" || strName == "domain" || strName == "verify";
}

int RunInsightCommand(const std::vector<std::string>& args) {
    CLI::App app{"读取 Map 文件，给出它所说的内容。", "toravel-cli"};
    Localise(app);
    app.require_subcommand(1);
    app.footer(kFooter);

    std::string strMap;
    std::string strFormat;
    bool bJson = false;
    bool bQuiet = false;
    auto addCommon = [&](CLI::App* pCommand, bool bFormat) {
        Localise(*pCommand);
        if (bFormat) {
            pCommand->add_option("--format", strFormat,
                                 "Map 格式：udma 或 velmar（默认按扩展名：.Map 为 velmar，"
                                 "其余为 udma）");
        }
        pCommand->add_flag("--json", bJson, "在标准输出打印一个 JSON 对象");
        pCommand->add_flag("-q,--quiet", bQuiet, "不显示进度");
        pCommand->footer(kFooter);
    };

    CLI::App* pStats = app.add_subcommand(
        "stats", "每个磁头的 LBA 数、各码的数目、首末 LBA 和段数，以及各码的合计。");
    pStats->add_option("map", strMap, "Map 文件（UDMA .bin 或 Velmar .Map）")->required();
    addCommon(pStats, true);

    std::string strPng;
    unsigned nWidth = 1024;
    CLI::App* pPicture = app.add_subcommand(
        "picture", "画出 Map：每个磁头一条横带，LBA 0 在左，最后一个 LBA 在右，颜色为码。");
    pPicture->add_option("map", strMap, "Map 文件")->required();
    pPicture->add_option("png", strPng, "要写出的 PNG 文件")->required();
    pPicture->add_option("--width", nWidth, "横带的像素列数（默认 1024）")
        ->check(CLI::Range(kMinColumns, kMaxColumns));
    addCommon(pPicture, true);

    std::vector<std::string> headItems;
    std::vector<std::string> codeItems;
    std::uint64_t nSectorSize = 512;
    std::string strOut;
    bool bInvert = false;
    CLI::App* pDomain = app.add_subcommand(
        "domain",
        "写出 GNU ddrescue 的域文件：所选磁头（和码）的 LBA 标为完成（+），其余为未试（?）。");
    pDomain->add_option("map", strMap, "Map 文件")->required();
    pDomain->add_option("--head", headItems, "磁头 0 到 14，none 为无磁头；可用逗号分隔多个")
        ->required()
        ->delimiter(',');
    pDomain->add_option("--code", codeItems, "只取这些码 0 到 15（默认全部）")->delimiter(',');
    pDomain->add_option("--sector-size", nSectorSize, "扇区字节数（默认 512）")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20));
    pDomain->add_option("-o,--output", strOut, "写出的域文件（默认为标准输出）");
    pDomain->add_flag("--invert", bInvert, "对调完成与未试两部分");
    addCommon(pDomain, true);

    std::string strDest;
    std::string strParams;
    CLI::App* pVerify = app.add_subcommand(
        "verify",
        "不写任何文件，检查 Velmar Map 是否为 UDMA Map 的转换结果（及 Params 的磁头数）。");
    pVerify->add_option("udma-map", strMap, "UDMA Map 文件（源）")->required();
    pVerify->add_option("velmar-map", strDest, "Velmar Map 文件（目标）")->required();
    pVerify->add_option("params", strParams, "Kestrix.Params 文件（可选）");
    addCommon(pVerify, false);

    std::vector<const char*> argv;
    for (const std::string& strArg : args) {
        argv.push_back(strArg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        const CLI::App* pShown = &app;
        for (CLI::App* pCommand : app.get_subcommands()) {
            pShown = pCommand;
        }
        std::fputs(pShown->help().c_str(), stdout);
        return kExitDone;
    } catch (const CLI::ParseError& e) {
        const CLI::App* pShown = &app;
        for (CLI::App* pCommand : app.get_subcommands()) {
            pShown = pCommand;
        }
        std::fprintf(stderr, "无法识别的参数（%s）。\n%s", e.what(), pShown->help().c_str());
        return kExitUsage;
    }

    const std::optional<EMapFormat> nFormat = ResolveFormat(strFormat, strMap);
    if (!nFormat) {
        std::fprintf(stderr, "%s\n", FormatText(texts::kBadFormat, {strFormat}).c_str());
        return kExitUsage;
    }
    CProgressLine progress(bQuiet);
    std::string strFailure;

    if (pVerify->parsed()) {
        VerifyResult result;
        const bool bOk =
            VerifyConversion(strMap, strDest, strParams, result, progress.Function(), strFailure);
        progress.Clear();
        if (!bOk) {
            return Fail(strFailure);
        }
        if (bJson) {
            Json json;
            json["matches"] = result.Matches();
            json["lbas"] = result.nLbas;
            json["differingLbas"] = result.nDiffering;
            json["firstDifferingLba"] =
                result.MapsMatch() ? Json(nullptr) : Json(result.nFirstDiffering);
            json["headCount"] = result.nHeadCount;
            json["paramsHeadCount"] =
                result.nParamsByte ? Json(*result.nParamsByte) : Json(nullptr);
            std::printf("%s\n", json.dump().c_str());
        }
        if (!result.MapsMatch()) {
            std::fprintf(stderr, "%s\n",
                         FormatText(texts::kVerifyMapDiffers,
                                    {strDest, strMap, result.nFirstDiffering, result.nDiffering})
                             .c_str());
        }
        if (!result.ParamsMatch()) {
            std::fprintf(stderr, "%s\n",
                         FormatText(texts::kVerifyParamsDiffer,
                                    {strParams, std::uint32_t{*result.nParamsByte},
                                     std::uint32_t{result.nHeadCount}})
                             .c_str());
        }
        if (!result.Matches()) {
            return kExitFailed;
        }
        if (!bJson) {
            std::printf("%s\n", FormatText(texts::kVerifyMatches, {strDest, strMap}).c_str());
            if (result.nParamsByte) {
                std::printf("%s\n", FormatText(texts::kVerifyParamsMatch,
                                               {strParams, std::uint32_t{result.nHeadCount}})
                                        .c_str());
            }
        }
        return kExitDone;
    }

    DomainChoice choice;
    if (pDomain->parsed()) {
        // The domain's choice is checked before any file is opened.
        std::string strBad;
        const auto nHeads = ParseSet(headItems, 14, static_cast<int>(kNoHead), strBad);
        if (!nHeads) {
            std::fprintf(stderr, "%s\n", FormatText(texts::kBadHead, {strBad}).c_str());
            return kExitUsage;
        }
        choice.nHeads = *nHeads;
        if (!codeItems.empty()) {
            const auto nCodes = ParseSet(codeItems, 15, -1, strBad);
            if (!nCodes) {
                std::fprintf(stderr, "%s\n", FormatText(texts::kBadCode, {strBad}).c_str());
                return kExitUsage;
            }
            choice.nCodes = *nCodes;
        }
    }

    CFileMapping map;
    std::uint64_t nLbas = 0;
    if (!OpenMap(map, strMap, *nFormat, nLbas, strFailure)) {
        return Fail(strFailure);
    }

    if (pStats->parsed()) {
        CMapStats stats(*nFormat);
        const bool bOk = GatherStats(map, nLbas, stats, progress.Function(), strFailure);
        progress.Clear();
        if (!bOk) {
            return Fail(strFailure);
        }
        if (bJson) {
            std::printf("%s\n", StatsJson(strMap, *nFormat, stats).dump().c_str());
        } else {
            PrintStats(strMap, *nFormat, stats);
        }
        return kExitDone;
    }

    if (pPicture->parsed()) {
        Picture picture;
        const bool bOk =
            DrawPicture(map, nLbas, *nFormat, nWidth, picture, progress.Function(), strFailure);
        progress.Clear();
        if (!bOk) {
            return Fail(strFailure);
        }
        // Where the picture comes from, in the PNG's text chunks.
        const std::vector<PngText> provenance = {
            {"Map file", ReportText(strMap)},
            {"Map format", FormatName(*nFormat)},
            {"LBAs", std::to_string(nLbas)},
            {"Command line", ReportText(CommandLine(args))},
            {"Creation Time", LocalTime()},
            {"Software", std::string("toravel-cli ") + TORAVEL_VERSION},
        };
        if (!WritePng(EncodePng(picture, provenance), strPng)) {
            return Fail(FormatText(texts::kSaveFailed, {strPng}));
        }
        if (bJson) {
            Json json;
            json["png"] = strPng;
            json["width"] = picture.nWidth;
            json["height"] = picture.nHeight;
            json["columns"] = picture.nColumns;
            Json lanes = Json::array();
            for (unsigned nHead : picture.laneHeads) {
                lanes.push_back(nHead == kNoHead ? Json(nullptr) : Json(nHead));
            }
            json["lanes"] = lanes;
            std::printf("%s\n", json.dump().c_str());
        } else {
            std::printf("%s\n",
                        FormatText(texts::kPictureWritten, {strPng, std::uint32_t{picture.nWidth},
                                                            std::uint32_t{picture.nHeight}})
                            .c_str());
        }
        return kExitDone;
    }

    choice.bInvert = bInvert;
    choice.nSectorSize = nSectorSize;
    std::string strCommandLine;
    for (std::size_t i = 0; i < args.size(); ++i) {
        strCommandLine += (i == 0 ? "toravel-cli" : " " + args[i]);
    }
    DomainSummary summary;
    const std::string strCreator = std::string("toravel-cli ") + TORAVEL_VERSION;
    bool bOk = false;
    if (strOut.empty() || strOut == "-") {
        std::fflush(stdout);
        bOk = WriteDomain(map, nLbas, *nFormat, choice, strCreator, strCommandLine, LocalTime(),
                          std::cout, summary, progress.Function(), strFailure);
        progress.Clear();
    } else {
        std::ofstream file(platform::PathFromUtf8(strOut), std::ios::binary | std::ios::trunc);
        if (!file) {
            return Fail(FormatText(texts::kSaveFailed, {strOut}));
        }
        bOk = WriteDomain(map, nLbas, *nFormat, choice, strCreator, strCommandLine, LocalTime(),
                          file, summary, progress.Function(), strFailure);
        progress.Clear();
        file.close();
        if (bOk && !file) {
            return Fail(FormatText(texts::kSaveFailed, {strOut}));
        }
    }
    if (!bOk) {
        return Fail(strFailure);
    }
    if (!strOut.empty() && strOut != "-") {
        if (bJson) {
            Json json;
            json["mapfile"] = strOut;
            json["chosenLbas"] = summary.nChosenLbas;
            json["chosenBytes"] = summary.nChosenLbas * nSectorSize;
            json["blocks"] = summary.nBlocks;
            std::printf("%s\n", json.dump().c_str());
        } else {
            std::printf("%s\n", FormatText(texts::kDomainWritten,
                                           {strOut, summary.nChosenLbas, summary.nBlocks})
                                    .c_str());
        }
    }
    return kExitDone;
}

} // namespace toravel::cli
