// toravel-cli plan and testmap as black boxes: the plan folder's stage domains against domain's,
// the folders it refuses, the test mapfile against the map's bytes, stats' median stretch; and
// the proof with the real GNU ddrescue in test mode: run stage by stage as plan.sh says, every
// good head's sector is finished before the dead head is read once.
#include "support/childprocess.h"
#include "support/testfiles.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace toravel {
namespace {

using test::Bytes;
using test::ChildRun;
using test::RunChild;
using test::TempDir;
using Json = nlohmann::json;

constexpr std::uint64_t kSector = 512;

ChildRun RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), TORAVEL_CLI);
    return RunChild(args);
}

std::string ReadText(const std::string& strPath) {
    const Bytes bytes = test::ReadBytes(strPath);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& strPath, const std::string& strText) {
    test::WriteBytes(strPath, Bytes(strText.begin(), strText.end()));
}

// A toravel-mkmaps map in dir: four heads taking turns every 3,000 to 5,999 LBAs, head 2 dead
// (every LBA code 2), head 1 weakening from the start to 40 % bad at the end; and its bytes.
struct PlanMap {
    TempDir dir;
    std::string strMap = dir.File("udma.bin");
    Bytes lbas;

    explicit PlanMap(std::uint64_t nLbas = 300'000, unsigned nBand = 3000) {
        const ChildRun run =
            RunChild({TORAVEL_MKMAPS, "--lbas", std::to_string(nLbas), "--heads", "4",
                      "--dead-head", "2", "--weak-head", "1", "--weak-from", "0", "--weak-to", "40",
                      "--band", std::to_string(nBand), test::Utf8(dir.Path())});
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        lbas = test::ReadBytes(strMap);
        lbas.resize(lbas.size() - 2047);
    }
};

using Block = std::tuple<std::uint64_t, std::uint64_t, char>;

// The blocks of a mapfile: after the comments and the status line, one per line.
std::vector<Block> Blocks(const std::string& strPath) {
    std::istringstream in(ReadText(strPath));
    std::vector<Block> blocks;
    bool bStatusLine = true;
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        if (bStatusLine) {
            bStatusLine = false;
            continue;
        }
        std::istringstream line(strLine);
        std::string strPos;
        std::string strSize;
        char cStatus = 0;
        line >> strPos >> strSize >> cStatus;
        blocks.emplace_back(std::stoull(strPos, nullptr, 0), std::stoull(strSize, nullptr, 0),
                            cStatus);
    }
    return blocks;
}

// The status of each sector by a mapfile's blocks (sectors split between blocks: the status of
// their first byte); '?' past its end.
std::string SectorStatuses(const std::string& strPath, std::size_t nSectors) {
    std::string strStatuses(nSectors, '?');
    for (const auto& [nPos, nSize, cStatus] : Blocks(strPath)) {
        for (std::uint64_t s = (nPos + kSector - 1) / kSector;
             s < nSectors && s * kSector < nPos + nSize; ++s) {
            strStatuses[s] = cStatus;
        }
    }
    return strStatuses;
}

std::vector<std::string> FolderNames(const std::string& strFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(test::Utf8(strFolder))) {
        names.push_back(test::Utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string HeadArgument(const Json& heads) {
    std::string strHeads;
    for (const Json& head : heads) {
        strHeads += (strHeads.empty() ? "" : ",") +
                    (head.is_null() ? std::string("none") : std::to_string(head.get<unsigned>()));
    }
    return strHeads;
}

// Each stage file of a plan holds the blocks that domain writes for the stage's heads, given the
// same options.
void ExpectStagesAreDomains(const PlanMap& map, const std::string& strFolder, const Json& plan,
                            const std::vector<std::string>& options) {
    for (const Json& stage : plan["stages"]) {
        SCOPED_TRACE(stage.dump());
        const std::string strDomain = map.dir.File("expected.domain");
        std::vector<std::string> args = {
            "domain", map.strMap, "--head", HeadArgument(stage["heads"]),
            "-o",     strDomain,  "--force"};
        args.insert(args.end(), options.begin(), options.end());
        const ChildRun domain = RunCli(args);
        ASSERT_EQ(domain.nExit, 0) << domain.strErr;
        const std::string strStage = strFolder + "/" + stage["file"].get<std::string>();
        EXPECT_EQ(Blocks(strStage), Blocks(strDomain));
        std::uint64_t nFinished = 0;
        for (const auto& [nPos, nSize, cStatus] : Blocks(strStage)) {
            nFinished += cStatus == '+' ? nSize : 0;
        }
        EXPECT_EQ(stage["bytes"], nFinished);
        // The stage file says what it is, and ddrescue reads its comments as comments.
        EXPECT_NE(ReadText(strStage).find("stage " + std::to_string(stage["stage"].get<int>()) +
                                          " of the imaging plan"),
                  std::string::npos);
    }
}

TEST(PlanCli, WritesAFolderWhoseStagesAreTheDomainsOfTheirHeads) {
    PlanMap map;
    const std::string strFolder = map.dir.File("plan");
    const ChildRun run = RunCli({"plan", "--json", map.strMap, "-o", strFolder});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const Json plan = Json::parse(run.strOut);
    EXPECT_EQ(plan["outcome"], "completed");
    EXPECT_EQ(plan["mainCode"], 1);
    EXPECT_EQ(plan["sectorSize"], kSector);
    // Heads 0 and 3 first, together; weak head 1; the LBAs of no head (weak by mkmaps' bad
    // stretches, which are a larger share of its few LBAs); dead head 2 last.
    ASSERT_EQ(plan["stages"].size(), 4u) << run.strOut;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"[0,3]", "healthy"}, {"[1]", "weak"}, {"[null]", "weak"}, {"[2]", "bad"}};
    for (std::size_t s = 0; s < expected.size(); ++s) {
        const Json& stage = plan["stages"][s];
        Json heads = stage["heads"];
        std::sort(heads.begin(), heads.end());
        EXPECT_EQ(heads.dump(), expected[s].first) << s;
        EXPECT_EQ(stage["health"], expected[s].second) << s;
        EXPECT_EQ(stage["file"], "stage" + std::to_string(s + 1) + ".domain");
        EXPECT_GE(stage["skipSize"].get<std::uint64_t>(), 65536u);
        EXPECT_EQ(stage["skipSize"].get<std::uint64_t>() % kSector, 0u);
    }
    EXPECT_EQ(FolderNames(strFolder),
              (std::vector<std::string>{"plan.sh", "plan.txt", "stage1.domain", "stage2.domain",
                                        "stage3.domain", "stage4.domain"}));
    ExpectStagesAreDomains(map, strFolder, plan, {});

    // Each head's numbers, as the bytes of the map give them, and its median stretch as stats.
    const Json stats = Json::parse(RunCli({"stats", "--json", map.strMap}).strOut);
    std::array<std::uint64_t, 16> nLbas{};
    std::array<std::uint64_t, 16> nOff{};
    for (const std::uint8_t btByte : map.lbas) {
        ++nLbas[btByte >> 4];
        nOff[btByte >> 4] += (btByte & 0xF) != 1 ? 1 : 0;
    }
    ASSERT_EQ(plan["heads"].size(), 5u);
    for (const Json& head : plan["heads"]) {
        const unsigned h = head["head"].is_null() ? 15 : head["head"].get<unsigned>();
        SCOPED_TRACE(h);
        EXPECT_EQ(head["lbas"], nLbas[h]);
        EXPECT_EQ(head["offCodeLbas"], nOff[h]);
        EXPECT_EQ(head["keptBytes"], nLbas[h] * kSector);
        // Healthy below 5 %, weak from 5 % and below 90 %, bad from 90 %.
        EXPECT_EQ(head["health"], nOff[h] * 100 >= nLbas[h] * 90  ? "bad"
                                  : nOff[h] * 100 >= nLbas[h] * 5 ? "weak"
                                                                  : "healthy");
        EXPECT_EQ(head["health"], h == 2 ? "bad" : h == 0 || h == 3 ? "healthy" : "weak");
        for (const Json& statsHead : stats["heads"]) {
            if (statsHead["head"] == head["head"]) {
                EXPECT_EQ(head["medianStretch"], statsHead["medianStretch"]);
            }
        }
    }

    // plan.sh: the placeholders, then one ddrescue line per stage with its domain, sector size
    // and skip size, in order.
    const std::string strScript = ReadText(strFolder + "/plan.sh");
    std::size_t nAt = 0;
    for (const char* pszLine :
         {"\nIN=/dev/sdX\n", "\nOUT=disk.img\n", "\nMAPFILE=disk.mapfile\n"}) {
        nAt = strScript.find(pszLine, nAt);
        ASSERT_NE(nAt, std::string::npos) << pszLine;
    }
    for (const Json& stage : plan["stages"]) {
        const std::string strLine = "\nddrescue $OPTIONS -b 512 --skip-size=" +
                                    std::to_string(stage["skipSize"].get<int>()) + " -m \"$PLAN/" +
                                    stage["file"].get<std::string>() +
                                    "\" \"$IN\" \"$OUT\" \"$MAPFILE\"\n";
        nAt = strScript.find(strLine, nAt);
        ASSERT_NE(nAt, std::string::npos) << strLine << strScript;
    }

    // Without --json the table goes to standard output too, as plan.txt holds it.
    const std::string strOther = map.dir.File("other");
    const ChildRun text = RunCli({"plan", map.strMap, "-o", strOther});
    ASSERT_EQ(text.nExit, 0) << text.strErr;
    const std::string strTable = ReadText(strOther + "/plan.txt");
    EXPECT_EQ(text.strOut.compare(0, strTable.size(), strTable), 0) << text.strOut;
    EXPECT_NE(text.strOut.find("已写出成像计划" + strOther + "：4 步，共 153,600,000 字节；"),
              std::string::npos)
        << text.strOut;
    for (const char* pszText : {"不到 5% 为健康，5% 至不到 90% 为较弱，90% 及以上为坏",
                                "UDMA 码不是全盘最多的码 1 的 LBA"}) {
        EXPECT_NE(strTable.find(pszText), std::string::npos) << pszText;
    }
    EXPECT_TRUE(text.strErr.empty()) << text.strErr;

#ifndef _WIN32
    // The script runs nothing while its placeholders stand.
    const ChildRun script = RunChild({"/bin/sh", strFolder + "/plan.sh"});
    EXPECT_EQ(script.nExit, 2);
    EXPECT_EQ(script.strErr, "请先在 " + strFolder + "/plan.sh 开头填写 IN、OUT 和 MAPFILE！\n");
#endif
}

TEST(PlanCli, LeavesOutWhatTheRescueFinishedAndWhatLiesOutsideTheDomainGiven) {
    PlanMap map;
    // A rescue mapfile of a first pass over the first half: finished but for a few bad blocks.
    const std::uint64_t nBytes = map.lbas.size() * kSector;
    std::string strRescue = "# Command line: ddrescue -b512 /dev/sdb disk.img rescue.map\n0 + 1\n";
    std::uint64_t nPos = 0;
    for (; nPos < nBytes / 2; nPos += 1'000'000) {
        strRescue += std::to_string(nPos) + " 999000 +\n" + std::to_string(nPos + 999'000) +
                     " 1000 " + ((nPos / 1'000'000) % 3 == 0 ? "-" : "*") + "\n";
    }
    strRescue += std::to_string(nPos) + " " + std::to_string(nBytes - nPos) + " ?\n";
    const std::string strMapfile = map.dir.File("rescue.map");
    WriteText(strMapfile, strRescue);

    const std::string strFolder = map.dir.File("plan");
    const ChildRun run =
        RunCli({"plan", "--json", map.strMap, "-o", strFolder, "--mapfile", strMapfile});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const Json plan = Json::parse(run.strOut);
    ExpectStagesAreDomains(map, strFolder, plan, {"--mapfile", strMapfile});
    for (const Json& head : plan["heads"]) {
        if (head["head"].is_null()) {
            continue; // at the map's end, which the rescue has not reached
        }
        EXPECT_GT(head["triedBytes"].get<std::uint64_t>(), 0u) << head.dump();
        EXPECT_LT(head["keptBytes"].get<std::uint64_t>(),
                  head["lbas"].get<std::uint64_t>() * kSector)
            << head.dump();
    }
    EXPECT_NE(ReadText(strFolder + "/plan.txt").find("已试字节"), std::string::npos);

    // Within a domain of head 0's LBAs from 100,000 on, only those are planned: one stage.
    const std::string strWithin = map.dir.File("within.map");
    ASSERT_EQ(
        RunCli({"domain", map.strMap, "--head", "0", "--range", "100000-299999", "-o", strWithin})
            .nExit,
        0);
    const std::string strInside = map.dir.File("inside");
    const ChildRun inside = RunCli({"plan", "--json", map.strMap, "-o", strInside, "--within",
                                    strWithin, "--range", "50000-250000"});
    ASSERT_EQ(inside.nExit, 0) << inside.strErr;
    const Json insidePlan = Json::parse(inside.strOut);
    ASSERT_EQ(insidePlan["stages"].size(), 1u);
    EXPECT_EQ(insidePlan["stages"][0]["heads"], Json::parse("[0]"));
    ExpectStagesAreDomains(map, strInside, insidePlan, {"--range", "100000-250000"});
    for (const Json& head : insidePlan["heads"]) {
        EXPECT_EQ(head["stage"].is_null(), head["head"] != 0) << head.dump();
    }
}

TEST(PlanCli, RefusesAFolderNotItsOwnAndChangesNothingThen) {
    PlanMap map(60'000, 2000);
    const std::string strPlan = map.dir.File("plan");
    ASSERT_EQ(RunCli({"plan", "-q", map.strMap, "-o", strPlan}).nExit, 0);
    const std::string strStage1 = strPlan + "/stage1.domain";
    const std::string strOld = ReadText(strStage1);
    const std::string strForeign = map.dir.File("foreign");
    std::filesystem::create_directory(test::Utf8(strForeign));
    WriteText(strForeign + "/plan.sh", "#!/bin/sh\necho mine\n");
    const std::string strFile = map.dir.File("file");
    WriteText(strFile, "x");
    const std::string strEmptyRescue = map.dir.File("all.map");
    WriteText(strEmptyRescue,
              "0 +\n0 " + std::to_string(map.lbas.size() * kSector) + " +\n"); // all finished
    struct Case {
        std::vector<std::string> args;
        int nExit;
        std::string strErr;
    };
    const std::string strNew = map.dir.File("new");
    const std::vector<Case> cases = {
        {{"-o", strPlan},
         1,
         "文件夹" + strPlan +
             "已存在且不是空的，没有写入！要替换其中以前写出的成像计划，请加 --force。\n"},
        {{"-o", strForeign, "--force"},
         1,
         "文件夹" + strForeign +
             "不是 toravel-cli 写出的成像计划（其中没有它写出的 plan.sh），没有写入！\n"},
        {{"-o", strFile, "--force"}, 1, strFile + "已存在，不是文件夹，没有写入！\n"},
        {{"-o", strPlan, "--force", "--within", strStage1},
         1,
         "文件" + strStage1 + "与文件" + strStage1 + "是同一个文件！\n"},
        {{"-o", strNew, "--mapfile", strEmptyRescue},
         1,
         "文件" + map.strMap +
             "中所选的 LBA 已全部救出或不在 --within 的域中，没有写出成像计划！\n"},
        {{"-o", strNew, "--order", "9"}, 1, "--order 中的磁头 9 在所读的 LBA 中没有出现！\n"},
        {{"-o", strNew, "--order", "1,0,1"},
         2,
         "--order 须为磁头 0 到 14 或 none，用逗号分隔，每个至多一次（1,0,1）！\n"},
        {{"-o", strNew, "--order", "15"},
         2,
         "--order 须为磁头 0 到 14 或 none，用逗号分隔，每个至多一次（15）！\n"},
        {{"-o", strNew, "--bad-code", "2,16"}, 2, "码须为 0 到 15（2,16）！\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"plan", "-q", map.strMap};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const ChildRun run = RunCli(args);
        EXPECT_EQ(run.nExit, c.nExit);
        EXPECT_EQ(run.strErr, c.strErr);
        EXPECT_FALSE(std::filesystem::exists(test::Utf8(strNew)));
        EXPECT_EQ(ReadText(strStage1), strOld);
        EXPECT_TRUE(std::filesystem::exists(test::Utf8(strPlan + "/plan.sh")));
        EXPECT_EQ(ReadText(strForeign + "/plan.sh"), "#!/bin/sh\necho mine\n");
    }

    // With --force its own plan is replaced: a file of the user's stays, a stage the new plan
    // has not goes. An empty folder takes a plan as a new one does.
    WriteText(strPlan + "/notes.txt", "mine");
    WriteText(strPlan + "/stage9.domain", "old");
    const ChildRun again =
        RunCli({"plan", "-q", "--json", map.strMap, "-o", strPlan, "--force", "--order", "2,none"});
    ASSERT_EQ(again.nExit, 0) << again.strErr;
    EXPECT_EQ(FolderNames(strPlan),
              (std::vector<std::string>{"notes.txt", "plan.sh", "plan.txt", "stage1.domain",
                                        "stage2.domain", "stage3.domain", "stage4.domain"}));
    const Json replaced = Json::parse(again.strOut);
    EXPECT_EQ(replaced["stages"][0]["heads"], Json::parse("[2]"));
    EXPECT_EQ(replaced["stages"][1]["heads"], Json::parse("[null]"));
    EXPECT_EQ(replaced["order"], Json::parse("[2,null]"));
    EXPECT_NE(ReadText(strPlan + "/plan.txt").find("磁头顺序由 --order 给出：2,none 在前"),
              std::string::npos);
    std::filesystem::create_directory(test::Utf8(strNew));
    EXPECT_EQ(RunCli({"plan", "-q", map.strMap, "-o", strNew}).nExit, 0);
    EXPECT_EQ(FolderNames(strNew).size(), 6u);
}

TEST(PlanCli, TestmapMarksTheChosenHeadsSectorsBadAndAllOthersFinished) {
    PlanMap map(60'000, 2000);
    const std::string strTest = map.dir.File("test.mapfile");
    const ChildRun run =
        RunCli({"testmap", "--json", map.strMap, "--bad-head", "1,none", "-o", strTest});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    std::string strExpected;
    std::uint64_t nBad = 0;
    for (const std::uint8_t btByte : map.lbas) {
        const bool bBad = (btByte >> 4) == 1 || (btByte >> 4) == 15;
        strExpected += bBad ? '-' : '+';
        nBad += bBad ? 1 : 0;
    }
    EXPECT_EQ(SectorStatuses(strTest, map.lbas.size()), strExpected);
    const Json json = Json::parse(run.strOut);
    EXPECT_EQ(json["badLbas"], nBad);
    EXPECT_EQ(json["finishedLbas"], map.lbas.size() - nBad);
    EXPECT_NE(ReadText(strTest).find("for ddrescue --test-mode (-H)"), std::string::npos);

    const ChildRun exists = RunCli({"testmap", map.strMap, "--bad-head", "2", "-o", strTest});
    EXPECT_EQ(exists.nExit, 1);
    EXPECT_EQ(exists.strErr, "文件" + strTest + "已存在，没有替换它！要替换，请加 --force。\n");
    const std::string strNone = map.dir.File("none.mapfile");
    const ChildRun absent = RunCli({"testmap", map.strMap, "--bad-head", "7", "-o", strNone});
    EXPECT_EQ(absent.nExit, 1);
    EXPECT_EQ(absent.strErr,
              "所选磁头在文件" + map.strMap + "中没有任何 LBA，没有写出测试映射！\n");
    EXPECT_FALSE(std::filesystem::exists(test::Utf8(strNone)));
    EXPECT_EQ(RunCli({"testmap", map.strMap, "--bad-head", "x", "-o", strNone}).nExit, 2);
}

// Each head's stretches as the map's bytes give them: LBAs in a row of one head.
std::uint64_t MedianStretch(const Bytes& lbas, std::size_t nFirst, std::size_t nEnd,
                            unsigned nHead) {
    std::vector<std::uint64_t> lengths;
    std::size_t nStart = nFirst;
    for (std::size_t i = nFirst + 1; i <= nEnd; ++i) {
        if (i == nEnd || lbas[i] >> 4 != lbas[i - 1] >> 4) {
            if (lbas[nStart] >> 4 == nHead) {
                lengths.push_back(i - nStart);
            }
            nStart = i;
        }
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths.empty() ? 0 : lengths[(lengths.size() - 1) / 2];
}

TEST(PlanCli, StatsGivesEachHeadsMedianStretch) {
    PlanMap map;
    for (const auto& [nFirst, nEnd] :
         {std::pair<std::size_t, std::size_t>{0, map.lbas.size()}, {12'345, 201'000}}) {
        std::vector<std::string> args = {"stats", "--json", map.strMap};
        if (nFirst != 0) {
            args.insert(args.end(),
                        {"--range", std::to_string(nFirst) + "-" + std::to_string(nEnd - 1)});
        }
        const ChildRun run = RunCli(args);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const Json json = Json::parse(run.strOut);
        for (const Json& head : json["heads"]) {
            const unsigned h = head["head"].is_null() ? 15 : head["head"].get<unsigned>();
            EXPECT_EQ(head["medianStretch"], MedianStretch(map.lbas, nFirst, nEnd, h)) << h;
            EXPECT_GE(head["medianStretch"].get<std::uint64_t>(), h == 15 ? 1u : 3000u) << h;
        }
    }
}

#ifdef __linux__

// ddrescue's path, looked up in PATH; empty when it is not installed.
std::string DdrescuePath() {
    const char* pszPath = std::getenv("PATH");
    std::istringstream in(pszPath != nullptr ? pszPath : "");
    for (std::string strDir; std::getline(in, strDir, ':');) {
        const std::string strProgram = strDir + "/ddrescue";
        if (!strDir.empty() && access(strProgram.c_str(), X_OK) == 0 &&
            std::filesystem::exists(strDir + "/ddrescuelog")) {
            return strProgram;
        }
    }
    return {};
}

// One read of ddrescue's --log-reads: where, how much, and how much failed.
struct Read {
    std::uint64_t nPos;
    std::uint64_t nSize;
    std::uint64_t nError;
};

std::vector<Read> Reads(const std::string& strPath) {
    std::vector<Read> reads;
    std::istringstream in(ReadText(strPath));
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        std::istringstream line(strLine);
        std::string strPos;
        std::uint64_t nSize = 0;
        std::uint64_t nCopied = 0;
        std::uint64_t nError = 0;
        line >> strPos >> nSize >> nCopied >> nError;
        reads.push_back({std::stoull(strPos, nullptr, 0), nSize, nError});
    }
    return reads;
}

TEST(PlanProof, EveryGoodHeadIsImagedBeforeTheDeadHeadIsReadOnce) {
    const std::string strDdrescue = DdrescuePath();
    if (strDdrescue.empty()) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    // 64 MiB of disk, its heads taking turns every 2,000 to 3,999 LBAs; head 2 dead.
    TempDir dir;
    const std::uint64_t kLbas = 131'072;
    ASSERT_EQ(RunChild({TORAVEL_MKMAPS, "--lbas", std::to_string(kLbas), "--heads", "4",
                        "--dead-head", "2", "--band", "2000", test::Utf8(dir.Path())})
                  .nExit,
              0);
    const std::string strMap = dir.File("udma.bin");
    Bytes lbas = test::ReadBytes(strMap);
    lbas.resize(kLbas);
    const std::string strTest = dir.File("test.mapfile");
    ASSERT_EQ(RunCli({"testmap", strMap, "--bad-head", "2", "-o", strTest}).nExit, 0);
    const std::string strFolder = dir.File("plan");
    const ChildRun planned = RunCli({"plan", "--json", strMap, "-o", strFolder});
    ASSERT_EQ(planned.nExit, 0) << planned.strErr;
    const Json plan = Json::parse(planned.strOut);
    const std::size_t nStages = plan["stages"].size();
    ASSERT_GE(nStages, 2u);
    ASSERT_EQ(plan["stages"][nStages - 1]["heads"], Json::parse("[2]"));

    // The disk: sparse, each 64th sector stamped with its number, so that a sector copied to the
    // wrong place shows.
    const std::string strDisk = dir.File("disk.img");
    test::MakeSparse(strDisk, kLbas * kSector);
    for (std::uint64_t s = 0; s < kLbas; s += 64) {
        const std::string strStamp = "sector " + std::to_string(s);
        test::PatchBytes(strDisk, s * kSector + 100, Bytes(strStamp.begin(), strStamp.end()));
    }

    // plan.sh as the user fills it in, run whole; ddrescue in test mode, through a stand-in that
    // logs each stage's reads and keeps its mapfile as the stage left it.
    const std::string strScript = ReadText(strFolder + "/plan.sh");
    std::string strRun;
    std::istringstream in(strScript);
    const std::map<std::string, std::string> filled = {
        {"IN=/dev/sdX", "IN=" + strDisk},
        {"OUT=disk.img", "OUT=" + dir.File("image.img")},
        {"MAPFILE=disk.mapfile", "MAPFILE=" + dir.File("rescue.map")},
        {"OPTIONS=", "OPTIONS=\"-q -H " + strTest + "\""}};
    for (std::string strLine; std::getline(in, strLine);) {
        strRun += (filled.count(strLine) != 0 ? filled.at(strLine) : strLine) + "\n";
    }
    WriteText(strFolder + "/run.sh", strRun);
    const std::string strBin = dir.File("bin");
    std::filesystem::create_directory(strBin);
    WriteText(strBin + "/ddrescue",
              "#!/bin/sh\n"
              "n=$(($(cat \"$STAGES/count\" 2>/dev/null || echo 0) + 1))\n"
              "echo $n >\"$STAGES/count\"\n"
              "\"$REAL_DDRESCUE\" --log-reads=\"$STAGES/reads.$n\" \"$@\" || exit $?\n"
              "for last; do :; done\n"
              "cp \"$last\" \"$STAGES/mapfile.$n\"\n");
    std::filesystem::permissions(strBin + "/ddrescue", std::filesystem::perms::owner_all);
    test::ChildSetup setup;
    setup.env = {{"PATH", strBin + ":" + std::getenv("PATH")},
                 {"STAGES", test::Utf8(dir.Path())},
                 {"REAL_DDRESCUE", strDdrescue}};
    const ChildRun run = RunChild({"/bin/sh", strFolder + "/run.sh"}, setup);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    ASSERT_EQ(ReadText(dir.File("count")), std::to_string(nStages) + "\n");

    std::string strDead;
    for (const std::uint8_t btByte : lbas) {
        strDead += (btByte >> 4) == 2 ? '?' : '+';
    }
    const auto deadSector = [&](std::uint64_t nSector) { return (lbas[nSector] >> 4) == 2; };
    for (std::size_t n = 1; n < nStages; ++n) {
        SCOPED_TRACE("stage " + std::to_string(n));
        // Not one read of the dead head, and so not one read error, through the good stages.
        for (const Read& read : Reads(dir.File("reads." + std::to_string(n)))) {
            EXPECT_EQ(read.nError, 0u) << read.nPos;
            for (std::uint64_t s = read.nPos / kSector; s * kSector < read.nPos + read.nSize; ++s) {
                ASSERT_FALSE(deadSector(s)) << read.nPos;
            }
        }
    }
    // Once they are done, every good head's sector is finished, every sector of the dead head
    // still non-tried; then the last stage reads the dead head and nothing else.
    EXPECT_EQ(SectorStatuses(dir.File("mapfile." + std::to_string(nStages - 1)), kLbas), strDead);
    const std::vector<Read> last = Reads(dir.File("reads." + std::to_string(nStages)));
    EXPECT_FALSE(last.empty());
    for (const Read& read : last) {
        EXPECT_TRUE(deadSector(read.nPos / kSector)) << read.nPos;
    }
    const std::string strFinal = SectorStatuses(dir.File("rescue.map"), kLbas);
    for (std::uint64_t s = 0; s < kLbas; ++s) {
        ASSERT_EQ(strFinal[s] == '+', !deadSector(s)) << s;
    }

    // The image holds the disk's bytes wherever the mapfile says finished.
    const Bytes disk = test::ReadBytes(strDisk);
    Bytes image = test::ReadBytes(dir.File("image.img"));
    image.resize(disk.size(), 0);
    for (const auto& [nPos, nSize, cStatus] : Blocks(dir.File("rescue.map"))) {
        if (cStatus == '+') {
            ASSERT_TRUE(std::equal(disk.begin() + static_cast<std::ptrdiff_t>(nPos),
                                   disk.begin() + static_cast<std::ptrdiff_t>(nPos + nSize),
                                   image.begin() + static_cast<std::ptrdiff_t>(nPos)))
                << nPos;
        }
    }
}

#endif

} // namespace
} // namespace toravel
