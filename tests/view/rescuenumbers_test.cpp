// The whole rescue in numbers: the table's bytes beside their shares, the column of what the
// mapfile does not cover and the totals row, each equal to toravel-cli stats --mapfile on the same
// files; the status line's phase, pass and sector size in words; the warning for a mapfile that
// does not fit the map.
#include "fakeviewwindow.h"
#include "formattext.h"
#include "support/childprocess.h"
#include "support/testfiles.h"
#include "view/mapviewdlg.h"
#include "view/rescuestatus.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace toravel;
using toravel::test::Bytes;
using toravel::test::TempDir;

namespace {

// A UDMA map of nLbas LBAs with every head 0 to 14 and stretches of no head, in runs of a few
// hundred LBAs of varying codes.
Bytes SixteenHeads(std::uint64_t nLbas) {
    Bytes bytes;
    std::uint32_t x = 11;
    while (bytes.size() < nLbas) {
        x = x * 1664525u + 1013904223u;
        const unsigned nHead = (x >> 8) % 16;
        const std::size_t nRun = 100 + (x >> 12) % 700;
        for (std::size_t i = 0; i < nRun && bytes.size() < nLbas; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(nHead << 4 | ((x >> 20) + i / 97) % 16));
        }
    }
    return bytes;
}

struct Block {
    std::uint64_t nSize;
    char cStatus;
};

struct FitCase {
    const char* pszName;
    std::uint64_t nSectorSize;  // the one the mapfile's command line gives; 0: none
    std::uint64_t nBegin;       // where the first block begins
    std::vector<Block> blocks;  // sizes in bytes, from nBegin on
    std::uint64_t nPosPastEnd;  // ddrescue's position: bytes past the last block's end, or
    std::uint64_t nPosInBlocks; // when nPosPastEnd is 0, bytes from nBegin
    const char* pszStatus;      // the status line's character and pass
    const char* pszPhase;       // the words for them
};

// Named by its name in the tests' list.
void PrintTo(const FitCase& fit, std::ostream* pOut) {
    *pOut << fit.pszName;
}

constexpr std::uint64_t kLbas = 48000;

class RescueNumbersTest : public ::testing::TestWithParam<FitCase> {
protected:
    void SetUp() override { dlg.Attach(wnd); }
    void TearDown() override { dlg.Detach(); }
    void WaitForWorker() {
        wnd.ServeUntil([this] { return !dlg.IsWorkerRunning(); });
    }

    TempDir dir;
    test::CFakeViewWindow wnd;
    CMapViewDlg dlg;
};

// The cells of one row against the JSON of its bytes.
void ExpectRescueCells(const std::vector<view::TableCell>& row, const nlohmann::json& json) {
    const std::pair<unsigned, const char*> kinds[] = {
        {view::kColFinished, "finished"},     {view::kColBad, "badSector"},
        {view::kColNonTried, "nonTried"},     {view::kColNonTrimmed, "nonTrimmed"},
        {view::kColNonScraped, "nonScraped"}, {view::kColOutsideMapfile, "outside"}};
    ASSERT_EQ(row.size(), view::kRescueHeadColumns);
    const std::uint64_t nBytes = json["bytes"];
    std::uint64_t nSum = 0;
    for (const auto& [nColumn, pszName] : kinds) {
        const std::uint64_t n = json[pszName];
        nSum += n;
        EXPECT_EQ(row[nColumn].strText, Thousands(n) + " (" + FormatShare(n, nBytes) + ")")
            << pszName;
    }
    // Each row adds up to all of its bytes.
    EXPECT_EQ(nSum, nBytes);
}

TEST_P(RescueNumbersTest, TableAndStatusAreThoseOfStatsMapfile) {
    const FitCase& fit = GetParam();
    const Bytes bytes = SixteenHeads(kLbas);
    const std::string strMap = dir.File("disk.bin");
    Bytes file = bytes;
    file.resize(bytes.size() + 2047, 0xEE);
    test::WriteBytes(strMap, file);
    std::uint64_t nEnd = fit.nBegin;
    std::string strBlocks;
    for (const Block& block : fit.blocks) {
        char sz[80];
        std::snprintf(sz, sizeof sz, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(nEnd),
                      static_cast<unsigned long long>(block.nSize), block.cStatus);
        strBlocks += sz;
        nEnd += block.nSize;
    }
    const std::uint64_t nPos =
        fit.nPosPastEnd != 0 ? nEnd + fit.nPosPastEnd : fit.nBegin + fit.nPosInBlocks;
    char szStatus[80];
    std::snprintf(szStatus, sizeof szStatus, "0x%08llX  %s\n",
                  static_cast<unsigned long long>(nPos), fit.pszStatus);
    const std::string strMapfile = dir.File("disk.mapfile");
    test::WriteText(
        strMapfile,
        "# Mapfile. Created by GNU ddrescue version 1.27\n# Command line: ddrescue " +
            (fit.nSectorSize != 0 ? "-b " + std::to_string(fit.nSectorSize) + " " : std::string()) +
            "/dev/sdb disk.img disk.mapfile\n" + szStatus + strBlocks);
    dlg.OnResize(200);
    ASSERT_TRUE(dlg.OpenMap(strMap));
    WaitForWorker();
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);

    const test::ChildRun run =
        test::RunChild({TORAVEL_CLI, "stats", "--json", "-q", strMap, "--mapfile", strMapfile});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const nlohmann::json json = nlohmann::json::parse(run.strOut);
    const std::uint64_t nSectorSize = json["sectorSize"];
    EXPECT_EQ(nSectorSize, fit.nSectorSize != 0 ? fit.nSectorSize : 512);

    // Every head and no head, then the totals row, each as the command line counts it.
    const view::HeadTable& table = wnd.table;
    ASSERT_EQ(table.header.size(), view::kRescueHeadColumns);
    EXPECT_EQ(table.header[view::kColOutsideMapfile], "映射之外");
    ASSERT_EQ(table.rows.size(), 16u);
    ASSERT_EQ(json["heads"].size(), 16u);
    for (const nlohmann::json& head : json["heads"]) {
        const unsigned h = head["head"].is_null() ? 15 : head["head"].get<unsigned>();
        SCOPED_TRACE("head " + std::to_string(h));
        const auto nRow = static_cast<std::size_t>(
            std::find(table.rowHeads.begin(), table.rowHeads.end(), h) - table.rowHeads.begin());
        ASSERT_LT(nRow, table.rows.size());
        ExpectRescueCells(table.rows[nRow], head);
    }
    ASSERT_FALSE(table.totals.empty());
    EXPECT_EQ(table.totals[view::kColHead].strText, "合计");
    EXPECT_EQ(table.totals[view::kColLbas].strText, Thousands(kLbas));
    EXPECT_EQ(table.totals[view::kColShare].strText, "100.00%");
    EXPECT_EQ(table.totals[view::kColCodes].strText, "0-15");
    ExpectRescueCells(table.totals, json["totals"]);
    // The CSV carries the same cells, the totals row last.
    const std::string strCsv = view::TableCsv(table);
    EXPECT_NE(strCsv.find(",映射之外\r\n"), std::string::npos);
    EXPECT_NE(strCsv.find("\r\n合计,\"48,000\",100.00%,0,\"47,999\","), std::string::npos);
    view::HeadTable totalsOnly;
    for (const view::TableCell& cell : table.totals) {
        totalsOnly.header.push_back(cell.strText);
    }
    EXPECT_TRUE(strCsv.ends_with("\r\n" + view::TableCsv(totalsOnly)));

    // The status line: the phase and pass in words, the sector size and where it comes from.
    EXPECT_NE(wnd.strStatus.find(
                  "ddrescue 映射" + strMapfile + "：当前位置 LBA " + Thousands(nPos / nSectorSize) +
                  "（" + fit.pszPhase + "），扇区大小 " + std::to_string(nSectorSize) + " 字节（" +
                  (fit.nSectorSize != 0 ? "取自映射中记录的命令行" : "默认值") + "）"),
              std::string::npos)
        << wnd.strStatus;
    // A mapfile that does not cover the map, reaches past it or stands past it is said so, with
    // how much of the map it covers; one that fits is not.
    const std::uint64_t nMapBytes = kLbas * nSectorSize;
    const std::uint64_t nOutside = json["totals"]["outside"];
    const std::uint64_t nBeyond = json["beyondMap"];
    std::string strWarning;
    if (nOutside != 0) {
        strWarning = "注意：ddrescue 映射与 Map 不符，只覆盖 Map 的 " +
                     FormatShare(nMapBytes - nOutside, nMapBytes) + "（" + Thousands(nMapBytes) +
                     " 字节中的 " + Thousands(nMapBytes - nOutside) + " 字节）";
    } else if (nBeyond != 0 || nPos > nMapBytes) {
        strWarning = "注意：ddrescue 映射与 Map 不符，覆盖 Map 的 100.00%";
    }
    if (nBeyond != 0) {
        strWarning += "，另有 " + Thousands(nBeyond) + " 字节在 Map 的末尾之后";
    }
    if (nPos > nMapBytes) {
        strWarning += "，当前位置在 Map 的末尾之后";
    }
    if (strWarning.empty()) {
        EXPECT_EQ(wnd.strStatus.find("注意："), std::string::npos) << wnd.strStatus;
    } else {
        EXPECT_NE(wnd.strStatus.find("\n" + strWarning + "！"), std::string::npos) << wnd.strStatus;
    }
}

constexpr std::uint64_t kMap512 = kLbas * 512;
constexpr std::uint64_t kMap4096 = kLbas * 4096;

INSTANTIATE_TEST_SUITE_P(
    Mapfiles, RescueNumbersTest,
    ::testing::Values(
        // Every status, blocks that split sectors, the map's first 60% only.
        FitCase{"part", 0, 0,
                std::vector<Block>{{3000000, '+'},
                                   {1000, '-'},
                                   {700000, '*'},
                                   {1234567, '/'},
                                   {kMap512 * 6 / 10 - 4935567, '?'}},
                0, 3001000, "*  2", "修剪，第 2 遍"},
        // The whole map at the command line's sector size, nothing but finished and bad blocks
        // left: ddrescue has finished.
        FitCase{"fits", 4096, 0,
                std::vector<Block>{
                    {kMap4096 / 3, '+'}, {4096, '-'}, {kMap4096 - kMap4096 / 3 - 4096, '+'}},
                0, 4096, "+  1", "已完成"},
        // From byte 1000 to 5,000 bytes past the map's end, ddrescue past it too.
        FitCase{"beyond", 0, 1000,
                std::vector<Block>{{kMap512 / 2, '+'}, {kMap512 / 2 + 4000, '?'}}, 512, 0, "?  1",
                "复制，第 1 遍"},
        // All finished, whatever the status line says: nothing is left.
        FitCase{"nothingLeft", 0, 0, std::vector<Block>{{kMap512, '+'}}, 0, 100, "-  3", "已完成"}),
    [](const ::testing::TestParamInfo<FitCase>& param) { return param.param.pszName; });

TEST(RescuePhaseTest, StatusCharacterAndPassInWords) {
    const struct {
        char cStatus;
        std::uint64_t nPass;
        bool bAllFinished;
        const char* pszText;
    } cases[] = {
        {'?', 1, false, "复制，第 1 遍"}, {'*', 0, false, "修剪"},
        {'/', 2, false, "刮削，第 2 遍"}, {'-', 4, false, "重试，第 4 遍"},
        {'F', 1, false, "填充，第 1 遍"}, {'G', 0, false, "生成映射"},
        {'+', 1, false, "已完成"},        {'?', 1, true, "已完成"},
        {'%', 1, false, "状态 %"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view::RescuePhaseText(c.cStatus, c.nPass, c.bAllFinished), c.pszText)
            << c.cStatus;
    }
}

// The rows sorted by a column, either way, the table's order for equal cells and for no column;
// the totals row is not among them.
TEST(HeadTableSortTest, SortsRowsByTheColumnsNumbers) {
    std::array<insight::HeadStats, 16> heads{};
    const std::uint64_t nLbas[] = {9000, 100000, 41000, 9000};
    std::uint64_t nFirst = 0;
    for (unsigned h = 0; h < 4; ++h) {
        heads[h] = {h, nLbas[h], {}, nFirst, nFirst + nLbas[h] - 1, 1};
        heads[h].nCodes[h] = nLbas[h];
        nFirst += nLbas[h];
    }
    const view::HeadTable table = view::BuildHeadTable(heads, nFirst);
    EXPECT_EQ(table.rows[1][view::kColLbas].strText, "100,000");
    EXPECT_EQ(table.totals[view::kColLbas].strText, "159,000");
    EXPECT_EQ(table.totals[view::kColLast].strText, "158,999");
    EXPECT_EQ(table.totals[view::kColCodes].strText, "0-3");
    using Order = std::vector<std::size_t>;
    EXPECT_EQ(view::SortedRows(table, view::kColLbas, false), (Order{0, 3, 2, 1}));
    EXPECT_EQ(view::SortedRows(table, view::kColLbas, true), (Order{1, 2, 0, 3}));
    EXPECT_EQ(view::SortedRows(table, view::kColCodes, true), (Order{3, 2, 1, 0}));
    EXPECT_EQ(view::SortedRows(table, -1, true), (Order{0, 1, 2, 3}));
    EXPECT_EQ(view::SortedRows(table, view::kRescueHeadColumns, false), (Order{0, 1, 2, 3}));
}

// 所含码: the codes present, a run of three or more as its first and last.
TEST(HeadTableCodesTest, RunsOfThreeOrMoreAsRanges) {
    const std::pair<std::vector<unsigned>, const char*> cases[] = {
        {{2, 4}, "2 4"},     {{0, 1}, "0 1"},
        {{0, 1, 2}, "0-2"},  {{0, 1, 2, 3, 5, 7, 9, 10, 11, 12, 13, 14, 15}, "0-3 5 7 9-15"},
        {{14, 15}, "14 15"},
    };
    for (const auto& [codes, pszText] : cases) {
        std::array<insight::HeadStats, 16> heads{};
        heads[0].nLbas = codes.size();
        for (unsigned c : codes) {
            heads[0].nCodes[c] = 1;
        }
        EXPECT_EQ(view::BuildHeadTable(heads, codes.size()).rows[0][view::kColCodes].strText,
                  pszText);
    }
}

} // namespace
