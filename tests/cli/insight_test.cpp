// toravel-cli's map insight commands as a black box: stats against counts the test makes itself,
// verify on converted pairs, picture read back with stb_image and its PNG chunks, and domain fed to
// the real GNU ddrescue; and the maps toravel-mkmaps makes for them.
#include "insight/mappicture.h"
#include "insight/mapsource.h"
#include "support/childprocess.h"
#include "support/pngchunks.h"
#include "support/runcli.h"
#include "support/stbimage.h"
#include "support/testfiles.h"
#include "version.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <tuple>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace toravel {
namespace {

using test::Bytes;
using test::ChildRun;
using test::RunChild;
using test::RunCli;
using test::TempDir;
using Json = nlohmann::json;

// VerifyAgreesAndFindsOneByteChanges makes a map of W + 5000 LBAs, so that LBAs W - 1 and W lie on
// either side of a window's edge and 5000 LBAs fall into the second window.
constexpr std::uint64_t W = 0x6400000; // the window size

// A toravel-mkmaps map set with its converted outcome.
struct MapSet {
    // Declared first because the paths below are built from it: members are initialized in the
    // order they are declared, and destroyed in the reverse order. The three names are those under
    // which toravel-mkmaps leaves its files in the directory.
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("expected.Map");
    std::string strParams = dir.File("expected.Params");

    // Runs the generator at once, so a MapSet that exists has its files on disk. The tests then
    // read, patch or convert them.
    MapSet(std::uint64_t nLbas, unsigned nHeads) {
        // With --expect the generator writes the converted map and its Params beside udma.bin;
        // strDest and strParams name those two files.
        const ChildRun run = RunChild({TORAVEL_MKMAPS, "--expect", "--lbas", std::to_string(nLbas),
                                       "--heads", std::to_string(nHeads), test::Utf8(dir.Path())});
        // GoogleTest's fatal ASSERT macros cannot be used in a constructor. The exception ends the
        // test body instead, and GoogleTest reports it as a failure of that test.
        if (run.nExit != 0) {
            throw std::runtime_error("toravel-mkmaps failed");
        }
    }
};

// The whole map, and with --range the LBAs from FIRST to LAST only, counted as if they were a
// map of their own (a run cut by the range's edge is a run) but for their LBAs.
TEST(InsightCli, StatsJsonAgreesWithCountsOfTheBytes) {
    // Five heads and an end that no head maps. The test counts the raw bytes itself and compares
    // every total of the JSON report with its own, first for the whole map, then for two ranges.
    MapSet maps(2'000'000, 5);
    const Bytes map = test::ReadBytes(maps.strSource);
    // A UDMA map file holds one byte for each LBA and 2047 bytes more at its end, which are not
    // LBAs. A file of 2,002,047 bytes therefore has 2,000,000 LBAs, the last being 1,999,999.
    const std::size_t nLbas = map.size() - 2047;
    struct Case {
        std::size_t nFirst;
        // One past the last LBA counted, while --range takes the last LBA itself: nEnd 1,543,211
        // becomes "123457-1543210".
        std::size_t nEnd;
        std::size_t nHeads; // present in the LBAs counted
    };
    // The second case begins and ends inside the mapped part, so the LBAs without a head are
    // missing and five heads remain. The third is a range of one LBA, the map's last, which
    // belongs to no head: one entry, whose head is null.
    for (const Case& r : std::vector<Case>{{0, nLbas, 6}, // five heads and the unmapped end
                                           {123'457, 1'543'211, 5},
                                           {1'999'999, 2'000'000, 1}}) {
        // False for the whole map alone. That case runs without --range and must report "range" as
        // null, not as 0 to the last LBA.
        const bool bRange = r.nFirst != 0 || r.nEnd != nLbas;
        const std::string strRange = std::to_string(r.nFirst) + "-" + std::to_string(r.nEnd - 1);
        SCOPED_TRACE(strRange);
        // Counts by the two halves of a map byte: the high four bits are the head, with 15 for no
        // head, and the low four bits the code. 0x61 is head 6, code 1.
        std::array<std::array<std::uint64_t, 16>, 16> codes{};
        std::array<std::uint64_t, 16> runs{};
        std::array<std::int64_t, 16> first;
        std::array<std::int64_t, 16> last;
        // LBA 0 is a valid first LBA, so -1 marks a head that has not been seen. The loop over the
        // report below relies on it to skip absent heads.
        first.fill(-1);
        last.fill(-1);
        for (std::size_t i = r.nFirst; i < r.nEnd; ++i) {
            const unsigned h = map[i] >> 4;
            ++codes[h][map[i] & 0xF];
            // A run ends where the whole byte changes, so a change of code within one head starts
            // a new run too: the bytes 01 01 02 01 are three runs of head 0. The first LBA counted
            // starts a run whatever stands before it, and testing that first keeps map[i - 1] from
            // being read at i = 0.
            if (i == r.nFirst || map[i] != map[i - 1]) {
                ++runs[h];
            }
            if (first[h] < 0) {
                first[h] = static_cast<std::int64_t>(i);
            }
            last[h] = static_cast<std::int64_t>(i);
        }

        std::vector<std::string> args = {"stats", "--json", maps.strSource};
        if (bRange) {
            args.insert(args.end(), {"--range", strRange});
        }
        const ChildRun run = RunCli(args);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const Json json = Json::parse(run.strOut);
        EXPECT_EQ(json["lbas"], r.nEnd - r.nFirst);
        EXPECT_EQ(json["maxLba"], nLbas - 1);
        EXPECT_EQ(json["range"],
                  (bRange ? Json{{"first", r.nFirst}, {"last", r.nEnd - 1}} : Json(nullptr)));
        EXPECT_EQ(json["format"], "udma");
        // The report lists only the heads that occur, in ascending order with no head last. This
        // index therefore moves on only for a head that the bytes hold, and is not the head's
        // number.
        std::size_t nHeadsSeen = 0;
        std::array<std::uint64_t, 16> totals{};
        std::uint64_t nRuns = 0;
        for (unsigned h = 0; h < 16; ++h) {
            if (first[h] < 0) {
                continue;
            }
            SCOPED_TRACE(h);
            // Indexing a const JSON array past its end is undefined, so a report with too few
            // heads has to stop the test here.
            ASSERT_LT(nHeadsSeen, json["heads"].size());
            const Json& head = json["heads"][nHeadsSeen++];
            // Head 15 in the byte means no head, and the report gives it as null rather than as a
            // number.
            if (h == 15) {
                EXPECT_TRUE(head["head"].is_null());
            } else {
                EXPECT_EQ(head["head"], h);
            }
            std::uint64_t nHeadLbas = 0;
            for (unsigned c = 0; c < 16; ++c) {
                EXPECT_EQ(head["codes"][c], codes[h][c]);
                nHeadLbas += codes[h][c];
                // Summed over the heads as they are checked, to be compared below with the
                // report's own totals per code.
                totals[c] += codes[h][c];
            }
            EXPECT_EQ(head["lbas"], nHeadLbas);
            EXPECT_EQ(head["firstLba"], first[h]);
            EXPECT_EQ(head["lastLba"], last[h]);
            EXPECT_EQ(head["runs"], runs[h]);
            nRuns += runs[h];
        }
        // The loop has looked only at the heads the test expects; the size shows that the report
        // has no further entries.
        EXPECT_EQ(json["heads"].size(), nHeadsSeen);
        EXPECT_EQ(nHeadsSeen, r.nHeads);
        for (unsigned c = 0; c < 16; ++c) {
            EXPECT_EQ(json["codes"][c], totals[c]);
        }
        // Every run lies within one head, because a change of head changes the byte. The sum over
        // the heads is therefore the number of runs in the whole range.
        EXPECT_EQ(json["runs"], nRuns);
    }

    // The table says which LBAs it counts, and its total row runs from the first to the last.
    const ChildRun table = RunCli({"stats", maps.strSource, "--range", "123457-1543210"});
    // 1,543,210 - 123,457 + 1 = 1,419,754 LBAs, both ends included. The texts expected below hold
    // the whole map's size as well as the range's.
    ASSERT_EQ(table.nExit, 0) << table.strErr;
    EXPECT_NE(table.strOut.find("LBA 数 2,000,000（LBA 0 至 1,999,999）\n只统计 LBA 123,457 至 "
                                "1,543,210（1,419,754 个 LBA），各占比均为占此范围的比例。\n"),
              std::string::npos)
        << table.strOut;
    EXPECT_NE(table.strOut.find("合计  1,419,754  100.00%  123,457  1,543,210"), std::string::npos)
        << table.strOut;
}

// The plain table is checked for its key figures only. Most of the test compares the reports for a
// UDMA map and its converted Velmar map, head by head.
TEST(InsightCli, StatsTableAndFormats) {
    MapSet maps(1'500'000, 3);
    const ChildRun run = RunCli({"stats", maps.strSource});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("1,500,000"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("1,499,999"), std::string::npos);
    EXPECT_NE(run.strOut.find("100.00%"), std::string::npos);
    // The row for the LBAs at the end of the map that no head holds.
    EXPECT_NE(run.strOut.find("无磁头"), std::string::npos);
    EXPECT_TRUE(run.strErr.empty()) << run.strErr;

    // The converted map says the same per head, read as a Velmar map by its extension or by
    // --format.
    const ChildRun udma = RunCli({"stats", "--json", maps.strSource});
    const ChildRun velmar = RunCli({"stats", "--json", maps.strDest});
    // The bytes of a Velmar map under a name that ends in .bin, which by itself would mean a UDMA
    // map. --format has to win over the extension for the heads to come out the same.
    const std::string strCopy = maps.dir.File("copy.bin");
    test::WriteBytes(strCopy, test::ReadBytes(maps.strDest));
    const ChildRun forced = RunCli({"stats", "--json", "--format", "velmar", strCopy});
    ASSERT_EQ(velmar.nExit, 0);
    ASSERT_EQ(forced.nExit, 0);
    const Json a = Json::parse(udma.strOut);
    const Json b = Json::parse(velmar.strOut);
    EXPECT_EQ(b["format"], "velmar");
    EXPECT_EQ(Json::parse(forced.strOut)["heads"], b["heads"]);
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(a["heads"].size(), b["heads"].size());
    for (std::size_t i = 0; i < a["heads"].size(); ++i) {
        EXPECT_EQ(a["heads"][i]["head"], b["heads"][i]["head"]);
        EXPECT_EQ(a["heads"][i]["lbas"], b["heads"][i]["lbas"]);
        EXPECT_EQ(a["heads"][i]["runs"], b["heads"][i]["runs"]);
        EXPECT_EQ(a["heads"][i]["codes"][1], b["heads"][i]["codes"][1]); // 1 stays 1
    }
}

// Two kinds of refusal: exit 1 when a file cannot be used, exit 2 when the command line itself is
// wrong.
TEST(InsightCli, RefusalsAndUsage) {
    TempDir dir;
    const std::string strShort = dir.File("short.bin");
    // 2047 bytes are exactly the part of a UDMA map that is not LBAs, so the file would hold zero
    // LBAs and is refused as not a valid map.
    test::WriteBytes(strShort, Bytes(2047, 0));
    const std::string strMissing = dir.File("missing.bin");
    // The system's reason, on the line after the failure.
    const std::string kNotFound = "原因：文件或文件夹不存在\n";
    struct Case {
        std::vector<std::string> args;
        int nExit;
        // An empty text means that only the exit code is compared for this case.
        std::string strErr;
    };
    // Where an argument is wrong and the map is unusable as well, exit 2 shows that the arguments
    // are checked before the map. In the verify case neither file is usable, and the text must
    // name the first one, the source.
    const std::vector<Case> cases = {
        {{"stats", strShort}, 1, "文件" + strShort + "不是合法的Udma Map文件！\n"},
        {{"stats", strMissing}, 1, "打开文件" + strMissing + "失败！\n" + kNotFound},
        {{"picture", strShort, dir.File("p.png")},
         1,
         "文件" + strShort + "不是合法的Udma Map文件！\n"},
        {{"domain", strMissing, "--head", "1"},
         1,
         "打开文件" + strMissing + "失败！\n" + kNotFound},
        {{"verify", strShort, strMissing}, 1, "文件" + strShort + "不是合法的Udma Map文件！\n"},
        {{"stats"}, 2, ""},
        {{"stats", "--format", "abc", strShort}, 2, "格式须为 udma 或 velmar（abc）！\n"},
        {{"domain", strShort, "--head", "15"}, 2, "磁头须为 0 到 14 或 none（15）！\n"},
        {{"domain", strShort, "--head", "1", "--code", "16"}, 2, "码须为 0 到 15（16）！\n"},
        {{"picture", strShort, dir.File("p.png"), "--width", "5"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ChildRun run = RunCli(c.args);
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        if (!c.strErr.empty()) {
            EXPECT_EQ(run.strErr, c.strErr);
        }
    }
    // A failed open must not create the file it was looking for, nor may a refused picture leave a
    // PNG.
    EXPECT_FALSE(std::filesystem::exists(strMissing));
    EXPECT_FALSE(std::filesystem::exists(dir.File("p.png")));
    for (const char* pszCommand : {"stats", "picture", "domain", "verify"}) {
        const ChildRun run = RunCli({pszCommand, "--help"});
        EXPECT_EQ(run.nExit, 0);
        EXPECT_NE(run.strOut.find("--json"), std::string::npos) << pszCommand;
    }
}

// Every usage error in Chinese, naming the argument at fault; nothing written.
TEST(InsightCli, UsageErrorsNameTheBadArgument) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    // 5000 bytes make a usable map of 5000 - 2047 = 2953 LBAs, so the argument is the only thing
    // wrong in each case.
    test::WriteBytes(strMap, Bytes(5000, 0x01));
    struct Case {
        std::vector<std::string> args;
        // Only the first line of standard error is compared, because other lines may follow it.
        std::string strFirstLine;
    };
    // The oversized numbers are chosen so that their remainder modulo 2^64 would be acceptable:
    // 18446744073709551680 would become the width 64, 18446744073709551617 the sector size 1, and
    // 0-18446744073709551616 the range 0-0. The list cases hold an empty entry, alone or after a
    // comma, and a second --head whose value must be checked as the first one is.
    const std::vector<Case> cases = {
        {{"picture", strMap, dir.File("p.png"), "--width", "63"},
         "--width 须为 64 到 8192 的整数（63）！"},
        {{"picture", strMap, dir.File("p.png"), "--width", "8193"},
         "--width 须为 64 到 8192 的整数（8193）！"},
        {{"picture", strMap, dir.File("p.png"), "--width", "x"},
         "--width 须为 64 到 8192 的整数（x）！"},
        {{"picture", strMap, dir.File("p.png"), "--width"}, "参数--width的值个数不对！"},
        {{"picture", strMap, "-"}, "图片须写入文件，不能写到标准输出（-）！"},
        {{"domain", strMap, "--head", ","}, "磁头须为 0 到 14 或 none（,）！"},
        {{"domain", strMap, "--head", ",", "-q"}, "磁头须为 0 到 14 或 none（,）！"},
        {{"domain", strMap, "--head", "1,", "-q"}, "磁头须为 0 到 14 或 none（1,）！"},
        {{"domain", strMap, "--head", "1", "--head", "15"}, "磁头须为 0 到 14 或 none（15）！"},
        {{"domain", strMap, "--head", "1", "--sector-size", "0"},
         "--sector-size 须为 1 到 1048576 的整数（0）！"},
        {{"domain", strMap, "--head", "1", dir.File("extra")},
         "无法识别的参数：" + dir.File("extra")},
        {{"domain", strMap}, "缺少参数：--head。"},
        {{"stats"}, "缺少参数：map。"},
        {{"stats", "--bogus", strMap}, "无法识别的参数：--bogus"},
        {{"stats", strMap, "--range", "10-5"},
         "--range 须为“首 LBA-末 LBA”：两个十进制整数，首不大于末（10-5）！"},
        {{"stats", strMap, "--range", "0x10-0x20"},
         "--range 须为“首 LBA-末 LBA”：两个十进制整数，首不大于末（0x10-0x20）！"},
        {{"picture", strMap, dir.File("p.png"), "--range", "7"},
         "--range 须为“首 LBA-末 LBA”：两个十进制整数，首不大于末（7）！"},
        {{"domain", strMap, "--head", "1", "--range", "1-x"},
         "--range 须为“首 LBA-末 LBA”：两个十进制整数，首不大于末（1-x）！"},
        {{"domain", strMap, "--head", "1", "--range="}, "参数--range的值个数不对！"},
        // Numbers past 2^64 - 1 are refused, never taken modulo 2^64.
        {{"stats", strMap, "--range", "0-18446744073709551616"},
         "--range 须为“首 LBA-末 LBA”：两个十进制整数，首不大于末（0-18446744073709551616）！"},
        {{"stats", strMap, "--range", "18446744073709551617-18446744073709551618"},
         "--range 须为“首 LBA-末 LBA”：两个十进制整数，首不大于末"
         "（18446744073709551617-18446744073709551618）！"},
        {{"domain", strMap, "--head", "1", "--sector-size", "18446744073709551617"},
         "--sector-size 须为 1 到 1048576 的整数（18446744073709551617）！"},
        {{"picture", strMap, dir.File("p.png"), "--width", "18446744073709551680"},
         "--width 须为 64 到 8192 的整数（18446744073709551680）！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strFirstLine);
        const ChildRun run = RunCli(c.args);
        EXPECT_EQ(run.nExit, 2);
        // Without a line end find returns npos, and substr then takes the whole text.
        EXPECT_EQ(run.strErr.substr(0, run.strErr.find('\n')), c.strFirstLine) << run.strErr;
        EXPECT_TRUE(run.strOut.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("p.png")));
    // A picture sent to "-" is refused, and must not end up as a file of that name in the working
    // directory either.
    EXPECT_FALSE(std::filesystem::exists("-"));
    // udma.bin is the one entry the directory may hold, which also rules out leftovers under names
    // the test does not know.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);

    // The help names what each option takes; only paths are paths.
    const ChildRun help = RunCli({"domain", "--help"});
    for (const char* pszOption : {"--head", "--code", "--format", "--sector-size"}) {
        // The two blanks before and the one after make this the option's own line in the list, not
        // a mention of it within another option's text.
        const std::size_t nAt = help.strOut.find(std::string("  ") + pszOption + " ");
        ASSERT_NE(nAt, std::string::npos) << pszOption;
        // Looks from the option to the end of its line: the text there must not call the value a
        // path ("路径").
        EXPECT_EQ(help.strOut.substr(nAt, help.strOut.find('\n', nAt) - nAt).find("路径"),
                  std::string::npos)
            << help.strOut;
    }
}

// With --json a failure is a JSON object too, in every command: outcome, failure and reason.
TEST(InsightCli, JsonFailures) {
    TempDir dir;
    const std::string strMissing = dir.File("missing.bin");
    const std::string strShort = dir.File("short.bin");
    // Shorter than the 2047 bytes that every UDMA map has beyond its LBAs. The file opens, so
    // there is no system error and the reason is null.
    test::WriteBytes(strShort, Bytes(100, 0));
    const std::string strOpen = "打开文件" + strMissing + "失败！";
    const std::string strNotUdma = "文件" + strShort + "不是合法的Udma Map文件！";
    struct Case {
        std::vector<std::string> args;
        std::string strFailure;
        std::string strReason; // empty: null
    };
    // Both verify cases have two unusable files, and the failure must name the source, which comes
    // first.
    const std::vector<Case> cases = {
        {{"stats", "--json", strMissing}, strOpen, "文件或文件夹不存在"},
        {{"picture", "--json", strMissing, dir.File("p.png")}, strOpen, "文件或文件夹不存在"},
        {{"domain", "--json", strMissing, "--head", "1"}, strOpen, "文件或文件夹不存在"},
        {{"verify", "--json", strMissing, strShort}, strOpen, "文件或文件夹不存在"},
        {{"stats", "--json", strShort}, strNotUdma, ""},
        {{"verify", "--json", strShort, strMissing}, strNotUdma, ""},
    };
    for (const Case& c : cases) {
        // args[2] is the map in each case, because --json always stands second here.
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        const ChildRun run = RunCli(c.args);
        EXPECT_EQ(run.nExit, 1);
        // --json adds the report on standard output and leaves standard error as it is without the
        // option: the failure and, where there is one, the reason on a line of its own.
        EXPECT_EQ(run.strErr,
                  c.strFailure + "\n" + (c.strReason.empty() ? "" : "原因：" + c.strReason + "\n"));
        const Json json = Json::parse(run.strOut);
        EXPECT_EQ(json["outcome"], "failed");
        EXPECT_EQ(json["failure"], c.strFailure);
        EXPECT_EQ(json["reason"], c.strReason.empty() ? Json(nullptr) : Json(c.strReason));
    }
}

// Every refusal to open a map or a mapfile has its reason on the line after it and in the JSON
// report, also where the system gave no error: a FIFO or a device is not a regular file, and a
// map of 0 bytes opened but is empty.
TEST(InsightCli, EveryRefusalToOpenHasItsReason) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    // A usable map of 1000 LBAs, for the cases in which some other file has to be the one refused.
    test::WriteBytes(strMap, Bytes(1000 + 2047, 0x01));
    const std::string strDest = dir.File("velmar.Map");
    // One byte for each of the 1000 LBAs, the size that verify wants for the map above, so that
    // with a device as the third file it is the device that is refused.
    test::WriteBytes(strDest, Bytes(1000, 0x21));
    const std::string strEmptyUdma = dir.File("empty.bin");
    const std::string strEmptyVelmar = dir.File("empty.Map");
    test::WriteBytes(strEmptyUdma, {});
    test::WriteBytes(strEmptyVelmar, {});
    const std::string strPng = dir.File("p.png");
    constexpr const char* kNotRegular = "不是普通文件（管道、套接字或设备）";
    constexpr const char* kEmpty = "文件是空的（0 字节）";
#ifdef _WIN32
    const std::string strDevice = "NUL";
#else
    const std::string strDevice = "/dev/null";
#endif
    struct Case {
        std::vector<std::string> args;
        std::string strRefused; // the file named in "打开文件%s失败！"
        const char* pszReason;
    };
    // Each case puts one unusable file in one position: as the map, as verify's destination or
    // Params, or as the --mapfile. The other files are usable, so the text can only be about
    // strRefused.
    std::vector<Case> cases = {
        {{"stats", "--format", "udma", strDevice}, strDevice, kNotRegular},
        {{"picture", "--format", "velmar", strDevice, strPng}, strDevice, kNotRegular},
        {{"domain", "--format", "udma", strDevice, "--head", "1"}, strDevice, kNotRegular},
        {{"verify", strMap, strDevice}, strDevice, kNotRegular},
        {{"verify", strMap, strDest, strDevice}, strDevice, kNotRegular},
        {{"stats", strMap, "--mapfile", strDevice}, strDevice, kNotRegular},
        {{"picture", strMap, strPng, "--mapfile", strDevice}, strDevice, kNotRegular},
        {{"domain", strMap, "--head", "1", "--mapfile", strDevice}, strDevice, kNotRegular},
        {{"stats", strEmptyUdma}, strEmptyUdma, kEmpty},
        {{"picture", strEmptyVelmar, strPng}, strEmptyVelmar, kEmpty},
        {{"domain", strEmptyUdma, "--head", "1"}, strEmptyUdma, kEmpty},
        {{"verify", strEmptyUdma, strDest}, strEmptyUdma, kEmpty},
        {{"verify", strMap, strEmptyVelmar}, strEmptyVelmar, kEmpty},
    };
#ifndef _WIN32
    // Opening a FIFO to read normally waits until something opens it to write, and nothing does
    // here. A command that opened it that way before looking at its type would hang this test
    // instead of failing it.
    const std::string strFifoMap = dir.File("fifo.bin");
    const std::string strFifo = dir.File("fifo.mapfile");
    ASSERT_EQ(::mkfifo(strFifoMap.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0666), 0);
    cases.push_back({{"stats", strFifoMap}, strFifoMap, kNotRegular});
    cases.push_back({{"picture", strFifoMap, strPng}, strFifoMap, kNotRegular});
    cases.push_back({{"domain", strFifoMap, "--head", "1"}, strFifoMap, kNotRegular});
    cases.push_back({{"verify", strFifoMap, strDest}, strFifoMap, kNotRegular});
    cases.push_back({{"stats", strMap, "--mapfile", strFifo}, strFifo, kNotRegular});
    cases.push_back(
        {{"domain", strMap, "--head", "1", "--mapfile", strFifo}, strFifo, kNotRegular});
#endif
    for (Case& c : cases) {
        // Added to every case, so one run gives both the text on standard error and the JSON
        // report.
        c.args.push_back("--json");
        std::string strTrace;
        for (const std::string& strArg : c.args) {
            strTrace += strArg + " ";
        }
        SCOPED_TRACE(strTrace);
        const ChildRun run = RunCli(c.args);
        EXPECT_EQ(run.nExit, 1);
        const std::string strFailure = "打开文件" + c.strRefused + "失败！";
        EXPECT_EQ(run.strErr, strFailure + "\n原因：" + c.pszReason + "\n");
        const Json json = Json::parse(run.strOut, nullptr, false);
        EXPECT_EQ(json["failure"], strFailure) << run.strOut;
        EXPECT_EQ(json["reason"], std::string(c.pszReason)) << run.strOut;
    }
    // All the picture cases share this name, so one look after the loop covers them.
    EXPECT_FALSE(std::filesystem::exists(strPng));
}

// A range past the map's last LBA is known once the map is open: a failure naming the range, the
// map and its last LBA, with --json a JSON object too; nothing written.
TEST(InsightCli, RangePastTheMapIsAFailure) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    // 1000 LBAs, the last of them 999. The range 990-1000 used below goes past it by one LBA.
    test::WriteBytes(strMap, Bytes(1000 + 2047, 0x01));
    const std::string strRescue = dir.File("rescue.log");
    // A small ddrescue mapfile: a status line, then one finished block. With it present the
    // failure must still be the one about the range.
    test::WriteBytes(strRescue, Bytes{'0', ' ', '+', '\n', '0', ' ', '1', '0', ' ', '+', '\n'});
    const std::string strText =
        "范围 990-1000 超出文件" + strMap + "的 LBA 数：其最后一个 LBA 为 999！";
    // Taken by value, because the loop appends --range and later --json to the arguments of each
    // case.
    for (std::vector<std::string> args : {
             std::vector<std::string>{"stats", strMap},
             {"stats", strMap, "--mapfile", strRescue},
             {"picture", strMap, dir.File("p.png")},
             {"domain", strMap, "--head", "0", "-o", dir.File("d.map")},
         }) {
        SCOPED_TRACE(args[0] + " " + args.back());
        args.insert(args.end(), {"--range", "990-1000"});
        const ChildRun run = RunCli(args);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.strErr, strText + "\n");
        // Without --json a failure leaves standard output empty; its text goes to standard error
        // alone.
        EXPECT_TRUE(run.strOut.empty());
        args.push_back("--json");
        const ChildRun json = RunCli(args);
        EXPECT_EQ(json.nExit, 1);
        EXPECT_EQ(Json::parse(json.strOut)["failure"], strText);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("p.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("d.map")));
    // The last LBA itself is in the map.
    EXPECT_EQ(RunCli({"stats", "-q", strMap, "--range", "999-999"}).nExit, 0);
}

#ifndef _WIN32

// Standard output that cannot be written (a full disk, a closed pipe) is a failure of every
// command that writes to it: exit 1 with a text and the reason, never a silent end.
TEST(InsightCli, StandardOutputFailures) {
    // A complete set, so that every command here would succeed if standard output could be
    // written.
    MapSet maps(300'000, 3);
    const std::string strOut = maps.dir.File("out.png");
    struct Case {
        std::vector<std::string> args;
        // Selects the expected text, which for a JSON report differs from the one for ordinary
        // output.
        bool bJson;
    };
    const std::vector<Case> cases = {
        {{"stats", maps.strSource}, false},
        {{"stats", "--json", maps.strSource}, true},
        {{"domain", maps.strSource, "--head", "0"}, false},
        {{"domain", "--json", maps.strSource, "--head", "0", "-o", maps.dir.File("d.map")}, true},
        {{"verify", maps.strSource, maps.strDest}, false},
        {{"verify", "--json", maps.strSource, maps.strDest}, true},
        {{"picture", maps.strSource, strOut}, false},
        {{"picture", "--json", maps.strSource, strOut}, true},
    };
    // On Linux each write to /dev/full fails for lack of space. A write to a pipe whose reader is
    // gone raises SIGPIPE, which ends a process by default without a word; the expected exit code
    // and text show that the command outlives it and reports the error.
    for (const auto& [strHow, setup, strReason] :
         {std::tuple{"full disk", test::ChildSetup{.strStdout = "/dev/full"}, "磁盘空间不足"},
          std::tuple{"closed pipe", test::ChildSetup{.bStdoutClosedPipe = true}, "Broken pipe"}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(strHow) + ": " + c.args[0] + (c.bJson ? " --json" : ""));
            const ChildRun run = RunCli(c.args, setup);
            EXPECT_EQ(run.nExit, 1);
            EXPECT_EQ(run.strErr,
                      std::string(c.bJson ? "写入 JSON 报告失败！" : "写入标准输出失败！") +
                          "\n原因：" + strReason + "\n");
            // The picture cases and the domain case with -o have a file to write besides standard
            // output. Both names are cleared so that each case starts without them; remove does
            // not complain when a file is absent.
            std::filesystem::remove(strOut);
            std::filesystem::remove(maps.dir.File("d.map"));
        }
    }
}

#endif

// Changes the files of a converted pair in place, runs verify and puts the bytes back each time.
// The copies read at the start serve both for putting back and for the comparison at the end.
TEST(InsightCli, VerifyAgreesAndFindsOneByteChanges) {
    MapSet maps(W + 5000, 4);
    const Bytes source = test::ReadBytes(maps.strSource);
    const Bytes dest = test::ReadBytes(maps.strDest);
    const Bytes params = test::ReadBytes(maps.strParams);
    const ChildRun good = RunCli({"verify", maps.strSource, maps.strDest, maps.strParams});
    EXPECT_EQ(good.nExit, 0) << good.strErr;
    EXPECT_NE(good.strOut.find("校验通过"), std::string::npos);

    const std::uint64_t nLast = W + 4999;
    // The first and the last LBA, and the LBAs on either side of the window's edge.
    for (const std::uint64_t nLba : {std::uint64_t{0}, W - 1, W, nLast}) {
        SCOPED_TRACE(nLba);
        // Flipping 0x40 changes one bit in the head's half of the byte and leaves the code as it
        // is. The byte therefore certainly differs from the right one.
        test::PatchBytes(maps.strDest, nLba, Bytes{static_cast<std::uint8_t>(dest[nLba] ^ 0x40)});
        const ChildRun bad = RunCli({"verify", "--json", maps.strSource, maps.strDest});
        EXPECT_EQ(bad.nExit, 1);
        EXPECT_NE(bad.strErr.find("第一个不同的 LBA = " + std::to_string(nLba) +
                                  "，不同的 LBA 共 1 个！"),
                  std::string::npos)
            << bad.strErr;
        // The text takes 42 bytes in UTF-8, where each Chinese character is three, and a
        // terminating zero.
        char szBytes[96];
        std::snprintf(szBytes, sizeof szBytes, "0x%02X 转换后应为 0x%02X，实为 0x%02X。",
                      source[nLba], dest[nLba], dest[nLba] ^ 0x40);
        EXPECT_NE(bad.strErr.find("LBA " + std::to_string(nLba) + "：源字节 " + szBytes),
                  std::string::npos)
            << bad.strErr;
        const Json json = Json::parse(bad.strOut);
        EXPECT_EQ(json["firstDifferingLba"], nLba);
        EXPECT_EQ(json["firstDifferingSourceByte"], source[nLba]);
        EXPECT_EQ(json["expectedByte"], dest[nLba]);
        EXPECT_EQ(json["foundByte"], dest[nLba] ^ 0x40);
        EXPECT_EQ(json["differingLbas"], 1);
        EXPECT_FALSE(json["matches"]);
        // Put back before the next round, since each round expects exactly one differing LBA.
        test::PatchBytes(maps.strDest, nLba, Bytes{dest[nLba]});
    }

    // One byte changed in every reading block, which the threads take in turn as they come: the
    // first difference is the first block's, whichever thread compared it.
    const std::uint64_t nBlocks = (dest.size() + insight::kBlockBytes - 1) / insight::kBlockBytes;
    // Writes LBA 1000 of every reading block as the original byte with btFlip applied. It starts
    // from dest, not from what the file now holds, so a second call with 0 restores the originals.
    // The last block must hold more than 1000 LBAs for the index to stay within dest.
    const auto changeEachBlock = [&](std::uint8_t btFlip) {
        for (std::uint64_t n = 0; n < nBlocks; ++n) {
            const std::uint64_t nLba = n * insight::kBlockBytes + 1000;
            test::PatchBytes(maps.strDest, nLba,
                             Bytes{static_cast<std::uint8_t>(dest[nLba] ^ btFlip)});
        }
    };
    changeEachBlock(0x40);
    const ChildRun many = RunCli({"verify", "--json", maps.strSource, maps.strDest});
    EXPECT_EQ(many.nExit, 1);
    const Json manyJson = Json::parse(many.strOut);
    EXPECT_EQ(manyJson["firstDifferingLba"], 1000);
    EXPECT_EQ(manyJson["foundByte"], dest[1000] ^ 0x40);
    // One difference for each block: the counts of all threads have to be added up, while the
    // first difference is the lowest LBA and not the one found first.
    EXPECT_EQ(manyJson["differingLbas"], nBlocks);
    changeEachBlock(0);

    // A destination of another size: both sizes.
    const std::string strShort = maps.dir.File("short.Map");
    // One byte short, the smallest difference in size, which verify must refuse by size with both
    // numbers.
    test::WriteBytes(strShort, Bytes(dest.begin(), dest.end() - 1));
    const ChildRun shorter = RunCli({"verify", maps.strSource, strShort});
    EXPECT_EQ(shorter.nExit, 1);
    EXPECT_EQ(shorter.strErr, "文件" + strShort +
                                  "不是相匹配的Kestrix.Map文件！\n原因：文件大小为" +
                                  std::to_string(dest.size() - 1) + "字节，应为" +
                                  std::to_string(dest.size()) + "字节\n");

    // Byte 212 of the Params holds the number of heads. The set was made with four, so 9 is wrong
    // while both maps still agree.
    test::PatchBytes(maps.strParams, 212, Bytes{9});
    const ChildRun wrongCount = RunCli({"verify", maps.strSource, maps.strDest, maps.strParams});
    EXPECT_EQ(wrongCount.nExit, 1);
    EXPECT_NE(wrongCount.strErr.find("记录的磁头数为9，应为4！"), std::string::npos)
        << wrongCount.strErr;
    // Needed for the comparison of the Params at the end, which expects the original bytes.
    test::PatchBytes(maps.strParams, 212, Bytes{params[212]});

    // Nothing was written by any of these runs.
    EXPECT_EQ(test::ReadBytes(maps.strSource), source);
    EXPECT_EQ(test::ReadBytes(maps.strDest), dest);
    EXPECT_EQ(test::ReadBytes(maps.strParams), params);
}

// Neither output exists beforehand, so convert has to create both, and each must equal byte for
// byte what toravel-mkmaps gives as the expected result.
TEST(InsightCli, ConvertCommandIsTheConversion) {
    MapSet maps(300'000, 2);
    const std::string strDest = maps.dir.File("velmar.Map");
    const std::string strParams = maps.dir.File("task.Params");
    const ChildRun run = RunCli({"convert", "--quiet", maps.strSource, strDest, strParams});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(test::ReadBytes(strDest), test::ReadBytes(maps.strDest));
    EXPECT_EQ(test::ReadBytes(strParams), test::ReadBytes(maps.strParams));
}

TEST(InsightCli, PictureDecodesWithOneLanePerHead) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    // 20000 LBAs: heads 0 and 6 alternate every 1000 LBAs with code 1; LBAs 4000-4199 of head 0
    // hold code 11; no LBA names no head.
    Bytes map(20000 + 2047, 0x01);
    for (std::size_t i = 0; i < 20000; ++i) {
        // Even thousands belong to head 0 and odd thousands to head 6: LBA 4100 is in the fifth
        // thousand, number 4, and so head 0.
        map[i] = (i / 1000) % 2 == 0 ? 0x01 : 0x61;
    }
    std::fill(map.begin() + 4000, map.begin() + 4200, 0x0B);
    test::WriteBytes(strMap, map);
    const std::string strPng = dir.File("map.png");
    // 20,000 LBAs over 200 columns give 100 LBAs a column, so a column's LBAs start at 100 times
    // its number.
    const ChildRun run = RunCli({"picture", "--json", strMap, strPng, "--width", "200"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const Json json = Json::parse(run.strOut);
    // Only heads that occur get a lane. No byte names head 15 here, so there is no lane for LBAs
    // without a head.
    EXPECT_EQ(json["lanes"], Json::array({0, 6}));

    int nWidth = 0;
    int nHeight = 0;
    int nChannels = 0;
    const Bytes png = test::ReadBytes(strPng);
    // The last argument, 3, makes stb_image deliver three bytes a pixel whatever the PNG holds.
    // The offsets in this test rest on that, and not on nChannels.
    stbi_uc* pPixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &nWidth,
                                             &nHeight, &nChannels, 3);
    ASSERT_NE(pPixels, nullptr);
    using namespace insight;
    // The width asked for is that of the map alone; the margins on both sides come on top of it.
    EXPECT_EQ(nWidth, static_cast<int>(kLeft + 200 + kRight));
    // The legend at 200 columns: five codes a row, so four rows, and two rows of notes.
    EXPECT_EQ(nHeight,
              static_cast<int>(kTop + 2 * kLanePitch + kAxisHeight + 6 * kLegendPitch + kBottom));
    EXPECT_EQ(json["width"], nWidth);
    EXPECT_EQ(json["height"], nHeight);
    // The colour at a pixel of the decoded picture. The pixels are stored row by row without gaps,
    // so a pixel starts at (y * width + x) * 3.
    auto at = [&](unsigned x, unsigned y) {
        const stbi_uc* p = pPixels + (std::size_t{y} * static_cast<unsigned>(nWidth) + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    // The bottom row of the first lane. Head 6 has the second lane, one pitch further down: lanes
    // are placed by their order and not by head number.
    const unsigned yLane0 = kTop + kLaneHeight - 1;
    const unsigned yLane6 = kTop + kLanePitch + kLaneHeight - 1;
    // A column is 100 LBAs: column 41 holds LBAs 4100-4199, all code 11 of head 0.
    EXPECT_EQ(at(kLeft + 41, yLane0), kCodePalette[11]);
    EXPECT_EQ(at(kLeft + 41, yLane6), kEmptyLane);
    // Column 5 is LBAs 500-599 of head 0 and column 15 LBAs 1500-1599 of head 6. Where a head has
    // no LBA in a column, its lane shows the empty colour there.
    EXPECT_EQ(at(kLeft + 5, yLane0), kCodePalette[1]);
    EXPECT_EQ(at(kLeft + 15, yLane6), kCodePalette[1]);
    EXPECT_EQ(at(kLeft + 15, yLane0), kEmptyLane);
    stbi_image_free(pPixels);
}

// The picture of a converted Velmar map is the picture of its UDMA map: the same lanes and, where
// the conversion keeps the codes (0, 1 and 8 to 15), the same pixels. The heads include the
// highest, 14, and LBAs of no head.
TEST(InsightCli, PictureOfAVelmarMapIsThatOfItsUdmaMap) {
    TempDir dir;
    const std::string strSource = dir.File("udma.bin");
    const std::string strDest = dir.File("velmar.Map");
    const std::string strParams = dir.File("task.Params");
    constexpr std::size_t kLbas = 60000;
    // One head for each stretch of 7000 LBAs, in an order that is not ascending, so that the lanes
    // must be sorted by the command. 0xF is no head.
    const std::uint8_t heads[] = {0x0, 0x2, 0xE, 0xF, 0x5};
    // The code is taken from this table at every 97th LBA and is 1 elsewhere: LBA 97 gets code 0,
    // LBA 194 code 8. They are all codes that the conversion leaves alone.
    const std::uint8_t codes[] = {0x1, 0x0, 0x8, 0xB, 0xF};
    Bytes map(kLbas + 2047, 0x01);
    for (std::size_t i = 0; i < kLbas; ++i) {
        map[i] = static_cast<std::uint8_t>(heads[(i / 7000) % 5] << 4 |
                                           (i % 97 == 0 ? codes[(i / 97) % 5] : 0x1));
    }
    test::WriteBytes(strSource, map);
    // Here the files convert writes to exist already, the map with one byte for each LBA.
    test::WriteBytes(strDest, Bytes(kLbas, 0));
    test::WriteBytes(strParams, Bytes(248, 0));
    const ChildRun convert = RunCli({"convert", "--quiet", strSource, strDest, strParams});
    ASSERT_EQ(convert.nExit, 0) << convert.strErr;

    struct Drawn {
        Json json;
        int nWidth = 0;
        int nHeight = 0;
        Bytes pixels;
    };
    // Runs picture at 300 columns and returns its report and decoded pixels. The checks inside are
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    auto draw = [&](const std::string& strMap, const std::string& strPng,
                    const std::vector<std::string>& more = {}) {
        Drawn drawn;
        std::vector<std::string> args = {"picture", "--json", strMap, strPng, "--width", "300"};
        args.insert(args.end(), more.begin(), more.end());
        const ChildRun run = RunCli(args);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        drawn.json = Json::parse(run.strOut);
        const Bytes png = test::ReadBytes(strPng);
        int nChannels = 0;
        stbi_uc* pPixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()),
                                                 &drawn.nWidth, &drawn.nHeight, &nChannels, 3);
        EXPECT_NE(pPixels, nullptr);
        // With no picture decoded the pixels stay empty, and the comparisons of the callers then
        // fail instead of reading through a null pointer.
        if (pPixels != nullptr) {
            drawn.pixels.assign(pPixels, pPixels + std::size_t{3} *
                                                       static_cast<std::size_t>(drawn.nWidth) *
                                                       static_cast<std::size_t>(drawn.nHeight));
            stbi_image_free(pPixels);
        }
        return drawn;
    };
    const Drawn udma = draw(strSource, dir.File("udma.png"));
    const Drawn velmar = draw(strDest, dir.File("velmar.png"));
    // Ascending by head, with null for the LBAs of no head at the end.
    EXPECT_EQ(udma.json["lanes"], Json::array({0, 2, 5, 14, nullptr}));
    EXPECT_EQ(velmar.json["lanes"], udma.json["lanes"]);
    EXPECT_EQ(velmar.nWidth, udma.nWidth);
    EXPECT_EQ(velmar.nHeight, udma.nHeight);
    EXPECT_TRUE(velmar.pixels == udma.pixels) << "the pictures differ";

    // A range is drawn as the map cut to it would be, in either format: the same lanes, pixel for
    // pixel down to the axis; the axis labels are the range's own LBAs.
    constexpr std::size_t kFirst = 12345;
    constexpr std::size_t kEnd = 35000; // heads 2, 14, none and 5, not 0
    Bytes cut(map.begin() + kFirst, map.begin() + kEnd);
    // A map file needs its 2047 further bytes, or the last 2047 LBAs of the cut would not be
    // counted as LBAs.
    cut.resize(cut.size() + 2047, 0x01);
    const std::string strCut = dir.File("cut.bin");
    test::WriteBytes(strCut, cut);
    const Drawn whole = draw(strCut, dir.File("cut.png"));
    const std::vector<std::string> range = {"--range", "12345-34999"};
    for (const Drawn& drawn : {draw(strSource, dir.File("range.png"), range),
                               draw(strDest, dir.File("range-velmar.png"), range)}) {
        EXPECT_EQ(drawn.json["range"], (Json{{"first", kFirst}, {"last", kEnd - 1}}));
        EXPECT_EQ(drawn.json["lanes"], Json::array({2, 5, 14, nullptr}));
        EXPECT_EQ(drawn.json["lanes"], whole.json["lanes"]);
        // Fatal, because the comparison of pixels below assumes that both pictures have the same
        // dimensions.
        ASSERT_EQ(drawn.nWidth, whole.nWidth);
        ASSERT_EQ(drawn.nHeight, whole.nHeight);
        // The number of bytes of all rows above the axis: the top margin and the four lanes, three
        // bytes a pixel.
        const std::size_t nAxis =
            (insight::kTop + 4 * insight::kLanePitch) * static_cast<std::size_t>(drawn.nWidth) * 3;
        EXPECT_TRUE(std::equal(drawn.pixels.begin(),
                               drawn.pixels.begin() + static_cast<std::ptrdiff_t>(nAxis),
                               whole.pixels.begin()))
            << "the lanes differ";
        // Below the lanes the pictures have to differ, since one axis starts at LBA 0 and the
        // other at 12345.
        EXPECT_FALSE(drawn.pixels == whole.pixels) << "the axis shows the cut map's LBAs";
    }
}

TEST(InsightCli, PictureCarriesItsProvenance) {
    TempDir dir;
    // A blank and Chinese characters in the name, which must come through unchanged in the PNG's
    // text chunks.
    const std::string strMap = dir.File("磁盘 甲.bin");
    // 5000 LBAs of head 2, code 1: the picture has one lane of one colour, which the end of the
    // test relies on.
    test::WriteBytes(strMap, Bytes(5000 + 2047, 0x21));
    const std::string strPng = dir.File("map.png");
    const ChildRun run = RunCli({"picture", "-q", strMap, strPng, "--width", "64"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const Bytes png = test::ReadBytes(strPng);
    const std::vector<test::PngChunk> chunks = test::ReadPngChunks(png);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().strType, "IHDR");
    EXPECT_EQ(chunks.back().strType, "IEND");
    for (const test::PngChunk& chunk : chunks) {
        EXPECT_TRUE(chunk.bCrcRight) << chunk.strType;
    }
    std::map<std::string, std::string> texts = test::PngTexts(chunks);
    // The time differs from run to run, so it is taken out before the exact comparison and checked
    // by its form further down. If the entry were missing, operator[] would give an empty string
    // and the check of its length would fail.
    const std::string strTime = texts["Creation Time"];
    texts.erase("Creation Time");
    // The whole map is compared, so an additional text would be a failure too; without --range
    // there must be no "LBA range".
    EXPECT_EQ(texts, (std::map<std::string, std::string>{
                         {"Map file", strMap},
                         {"Map format", "udma"},
                         {"LBAs", "5000"},
                         {"Command line",
                          "toravel-cli picture -q " + strMap + " " + strPng + " --width 64"},
                         {"Software", std::string("toravel-cli ") + TORAVEL_VERSION},
                     }));
    // With --range the LBAs drawn, after the map's count.
    const std::string strRangePng = dir.File("range.png");
    ASSERT_EQ(RunCli({"picture", "-q", strMap, strRangePng, "--range", "100-4099"}).nExit, 0);
    const std::map<std::string, std::string> rangeTexts =
        test::PngTexts(test::ReadPngChunks(test::ReadBytes(strRangePng)));
    EXPECT_EQ(rangeTexts.at("LBAs"), "5000");
    EXPECT_EQ(rangeTexts.at("LBA range"), "100-4099");
    // The local time, as 2024-05-17 09:41:07.
    ASSERT_EQ(strTime.size(), 19u) << strTime;
    for (std::size_t i = 0; i < strTime.size(); ++i) {
        // The pattern 0000-00-00 00:00:00, in which '0' stands for any digit and the other
        // characters for themselves.
        const char chWanted = i == 4 || i == 7     ? '-'
                              : i == 10            ? ' '
                              : i == 13 || i == 16 ? ':'
                                                   : '0';
        EXPECT_TRUE(chWanted == '0' ? std::isdigit(static_cast<unsigned char>(strTime[i])) != 0
                                    : strTime[i] == chWanted)
            << strTime;
    }
    // stb_image reads the file with its text chunks, every pixel of the lane code 1 of head 2.
    int nWidth = 0;
    int nHeight = 0;
    int nChannels = 0;
    stbi_uc* pPixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &nWidth,
                                             &nHeight, &nChannels, 3);
    ASSERT_NE(pPixels, nullptr);
    using namespace insight;
    EXPECT_EQ(nWidth, static_cast<int>(kLeft + 64 + kRight));
    // Goes down the lane's first column, at x = kLeft, through all of the lane's rows.
    for (unsigned y = kTop; y < kTop + kLaneHeight; ++y) {
        const stbi_uc* p = pPixels + (std::size_t{y} * static_cast<unsigned>(nWidth) + kLeft) * 3;
        EXPECT_EQ((Rgb{p[0], p[1], p[2]}), kCodePalette[1]) << y;
    }
    stbi_image_free(pPixels);
}

// The weak head of a toravel-mkmaps map in the picture: its code 2 band grows with its share.
TEST(InsightCli, DyingHeadShowsInThePicture) {
    TempDir dir;
    const std::uint64_t nLbas = 4'000'000;
    // Two directories that do not exist yet; the generator creates them. Both runs get the same
    // size and number of heads, and the comparison below needs them to give the same map but for
    // the weak head.
    const std::string strPlain = dir.File("plain");
    const std::string strWeak = dir.File("weak");
    ASSERT_EQ(
        RunChild({TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), "--heads", "4", strPlain}).nExit,
        0);
    ASSERT_EQ(RunChild({TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), "--heads", "4",
                        "--weak-head", "2", strWeak})
                  .nExit,
              0);
    const Bytes plain = test::ReadBytes(strPlain + "/udma.bin");
    const Bytes weak = test::ReadBytes(strWeak + "/udma.bin");
    ASSERT_EQ(weak.size(), plain.size());
    // The maps differ only where head 2, from the middle of the user area on, holds code 2; its
    // share of code 2 there rises to 45 % at the end.
    const std::uint64_t nMapped = nLbas - nLbas / 256;
    std::uint64_t nLate = 0;
    std::uint64_t nLateBad = 0;
    for (std::uint64_t i = 0; i < weak.size(); ++i) {
        if (weak[i] != plain[i]) {
            ASSERT_EQ(weak[i], 0x22) << i;
            ASSERT_EQ(plain[i] >> 4, 2) << i;
            ASSERT_GE(i, nMapped / 2) << i;
        }
        // The last tenth of the user area, from LBA 3,585,937 on, and only the LBAs that belong to
        // head 2.
        if (i >= nMapped * 9 / 10 && i < nMapped && plain[i] >> 4 == 2) {
            ++nLate;
            // Counts only the LBAs that --weak-head turned bad. Those that have code 2 in the
            // plain map as well stay in nLate and are not counted here.
            nLateBad += weak[i] == 0x22 && plain[i] != 0x22;
        }
    }
    // In the last tenth the share rises from 40.5 % to 45 %.
    EXPECT_NEAR(static_cast<double>(nLateBad) / static_cast<double>(nLate), 0.4275, 0.02);

    // At 100 columns each column is 40,000 LBAs. Head 2's lane (the third) shows code 2 in
    // proportion to its share of head 2's LBAs in the column, within one row, as long as code 1
    // stays the background.
    const std::string strPng = dir.File("weak.png");
    ASSERT_EQ(RunCli({"picture", "-q", strWeak + "/udma.bin", strPng, "--width", "100"}).nExit, 0);
    const Bytes png = test::ReadBytes(strPng);
    int nWidth = 0;
    int nHeight = 0;
    int nChannels = 0;
    stbi_uc* pPixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &nWidth,
                                             &nHeight, &nChannels, 3);
    ASSERT_NE(pPixels, nullptr);
    using namespace insight;
    // The mean rows of code 2 over the columns that hold head 2, in the first half and the last
    // tenth.
    std::array<double, 2> dRows{};
    std::array<double, 2> dShares{}; // for a failure's message
    std::array<unsigned, 2> nColumns{};
    for (unsigned c = 0; c < 100; ++c) {
        std::array<std::uint64_t, 16> nCodes{};
        std::uint64_t nHead = 0;
        // Uses the picture code's own division into columns, so the counts cover just the LBAs
        // that a column is drawn from. The first LBA of the next column is the end, not included.
        for (std::uint64_t i = ColumnFirstLba(nLbas, 100, c); i < ColumnFirstLba(nLbas, 100, c + 1);
             ++i) {
            if (weak[i] >> 4 == 2) {
                ++nCodes[weak[i] & 0xF];
                ++nHead;
            }
        }
        unsigned nRows = 0;
        // Head 2 has the third lane, because heads 0 and 1 occur and take the two above it. The
        // loop counts the rows of this column that have the colour of code 2.
        for (unsigned y = 0; y < kLaneHeight; ++y) {
            const stbi_uc* p = pPixels + ((std::size_t{kTop + 2 * kLanePitch + y}) *
                                              static_cast<unsigned>(nWidth) +
                                          kLeft + c) *
                                             3;
            nRows += Rgb{p[0], p[1], p[2]} == kCodePalette[2];
        }
        // A column without any LBA of head 2 must not show the head's bad code at all, and would
        // divide by zero below.
        if (nHead == 0) {
            EXPECT_EQ(nRows, 0u) << c;
            continue;
        }
        // The share of code 2 as a number of rows: 45 % of a lane of 32 rows is 14.4 rows, so 14
        // or 15 drawn rows pass.
        const double dShare =
            static_cast<double>(nCodes[2]) * kLaneHeight / static_cast<double>(nHead);
        // The comparison in rows holds only while code 1 has more than half of the head's LBAs in
        // the column, so this condition is checked and not assumed.
        ASSERT_GT(nCodes[1] * 2, nHead) << c;
        EXPECT_LT(std::abs(nRows - dShare), 1.0) << c << ": " << nRows << " for " << dShare;
        if (c < 50 || c >= 90) {
            dRows[c < 50 ? 0 : 1] += nRows;
            dShares[c < 50 ? 0 : 1] += dShare;
            ++nColumns[c < 50 ? 0 : 1];
        }
    }
    stbi_image_free(pPixels);
    // Only the plain map's own odd runs of code 2 in the first half; 40 to 45 % of 32 rows in the
    // last tenth.
    ASSERT_GT(nColumns[0], 10u);
    ASSERT_GT(nColumns[1], 2u);
    EXPECT_LT(dRows[0] / nColumns[0], 1.0);
    // 40.5 % of 32 rows is 12.96, so 12 leaves almost a row for rounding.
    EXPECT_GT(dRows[1] / nColumns[1], 12.0) << dShares[1] / nColumns[1];
}

// A domain mapfile without the header lines that name the command line and the time.
std::string WithoutRunLines(const std::string& strText) {
    std::string strOut;
    for (std::size_t nAt = 0; nAt < strText.size();) {
        // nEnd is one past the line's newline. When the last line has none, npos is cut down to
        // the last character: in "a\nb" the lines end at 2 and 3. Each round moves on by at least
        // one character, and an empty text never gets here, so size() - 1 does not wrap.
        const std::size_t nEnd = std::min(strText.find('\n', nAt), strText.size() - 1) + 1;
        const auto starts = [&](const char* pszStart) {
            return strText.compare(nAt, std::strlen(pszStart), pszStart) == 0;
        };
        if (!starts("# Command line:") && !starts("# Start time:") && !starts("# Current time:")) {
            strOut += strText.substr(nAt, nEnd - nAt);
        }
        nAt = nEnd;
    }
    return strOut;
}

// Columns a text takes on a terminal: CJK characters (three UTF-8 bytes here) take two.
std::size_t Columns(const std::string& strLine) {
    std::size_t nColumns = 0;
    for (std::size_t i = 0; i < strLine.size();) {
        const auto ch = static_cast<unsigned char>(strLine[i]);
        // The first byte of a UTF-8 character tells its length. The loop steps from first byte to
        // first byte and so needs valid UTF-8. "磁头 5" is eight bytes in four characters and takes
        // 2 + 2 + 1 + 1 = 6 columns.
        const std::size_t nBytes = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        nColumns += nBytes >= 3 ? 2 : 1;
        i += nBytes;
    }
    return nColumns;
}

// Splits a text at its line ends, which are dropped. Blank lines are kept as empty strings, but a
// newline at the very end adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    for (std::size_t nAt = 0; nAt < strText.size();) {
        const std::size_t nEnd = std::min(strText.find('\n', nAt), strText.size());
        lines.push_back(strText.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
    }
    return lines;
}

// A UDMA map and the Velmar map converted from it say the same in every command: codes are
// numbered as in the UDMA map in both.
TEST(InsightCli, OneNumberingForBothFormats) {
    MapSet maps(2'000'000, 6);
    const ChildRun udma = RunCli({"stats", "--json", maps.strSource});
    const ChildRun velmar = RunCli({"stats", "--json", maps.strDest});
    ASSERT_EQ(udma.nExit, 0) << udma.strErr;
    ASSERT_EQ(velmar.nExit, 0) << velmar.strErr;
    Json a = Json::parse(udma.strOut);
    Json b = Json::parse(velmar.strOut);
    EXPECT_EQ(a["codeNumbering"], "udma");
    EXPECT_EQ(b["format"], "velmar");
    // The file name and the format are the two fields that have to differ. Everything else in the
    // two reports must be equal, so a field added to only one of them fails as well.
    for (Json* pJson : {&a, &b}) {
        pJson->erase("map");
        pJson->erase("format");
    }
    EXPECT_EQ(a, b);
    // The map holds codes 2 to 6, which the conversion permutes.
    for (unsigned c = 2; c <= 6; ++c) {
        EXPECT_GT(a["codes"][c], 0u) << c;
    }
    // The tables too, but for the title that names the file and its format.
    const ChildRun udmaText = RunCli({"stats", maps.strSource});
    const ChildRun velmarText = RunCli({"stats", maps.strDest});
    // From the first line end on, which drops the title line and keeps the rest of the output.
    const std::string strTable = udmaText.strOut.substr(udmaText.strOut.find('\n'));
    EXPECT_EQ(velmarText.strOut.substr(velmarText.strOut.find('\n')), strTable);
    EXPECT_NE(strTable.find("UDMA 码"), std::string::npos);

    // Each list has at least one code that the conversion changes, so a domain chosen by the
    // Velmar map's raw codes would contain other LBAs.
    for (const char* pszCodes : {"2", "3,5", "0,4,6"}) {
        SCOPED_TRACE(pszCodes);
        const ChildRun fromUdma =
            RunCli({"domain", maps.strSource, "--head", "0,2", "--code", pszCodes});
        const ChildRun fromVelmar =
            RunCli({"domain", maps.strDest, "--head", "0,2", "--code", pszCodes});
        ASSERT_EQ(fromUdma.nExit, 0) << fromUdma.strErr;
        ASSERT_EQ(fromVelmar.nExit, 0) << fromVelmar.strErr;
        // At least one finished block, so that the equality below is not one of two domains that
        // choose nothing.
        EXPECT_NE(fromUdma.strOut.find("  +\n"), std::string::npos);
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
        // mapfiles.
        EXPECT_TRUE(WithoutRunLines(fromUdma.strOut) == WithoutRunLines(fromVelmar.strOut))
            << "the domains differ";
    }

    // The pictures are the same PNG but for the chunks that say where each comes from.
    const auto chunksOf = [&](const std::string& strMap, const std::string& strPng) {
        EXPECT_EQ(RunCli({"picture", "-q", strMap, strPng, "--width", "300"}).nExit, 0);
        std::vector<test::PngChunk> chunks = test::ReadPngChunks(test::ReadBytes(strPng));
        // Text chunks name the map, its format and the command line, which differ between the two
        // runs. The chunks left describe and hold the image.
        std::erase_if(chunks, [](const test::PngChunk& chunk) {
            return chunk.strType == "tEXt" || chunk.strType == "iTXt";
        });
        return chunks;
    };
    const auto fromUdma = chunksOf(maps.strSource, maps.dir.File("udma.png"));
    const auto fromVelmar = chunksOf(maps.strDest, maps.dir.File("velmar.png"));
    ASSERT_EQ(fromUdma.size(), fromVelmar.size());
    // A PNG has at least IHDR, IDAT and IEND, so a smaller number would mean that there is nothing
    // to compare.
    ASSERT_GE(fromUdma.size(), 3u);
    for (std::size_t i = 0; i < fromUdma.size(); ++i) {
        EXPECT_EQ(fromUdma[i].strType, fromVelmar[i].strType);
        EXPECT_TRUE(fromUdma[i].data == fromVelmar[i].data) << fromUdma[i].strType;
    }
}

// .bin is a UDMA map and .map a Velmar map, in any case; any other name needs --format.
TEST(InsightCli, FormatFromTheExtensionOnly) {
    TempDir dir;
    // Head 2, code 3 throughout: a Velmar map writes that as 0x36, which read as a UDMA map would
    // be head 3, code 6.
    const Bytes udma(5000 + 2047, 0x23);
    const Bytes velmar(5000, 0x36);
    struct Case {
        std::string strName;
        const Bytes* pBytes;
        std::vector<std::string> options;
        const char* pszFormat; // nullptr: refused
    };
    // The names without a known extension come twice: without --format they are refused, with it
    // the same bytes are read.
    const std::vector<Case> cases = {
        {"d.bin", &udma, {}, "udma"},
        {"D.BIN", &udma, {}, "udma"},
        {"v.map", &velmar, {}, "velmar"},
        {"V.Map", &velmar, {}, "velmar"},
        {"copy.dat", &velmar, {}, nullptr},
        {"noext", &udma, {}, nullptr},
        {"copy.dat", &velmar, {"--format", "velmar"}, "velmar"},
        {"noext", &udma, {"--format", "udma"}, "udma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName + (c.options.empty() ? "" : " " + c.options[1]));
        const std::string strMap = dir.File(c.strName);
        test::WriteBytes(strMap, *c.pBytes);
        std::vector<std::string> args = {"stats", "--json", strMap};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ChildRun run = RunCli(args);
        if (c.pszFormat == nullptr) {
            const std::string strText =
                "无法从文件名" + strMap +
                "得知 Map 格式：扩展名须为 .bin（UDMA Map）或 .map（Velmar Map），否则请用 "
                "--format udma 或 --format velmar 指明！\n";
            // Exit 2, as for other mistakes in the arguments: the format is settled by the name
            // and never guessed from the contents.
            EXPECT_EQ(run.nExit, 2);
            EXPECT_EQ(run.strErr, strText);
            EXPECT_TRUE(run.strOut.empty());
            // The same for the commands that write: nothing written.
            const ChildRun picture = RunCli({"picture", strMap, dir.File("p.png")});
            const ChildRun domain =
                RunCli({"domain", strMap, "--head", "2", "-o", dir.File("d.txt")});
            EXPECT_EQ(picture.nExit, 2);
            EXPECT_EQ(picture.strErr, strText);
            EXPECT_EQ(domain.nExit, 2);
            EXPECT_EQ(domain.strErr, strText);
            EXPECT_FALSE(std::filesystem::exists(dir.File("p.png")));
            EXPECT_FALSE(std::filesystem::exists(dir.File("d.txt")));
        } else {
            ASSERT_EQ(run.nExit, 0) << run.strErr;
            const Json json = Json::parse(run.strOut);
            EXPECT_EQ(json["format"], c.pszFormat);
            // One head and no entry for LBAs without one. A Velmar map read as a UDMA map would
            // give head 3 with code 6 here.
            ASSERT_EQ(json["heads"].size(), 1u);
            EXPECT_EQ(json["heads"][0]["head"], 2);
            EXPECT_EQ(json["heads"][0]["codes"][3], 5000);
        }
        // Where file names ignore case, D.BIN and d.bin are the same file. Removing it lets each
        // case write its own name afresh.
        std::filesystem::remove(strMap);
    }
}

// --head and --code take one comma-separated list each, before or after the map.
TEST(InsightCli, HeadAndCodeListsInAnyPosition) {
    TempDir dir;
    const std::string strMap = dir.File("disk.bin");
    Bytes map(3000 + 2047, 0x01);
    for (std::size_t i = 0; i < 3000; ++i) {
        // Heads 0, 1 and 2 take turns every 100 LBAs, and every seventh LBA has code 5 instead of
        // 1. The codes 1 and 5 together therefore choose all LBAs of the heads asked for.
        map[i] = static_cast<std::uint8_t>((i / 100) % 3 * 0x10 | (i % 7 == 0 ? 5 : 1));
    }
    test::WriteBytes(strMap, map);
    // The same choice written with the options after the map, before it and around it, with an
    // equals sign, and with --head given twice, where the two values add up.
    const std::vector<std::vector<std::string>> orders = {
        {"domain", "-q", strMap, "--head", "0,2", "--code", "1,5"},
        {"domain", "--head", "0,2", strMap, "--code", "1,5", "-q"},
        {"domain", "--code", "1,5", "--head", "0,2", strMap, "-q"},
        {"domain", "--head=0,2", "-q", "--code=1,5", strMap},
        {"domain", "-q", "--head", "0", "--head", "2", "--code", "1,5", strMap},
    };
    std::string strFirst;
    for (const auto& args : orders) {
        SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
        const ChildRun run = RunCli(args);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const std::string strDomain = WithoutRunLines(run.strOut);
        // The first order serves as the reference for the others and is itself checked for its
        // first block.
        if (strFirst.empty()) {
            strFirst = strDomain;
            // LBAs 0-99 of head 0 are one block: 100 sectors of 512 bytes are 51,200 bytes, or
            // 0xC800.
            EXPECT_NE(strFirst.find("0x00000000  0x0000C800  +\n"), std::string::npos) << strFirst;
        }
        EXPECT_EQ(strDomain, strFirst);
    }
    // The map stands right after the value of --head, which must take one argument only and not
    // the path as a second one.
    const ChildRun one = RunCli({"domain", "--head", "0", strMap});
    EXPECT_EQ(one.nExit, 0) << one.strErr;
}

// The stats tables fit 100 columns, with six heads and with fifteen, and show only the codes the
// map holds; a share that is not 0 never shows as 0.00 %.
TEST(InsightCli, StatsTableFitsAHundredColumns) {
    for (const auto& [nLbas, nHeads] : {std::pair{20'000'000, 6}, std::pair{2'000'000, 15}}) {
        SCOPED_TRACE(nHeads);
        MapSet maps(nLbas, nHeads);
        const ChildRun run = RunCli({"stats", maps.strSource});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const std::vector<std::string> lines = Lines(run.strOut);
        ASSERT_GT(lines.size(), 40u);
        // The title names the file, as long as its path is.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_LE(Columns(lines[i]), 100u) << lines[i];
        }
        EXPECT_NE(run.strOut.find("磁头 " + std::to_string(nHeads - 1)), std::string::npos);
    }

    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    // Head 0 code 1 but for one LBA of code 2.
    Bytes map(100'000 + 2047, 0x01);
    // One LBA in 100,000, a share of 0.001 %, which two decimals would round to 0.00 %. It also
    // splits head 0 into three runs: LBAs 0-499, 500 and 501-99,999.
    map[500] = 0x02;
    test::WriteBytes(strMap, map);
    const ChildRun run = RunCli({"stats", strMap});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const std::vector<std::string> lines = Lines(run.strOut);
    // The lines that begin with strStart, in order. The blank at the end of "1 " keeps rows of 10
    // to 15 out.
    const auto row = [&](const std::string& strStart) {
        std::vector<std::string> rows;
        for (const std::string& strLine : lines) {
            if (strLine.compare(0, strStart.size(), strStart) == 0) {
                rows.push_back(strLine);
            }
        }
        return rows;
    };
    // Head 0: its LBAs, share, first, last, runs, most frequent code, the share outside it, the
    // median of the LBAs it reads in a row.
    EXPECT_EQ(row("0 "), std::vector<std::string>{
                             "0     100,000  100.00%       0  99,999     3           1    "
                             "<0.01%     100,000"});
    // Per code: only codes 1 and 2, in the table per head and in the totals.
    EXPECT_EQ(row("1 "), (std::vector<std::string>{"1        99,999", "1        99,999  >99.99%"}));
    EXPECT_EQ(row("2 "), (std::vector<std::string>{"2             1", "2             1   <0.01%"}));
    // The single row is head 0's own. Codes 0, 3 and 15 do not occur and have no row in either
    // table.
    EXPECT_EQ(row("0 ").size() + row("3 ").size() + row("15 ").size(), 1u);
    EXPECT_EQ(lines.size(), 17u) << run.strOut;

    const Json json = Json::parse(RunCli({"stats", "--json", strMap}).strOut);
    EXPECT_EQ(json["heads"][0]["mostFrequentCode"], 1);
    EXPECT_EQ(json["heads"][0]["outsideLbas"], 1);
    EXPECT_DOUBLE_EQ(json["heads"][0]["outsideShare"].get<double>(), 1e-5);
    EXPECT_EQ(json["outsideLbas"], 1);
    EXPECT_EQ(json["codes"][2], 1);
}

// A domain that chooses no LBA is refused and leaves nothing; one that does counts its finished
// blocks.
TEST(InsightCli, DomainThatChoosesNoLbaIsAFailure) {
    TempDir dir;
    const std::string strMap = dir.File("udma.bin");
    // Head 0 at LBAs 0-9 and 20-29, head 2 between and after; codes 1 but LBA 25, code 3.
    Bytes map(40 + 2047, 0x21);
    std::fill(map.begin(), map.begin() + 10, 0x01);
    std::fill(map.begin() + 20, map.begin() + 30, 0x01);
    map[25] = 0x03;
    test::WriteBytes(strMap, map);
    const std::string strOut = dir.File("d.map");
    const std::string strText =
        "所选磁头和 UDMA 码在文件" + strMap + "中没有任何 LBA，没有写出域文件！";
    // Three ways to choose nothing: a head the map does not have, a code that its heads do not
    // have, and the inverse of every head present.
    for (const std::vector<std::string>& choice : {std::vector<std::string>{"--head", "5"},
                                                   {"--head", "0,2", "--code", "4"},
                                                   {"--head", "0,2,none", "--invert"}}) {
        SCOPED_TRACE(choice[1]);
        // Once with a file to write and once for standard output, which must stay empty as well
        // and not carry the header of a domain.
        for (const bool bToFile : {true, false}) {
            std::vector<std::string> args = {"domain", "-q", strMap};
            args.insert(args.end(), choice.begin(), choice.end());
            if (bToFile) {
                args.insert(args.end(), {"-o", strOut});
            }
            const ChildRun run = RunCli(args);
            EXPECT_EQ(run.nExit, 1);
            EXPECT_EQ(run.strErr, strText + "\n");
            EXPECT_TRUE(run.strOut.empty()) << run.strOut;
        }
        std::vector<std::string> args = {"domain", "--json", strMap, "-o", strOut};
        args.insert(args.end(), choice.begin(), choice.end());
        const ChildRun json = RunCli(args);
        EXPECT_EQ(json.nExit, 1);
        EXPECT_EQ(Json::parse(json.strOut)["failure"], strText);
        // Only udma.bin may be there: no domain file, and no unfinished one under another name.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }

    // Head 0: two finished blocks of 20 LBAs among four blocks.
    const ChildRun run = RunCli({"domain", "-q", strMap, "--head", "0", "-o", strOut});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    // This line appears in spite of -q, and on standard output, which is free because the domain
    // goes to a file.
    EXPECT_EQ(run.strOut,
              "已写出 ddrescue 域文件" + strOut +
                  "（供 ddrescue --domain-mapfile 即 -m 使用）：20 个 LBA 标为完成（+），共 2 "
                  "个完成块；磁头和码均按 UDMA Map 编号（UDMA 码）。\n");
    const Bytes written = test::ReadBytes(strOut);
    const std::string strDomain(written.begin(), written.end());
    EXPECT_NE(
        strDomain.find("# A domain for ddrescue --domain-mapfile (-m), not a rescue mapfile."),
        std::string::npos)
        << strDomain;
    std::filesystem::remove(strOut);
    const Json json = Json::parse(
        RunCli({"domain", "--json", strMap, "--head", "0", "--code", "3", "-o", strOut}).strOut);
    // Code 3 of head 0 is LBA 25 alone, so the blocks are 0-24, 25 and 26-39.
    EXPECT_EQ(json["chosenLbas"], 1);
    EXPECT_EQ(json["chosenBlocks"], 1);
    EXPECT_EQ(json["blocks"], 3);
    EXPECT_EQ(json["range"], Json(nullptr));
    EXPECT_EQ(json["codeNumbering"], "udma");

    // With --range only the range's LBAs can be chosen, --invert too; the LBAs before it are one
    // non-tried block, the domain ends with the range. A range without the heads is refused.
    struct RangeCase {
        std::vector<std::string> args;
        std::string strBlocks; // in sectors: first, count, status
        std::uint64_t nChosen;
    };
    // In 5-24 head 0 has LBAs 5-9 and 20-24, ten in all. The inverse chooses 10-19 there, and LBAs
    // 0-4 before the range merge with the unchosen 5-9 into one block of ten. The last two cases
    // leave no LBA: head 0 has none in 10-19, and the inverse of both heads is empty.
    for (const RangeCase& c : std::vector<RangeCase>{
             {{"--head", "0", "--range", "5-24"}, "0 5 ?,5 5 +,10 10 ?,20 5 +", 10},
             {{"--head", "0", "--invert", "--range", "5-24"}, "0 10 ?,10 10 +,20 5 ?", 10},
             {{"--head", "2", "--code", "1", "--range", "0-12"}, "0 10 ?,10 3 +", 3},
             {{"--head", "0", "--code", "3", "--range", "25-25"}, "0 25 ?,25 1 +", 1},
             {{"--head", "0", "--range", "10-19"}, "", 0},
             {{"--head", "0,2", "--invert", "--range", "0-39"}, "", 0},
         }) {
        SCOPED_TRACE(c.args.back()); // the range, last
        std::filesystem::remove(strOut);
        std::vector<std::string> args = {"domain", "--json", strMap, "-o", strOut};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildRun ranged = RunCli(args);
        const Json result = Json::parse(ranged.strOut);
        // With nothing chosen the text also names the range's two ends, which are cut here from
        // the argument at its hyphen.
        if (c.nChosen == 0) {
            EXPECT_EQ(ranged.nExit, 1);
            EXPECT_EQ(result["failure"], "所选磁头和 UDMA 码在文件" + strMap + "的 LBA " +
                                             c.args.back().substr(0, c.args.back().find('-')) +
                                             " 至 " +
                                             c.args.back().substr(c.args.back().find('-') + 1) +
                                             " 中没有任何 LBA，没有写出域文件！");
            EXPECT_FALSE(std::filesystem::exists(strOut));
            continue;
        }
        ASSERT_EQ(ranged.nExit, 0) << ranged.strErr;
        EXPECT_EQ(result["chosenLbas"], c.nChosen);
        const std::string strRange = c.args.back();
        // std::stoull stops at the first character that is not a digit, so "5-24" gives 5.
        EXPECT_EQ(result["range"],
                  (Json{{"first", std::stoull(strRange)},
                        {"last", std::stoull(strRange.substr(strRange.find('-') + 1))}}));
        std::string strBlocks;
        const Bytes domain = test::ReadBytes(strOut);
        std::istringstream lines(std::string(domain.begin(), domain.end()));
        std::string strLine;
        // The first line that is no comment is the mapfile's status line and not a block.
        // std::exchange returns true for it once and false from then on; comment lines are caught
        // before it and do not use the flag up.
        bool bStatus = true;
        while (std::getline(lines, strLine)) {
            if (strLine[0] == '#' || std::exchange(bStatus, false)) {
                continue;
            }
            std::istringstream fields(strLine);
            std::string strPos;
            std::string strSize;
            std::string strState;
            fields >> strPos >> strSize >> strState;
            // Positions and sizes are in bytes and hexadecimal; dividing by the 512-byte sector
            // size gives LBAs again. The block "0x00000A00 0x00000A00 +" becomes "5 5 +".
            strBlocks += (strBlocks.empty() ? "" : ",") +
                         std::to_string(std::stoull(strPos, nullptr, 16) / 512) + " " +
                         std::to_string(std::stoull(strSize, nullptr, 16) / 512) + " " + strState;
        }
        EXPECT_EQ(strBlocks, c.strBlocks);
    }
}

// A domain file many times longer than one write reads back whole: the bytes the same command
// prints on standard output, one block a sector in order, and, where ddrescuelog is installed,
// a mapfile it accepts with the chosen sectors finished.
TEST(InsightCli, LongDomainFileIsWrittenWhole) {
    TempDir dir;
    constexpr std::uint64_t kLbas = 10000; // heads 0 and 1 in turn: a block a sector
    Bytes map(kLbas + 2047, 0x01);
    for (std::uint64_t s = 1; s < kLbas; s += 2) {
        // Odd LBAs go to head 1, so no two neighbouring LBAs have the same status and no blocks
        // can be merged.
        map[s] = 0x11;
    }
    const std::string strMap = dir.File("alternating.bin");
    const std::string strDomain = dir.File("head0.map");
    test::WriteBytes(strMap, map);
    const ChildRun run = RunCli({"domain", "--json", strMap, "--head", "0", "-o", strDomain});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(Json::parse(run.strOut)["chosenLbas"], kLbas / 2);
    const Bytes written = test::ReadBytes(strDomain);
    // More than 196,608 bytes. A block line such as "0x00000000  0x00000200  +" takes 26 bytes
    // with its newline, so the 10,000 lines come to some 260,000.
    EXPECT_GT(written.size(), std::size_t{3} << 16);
    const std::string strWritten(written.begin(), written.end());
    const ChildRun printed = RunCli({"domain", strMap, "--head", "0"});
    ASSERT_EQ(printed.nExit, 0) << printed.strErr;
    EXPECT_TRUE(WithoutRunLines(strWritten) == WithoutRunLines(printed.strOut));

    std::istringstream lines(strWritten);
    std::uint64_t nBlocks = 0;
    bool bStatus = true;
    // Walks through the blocks after the comments and the status line. Each must begin where the
    // one before it ended and be one sector long, so a piece lost, repeated or out of order shows
    // at its first line.
    for (std::string strLine; std::getline(lines, strLine);) {
        if (strLine[0] == '#' || std::exchange(bStatus, false)) {
            continue;
        }
        std::istringstream fields(strLine);
        std::string strPos;
        std::string strSize;
        std::string strState;
        fields >> strPos >> strSize >> strState;
        ASSERT_EQ(std::stoull(strPos, nullptr, 16), nBlocks * 512) << strLine;
        ASSERT_EQ(std::stoull(strSize, nullptr, 16), 512u) << strLine;
        ASSERT_EQ(strState, nBlocks % 2 == 0 ? "+" : "?") << strLine;
        ++nBlocks;
    }
    // The loop checks only the lines that are there; the count shows that the file was not cut off
    // at its end.
    EXPECT_EQ(nBlocks, kLbas);

#ifndef _WIN32
    // The shell's exit code tells whether the program can be run. Where it cannot, only this part
    // is left out and the checks above still count.
    if (std::system("ddrescuelog --version >/dev/null 2>&1") == 0) {
        std::string strFinished;
        for (std::uint64_t s = 0; s < kLbas; s += 2) {
            strFinished += std::to_string(s) + "\n";
        }
        // -l+ lists the finished blocks, and -b 512 makes the numbers listed sector numbers, here
        // equal to LBAs.
        const ChildRun listed = RunChild({"ddrescuelog", "-b", "512", "-l+", strDomain});
        ASSERT_EQ(listed.nExit, 0) << listed.strErr;
        EXPECT_TRUE(listed.strOut == strFinished) << listed.strOut.substr(0, 200);
    }
#endif
}

// Fifteen is the highest number of heads, because the value 15 in a map byte stands for no head.
// The rest checks the generator's help and refusals.
TEST(Mkmaps, FifteenHeadsAndHelpInChinese) {
    MapSet maps(1'500'000, 15);
    const ChildRun verify = RunCli({"verify", maps.strSource, maps.strDest, maps.strParams});
    EXPECT_EQ(verify.nExit, 0) << verify.strErr;
    EXPECT_EQ(test::ReadBytes(maps.strParams)[212], 15);

    const ChildRun help = RunChild({TORAVEL_MKMAPS, "--help"});
    EXPECT_EQ(help.nExit, 0);
    EXPECT_NE(help.strOut.find("用法"), std::string::npos) << help.strOut;
    EXPECT_NE(help.strOut.find("--weak-head"), std::string::npos);
    // English words that must not be left in the Chinese help: headings, the description of the
    // help option and the names of value types.
    for (const char* pszEnglish : {"Usage", "Positionals", "Options", "Print this help", "REQUIRED",
                                   "TEXT", "UINT", "FLOAT", "in ["}) {
        EXPECT_EQ(help.strOut.find(pszEnglish), std::string::npos) << pszEnglish;
    }
    TempDir dir;
    // With three heads the numbers go from 0 to 2, so 3 is the first that is out of range.
    const ChildRun badHead =
        RunChild({TORAVEL_MKMAPS, "--heads", "3", "--weak-head", "3", test::Utf8(dir.Path())});
    EXPECT_EQ(badHead.nExit, 2);
    EXPECT_EQ(badHead.strErr, "逐渐变坏的磁头须为 0 到 2（3）！\n");
    EXPECT_EQ(RunChild({TORAVEL_MKMAPS, "--heads", "16", test::Utf8(dir.Path())}).nExit, 2);
    // The refused runs must not have written anything into the directory they were given.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

#ifndef _WIN32

// The lines of a program's output that are numbers.
std::vector<std::uint64_t> Numbers(const std::string& strText) {
    std::vector<std::uint64_t> numbers;
    std::size_t nAt = 0;
    while (nAt < strText.size()) {
        // npos on a last line without a newline makes the length below very large, and substr then
        // takes the rest of the text.
        const std::size_t nEnd = strText.find('\n', nAt);
        const std::string strLine = strText.substr(nAt, nEnd - nAt);
        if (!strLine.empty()) {
            // std::stoull throws on a line that does not start with a number, so the text may hold
            // only numbers and blank lines.
            numbers.push_back(std::stoull(strLine));
        }
        nAt = nEnd == std::string::npos ? strText.size() : nEnd + 1;
    }
    return numbers;
}

// The number that follows strLabel (and blanks) in strText; -1 when there is none.
std::int64_t SizeAfter(const std::string& strText, const std::string& strLabel) {
    std::size_t nAt = strText.find(strLabel);
    if (nAt == std::string::npos) {
        return -1;
    }
    // std::stoll reads up to the first character that is not a digit: "rescued:   512 B" gives
    // 512.
    nAt = strText.find_first_not_of(' ', nAt + strLabel.size());
    return std::stoll(strText.substr(nAt));
}

// Uses the domain for its purpose: ddrescue copies a small disk with it, and only the sectors of
// head 3 may arrive in the image. ddrescuelog then reads the same file back.
TEST(InsightCli, DomainImagesOneHeadWithTheRealDdrescue) {
    if (std::system("ddrescue --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    TempDir dir;
    constexpr std::size_t kSectors = 120;
    constexpr std::size_t kSector = 512;
    // A disk whose every sector is told apart by its bytes, and a map whose heads 0, 3 and 5
    // come in stretches of different lengths; no head for the last sectors.
    Bytes disk(kSectors * kSector);
    Bytes map(kSectors + 2047, 0x51);
    std::vector<std::uint64_t> head3;
    for (std::size_t s = 0; s < kSectors; ++s) {
        // Sector s is filled with the byte s + 1, so the values go from 1 to 120. None is 0, which
        // in the image means that a sector was not copied, and no two sectors are alike.
        std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(s * kSector), kSector,
                    static_cast<std::uint8_t>(s + 1));
        // Sector 5 gives 25 / 7 = 3, divisible by 3, so head 0. Sector 6 gives 36 / 7 = 5, which
        // is not, and 6 / 5 = 1 is odd, so head 3.
        const unsigned nHead = s >= 110 ? 0xF : (s * s / 7) % 3 == 0 ? 0 : (s / 5) % 2 ? 3 : 5;
        map[s] = static_cast<std::uint8_t>(nHead << 4 | (s % 4));
        if (nHead == 3) {
            // Collected in ascending order, which the walk through the image and the comparison
            // with ddrescuelog's list both need.
            head3.push_back(s);
        }
    }
    // Makes sure that the formula above gives head 3 a fair number of sectors to copy.
    ASSERT_GT(head3.size(), 10u);
    const std::string strDisk = dir.File("disk.img");
    const std::string strMap = dir.File("udma.bin");
    const std::string strDomain = dir.File("head3.map");
    test::WriteBytes(strDisk, disk);
    test::WriteBytes(strMap, map);

    const ChildRun run = RunCli({"domain", "--json", strMap, "--head", "3", "-o", strDomain});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(Json::parse(run.strOut)["chosenLbas"], head3.size());

    const std::string strImage = dir.File("head3.img");
    const ChildRun copy = RunChild({"ddrescue", "-q", "--domain-mapfile=" + strDomain, strDisk,
                                    strImage, dir.File("rescue.map")});
    ASSERT_EQ(copy.nExit, 0) << copy.strErr;
    Bytes image = test::ReadBytes(strImage);
    // The image may end after the last sector copied. Zeros up to the disk's size stand for the
    // sectors behind it.
    image.resize(disk.size(), 0);
    std::size_t nNext = 0;
    for (std::size_t s = 0; s < kSectors; ++s) {
        // nNext is the next entry of head3 still to be met. As both run upwards, one comparison
        // tells whether sector s was chosen.
        const bool bChosen = nNext < head3.size() && head3[nNext] == s;
        nNext += bChosen ? 1 : 0;
        const Bytes sector(image.begin() + static_cast<std::ptrdiff_t>(s * kSector),
                           image.begin() + static_cast<std::ptrdiff_t>((s + 1) * kSector));
        // A chosen sector must hold the disk's bytes for it, any other only zeros: this catches
        // sectors copied without need as well as those left out.
        EXPECT_EQ(sector, Bytes(kSector, bChosen ? static_cast<std::uint8_t>(s + 1) : 0)) << s;
    }

    // ddrescuelog reads the file back: the finished sectors are exactly head 3's, the rest
    // non-tried.
    const ChildRun listed = RunChild({"ddrescuelog", "-b", "512", "-l+", strDomain});
    ASSERT_EQ(listed.nExit, 0) << listed.strErr;
    EXPECT_EQ(Numbers(listed.strOut), head3);
    const ChildRun status = RunChild({"ddrescuelog", "-t", strDomain});
    ASSERT_EQ(status.nExit, 0) << status.strErr;
    // The sizes are in bytes, so the chosen sectors count 512 each, and both sizes together make
    // up the whole disk.
    EXPECT_EQ(SizeAfter(status.strOut, "rescued:"), head3.size() * kSector) << status.strOut;
    EXPECT_EQ(SizeAfter(status.strOut, "non-tried:"), (kSectors - head3.size()) * kSector);

    // --invert and --code narrow or swap the set; 4096-byte sectors scale the positions.
    const std::string strOther = dir.File("other.map");
    // --invert turns round the choice of head and code together, so the LBAs left unfinished are
    // those of head 3 with code 1 or 2.
    ASSERT_EQ(RunCli({"domain", "-q", strMap, "--head", "3", "--code", "1,2", "--invert",
                      "--sector-size", "4096", "-o", strOther})
                  .nExit,
              0);
    // Lists the non-tried blocks this time. With -b 4096 the numbers are LBAs again, which holds
    // only if the domain's positions were multiplied by the sector size given.
    const ChildRun inverted = RunChild({"ddrescuelog", "-b", "4096", "-l?", strOther});
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t s : head3) {
        // The code was set to s % 4 when the map was made.
        if (s % 4 == 1 || s % 4 == 2) {
            expected.push_back(s);
        }
    }
    EXPECT_EQ(Numbers(inverted.strOut), expected);
}

// A change of head exactly at the edge of a reading block: the finished sectors are exactly the
// chosen head's, whether its LBAs begin or end there.
TEST(InsightCli, DomainIsExactAtAReadingBlocksEdge) {
    if (std::system("ddrescuelog --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU ddrescuelog is not installed";
    }
    constexpr std::uint64_t kEdge = insight::kBlockBytes;
    // 100 LBAs beyond the edge, so that there is a second reading block, if only a short one.
    constexpr std::uint64_t kLbas = kEdge + 100;
    struct Case {
        const char* pszName;
        std::uint64_t nFirst; // head 3 from here
        std::uint64_t nEnd;   // to here; head 0 elsewhere
    };
    // In the first case head 3 begins with the second block, in the second it ends with the first.
    // An LBA lost or counted twice between two blocks would show in the list of finished sectors.
    const Case cases[] = {
        {"from the edge", kEdge, kLbas},
        {"up to the edge", 0, kEdge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        Bytes map(kLbas + 2047, 0x01);
        std::fill(map.begin() + static_cast<std::ptrdiff_t>(c.nFirst),
                  map.begin() + static_cast<std::ptrdiff_t>(c.nEnd), 0x31);
        const std::string strMap = dir.File("udma.bin");
        const std::string strDomain = dir.File("head3.map");
        test::WriteBytes(strMap, map);
        const ChildRun run = RunCli({"domain", "--json", strMap, "--head", "3", "-o", strDomain});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(Json::parse(run.strOut)["chosenLbas"], c.nEnd - c.nFirst);

        const ChildRun listed = RunChild({"ddrescuelog", "-b", "512", "-l+", strDomain});
        ASSERT_EQ(listed.nExit, 0) << listed.strErr;
        const std::vector<std::uint64_t> finished = Numbers(listed.strOut);
        std::vector<std::uint64_t> expected(c.nEnd - c.nFirst);
        // Every LBA from nFirst up to nEnd, without nEnd itself, as ddrescuelog should list them.
        std::iota(expected.begin(), expected.end(), c.nFirst);
        // The list is as long as a reading block, so a failure prints only its length and first
        // sector.
        EXPECT_TRUE(finished == expected)
            << finished.size() << " sectors finished, from "
            << (finished.empty() ? std::string("none") : std::to_string(finished.front()));
    }
}

#endif

} // namespace
} // namespace toravel
