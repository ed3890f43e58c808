// toravel-cli with a GNU ddrescue mapfile: the rescue status per head in stats, domain and
// picture, checked against ddrescuelog on mapfiles that real ddrescue runs wrote while reading a
// disk image with unreadable sectors.
#include "insight/mappicture.h"
#include "insight/mapsource.h"
#include "insight/rescuepicture.h"
#include "support/childprocess.h"
#include "support/pngchunks.h"
#include "support/runcli.h"
#include "support/stbimage.h"
#include "support/testfiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace toravel {
namespace {

using test::Bytes;
using test::ChildRun;
using test::RunChild;
using test::RunCli;
using test::TempDir;
using test::WriteText;
using Json = nlohmann::json;

// The refusals need no ddrescue: a mapfile that is not one, a sector size without a mapfile, an
// output that is the mapfile itself.
TEST(RescueCli, RefusalsNameTheFileAndTheLine) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    test::WriteBytes(strMap, Bytes(1000 + 2047, 0x01));
    const std::string strGood = dir.File("good.map");
    const std::string strGap = dir.File("gap.map");
    const std::string strCut = dir.File("cut.map");
    const std::string strMissing = dir.File("missing.map");
    const std::string strGoodText = "# Mapfile\n0 +\n0 0x200 +\n0x200 0x400 -\n";
    WriteText(strGood, strGoodText);
    WriteText(strGap, "0 + 1\n0 512 +\n1024 512 ?\n");
    WriteText(strCut, "0 + 1\n0 512 +\n512 512");
    // An octal size past 2^64 - 1, which must not wrap round to a small one.
    const std::string strOctal = dir.File("octal.map");
    WriteText(strOctal, "0 + 1\n0 512 +\n512 02000000000000000001000 -\n");
    const std::string strDone = dir.File("done.map");
    WriteText(strDone, "0 +\n0 0x7D000 +\n");
    struct Case {
        std::vector<std::string> args;
        int nExit;
        std::string strErr;
    };
    const std::vector<Case> cases = {
        {{"stats", strMap, "--mapfile", strMissing},
         1,
         "打开文件" + strMissing + "失败！\n原因：文件或文件夹不存在\n"},
        {{"stats", strMap, "--mapfile", strGap},
         1,
         "文件" + strGap + "第3行不是合法的 ddrescue 映射：块应从 512 开始，却从 1024 开始！\n"},
        {{"domain", strMap, "--head", "0", "--mapfile", strCut},
         1,
         "文件" + strCut +
             "不是完整的 ddrescue 映射：第3行没有换行符结尾，ddrescue 保存时可能被中断！\n"},
        {{"picture", strMap, dir.File("p.png"), "--mapfile", strGap},
         1,
         "文件" + strGap + "第3行不是合法的 ddrescue 映射：块应从 512 开始，却从 1024 开始！\n"},
        {{"stats", strMap, "--mapfile", strOctal},
         1,
         "文件" + strOctal +
             "第3行不是合法的 ddrescue 映射：“02000000000000000001000”不是合法的数（十进制、0x "
             "开头的十六进制或 0 开头的八进制）！\n"},
        {{"stats", strMap, "--sector-size", "4096"},
         2,
         "--sector-size 只与 --mapfile 一起使用（4096）！\n"},
        {{"stats", strMap, "--mapfile", strGood, "--sector-size", "0"},
         2,
         "--sector-size 须为 1 到 1048576 的整数（0）！\n"},
        {{"domain", strMap, "--head", "0", "--mapfile", strGood, "-o", strGood, "--force"},
         1,
         "文件" + strGood + "与文件" + strGood + "是同一个文件！\n"},
        {{"picture", strMap, strGood, "--mapfile", strGood, "--force"},
         1,
         "文件" + strGood + "与文件" + strGood + "是同一个文件！\n"},
        // Every chosen LBA rescued already: the next pass would copy nothing.
        {{"domain", strMap, "--head", "0", "--mapfile", strDone, "-o", dir.File("next.map")},
         1,
         "所选磁头和 UDMA 码在文件" + strMap + "中的 LBA 按映射文件" + strDone +
             "已全部救出，没有写出域文件！\n"},
        {{"domain", strMap, "--head", "0", "--mapfile", strDone},
         1,
         "所选磁头和 UDMA 码在文件" + strMap + "中的 LBA 按映射文件" + strDone +
             "已全部救出，没有写出域文件！\n"},
        // Within a range: its one LBA is rescued, though the sectors after it are not.
        {{"domain", strMap, "--head", "0", "--mapfile", strGood, "--range", "0-0"},
         1,
         "所选磁头和 UDMA 码在文件" + strMap + "的 LBA 0 至 0 中的 LBA 按映射文件" + strGood +
             "已全部救出，没有写出域文件！\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ChildRun run = RunCli(c.args);
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        EXPECT_EQ(run.strOut, "");
        EXPECT_EQ(c.nExit == 2 ? run.strErr.substr(0, run.strErr.find('\n') + 1) : run.strErr,
                  c.strErr);
    }
    // Nothing written: the mapfile as it was, no picture, no temporary file.
    const Bytes good = test::ReadBytes(strGood);
    EXPECT_EQ(std::string(good.begin(), good.end()), strGoodText);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              6);
}

// A mapfile of a MiB and more is read on this machine's threads: a gap exactly where the second
// thread's stretch of lines starts is refused, naming its line, as anywhere else.
TEST(RescueCli, AGapWhereAThreadsStretchStartsIsRefused) {
    TempDir dir;
    constexpr std::uint64_t kLines = 50000; // blocks of 1024 bytes in lines of 26
    constexpr std::uint64_t kLineBytes = 26;
    const std::string strMap = dir.File("udma.bin");
    test::WriteBytes(strMap, Bytes(kLines * 2 + 2047, 0x01));
    const std::uint64_t nThreads = std::max(insight::ScanThreads(), 2u);
    const std::uint64_t nGap = (kLines * kLineBytes / nThreads + kLineBytes - 1) / kLineBytes;
    std::string strText = "# Mapfile. Created by GNU ddrescue version 1.27\n0 ? 1\n";
    for (std::uint64_t n = 0; n < kLines; ++n) {
        const std::uint64_t nLate = n == nGap ? 512 : 0;
        char szLine[64];
        std::snprintf(szLine, sizeof szLine, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(n * 1024 + nLate),
                      static_cast<unsigned long long>(1024 - nLate), n % 2 ? '+' : '-');
        strText += szLine;
    }
    const std::string strRescue = dir.File("rescue.map");
    WriteText(strRescue, strText);
    const std::string strErr = "文件" + strRescue + "第" + std::to_string(nGap + 3) +
                               "行不是合法的 ddrescue 映射：块应从 " + std::to_string(nGap * 1024) +
                               " 开始，却从 " + std::to_string(nGap * 1024 + 512) + " 开始！\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats", strMap, "--mapfile", strRescue},
          std::vector<std::string>{"domain", strMap, "--head", "0", "--mapfile", strRescue, "-o",
                                   dir.File("next.map")}}) {
        SCOPED_TRACE(args[0]);
        const ChildRun run = RunCli(args);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.strErr, strErr);
        EXPECT_EQ(run.strOut, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("next.map")));
}

// The bytes of a mapfile past the map's end are counted from where they begin: all of a mapfile
// that begins past the end, the part past the end of one that begins inside.
TEST(RescueCli, BytesBeyondTheMapCountFromWhereTheyBegin) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    test::WriteBytes(strMap, Bytes(1000 + 2047, 0x01));
    const std::string strRescue = dir.File("rescue.map");
    struct Case {
        std::string strBlocks;
        std::uint64_t nBeyond;
        std::uint64_t nOutside;
    };
    const Case cases[] = {
        {"0x100000 0x100000 +\n", 1 << 20, 1000 * 512},
        {"0 0x200000 +\n", (2 << 20) - 1000 * 512, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strBlocks);
        WriteText(strRescue, "0 + 1\n" + c.strBlocks);
        const ChildRun run = RunCli({"stats", "--json", strMap, "--mapfile", strRescue});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const Json json = Json::parse(run.strOut);
        EXPECT_EQ(json["beyondMap"], c.nBeyond);
        EXPECT_EQ(json["totals"]["outside"], c.nOutside);
        EXPECT_EQ(json["totals"]["finished"], 1000 * 512 - c.nOutside);
    }
}

// A picture of fewer LBAs than columns repeats LBAs across columns, yet its lanes' totals count
// each LBA once: the picture's rescue bytes are those of stats.
TEST(RescueCli, PictureOfFewerLbasThanColumnsCountsEachLbaOnce) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    Bytes map(10 + 2047, 0x01);
    std::fill_n(map.begin() + 6, 4, std::uint8_t{0x11});
    test::WriteBytes(strMap, map);
    const std::string strRescue = dir.File("rescue.map");
    WriteText(strRescue, "0 + 1\n0 2560 +\n2560 2048 -\n");
    const ChildRun stats = RunCli({"stats", "--json", strMap, "--mapfile", strRescue});
    ASSERT_EQ(stats.nExit, 0) << stats.strErr;
    const Json heads = Json::parse(stats.strOut)["heads"];
    ASSERT_EQ(heads[0]["bytes"], 6 * 512);
    for (const char* pszWidth : {"64", "1000"}) {
        SCOPED_TRACE(pszWidth);
        const ChildRun run = RunCli({"picture", "--json", strMap, dir.File("p.png"), "--width",
                                     pszWidth, "--mapfile", strRescue, "--force"});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(Json::parse(run.strOut)["rescue"], heads);
    }
}

#if defined(TORAVEL_BADSECTORS)

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kSectors = 2000;    // the disk image
constexpr std::uint64_t kLbas = 2064;       // the map: a little longer than the disk
constexpr std::uint64_t kNoHeadFrom = 1900; // no head from here to the map's end

// The number that follows strLabel (and blanks) in ddrescuelog's output; -1 when there is none.
std::int64_t SizeAfter(const std::string& strText, const std::string& strLabel) {
    std::size_t nAt = strText.find(strLabel);
    if (nAt == std::string::npos) {
        return -1;
    }
    nAt = strText.find_first_not_of(' ', nAt + strLabel.size());
    return std::stoll(strText.substr(nAt));
}

// ddrescuelog -t of a mapfile, within a domain if one is given: the bytes of each status under
// the names the JSON reports use, and the domain's size.
std::map<std::string, std::int64_t> Ddrescuelog(const std::string& strRescue,
                                                const std::string& strDomain = "") {
    std::vector<std::string> args = {"ddrescuelog"};
    if (!strDomain.empty()) {
        args.insert(args.end(), {"-m", strDomain});
    }
    args.insert(args.end(), {"-t", strRescue});
    const ChildRun run = RunChild(args);
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    return {{"nonTried", SizeAfter(run.strOut, "non-tried:")},
            {"nonTrimmed", SizeAfter(run.strOut, "non-trimmed:")},
            {"nonScraped", SizeAfter(run.strOut, "non-scraped:")},
            {"badSector", SizeAfter(run.strOut, "bad-sector:")},
            {"finished", SizeAfter(run.strOut, "rescued:")},
            {"domainSize", SizeAfter(run.strOut, "domain size:")}};
}

// A disk image whose sectors are told apart by their bytes, with unreadable stretches; a map of
// heads 0 to 3 in stretches, no head at its end; and a rescue mapfile from real ddrescue runs
// that leave every status in it: the first half copied without scraping, the last quarter
// copied without trimming, the quarter between them not tried.
struct RescueRun {
    TempDir dir;
    std::string strDisk = dir.File("disk.img");
    std::string strImage = dir.File("copy.img");
    std::string strMap = dir.File("udma.bin");
    std::string strRescue = dir.File("rescue.map");
    Bytes disk;
    Bytes map;
    test::ChildSetup badDisk;

    RescueRun() {
        disk.resize(kSectors * kSector);
        for (std::uint64_t s = 0; s < kSectors; ++s) {
            for (std::uint64_t i = 0; i < kSector; ++i) {
                disk[s * kSector + i] = static_cast<std::uint8_t>(s * 7 + i % 5 + 1);
            }
        }
        map.assign(kLbas + 2047, 0x01);
        for (std::uint64_t s = 0; s < kLbas; ++s) {
            const unsigned nHead = s >= kNoHeadFrom ? 0xF : (s / 97) % 4;
            map[s] = static_cast<std::uint8_t>(nHead << 4 | s % 3);
        }
        test::WriteBytes(strDisk, disk);
        test::WriteBytes(strMap, map);
        std::string strRanges;
        for (const auto& [nFirst, nEnd] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                 {300, 340}, {555, 556}, {1010, 1100}, {1700, 1703}, {1850, 1890}}) {
            strRanges += (strRanges.empty() ? "" : ",") + std::to_string(nFirst * kSector) + "-" +
                         std::to_string(nEnd * kSector);
        }
        badDisk.env = {{"LD_PRELOAD", TORAVEL_BADSECTORS},
                       {"TORAVEL_BAD_FILE", "/disk.img"},
                       {"TORAVEL_BAD_RANGES", strRanges}};
    }

    // ddrescue from the disk to the image with the rescue mapfile, unreadable sectors and all.
    ChildRun Ddrescue(std::vector<std::string> options) const {
        std::vector<std::string> args = {"ddrescue", "-q", "-b512"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {strDisk, strImage, strRescue});
        return RunChild(args, badDisk);
    }

    bool Run() const {
        const ChildRun first = Ddrescue({"-n", "-s", std::to_string(kSectors * kSector / 2)});
        const ChildRun last =
            Ddrescue({"-N", "-n", "-i", std::to_string(kSectors * kSector * 3 / 4)});
        EXPECT_EQ(first.nExit, 0) << first.strErr;
        EXPECT_EQ(last.nExit, 0) << last.strErr;
        return first.nExit == 0 && last.nExit == 0;
    }

    // A domain mapfile of one head's LBAs (of those from nFirst to before nEnd), made here from
    // the map's bytes.
    std::string HeadDomain(unsigned nHead, std::uint64_t nFirst = 0,
                           std::uint64_t nEnd = kLbas) const {
        std::string strText = "0 + 1\n";
        const auto chosen = [&](std::uint64_t s) {
            return (map[s] >> 4) == nHead && s >= nFirst && s < nEnd;
        };
        for (std::uint64_t s = 0; s < kLbas;) {
            const bool bHead = chosen(s);
            std::uint64_t e = s + 1;
            while (e < kLbas && chosen(e) == bHead) {
                ++e;
            }
            strText += std::to_string(s * kSector) + " " + std::to_string((e - s) * kSector) +
                       (bHead ? " +\n" : " ?\n");
            s = e;
        }
        const std::string strPath = dir.File("head" + std::to_string(nHead) + ".domain");
        WriteText(strPath, strText);
        return strPath;
    }
};

bool HaveDdrescue() {
    return std::system("ddrescue --version >/dev/null 2>&1") == 0 &&
           std::system("ddrescuelog --version >/dev/null 2>&1") == 0;
}

const char* const kStatuses[] = {"nonTried", "nonTrimmed", "nonScraped", "badSector", "finished"};

TEST(RescueCli, StatsPerHeadAgreeWithDdrescuelog) {
    if (!HaveDdrescue()) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    RescueRun rescue;
    ASSERT_TRUE(rescue.Run());
    // The runs left every status somewhere.
    const auto whole = Ddrescuelog(rescue.strRescue);
    for (const char* pszStatus : kStatuses) {
        EXPECT_GT(whole.at(pszStatus), 0) << pszStatus;
    }

    const ChildRun run = RunCli({"stats", "--json", rescue.strMap, "--mapfile", rescue.strRescue});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const Json json = Json::parse(run.strOut);
    EXPECT_EQ(json["sectorSize"], kSector);
    EXPECT_EQ(json["sectorSizeFrom"], "commandLine"); // ddrescue's -b512
    EXPECT_EQ(json["lbas"], kLbas);
    ASSERT_EQ(json["heads"].size(), 5u);
    for (const Json& head : json["heads"]) {
        const unsigned nHead = head["head"].is_null() ? 15 : head["head"].get<unsigned>();
        SCOPED_TRACE(nHead);
        const auto theirs = Ddrescuelog(rescue.strRescue, rescue.HeadDomain(nHead));
        std::int64_t nInStatus = 0;
        for (const char* pszStatus : kStatuses) {
            EXPECT_EQ(head[pszStatus], theirs.at(pszStatus)) << pszStatus;
            nInStatus += theirs.at(pszStatus);
        }
        // ddrescuelog leaves out of the domain what lies past the mapfile's end: the map's
        // LBAs past the disk's end, which are outside.
        EXPECT_EQ(theirs.at("domainSize"), nInStatus);
        std::uint64_t nHeadLbas = 0;
        for (std::uint64_t s = 0; s < kLbas; ++s) {
            nHeadLbas += (rescue.map[s] >> 4) == nHead ? 1 : 0;
        }
        EXPECT_EQ(head["bytes"], nHeadLbas * kSector);
        EXPECT_EQ(head["outside"], nHeadLbas * kSector - static_cast<std::uint64_t>(nInStatus));
    }
    EXPECT_EQ(json["totals"]["outside"], (kLbas - kSectors) * kSector);
    for (const char* pszStatus : kStatuses) {
        EXPECT_EQ(json["totals"][pszStatus], whole.at(pszStatus)) << pszStatus;
    }
    EXPECT_EQ(json["beyondMap"], 0);

    // The table: which sector size and whence, one row per head and the total, 100 columns.
    const ChildRun table = RunCli({"stats", rescue.strMap, "--mapfile", rescue.strRescue});
    ASSERT_EQ(table.nExit, 0) << table.strErr;
    EXPECT_NE(table.strOut.find("ddrescue 映射" + rescue.strRescue +
                                "，扇区大小 512 字节（取自映射中记录的命令行）"),
              std::string::npos)
        << table.strOut;
    // The header names every status in ddrescue's order.
    std::size_t nLabel = 0;
    for (const char* pszLabel : {"磁头", "总量", "? 未尝试", "* 未修剪", "/ 未刮削", "- 坏扇区",
                                 "+ 已完成", "映射之外", "已救出"}) {
        nLabel = table.strOut.find(pszLabel, nLabel);
        ASSERT_NE(nLabel, std::string::npos) << pszLabel << "\n" << table.strOut;
    }
    std::size_t nRows = 0;
    for (std::size_t nAt = 0; nAt < table.strOut.size();) {
        const std::size_t nEnd = table.strOut.find('\n', nAt);
        const std::string strLine = table.strOut.substr(nAt, nEnd - nAt);
        std::size_t nWidth = 0;
        for (const char ch : strLine) {
            // A CJK character is three bytes of UTF-8 and two columns.
            nWidth += (static_cast<unsigned char>(ch) & 0xC0) != 0x80
                          ? (static_cast<unsigned char>(ch) >= 0xE0 ? 2 : 1)
                          : 0;
        }
        if (strLine.find(rescue.strRescue) == std::string::npos &&
            strLine.find(rescue.strMap) == std::string::npos) {
            EXPECT_LE(nWidth, 100u) << strLine;
        }
        nRows += strLine.find('%') != std::string::npos ? 1 : 0;
        nAt = nEnd + 1;
    }
    EXPECT_EQ(nRows, 6u) << table.strOut; // five heads and the total

    // A sector size given wins over the mapfile's.
    const ChildRun given = RunCli(
        {"stats", "--json", rescue.strMap, "--mapfile", rescue.strRescue, "--sector-size", "4096"});
    ASSERT_EQ(given.nExit, 0) << given.strErr;
    EXPECT_EQ(Json::parse(given.strOut)["sectorSize"], 4096);
    EXPECT_EQ(Json::parse(given.strOut)["sectorSizeFrom"], "given");

    // With --range, the bytes of the range's LBAs alone: each head's as ddrescuelog counts them
    // within its LBAs in the range, which runs past the disk's end.
    constexpr std::uint64_t kFirst = 250;
    constexpr std::uint64_t kEnd = 2011;
    const ChildRun ranged = RunCli(
        {"stats", "--json", rescue.strMap, "--mapfile", rescue.strRescue, "--range", "250-2010"});
    ASSERT_EQ(ranged.nExit, 0) << ranged.strErr;
    const Json rangeJson = Json::parse(ranged.strOut);
    EXPECT_EQ(rangeJson["range"], (Json{{"first", kFirst}, {"last", kEnd - 1}}));
    EXPECT_EQ(rangeJson["lbas"], kEnd - kFirst);
    EXPECT_EQ(rangeJson["beyondMap"], 0);
    EXPECT_EQ(rangeJson["totals"]["bytes"], (kEnd - kFirst) * kSector);
    EXPECT_EQ(rangeJson["totals"]["outside"], (kEnd - kSectors) * kSector);
    ASSERT_EQ(rangeJson["heads"].size(), 5u);
    for (const Json& head : rangeJson["heads"]) {
        const unsigned nHead = head["head"].is_null() ? 15 : head["head"].get<unsigned>();
        SCOPED_TRACE("range, head " + std::to_string(nHead));
        const auto theirs = Ddrescuelog(rescue.strRescue, rescue.HeadDomain(nHead, kFirst, kEnd));
        std::int64_t nInStatus = 0;
        for (const char* pszStatus : kStatuses) {
            EXPECT_EQ(head[pszStatus], theirs.at(pszStatus)) << pszStatus;
            nInStatus += theirs.at(pszStatus);
        }
        std::uint64_t nHeadLbas = 0;
        for (std::uint64_t s = kFirst; s < kEnd; ++s) {
            nHeadLbas += (rescue.map[s] >> 4) == nHead ? 1 : 0;
        }
        EXPECT_EQ(head["bytes"], nHeadLbas * kSector);
        EXPECT_EQ(head["outside"], nHeadLbas * kSector - static_cast<std::uint64_t>(nInStatus));
    }
}

TEST(RescueCli, DomainLeavesOutWhatIsFinishedAndTheNextPassCompletesTheHead) {
    if (!HaveDdrescue()) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    RescueRun rescue;
    ASSERT_TRUE(rescue.Run());
    const ChildRun before =
        RunCli({"stats", "--json", rescue.strMap, "--mapfile", rescue.strRescue});
    ASSERT_EQ(before.nExit, 0) << before.strErr;
    const Json headsBefore = Json::parse(before.strOut)["heads"];
    const Json& head2 = headsBefore[2];
    ASSERT_EQ(head2["head"], 2);

    const std::string strNext = rescue.dir.File("next.map");
    const ChildRun domain = RunCli({"domain", "--json", rescue.strMap, "--head", "2", "--mapfile",
                                    rescue.strRescue, "-o", strNext});
    ASSERT_EQ(domain.nExit, 0) << domain.strErr;
    const Json summary = Json::parse(domain.strOut);
    EXPECT_EQ(summary["rescuedBytes"], head2["finished"]);
    EXPECT_EQ(summary["domainBytes"],
              head2["bytes"].get<std::uint64_t>() - head2["finished"].get<std::uint64_t>());
    EXPECT_EQ(summary["sectorSizeFrom"], "commandLine");
    // Within the new domain nothing is finished; what is left of head 2 is all there.
    const auto left = Ddrescuelog(rescue.strRescue, strNext);
    EXPECT_EQ(left.at("finished"), 0);
    EXPECT_EQ(left.at("domainSize"), summary["domainBytes"]);
    for (const char* pszStatus : {"nonTried", "nonTrimmed", "nonScraped", "badSector"}) {
        EXPECT_EQ(left.at(pszStatus), head2[pszStatus]) << pszStatus;
    }

    // With --range, what is left of head 2 within the range, as stats --range counts it.
    const Json rangeHeads = Json::parse(RunCli({"stats", "--json", rescue.strMap, "--mapfile",
                                                rescue.strRescue, "--range", "600-1500"})
                                            .strOut)["heads"];
    ASSERT_EQ(rangeHeads[2]["head"], 2);
    const Json& rangeHead2 = rangeHeads[2];
    const std::string strRangeNext = rescue.dir.File("range-next.map");
    const ChildRun rangeDomain =
        RunCli({"domain", "--json", rescue.strMap, "--head", "2", "--mapfile", rescue.strRescue,
                "--range", "600-1500", "-o", strRangeNext});
    ASSERT_EQ(rangeDomain.nExit, 0) << rangeDomain.strErr;
    const Json rangeSummary = Json::parse(rangeDomain.strOut);
    EXPECT_EQ(rangeSummary["rescuedBytes"], rangeHead2["finished"]);
    EXPECT_EQ(rangeSummary["domainBytes"], rangeHead2["bytes"].get<std::uint64_t>() -
                                               rangeHead2["finished"].get<std::uint64_t>());
    const auto rangeLeft = Ddrescuelog(rescue.strRescue, strRangeNext);
    EXPECT_EQ(rangeLeft.at("finished"), 0);
    EXPECT_EQ(rangeLeft.at("domainSize"), rangeSummary["domainBytes"]);
    for (const char* pszStatus : {"nonTried", "nonTrimmed", "nonScraped", "badSector"}) {
        EXPECT_EQ(rangeLeft.at(pszStatus), rangeHead2[pszStatus]) << pszStatus;
    }

    // The next pass, into the same image and mapfile, images only what was left of head 2.
    const Bytes imageBefore = test::ReadBytes(rescue.strImage);
    const ChildRun next = rescue.Ddrescue({"--domain-mapfile=" + strNext});
    ASSERT_EQ(next.nExit, 0) << next.strErr;
    const ChildRun after =
        RunCli({"stats", "--json", rescue.strMap, "--mapfile", rescue.strRescue});
    ASSERT_EQ(after.nExit, 0) << after.strErr;
    const Json headsAfter = Json::parse(after.strOut)["heads"];
    ASSERT_EQ(headsAfter.size(), headsBefore.size());
    for (std::size_t i = 0; i < headsAfter.size(); ++i) {
        SCOPED_TRACE(headsAfter[i]["head"].dump());
        if (headsAfter[i]["head"] != 2) {
            EXPECT_EQ(headsAfter[i], headsBefore[i]);
            continue;
        }
        // Only the unreadable sectors are not rescued now, and head 2 has some.
        EXPECT_EQ(headsAfter[i]["nonTried"], 0);
        EXPECT_EQ(headsAfter[i]["nonTrimmed"], 0);
        EXPECT_EQ(headsAfter[i]["nonScraped"], 0);
        EXPECT_GT(headsAfter[i]["badSector"], 0);
        EXPECT_EQ(headsAfter[i]["finished"].get<std::uint64_t>() +
                      headsAfter[i]["badSector"].get<std::uint64_t>(),
                  head2["bytes"].get<std::uint64_t>() - head2["outside"].get<std::uint64_t>());
    }
    // The image changed only in sectors of head 2, which now hold the disk's bytes.
    Bytes image = test::ReadBytes(rescue.strImage);
    image.resize(rescue.disk.size(), 0);
    Bytes old = imageBefore;
    old.resize(rescue.disk.size(), 0);
    std::uint64_t nCopied = 0;
    for (std::uint64_t s = 0; s < kSectors; ++s) {
        const auto at = [&](const Bytes& bytes) {
            return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(s * kSector),
                         bytes.begin() + static_cast<std::ptrdiff_t>((s + 1) * kSector));
        };
        if (at(image) != at(old)) {
            ASSERT_EQ(rescue.map[s] >> 4, 2) << s;
            ASSERT_EQ(at(image), at(rescue.disk)) << s;
            ++nCopied;
        }
    }
    EXPECT_GT(nCopied, 0u);
}

// A mapfile that ddrescue wrote in sectors of 4096 bytes (-b4096, which its command line comment
// records): the domain's LBAs are sectors of that size, and the next pass images what is left.
TEST(RescueCli, DomainIsInTheMapfilesSectorSize) {
    if (!HaveDdrescue()) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    constexpr std::uint64_t kBig = 4096;
    constexpr std::uint64_t kBigSectors = 64; // heads 0 and 1, half each
    TempDir dir;
    Bytes disk(kBigSectors * kBig);
    for (std::size_t i = 0; i < disk.size(); ++i) {
        disk[i] = static_cast<std::uint8_t>(i / kBig * 3 + 1);
    }
    Bytes map(kBigSectors + 2047, 0x11);
    std::fill_n(map.begin(), kBigSectors / 2, std::uint8_t{0x01});
    const std::string strDisk = dir.File("disk.img");
    const std::string strImage = dir.File("copy.img");
    const std::string strMap = dir.File("udma.bin");
    const std::string strRescue = dir.File("rescue.map");
    const std::string strNext = dir.File("next.map");
    test::WriteBytes(strDisk, disk);
    test::WriteBytes(strMap, map);
    // The first 8 sectors copied.
    const ChildRun first =
        RunChild({"ddrescue", "-q", "-b4096", "-s", "32768", strDisk, strImage, strRescue});
    ASSERT_EQ(first.nExit, 0) << first.strErr;

    const ChildRun domain =
        RunCli({"domain", "--json", strMap, "--head", "0", "--mapfile", strRescue, "-o", strNext});
    ASSERT_EQ(domain.nExit, 0) << domain.strErr;
    const Json summary = Json::parse(domain.strOut);
    EXPECT_EQ(summary["sectorSize"], kBig);
    EXPECT_EQ(summary["sectorSizeFrom"], "commandLine");
    EXPECT_EQ(summary["rescuedBytes"], 8 * kBig);
    EXPECT_EQ(summary["domainBytes"], 24 * kBig);
    const auto left = Ddrescuelog(strRescue, strNext);
    EXPECT_EQ(left.at("finished"), 0);
    EXPECT_EQ(left.at("nonTried"), 24 * kBig);
    EXPECT_EQ(left.at("domainSize"), 24 * kBig);

    // The next pass completes head 0, sectors 8 to 31, and copies nothing of head 1.
    const ChildRun next = RunChild(
        {"ddrescue", "-q", "-b4096", "--domain-mapfile=" + strNext, strDisk, strImage, strRescue});
    ASSERT_EQ(next.nExit, 0) << next.strErr;
    Bytes image = test::ReadBytes(strImage);
    image.resize(disk.size(), 0);
    const auto half = static_cast<std::ptrdiff_t>(disk.size() / 2);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + half, disk.begin()));
    EXPECT_TRUE(
        std::all_of(image.begin() + half, image.end(), [](std::uint8_t b) { return b == 0; }));
}

// The blocks of a mapfile as ddrescue writes them: after the comments, the status line, then one
// "pos size status" a line.
std::vector<std::tuple<std::uint64_t, std::uint64_t, char>> Blocks(const std::string& strPath) {
    const Bytes bytes = test::ReadBytes(strPath);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, char>> blocks;
    bool bStatusLine = true;
    std::size_t nAt = 0;
    const std::string strText(bytes.begin(), bytes.end());
    while (nAt < strText.size()) {
        const std::size_t nEnd = strText.find('\n', nAt);
        const std::string strLine = strText.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        if (bStatusLine) {
            bStatusLine = false;
            continue;
        }
        std::size_t nSizeAt = 0;
        const std::uint64_t nPos = std::stoull(strLine, &nSizeAt, 0);
        std::size_t nStatusAt = 0;
        const std::uint64_t nSize = std::stoull(strLine.substr(nSizeAt), &nStatusAt, 0);
        blocks.emplace_back(nPos, nSize,
                            strLine[strLine.find_first_not_of(' ', nSizeAt + nStatusAt)]);
    }
    return blocks;
}

// Each head's lane, column by column, is the composition of its bytes' statuses in the column's
// span: every status present shows, each within one row of its share but the one with the most
// rows; the legend's numbers and the PNG's text chunks name the mapfile.
TEST(RescueCli, PictureLanesAreTheCompositionOfTheStatuses) {
    if (!HaveDdrescue()) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    RescueRun rescue;
    ASSERT_TRUE(rescue.Run());
    // The whole map, and a range that runs past the disk's end: its LBAs across the width.
    for (const auto& [nFirst, nEnd] : {std::pair<std::uint64_t, std::uint64_t>{0, kLbas},
                                       std::pair<std::uint64_t, std::uint64_t>{250, 2011}}) {
        SCOPED_TRACE("LBAs " + std::to_string(nFirst) + " to " + std::to_string(nEnd - 1));
        const std::string strPng = rescue.dir.File("rescue" + std::to_string(nFirst) + ".png");
        constexpr unsigned kColumns = 100;
        std::vector<std::string> range;
        if (nEnd - nFirst != kLbas) {
            range = {"--range", std::to_string(nFirst) + "-" + std::to_string(nEnd - 1)};
        }
        std::vector<std::string> args = {
            "picture",   "--json",         rescue.strMap, strPng,
            "--mapfile", rescue.strRescue, "--width",     std::to_string(kColumns)};
        args.insert(args.end(), range.begin(), range.end());
        const ChildRun run = RunCli(args);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const Json json = Json::parse(run.strOut);
        EXPECT_EQ(json["lanes"], Json::array({0, 1, 2, 3, nullptr}));
        args = {"stats", "--json", rescue.strMap, "--mapfile", rescue.strRescue};
        args.insert(args.end(), range.begin(), range.end());
        const ChildRun stats = RunCli(args);
        ASSERT_EQ(stats.nExit, 0);
        EXPECT_EQ(json["rescue"], Json::parse(stats.strOut)["heads"]);
        const std::map<std::string, std::string> texts =
            test::PngTexts(test::ReadPngChunks(test::ReadBytes(strPng)));
        EXPECT_EQ(texts.at("Rescue mapfile"), rescue.strRescue);
        EXPECT_EQ(texts.at("Sector size"), "512");
        EXPECT_EQ(texts.count("LBA range"), range.size() / 2);

        // The bytes of each kind per column and head, from the mapfile's blocks: the statuses in
        // ddrescue's order ? * / - +, then no block.
        using namespace insight;
        const std::string kOrder = "?*/-+";
        std::vector<std::array<std::array<std::uint64_t, 6>, 16>> expected(kColumns);
        const auto blocks = Blocks(rescue.strRescue);
        for (std::uint64_t s = nFirst; s < nEnd; ++s) {
            unsigned c = 0; // the column whose span holds s
            while (ColumnFirstLba(nEnd - nFirst, kColumns, c + 1) <= s - nFirst) {
                ++c;
            }
            auto& bytes = expected[c][rescue.map[s] >> 4];
            std::uint64_t nCovered = 0;
            for (const auto& [nPos, nSize, cStatus] : blocks) {
                const std::uint64_t nFrom = std::max(nPos, s * kSector);
                const std::uint64_t nTo = std::min(nPos + nSize, (s + 1) * kSector);
                if (nFrom < nTo) {
                    bytes[kOrder.find(cStatus)] += nTo - nFrom;
                    nCovered += nTo - nFrom;
                }
            }
            bytes[5] += kSector - nCovered;
        }

        const Bytes png = test::ReadBytes(strPng);
        int nWidth = 0;
        int nHeight = 0;
        int nChannels = 0;
        stbi_uc* pPixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &nWidth,
                                                 &nHeight, &nChannels, 3);
        ASSERT_NE(pPixels, nullptr);
        EXPECT_EQ(nWidth, static_cast<int>(kLeft + kColumns + kRight));
        const unsigned heads[] = {0, 1, 2, 3, 15};
        std::array<unsigned, 6> nColumnsWith{};
        for (unsigned nLane = 0; nLane < 5; ++nLane) {
            for (unsigned c = 0; c < kColumns; ++c) {
                SCOPED_TRACE(testing::Message() << "lane " << nLane << ", column " << c);
                std::array<unsigned, 6> rows{};
                for (unsigned y = 0; y < kLaneHeight; ++y) {
                    const stbi_uc* p = pPixels + ((std::size_t{kTop + nLane * kLanePitch + y}) *
                                                      static_cast<unsigned>(nWidth) +
                                                  kLeft + c) *
                                                     3;
                    const Rgb colour{p[0], p[1], p[2]};
                    const auto it = std::find(kRescuePalette.begin(), kRescuePalette.end(), colour);
                    if (it == kRescuePalette.end()) {
                        EXPECT_EQ(colour, kEmptyLane) << y;
                        continue;
                    }
                    ++rows[static_cast<std::size_t>(it - kRescuePalette.begin())];
                }
                const auto& bytes = expected[c][heads[nLane]];
                std::uint64_t nTotal = 0;
                for (const std::uint64_t n : bytes) {
                    nTotal += n;
                }
                const auto nMost = static_cast<std::size_t>(
                    std::max_element(rows.begin(), rows.end()) - rows.begin());
                for (std::size_t k = 0; k < 6; ++k) {
                    EXPECT_EQ(rows[k] != 0, bytes[k] != 0) << k;
                    nColumnsWith[k] += rows[k] != 0 ? 1 : 0;
                    if (k != nMost && nTotal != 0) {
                        const double dShare = static_cast<double>(bytes[k]) * kLaneHeight /
                                              static_cast<double>(nTotal);
                        EXPECT_LT(std::abs(rows[k] - dShare), 1.0) << k;
                    }
                }
            }
        }
        stbi_image_free(pPixels);
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_GT(nColumnsWith[k], 0u) << "no column shows kind " << k;
        }
    }
}

#endif

} // namespace
} // namespace toravel
