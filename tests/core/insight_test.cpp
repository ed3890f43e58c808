// The map readers of toravel/insight: byte counting against a plain count, stats, verification,
// the ddrescue domain, the picture and its PNG, on buffers and on map files made by the tests.
#include "convert/byterule.h"
#include "insight/bitmapfont.h"
#include "insight/bytecounts.h"
#include "insight/failurereason.h"
#include "insight/mapdomain.h"
#include "insight/mappicture.h"
#include "insight/mapsource.h"
#include "insight/mapstats.h"
#include "insight/mapverify.h"
#include "insight/pngfile.h"
#include "insight/rescueindex.h"
#include "mapping/filemapping.h"
#include "support/childprocess.h"
#ifdef TORAVEL_FAULTY_IO
#include "support/faultyio.h"
#endif
#include "support/pngchunks.h"
#include "support/testfiles.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>
#include <utility>

#ifdef __linux__
#include <unistd.h>
#endif

namespace toravel::insight {
namespace {

using test::Bytes;
using test::TempDir;

constexpr std::uint64_t W = CFileMapping::kWindowSize;

// Counts the plain way: bytes per value, and bytes per value that start a run.
struct PlainCounts {
    std::array<std::uint64_t, 256> nBytes{};
    std::array<std::uint64_t, 256> nRunStarts{};
};
PlainCounts CountPlainly(const Bytes& bytes) {
    PlainCounts counts;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ++counts.nBytes[bytes[i]];
        if (i == 0 || bytes[i] != bytes[i - 1]) {
            ++counts.nRunStarts[bytes[i]];
        }
    }
    return counts;
}

// Long runs with odd bytes in them, as maps are: stretches of random length and value.
Bytes MapLike(std::size_t nSize, unsigned nSeed) {
    std::mt19937 random(nSeed);
    Bytes bytes;
    bytes.reserve(nSize);
    while (bytes.size() < nSize) {
        const auto btValue = static_cast<std::uint8_t>(random());
        const std::size_t nRun = random() % 8 == 0 ? 1 : random() % 3000;
        bytes.insert(bytes.end(), std::min(nRun, nSize - bytes.size()), btValue);
    }
    return bytes;
}

Bytes RandomBytes(std::size_t nSize, unsigned nSeed) {
    std::mt19937 random(nSeed);
    Bytes bytes(nSize);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

Bytes EveryValue(std::size_t nRepeat) {
    Bytes bytes;
    for (unsigned v = 0; v < 256; ++v) {
        bytes.insert(bytes.end(), nRepeat, static_cast<std::uint8_t>(v));
    }
    return bytes;
}

// Where each high nibble lies in n bytes, looked up byte by byte.
NibbleSpans SpansPlainly(const std::uint8_t* p, std::size_t n) {
    NibbleSpans spans;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned h = p[i] >> 4;
        if ((spans.nPresent & (1u << h)) == 0) {
            spans.nFirst[h] = i;
        }
        spans.nPresent = static_cast<std::uint16_t>(spans.nPresent | (1u << h));
        spans.nLast[h] = i;
    }
    return spans;
}

// One value throughout, but other heads alone at the edges of the counters' 64-byte strides.
Bytes LoneHeadsAtStrideEdges() {
    Bytes bytes(10'000, 0x55);
    for (const auto& [nAt, btValue] :
         std::vector<std::pair<std::size_t, std::uint8_t>>{{0, 0x01},
                                                           {1, 0x12},
                                                           {64, 0x23},
                                                           {65, 0x34},
                                                           {128, 0x23},
                                                           {129, 0x34},
                                                           {4'999, 0xF0},
                                                           {9'935, 0x61},
                                                           {9'998, 0x12},
                                                           {9'999, 0x01}}) {
        bytes[nAt] = btValue;
    }
    return bytes;
}

// One value, but other heads alone in the first and last bytes of the counters' 256 KiB chunks,
// and in the last byte of all, which the counters' 64-byte strides leave alone.
Bytes LoneHeadsAtChunkEnds() {
    constexpr std::size_t kChunk = std::size_t{1} << 18;
    Bytes bytes(2 * kChunk + 2, 0x44);
    bytes[kChunk - 1] = 0x91;
    bytes[kChunk] = 0xA2;
    bytes[2 * kChunk + 1] = 0xB3;
    return bytes;
}

TEST(ByteCounts, AgreeWithPlainCountsInPiecesOfEveryLength) {
    const struct {
        const char* pszName;
        Bytes bytes;
        std::size_t nSmallestPiece = 1;
    } cases[] = {
        {"lone heads at stride edges", LoneHeadsAtStrideEdges()},
        // Whole chunks matter here, not small pieces.
        {"lone heads at the ends of 256 KiB chunks", LoneHeadsAtChunkEnds(), 257},
        {"empty", {}},
        {"one byte", {0x42}},
        {"every value once", EveryValue(1)},
        {"every value 300 times", EveryValue(300)},
        {"random", RandomBytes(100'003, 1)},
        {"map-like", MapLike(1'000'003, 2)},
        {"all one value", Bytes(70'000, 0x17)},
    };
    for (const auto& [pszName, bytes, nSmallestPiece] : cases) {
        const PlainCounts plain = CountPlainly(bytes);
        // Pieces that leave every kind of tail after the 64-byte strides, one byte among them.
        for (std::size_t nPiece :
             {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64}, std::size_t{65},
              std::size_t{66}, std::size_t{257}, std::size_t{1} << 20}) {
            if (nPiece < nSmallestPiece) {
                continue;
            }
            SCOPED_TRACE(std::string(pszName) + ", pieces of " + std::to_string(nPiece));
            ByteCounts fast;
            ByteCounts scalar;
            for (std::size_t i = 0; i < bytes.size(); i += nPiece) {
                const std::size_t n = std::min(nPiece, bytes.size() - i);
                const int nPrevious = i == 0 ? -1 : bytes[i - 1];
                NibbleSpans fastSpans;
                NibbleSpans scalarSpans;
                CountBytes(bytes.data() + i, n, nPrevious, fast, &fastSpans);
                CountBytesScalar(bytes.data() + i, n, nPrevious, scalar, &scalarSpans);
                const NibbleSpans plainSpans = SpansPlainly(bytes.data() + i, n);
                for (const NibbleSpans& spans : {fastSpans, scalarSpans}) {
                    ASSERT_EQ(spans.nPresent, plainSpans.nPresent) << i;
                    for (unsigned h = 0; h < 16; ++h) {
                        if (plainSpans.nPresent & (1u << h)) {
                            ASSERT_EQ(spans.nFirst[h], plainSpans.nFirst[h]) << i << " " << h;
                            ASSERT_EQ(spans.nLast[h], plainSpans.nLast[h]) << i << " " << h;
                        }
                    }
                }
            }
            for (unsigned v = 0; v < 256; ++v) {
                ASSERT_EQ(fast.nBytes[v], plain.nBytes[v]) << v;
                ASSERT_EQ(fast.Runs(v), plain.nRunStarts[v]) << v;
                ASSERT_EQ(scalar.nBytes[v], plain.nBytes[v]) << v;
                ASSERT_EQ(scalar.Runs(v), plain.nRunStarts[v]) << v;
            }
        }
    }
}

// The stats a test expects, counted from the bytes of the map alone.
struct ExpectedHead {
    std::uint64_t nLbas = 0;
    std::array<std::uint64_t, 16> nCodes{};
    std::uint64_t nFirst = 0;
    std::uint64_t nLast = 0;
    std::uint64_t nRuns = 0;
};
// The UDMA code of each Velmar code: the conversion writes 2 as 4, 3 as 6, 4 as 2, 5 as 3, 6 as 5.
constexpr std::array<unsigned, 16> kUdmaCodeOfVelmar = {0, 1, 4,  5,  2,  6,  3,  7,
                                                        8, 9, 10, 11, 12, 13, 14, 15};

// Heads and codes of a map, numbered as in the UDMA map.
std::array<ExpectedHead, 16> ExpectHeads(const Bytes& bytes, bool bVelmar) {
    std::array<ExpectedHead, 16> heads{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned nHead = bytes[i] >> 4;
        unsigned nCode = bytes[i] & 0xF;
        if (bVelmar) {
            nHead = nHead == 0 ? 15 : nHead - 1;
            nCode = kUdmaCodeOfVelmar[nCode];
        }
        ExpectedHead& head = heads[nHead];
        if (head.nLbas++ == 0) {
            head.nFirst = i;
        }
        head.nLast = i;
        ++head.nCodes[nCode];
        if (i == 0 || bytes[i] != bytes[i - 1]) {
            ++head.nRuns;
        }
    }
    return heads;
}

void ExpectStats(const CMapStats& stats, const std::array<ExpectedHead, 16>& heads) {
    for (unsigned h = 0; h < 16; ++h) {
        SCOPED_TRACE("head " + std::to_string(h));
        const HeadStats head = stats.Head(h);
        EXPECT_EQ(head.nLbas, heads[h].nLbas);
        EXPECT_EQ(head.nCodes, heads[h].nCodes);
        EXPECT_EQ(head.nRuns, heads[h].nRuns);
        if (heads[h].nLbas != 0) {
            EXPECT_EQ(head.nFirstLba, heads[h].nFirst);
            EXPECT_EQ(head.nLastLba, heads[h].nLast);
        }
    }
}

TEST(MapStats, PerHeadCountsFirstLastAndRuns) {
    Bytes oneHead = MapLike(300'000, 3);
    for (auto& b : oneHead) {
        b = static_cast<std::uint8_t>(0x50 | (b & 0xF));
    }
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"all one head", oneHead},           {"no head", Bytes(5000, 0xF3)},
        {"every byte value", EveryValue(7)}, {"map-like", MapLike(3'000'000, 4)},
        {"random", RandomBytes(500'000, 5)},
    };
    for (const auto& aCase : cases) {
        const char* pszName = aCase.first;
        const Bytes& bytes = aCase.second;
        for (const bool bVelmar : {false, true}) {
            SCOPED_TRACE(std::string(pszName) + (bVelmar ? ", velmar" : ", udma"));
            const EMapFormat nFormat = bVelmar ? EMapFormat::Velmar : EMapFormat::Udma;
            // Blocks of changing sizes: once in order, as a stream hands them over, and once
            // backwards, dealt to three parts that are merged, as threads of a scan gather them.
            std::vector<std::pair<std::size_t, std::size_t>> blocks;
            for (std::size_t nAt = 0, nBlock = 1; nAt < bytes.size(); nBlock = nBlock * 3 + 7) {
                blocks.emplace_back(nAt, std::min(nBlock, bytes.size() - nAt));
                nAt += blocks.back().second;
            }
            const auto add = [&](CMapStats& stats, std::pair<std::size_t, std::size_t> block) {
                const auto [nAt, n] = block;
                stats.Add(bytes.data() + nAt, n, nAt, nAt == 0 ? -1 : bytes[nAt - 1]);
            };
            CMapStats inOrder(nFormat);
            for (const auto& block : blocks) {
                add(inOrder, block);
            }
            std::vector<CMapStats> parts(3, CMapStats(nFormat));
            for (std::size_t i = blocks.size(); i-- > 0;) {
                add(parts[i % 3], blocks[i]);
            }
            CMapStats merged(nFormat);
            for (const CMapStats& part : parts) {
                merged.Merge(part);
            }
            std::uint64_t nRuns = 0;
            for (const ExpectedHead& head : ExpectHeads(bytes, bVelmar)) {
                nRuns += head.nRuns;
            }
            for (const CMapStats* pStats : {&inOrder, &merged}) {
                EXPECT_EQ(pStats->LbaCount(), bytes.size());
                ExpectStats(*pStats, ExpectHeads(bytes, bVelmar));
                EXPECT_EQ(pStats->Runs(), nRuns);
            }
        }
    }
}

// A UDMA map file of nLbas LBAs plus its tail, zeros but where patched.
struct MapFile {
    TempDir dir;
    std::string strPath;
    std::map<std::uint64_t, Bytes> patches;

    MapFile(std::uint64_t nLbas, const char* pszName = "udma.bin", std::uint64_t nTail = 2047)
        : strPath(dir.File(pszName)) {
        test::MakeSparse(strPath, nLbas + nTail);
    }
    void Patch(std::uint64_t nOffset, const Bytes& bytes) {
        test::PatchBytes(strPath, nOffset, bytes);
        patches[nOffset] = bytes;
    }
};

CMapStats StatsOf(const std::string& strPath, EMapFormat nFormat, std::uint64_t nExpectedLbas) {
    CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    EXPECT_TRUE(OpenMap(map, strPath, nFormat, nLbas, strFailure)) << strFailure;
    EXPECT_EQ(nLbas, nExpectedLbas);
    CMapStats stats(nFormat);
    std::uint64_t nProgress = 0;
    // Three threads, whatever the machine has, so that the parts always meet at block edges.
    EXPECT_TRUE(GatherStats(
        map, nLbas, stats, [&](std::uint64_t nDone, std::uint64_t) { nProgress = nDone; },
        strFailure, 3))
        << strFailure;
    EXPECT_EQ(nProgress, nLbas);
    return stats;
}

TEST(MapStats, RunsAcrossWindowBoundariesAndTheTailIsNotMap) {
    const std::uint64_t nLbas = 2 * W + 5000;
    MapFile map(nLbas);
    // Head 3 from just before the first window boundary to just after the second; a lone head 7
    // on the boundary itself; the tail names head 9, which must not count.
    test::PatchBytes(map.strPath, W - 100, Bytes(100, 0x31));
    test::PatchBytes(map.strPath, W, Bytes{0x7E});
    test::PatchBytes(map.strPath, W + 1, Bytes(W + 200, 0x31));
    test::PatchBytes(map.strPath, nLbas, Bytes(2047, 0x95));
    const CMapStats stats = StatsOf(map.strPath, EMapFormat::Udma, nLbas);
    const HeadStats head3 = stats.Head(3);
    EXPECT_EQ(head3.nLbas, 100 + W + 200);
    EXPECT_EQ(head3.nFirstLba, W - 100);
    EXPECT_EQ(head3.nLastLba, 2 * W + 200);
    EXPECT_EQ(head3.nRuns, 2u);
    EXPECT_EQ(head3.nCodes[1], head3.nLbas);
    const HeadStats head7 = stats.Head(7);
    EXPECT_EQ(head7.nLbas, 1u);
    EXPECT_EQ(head7.nFirstLba, W);
    EXPECT_EQ(head7.nCodes[0xE], 1u);
    EXPECT_EQ(stats.Head(0).nRuns, 2u); // before and after head 3
    EXPECT_EQ(stats.Head(0).nLastLba, nLbas - 1);
    EXPECT_EQ(stats.Head(9).nLbas, 0u);
    EXPECT_EQ(stats.Runs(), 5u);
}

TEST(MapStats, LargeMapBeyondFourGiB) {
    const std::uint64_t nLbas = (std::uint64_t{1} << 32) + W / 2;
    MapFile map(nLbas);
    const std::uint64_t nHigh = (std::uint64_t{1} << 32) + 12345;
    test::PatchBytes(map.strPath, nHigh, Bytes(10, 0xC4));
    test::PatchBytes(map.strPath, nLbas - 1, Bytes{0xF0});
    const CMapStats stats = StatsOf(map.strPath, EMapFormat::Udma, nLbas);
    EXPECT_EQ(stats.Head(12).nFirstLba, nHigh);
    EXPECT_EQ(stats.Head(12).nLastLba, nHigh + 9);
    EXPECT_EQ(stats.Head(12).nCodes[4], 10u);
    EXPECT_EQ(stats.Head(15).nFirstLba, nLbas - 1);
    EXPECT_EQ(stats.Head(0).nLbas, nLbas - 11);
    EXPECT_EQ(stats.Head(0).nRuns, 2u);
}

// One thread: blocks in order, each with the byte before it; a block that says stop ends the scan
// there, successfully, with no progress reported past the last block done.
TEST(MapScan, BlocksComeWithTheByteBeforeAndAStopEndsTheScan) {
    MapFile map(3 * kBlockBytes);
    map.Patch(kBlockBytes - 1, Bytes{0x37});
    CFileMapping file;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    ASSERT_TRUE(OpenMap(file, map.strPath, EMapFormat::Udma, nLbas, strFailure));
    std::vector<std::pair<std::uint64_t, int>> blocks;
    std::vector<std::uint64_t> progress;
    EXPECT_TRUE(ScanMap(
        file, nLbas, 1,
        [&](const ScanBlock& block) {
            blocks.emplace_back(block.nFirstLba, block.nPrevious);
            return block.nFirstLba == 0;
        },
        [&](std::uint64_t nDone, std::uint64_t) { progress.push_back(nDone); }, strFailure));
    EXPECT_EQ(blocks, (std::vector<std::pair<std::uint64_t, int>>{{0, -1}, {kBlockBytes, 0x37}}));
    EXPECT_EQ(progress, std::vector<std::uint64_t>{kBlockBytes});
}

#ifndef _WIN32 // Windows does not let a file with a mapping be cut short.
// A file cut short while it is scanned (once the first block is done): the blocks past its new end
// cannot be read, and the scan says so instead of counting what is not there.
TEST(MapScan, AFileCutShortUnderTheScanIsALoadFailure) {
    for (const bool bDest : {false, true}) {
        SCOPED_TRACE(bDest ? "verify's destination" : "stats' map");
        MapFile source(3 * kBlockBytes);
        const std::string strDest = source.dir.File("velmar.Map");
        test::MakeSparse(strDest, 3 * kBlockBytes);
        const std::string strCut = bDest ? strDest : source.strPath;
        bool bCut = false;
        const auto cut = [&](std::uint64_t, std::uint64_t) {
            if (!std::exchange(bCut, true)) {
                std::filesystem::resize_file(strCut, kBlockBytes + 10);
            }
        };
        std::string strFailure;
        if (bDest) {
            VerifyResult result;
            EXPECT_FALSE(VerifyConversion(source.strPath, strDest, "", result, cut, strFailure, 1));
        } else {
            CFileMapping file;
            std::uint64_t nLbas = 0;
            ASSERT_TRUE(OpenMap(file, source.strPath, EMapFormat::Udma, nLbas, strFailure));
            CMapStats stats(EMapFormat::Udma);
            EXPECT_FALSE(GatherStats(file, nLbas, stats, cut, strFailure, 1));
        }
        EXPECT_TRUE(bCut);
        EXPECT_EQ(strFailure, "加载文件" + strCut + "失败！");
        EXPECT_EQ(FailureReason(strFailure, platform::LastSystemError()),
                  "文件在读取过程中变短了（被其他程序改动或截断）");
    }
}
#endif

#ifdef TORAVEL_FAULTY_IO
// A ddrescue mapfile cut short while it is indexed (ddrescue writing it anew) is a load failure
// too, with the same reason.
TEST(MapScan, AMapfileCutShortWhileIndexedIsALoadFailure) {
    TempDir dir;
    const std::string strMapfile = dir.File("cut.mapfile");
    std::string strText = "# Mapfile\n0x0  +  1\n";
    for (std::uint64_t n = 0; n < 20000; ++n) {
        strText += "0x" + std::to_string(n * 2) + "00  0x100  " + (n % 2 == 0 ? "+" : "-") + "\n";
    }
    test::WriteBytes(strMapfile, Bytes(strText.begin(), strText.end()));
    bool bCut = false;
    const test::ScopedReadWatch watch("cut.mapfile", [&](std::uint64_t) {
        if (!std::exchange(bCut, true)) {
            std::filesystem::resize_file(strMapfile, 30);
        }
    });
    CRescueMapIndex index;
    std::string strFailure;
    EXPECT_FALSE(index.Open(strMapfile, strFailure, 1));
    EXPECT_TRUE(bCut);
    EXPECT_EQ(strFailure, "加载文件" + strMapfile + "失败！");
    EXPECT_EQ(FailureReason(strFailure, platform::LastSystemError()),
              "文件在读取过程中变短了（被其他程序改动或截断）");
}
#endif

// The reason under a refusal where the system gave no error code: what the refusal's text leaves
// unsaid, and nothing where the text says why itself.
TEST(FailureReason, WithoutASystemError) {
    constexpr const char* kNotRegular = "不是普通文件（管道、套接字或设备）";
    EXPECT_EQ(OpenReason(0), kNotRegular);
    EXPECT_EQ(OpenReason(0, true), "文件是空的（0 字节）");
    EXPECT_EQ(FailureReason("打开文件a.bin失败！", 0), kNotRegular);
    EXPECT_EQ(FailureReason("加载文件a.bin失败！", 0),
              "文件在读取过程中变短了（被其他程序改动或截断）");
    EXPECT_EQ(FailureReason("文件a.bin不是合法的Udma Map文件！", 0), "");
    EXPECT_EQ(FailureReason("文件a.mapfile在读取过程中被改动！", 0), "");
    // A refusal the system gave a code for names the system's reason, also for an empty file.
    TempDir dir;
    const std::string strMissing = dir.File("missing.bin");
    EXPECT_EQ(platform::OpenFile(strMissing, platform::Access::ReadOnlyExisting),
              platform::kInvalidHandle);
    const int nMissing = platform::LastSystemError();
    EXPECT_EQ(FailureReason("打开文件" + strMissing + "失败！", nMissing), "文件或文件夹不存在");
    EXPECT_EQ(FailureReason("加载文件" + strMissing + "失败！", nMissing), "文件或文件夹不存在");
    EXPECT_EQ(OpenReason(nMissing, true), "文件是空的（0 字节）");
    EXPECT_EQ(WithReason("打开文件a失败！", "拒绝访问"), "打开文件a失败！\n原因：拒绝访问");
    EXPECT_EQ(WithReason("文件a不是合法的Udma Map文件！", ""), "文件a不是合法的Udma Map文件！");
}

TEST(MapSource, RefusesWithTheConversionTexts) {
    TempDir dir;
    const std::string strShort = dir.File("short.bin");
    test::WriteBytes(strShort, Bytes(2047, 0));
    const std::string strEmpty = dir.File("empty.Map");
    test::WriteBytes(strEmpty, {});
    const std::string strMissing = dir.File("missing.bin");
    struct Case {
        std::string strPath;
        EMapFormat nFormat;
        std::string strText;
    };
    for (const Case& c :
         {Case{strShort, EMapFormat::Udma, "文件" + strShort + "不是合法的Udma Map文件！"},
          Case{strEmpty, EMapFormat::Velmar, "打开文件" + strEmpty + "失败！"},
          Case{strMissing, EMapFormat::Udma, "打开文件" + strMissing + "失败！"}}) {
        CFileMapping map;
        std::uint64_t nLbas = 0;
        std::string strFailure;
        EXPECT_FALSE(OpenMap(map, c.strPath, c.nFormat, nLbas, strFailure));
        EXPECT_EQ(strFailure, c.strText);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.bin")));
    // 2048 bytes are one LBA.
    const std::string strOne = dir.File("one.bin");
    test::WriteBytes(strOne, Bytes(2048, 0x21));
    EXPECT_EQ(StatsOf(strOne, EMapFormat::Udma, 1).Head(2).nLbas, 1u);
}

// The extension alone names the format, in any case; any other name names none.
TEST(MapSource, FormatFromTheExtensionOnly) {
    const std::vector<std::pair<const char*, std::optional<EMapFormat>>> cases = {
        {"a/b.Map", EMapFormat::Velmar},   {"a/b.MAP", EMapFormat::Velmar},
        {"b.map", EMapFormat::Velmar},     {"a\\b.mAp", EMapFormat::Velmar},
        {"b.bin", EMapFormat::Udma},       {"a/b.BIN", EMapFormat::Udma},
        {"a.map/b.bin", EMapFormat::Udma}, {"b", std::nullopt},
        {"a.map/b", std::nullopt},         {"a.bin\\b", std::nullopt},
        {"velmar.dat", std::nullopt},      {"b.bin.tmp", std::nullopt},
        {"b.mapx", std::nullopt},          {"b.", std::nullopt},
    };
    for (const auto& [pszName, nFormat] : cases) {
        EXPECT_EQ(FormatFromName(pszName), nFormat) << pszName;
    }
}

// One sector has one head and one code in both maps: a Velmar map's bytes name the head and code
// of the UDMA byte they were converted from, and ByteOf gives each map's byte back.
TEST(MapSource, CodesAreNumberedAsInTheUdmaMap) {
    for (unsigned v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        const auto btUdma = static_cast<std::uint8_t>(v);
        HeadMask nHeads = 0;
        const std::uint8_t btVelmar = TranslateMapByte(btUdma, nHeads);
        EXPECT_EQ(CodeOf(btUdma, EMapFormat::Udma), v & 0xF);
        EXPECT_EQ(CodeOf(btVelmar, EMapFormat::Velmar), v & 0xF);
        EXPECT_EQ(HeadOf(btVelmar, EMapFormat::Velmar), v >> 4);
        EXPECT_EQ(CodeOf(btVelmar, EMapFormat::Velmar), kUdmaCodeOfVelmar[btVelmar & 0xF]);
        EXPECT_EQ(ByteOf(v >> 4, v & 0xF, EMapFormat::Udma), btUdma);
        EXPECT_EQ(ByteOf(v >> 4, v & 0xF, EMapFormat::Velmar), btVelmar);
    }
}

// A converted pair of W + 3000 LBAs, made with the byte rule.
struct ConvertedPair {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");
    std::uint64_t nLbas = W + 3000;

    ConvertedPair() {
        test::MakeSparse(strSource, nLbas + 2047);
        test::MakeSparse(strDest, nLbas);
        test::PatchBytes(strSource, 5, Bytes{0x12, 0x34, 0xE6});
        // Zeros translate to 0x10 (head 0): write that across the destination.
        Bytes ones(1 << 20, 0x10);
        for (std::uint64_t n = 0; n < nLbas; n += ones.size()) {
            const std::size_t nPart =
                static_cast<std::size_t>(std::min<std::uint64_t>(ones.size(), nLbas - n));
            test::PatchBytes(
                strDest, n, Bytes(ones.begin(), ones.begin() + static_cast<std::ptrdiff_t>(nPart)));
        }
        test::PatchBytes(strDest, 5, Bytes{0x24, 0x42, 0xF5});
        Bytes params(248, 0);
        params[212] = 4; // heads 0, 1, 3, 14
        test::WriteBytes(strParams, params);
    }
};

TEST(MapVerify, AgreesOnAConvertedPairAndFindsEveryChange) {
    ConvertedPair pair;
    VerifyResult result;
    std::string strFailure;
    ASSERT_TRUE(
        VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {}, strFailure))
        << strFailure;
    EXPECT_TRUE(result.Matches());
    EXPECT_EQ(result.nHeadCount, 4u);

    for (const std::uint64_t nLba : {std::uint64_t{0}, W - 1, W, pair.nLbas - 1}) {
        SCOPED_TRACE(nLba);
        const Bytes old = test::ReadBytesAt(pair.strDest, nLba, 1);
        test::PatchBytes(pair.strDest, nLba, Bytes{static_cast<std::uint8_t>(old[0] ^ 1)});
        ASSERT_TRUE(VerifyConversion(pair.strSource, pair.strDest, "", result, {}, strFailure, 3));
        EXPECT_FALSE(result.Matches());
        EXPECT_EQ(result.nFirstDiffering, nLba);
        EXPECT_EQ(result.nDiffering, 1u);
        EXPECT_EQ(result.btSource, test::ReadBytesAt(pair.strSource, nLba, 1)[0]);
        EXPECT_EQ(result.btExpected, old[0]);
        EXPECT_EQ(result.btFound, old[0] ^ 1);
        test::PatchBytes(pair.strDest, nLba, old);
    }

    // Changes in blocks that different threads compare: all counted, the first the smallest.
    const std::uint64_t changed[] = {pair.nLbas - 1, W, 3};
    for (const std::uint64_t nLba : changed) {
        test::PatchBytes(pair.strDest, nLba, Bytes{0xFF});
    }
    ASSERT_TRUE(VerifyConversion(pair.strSource, pair.strDest, "", result, {}, strFailure, 3));
    EXPECT_EQ(result.nDiffering, 3u);
    EXPECT_EQ(result.nFirstDiffering, 3u);
    EXPECT_EQ(result.btSource, 0x00);
    EXPECT_EQ(result.btExpected, 0x10);
    EXPECT_EQ(result.btFound, 0xFF);
    for (const std::uint64_t nLba : changed) {
        test::PatchBytes(pair.strDest, nLba, Bytes{0x10}); // each was a translated zero
    }

    test::PatchBytes(pair.strParams, 212, Bytes{5});
    ASSERT_TRUE(
        VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {}, strFailure));
    EXPECT_TRUE(result.MapsMatch());
    EXPECT_FALSE(result.ParamsMatch());
    EXPECT_EQ(result.nParamsByte, 5u);
}

TEST(MapVerify, RefusesAMismatchedDestination) {
    TempDir dir;
    const std::string strSource = dir.File("udma.bin");
    const std::string strDest = dir.File("velmar.Map");
    test::WriteBytes(strSource, Bytes(2050, 0));
    test::WriteBytes(strDest, Bytes(4, 0x10));
    VerifyResult result;
    std::string strFailure;
    EXPECT_FALSE(VerifyConversion(strSource, strDest, "", result, {}, strFailure));
    EXPECT_EQ(strFailure, "文件" + strDest + "不是相匹配的Kestrix.Map文件！");
    EXPECT_EQ(result.strReason, "文件大小为4字节，应为3字节");
    EXPECT_FALSE(VerifyConversion(strSource, dir.File("none.Map"), "", result, {}, strFailure));
    EXPECT_EQ(strFailure, "打开文件" + dir.File("none.Map") + "失败！");
}

// The params file that verify reads is checked as the conversion checks it: one record of 248
// bytes, and neither of the maps.
TEST(MapVerify, RefusesAParamsFileThatHoldsNoRecord) {
    ConvertedPair pair;
    const std::string strLoad = "加载文件" + pair.strParams + "失败！";
    for (const std::size_t nSize : {0, 100, 247, 249, 300}) {
        SCOPED_TRACE(nSize);
        test::WriteBytes(pair.strParams, Bytes(nSize, 4));
        VerifyResult result;
        std::string strFailure;
        EXPECT_FALSE(
            VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {}, strFailure));
        EXPECT_EQ(strFailure, strLoad);
        EXPECT_EQ(result.strReason, "文件大小为" + std::to_string(nSize) + "字节，应为248字节");
    }
    for (const std::string& strParams : {pair.strSource, pair.strDest}) {
        VerifyResult result;
        std::string strFailure;
        EXPECT_FALSE(
            VerifyConversion(pair.strSource, pair.strDest, strParams, result, {}, strFailure));
        EXPECT_EQ(strFailure, "文件" + strParams + "与文件" + strParams + "是同一个文件！");
    }
}

#ifdef TORAVEL_FAULTY_IO
// Where the file system does not let a read past the cache, verify reads through the cache, says
// so, and still compares every LBA.
TEST(MapVerify, SaysWhenItCouldOnlyReadTheCache) {
    ConvertedPair pair;
    test::PatchBytes(pair.strDest, W + 7, Bytes{0x77});
    VerifyResult result;
    std::string strFailure;
    {
        test::ScopedFault fault(test::FaultCall::UncachedOpen, "velmar.Map", EINVAL);
        ASSERT_TRUE(VerifyConversion(pair.strSource, pair.strDest, pair.strParams, result, {},
                                     strFailure, 2))
            << strFailure;
        EXPECT_GT(fault.Failures(), 0);
    }
    EXPECT_FALSE(result.bUncached);
    EXPECT_EQ(result.nDiffering, 1u);
    EXPECT_EQ(result.nFirstDiffering, W + 7);
    EXPECT_EQ(result.nParamsByte, 4u);
}
#endif

#ifdef __linux__
// Bytes that storage holds otherwise than the cache: the cache keeps what was written, the disk
// underneath was changed behind the file system's back. verify reports what the disk holds. Needs
// a small ext4 file system on a loop device, which only a privileged test can mount.
TEST(MapVerify, ReadsWhatTheStorageHolds) {
    TempDir dir;
    const std::string strImage = dir.File("fs.img");
    const std::string strMount = dir.File("mnt");
    std::filesystem::create_directory(strMount);
    test::MakeSparse(strImage, 64 << 20);
    if (test::RunChild({"mkfs.ext4", "-q", "-F", strImage}).nExit != 0 ||
        test::RunChild({"mount", "-o", "loop", strImage, strMount}).nExit != 0) {
        GTEST_SKIP() << "cannot make and mount a loop file system here (needs mkfs.ext4, loop "
                        "devices and the right to mount)";
    }
    struct Unmount {
        std::string strMount;
        ~Unmount() { test::RunChild({"umount", strMount}); }
    } unmount{strMount};

    // A source of varied bytes, so that the destination's bytes are found in the image.
    constexpr std::size_t kLbas = (1 << 20) + 5;
    Bytes source(kLbas + 2047);
    std::mt19937 random(11);
    for (std::uint8_t& bt : source) {
        bt = static_cast<std::uint8_t>(random());
    }
    Bytes dest(kLbas);
    HeadMask nHeads = 0;
    TranslateMapBlock(source.data(), dest.data(), kLbas, nHeads);
    const std::string strSource = strMount + "/udma.bin";
    const std::string strDest = strMount + "/velmar.Map";
    test::WriteBytes(strSource, source);
    test::WriteBytes(strDest, dest);
    ::sync();

    const Bytes image = test::ReadBytes(strImage);
    const auto found = std::search(image.begin(), image.end(), dest.begin(), dest.begin() + 4096);
    ASSERT_NE(found, image.end());
    constexpr std::uint64_t kChanged = 700'001;
    const std::uint8_t btOld = dest[kChanged];
    test::PatchBytes(strImage, static_cast<std::uint64_t>(found - image.begin()) + kChanged,
                     Bytes{static_cast<std::uint8_t>(btOld ^ 0x40)});
    ASSERT_EQ(test::ReadBytesAt(strDest, kChanged, 1), Bytes{btOld}) << "the cache was dropped";

    VerifyResult result;
    std::string strFailure;
    ASSERT_TRUE(VerifyConversion(strSource, strDest, "", result, {}, strFailure)) << strFailure;
    EXPECT_TRUE(result.bUncached);
    EXPECT_EQ(result.nDiffering, 1u);
    EXPECT_EQ(result.nFirstDiffering, kChanged);
}
#endif

std::string DomainOf(const std::string& strPath, std::uint64_t nLbas, const DomainChoice& choice,
                     DomainSummary& summary, EMapFormat nFormat = EMapFormat::Udma,
                     std::string* pHeader = nullptr) {
    CFileMapping map;
    std::uint64_t nOpened = 0;
    std::string strFailure;
    EXPECT_TRUE(OpenMap(map, strPath, nFormat, nOpened, strFailure));
    EXPECT_EQ(nOpened, nLbas);
    std::ostringstream out;
    EXPECT_TRUE(WriteDomain(map, nLbas, nFormat, choice, "toravel-cli", "toravel-cli x",
                            "2026-01-01 00:00:00", out, summary, {}, strFailure));
    const std::string strText = out.str();
    if (pHeader != nullptr) {
        *pHeader = strText.substr(0, strText.find("status\n") + 7);
    }
    // The block list follows the last comment line.
    return strText.substr(strText.find("status\n") + 7);
}

TEST(MapDomain, MergesAdjacentLbasInBytes) {
    TempDir dir;
    const std::string strPath = dir.File("udma.bin");
    // LBAs: 0-1 head 2, 2 head 2 code 5, 3 head 1, 4-5 head 2, 6 no head, 7 head 2.
    Bytes map = {0x21, 0x21, 0x25, 0x11, 0x21, 0x21, 0xF1, 0x21};
    map.resize(map.size() + 2047, 0x21);
    test::WriteBytes(strPath, map);
    struct Case {
        const char* pszName;
        DomainChoice choice;
        std::string strBlocks;
        std::uint64_t nChosen;
        std::uint64_t nChosenBlocks;
    };
    const std::vector<Case> cases = {
        {"head 2",
         {0x0004, 0xFFFF, false, 512},
         "0x00000000  0x00000600  +\n0x00000600  0x00000200  ?\n0x00000800  0x00000400  +\n"
         "0x00000C00  0x00000200  ?\n0x00000E00  0x00000200  +\n",
         6,
         3},
        {"head 2 code 1, 4096-byte sectors",
         {0x0004, 0x0002, false, 4096},
         "0x00000000  0x00002000  +\n0x00002000  0x00002000  ?\n0x00004000  0x00002000  +\n"
         "0x00006000  0x00001000  ?\n0x00007000  0x00001000  +\n",
         5,
         3},
        {"head 2 code 5",
         {0x0004, 0x0020, false, 512},
         "0x00000000  0x00000400  ?\n0x00000400  0x00000200  +\n0x00000600  0x00000A00  ?\n",
         1,
         1},
        {"not head 2",
         {0x0004, 0xFFFF, true, 512},
         "0x00000000  0x00000600  ?\n0x00000600  0x00000200  +\n0x00000800  0x00000400  ?\n"
         "0x00000C00  0x00000200  +\n0x00000E00  0x00000200  ?\n",
         2,
         2},
        {"no head",
         {0x8000, 0xFFFF, false, 512},
         "0x00000000  0x00000C00  ?\n0x00000C00  0x00000200  +\n0x00000E00  0x00000200  ?\n",
         1,
         1},
        {"head 9, not in the map",
         {0x0200, 0xFFFF, false, 512},
         "0x00000000  0x00001000  ?\n",
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DomainSummary summary;
        std::string strHeader;
        EXPECT_EQ(DomainOf(strPath, 8, c.choice, summary, EMapFormat::Udma, &strHeader),
                  c.strBlocks);
        EXPECT_EQ(summary.nChosenLbas, c.nChosen);
        EXPECT_EQ(summary.nChosenBlocks, c.nChosenBlocks);
        EXPECT_EQ(summary.nBlocks, std::count(c.strBlocks.begin(), c.strBlocks.end(), '\n'));
        // The header says what the file is for; every line of it is a comment but the status.
        EXPECT_NE(strHeader.find("\n# A domain for ddrescue --domain-mapfile (-m), not a rescue "
                                 "mapfile."),
                  std::string::npos)
            << strHeader;
        // The converted map chooses the same LBAs by the same (UDMA) codes.
        Bytes velmar(8);
        HeadMask nHeads = 0;
        TranslateMapBlock(map.data(), velmar.data(), 8, nHeads);
        const std::string strVelmar = dir.File("velmar.Map");
        test::WriteBytes(strVelmar, velmar);
        DomainSummary converted;
        EXPECT_EQ(DomainOf(strVelmar, 8, c.choice, converted, EMapFormat::Velmar), c.strBlocks);
        EXPECT_EQ(converted.nChosenLbas, c.nChosen);
    }
}

// A map file of bytes as nFormat stores them (a UDMA map with its tail); its path in dir.
std::string WriteMapFile(const TempDir& dir, const std::string& strName, const Bytes& bytes,
                         EMapFormat nFormat) {
    Bytes file = bytes;
    if (nFormat == EMapFormat::Udma) {
        file.resize(bytes.size() + 2047, 0x00);
    }
    const std::string strPath = dir.File(strName);
    test::WriteBytes(strPath, file);
    return strPath;
}

// The block list of a domain of range in map strPath, and its summary.
std::string RangeDomain(const std::string& strPath, EMapFormat nFormat, const LbaRange& range,
                        const DomainChoice& choice, DomainSummary& summary) {
    CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    EXPECT_TRUE(OpenMap(map, strPath, nFormat, nLbas, strFailure)) << strFailure;
    std::ostringstream out;
    EXPECT_TRUE(WriteDomain(map, range, nFormat, choice, "toravel-cli", "toravel-cli x",
                            "2026-01-01 00:00:00", out, summary, {}, strFailure, nullptr, 3))
        << strFailure;
    const std::string strText = out.str();
    return strText.substr(strText.find("status\n") + 7);
}

// A number as a domain's block list writes it.
std::string Hex(std::uint64_t nValue) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "0x%08" PRIX64, nValue);
    return szText;
}

// A block list moved nOffset bytes on, the bytes before it one non-tried block (merged with a
// non-tried first block), as the domain of a range starting there writes it.
std::string MovedBlocks(const std::string& strBlocks, std::uint64_t nOffset,
                        std::uint64_t& nBlocks) {
    std::istringstream in(strBlocks);
    std::string strMoved;
    nBlocks = 0;
    std::string strPos;
    std::string strSize;
    std::string strStatus;
    bool bFirst = true;
    while (in >> strPos >> strSize >> strStatus) {
        std::uint64_t nPos = std::stoull(strPos, nullptr, 16) + nOffset;
        std::uint64_t nSize = std::stoull(strSize, nullptr, 16);
        if (bFirst && nOffset > 0 && strStatus == "?") {
            nPos = 0;
            nSize += nOffset;
        } else if (bFirst && nOffset > 0) {
            strMoved += Hex(0) + "  " + Hex(nOffset) + "  ?\n";
            ++nBlocks;
        }
        bFirst = false;
        strMoved += Hex(nPos) + "  " + Hex(nSize) + "  " + strStatus + "\n";
        ++nBlocks;
    }
    return strMoved;
}

// A range of a map counts as the map cut to that range would, as if its bytes were a map of
// their own: the stats (runs cut by the range's edges included, first and last LBAs the map's) and
// the domain (its blocks moved to the range's place, with and without --invert), on ranges at the
// map's start and end, of one LBA, across blocks and cutting runs, in both formats.
TEST(MapRange, CountsAsTheMapCutToTheRange) {
    const std::uint64_t nLbas = 3 * kBlockBytes + 1234;
    const Bytes bytes = MapLike(nLbas, 11);
    // A first LBA inside a run and a last LBA inside another.
    std::uint64_t nCutFirst = kBlockBytes + 5000;
    while (bytes[nCutFirst - 1] != bytes[nCutFirst] || bytes[nCutFirst] != bytes[nCutFirst + 1]) {
        ++nCutFirst;
    }
    std::uint64_t nCutLast = 2 * kBlockBytes + 7000;
    while (bytes[nCutLast - 1] != bytes[nCutLast] || bytes[nCutLast] != bytes[nCutLast + 1]) {
        ++nCutLast;
    }
    const std::vector<LbaRange> ranges = {
        {0, nLbas},
        {0, 4321},
        {nLbas - 7000, 7000},
        {kBlockBytes, 1},
        {nLbas - 1, 1},
        {kBlockBytes - 100, kBlockBytes + 300},
        {nCutFirst, nCutLast - nCutFirst + 1},
    };
    const std::vector<DomainChoice> choices = {
        {0x800A, 0xFFFF, false, 512}, // heads 1, 3 and none
        {0x800A, 0xFFFF, true, 512},
        {0x0005, 0x0F0F, false, 4096}, // heads 0 and 2, a few codes
    };
    for (const EMapFormat nFormat : {EMapFormat::Udma, EMapFormat::Velmar}) {
        TempDir dir;
        const std::string strMap = WriteMapFile(dir, "disk.bin", bytes, nFormat);
        for (const LbaRange& range : ranges) {
            SCOPED_TRACE(std::string(FormatName(nFormat)) + " LBAs " +
                         std::to_string(range.nFirst) + " to " + std::to_string(range.End() - 1));
            const std::string strCut =
                WriteMapFile(dir, "cut.bin",
                             Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(range.nFirst),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(range.End())),
                             nFormat);
            const CMapStats cut = StatsOf(strCut, nFormat, range.nCount);

            CFileMapping map;
            std::uint64_t nOpened = 0;
            std::string strFailure;
            ASSERT_TRUE(OpenMap(map, strMap, nFormat, nOpened, strFailure));
            CMapStats stats(nFormat);
            std::uint64_t nProgress = 0;
            std::uint64_t nTotal = 0;
            ASSERT_TRUE(GatherStats(
                map, range, stats,
                [&](std::uint64_t nDone, std::uint64_t nOf) {
                    nProgress = nDone;
                    nTotal = nOf;
                },
                strFailure, 3))
                << strFailure;
            EXPECT_EQ(nProgress, range.nCount);
            EXPECT_EQ(nTotal, range.nCount);
            EXPECT_EQ(stats.LbaCount(), range.nCount);
            EXPECT_EQ(stats.Runs(), cut.Runs());
            EXPECT_EQ(stats.CodeTotals(), cut.CodeTotals());
            for (unsigned h = 0; h < 16; ++h) {
                const HeadStats got = stats.Head(h);
                const HeadStats want = cut.Head(h);
                EXPECT_EQ(got.nLbas, want.nLbas) << "head " << h;
                EXPECT_EQ(got.nCodes, want.nCodes) << "head " << h;
                EXPECT_EQ(got.nRuns, want.nRuns) << "head " << h;
                if (want.nLbas != 0) {
                    EXPECT_EQ(got.nFirstLba, range.nFirst + want.nFirstLba) << "head " << h;
                    EXPECT_EQ(got.nLastLba, range.nFirst + want.nLastLba) << "head " << h;
                }
            }

            for (const DomainChoice& choice : choices) {
                SCOPED_TRACE("heads " + std::to_string(choice.nHeads) +
                             (choice.bInvert ? " inverted" : ""));
                DomainSummary wantSummary;
                const std::string strWant =
                    RangeDomain(strCut, nFormat, {0, range.nCount}, choice, wantSummary);
                DomainSummary summary;
                const std::string strGot = RangeDomain(strMap, nFormat, range, choice, summary);
                std::uint64_t nBlocks = 0;
                EXPECT_EQ(strGot, MovedBlocks(strWant, range.nFirst * choice.nSectorSize, nBlocks));
                EXPECT_EQ(summary.nBlocks, nBlocks);
                EXPECT_EQ(summary.nChosenLbas, wantSummary.nChosenLbas);
                EXPECT_EQ(summary.nChosenBlocks, wantSummary.nChosenBlocks);
                EXPECT_EQ(summary.nDomainBytes, wantSummary.nDomainBytes);
            }
        }
    }
}

// A scan of a range reads only the range's blocks, cut at its ends on the map's grid, the first
// without the byte before it.
TEST(MapScan, ARangeIsReadInBlocksOfTheMapsGrid) {
    MapFile map(4 * kBlockBytes);
    map.Patch(kBlockBytes + 9, Bytes{0x37, 0x38});
    CFileMapping file;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    ASSERT_TRUE(OpenMap(file, map.strPath, EMapFormat::Udma, nLbas, strFailure));
    const LbaRange range{kBlockBytes + 10, 2 * kBlockBytes};
    EXPECT_EQ(BlockCount(range), 3u);
    std::vector<std::tuple<std::uint64_t, std::size_t, int>> blocks;
    EXPECT_TRUE(ScanMap(
        file, range, 1,
        [&](const ScanBlock& block) {
            blocks.emplace_back(block.nFirstLba, block.nCount, block.nPrevious);
            return true;
        },
        {}, strFailure));
    EXPECT_EQ(blocks, (std::vector<std::tuple<std::uint64_t, std::size_t, int>>{
                          {kBlockBytes + 10, kBlockBytes - 10, -1},
                          {2 * kBlockBytes, kBlockBytes, 0},
                          {3 * kBlockBytes, 10, 0}}));
    EXPECT_EQ(BlockCount({5, 0}), 0u);
    EXPECT_EQ(BlockCount({0, kBlockBytes}), 1u);
}

TEST(MapPicture, LanesSizeAndColours) {
    TempDir dir;
    const std::string strPath = dir.File("udma.bin");
    // 10000 LBAs: head 1 good (code 1) in the first half, head 4 in the second, one code-9 LBA
    // of head 4 at LBA 7500, and no head from LBA 9900.
    Bytes map(10000 + 2047, 0x11);
    std::fill(map.begin() + 5000, map.begin() + 10000, 0x41);
    map[7500] = 0x49;
    std::fill(map.begin() + 9900, map.begin() + 10000, 0xF1);
    test::WriteBytes(strPath, map);
    CFileMapping file;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    ASSERT_TRUE(OpenMap(file, strPath, EMapFormat::Udma, nLbas, strFailure));
    Picture picture;
    ASSERT_TRUE(DrawPicture(file, nLbas, EMapFormat::Udma, 1000, picture, {}, strFailure));
    EXPECT_EQ(picture.laneHeads, (std::vector<unsigned>{1, 4, 15}));
    EXPECT_EQ(picture.nWidth, kLeft + 1000 + kRight);
    // At 1000 columns the sixteen codes of the legend take one row and its notes another.
    EXPECT_EQ(LegendRows(1000), 2u);
    EXPECT_EQ(picture.nHeight, kTop + 3 * kLanePitch + kAxisHeight + 2 * kLegendPitch + kBottom);
    const unsigned yBottom = kTop + kLaneHeight - 1; // the lowest row of a lane
    // Column 100 (LBAs 1000-1009): head 1 with code 1; head 4 has no LBA there.
    EXPECT_EQ(picture.At(kLeft + 100, yBottom), kCodePalette[1]);
    EXPECT_EQ(picture.At(kLeft + 100, kTop + kLanePitch + kLaneHeight - 1), kEmptyLane);
    // Column 750 holds the code-9 LBA: a tenth of the span, so the top three of the 32 rows
    // (3.2 rows), code 1 below.
    EXPECT_EQ(picture.At(kLeft + 750, kTop + kLanePitch), kCodePalette[9]);
    EXPECT_EQ(picture.At(kLeft + 750, kTop + kLanePitch + 2), kCodePalette[9]);
    EXPECT_EQ(picture.At(kLeft + 750, kTop + kLanePitch + 3), kCodePalette[1]);
    EXPECT_EQ(picture.At(kLeft + 750, kTop + kLanePitch + kLaneHeight - 1), kCodePalette[1]);
    EXPECT_EQ(picture.At(kLeft + 749, kTop + kLanePitch), kCodePalette[1]);
    // The no-head lane from column 990.
    EXPECT_EQ(picture.At(kLeft + 995, kTop + 2 * kLanePitch + 2), kCodePalette[1]);
    EXPECT_EQ(picture.At(kLeft + 985, kTop + 2 * kLanePitch + 2), kEmptyLane);
    // The legend's notes begin with the swatch of a lane without LBAs.
    const unsigned yNotes = kTop + 3 * kLanePitch + kAxisHeight + kLegendPitch;
    EXPECT_EQ(picture.At(4 + 6, yNotes + 6), kEmptyLane);
}

TEST(MapPicture, FewerLbasThanColumns) {
    TempDir dir;
    const std::string strPath = dir.File("udma.bin");
    Bytes map(3 + 2047, 0x02);
    map[1] = 0x05;
    test::WriteBytes(strPath, map);
    CFileMapping file;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    ASSERT_TRUE(OpenMap(file, strPath, EMapFormat::Udma, nLbas, strFailure));
    Picture picture;
    ASSERT_TRUE(DrawPicture(file, nLbas, EMapFormat::Udma, 90, picture, {}, strFailure));
    // Each LBA takes a third of the columns.
    for (unsigned c = 0; c < 90; ++c) {
        EXPECT_EQ(picture.At(kLeft + c, kTop + kLaneHeight - 1), kCodePalette[c / 30 == 1 ? 5 : 2])
            << c;
    }
}

// Draws the picture of the map file strPath.
Picture PictureOf(const std::string& strPath, EMapFormat nFormat, unsigned nColumns,
                  unsigned nThreads = 0) {
    CFileMapping file;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    Picture picture;
    EXPECT_TRUE(OpenMap(file, strPath, nFormat, nLbas, strFailure)) << strFailure;
    EXPECT_TRUE(DrawPicture(file, nLbas, nFormat, nColumns, picture, {}, strFailure, nThreads))
        << strFailure;
    return picture;
}

// The rows of lane nLane in plot column c that show code nCode.
unsigned RowsOfCode(const Picture& picture, unsigned nLane, unsigned c, unsigned nCode) {
    unsigned nRows = 0;
    for (unsigned y = 0; y < kLaneHeight; ++y) {
        nRows += picture.At(kLeft + c, kTop + nLane * kLanePitch + y) == kCodePalette[nCode];
    }
    return nRows;
}

TEST(MapPicture, CodeRowsShareTheLane) {
    using Counts = std::array<std::uint64_t, 16>;
    struct Case {
        const char* pszName;
        Counts nCounts;
        std::array<unsigned, 16> nRows;
    };
    const std::uint64_t nHuge = std::uint64_t{1} << 62;
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one code", {0, 5}, {0, 32}},
        {"a lone odd LBA among a million",
         {0, 999'999, 0, 0, 0, 0, 0, 1},
         {0, 31, 0, 0, 0, 0, 0, 1}},
        {"45 and 55 %", {0, 55, 45}, {0, 18, 14}},
        {"every code once",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"fifteen odd LBAs beside one code",
         {1, 1000000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {1, 17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"counts near the 64-bit limit", {nHuge, nHuge / 2, nHuge / 2}, {16, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(CodeRows(c.nCounts, kLaneHeight), c.nRows);
    }
    // Any mix: every code present has a row and the rows fill the lane. With a background code
    // of half the LBAs or more, every other code lies within one row of its share.
    std::mt19937 random(5);
    for (int nRound = 0; nRound < 2000; ++nRound) {
        Counts nCounts{};
        const unsigned nBackground = random() % 16;
        nCounts[nBackground] = 1 + random() % 1000000;
        const bool bDominant = nRound % 2 == 0;
        std::uint64_t nOthers = 0;
        for (unsigned k = random() % 8; k > 0; --k) {
            const unsigned nCode = random() % 16;
            if (nCode != nBackground) {
                const std::uint64_t n = 1 + random() % (bDominant ? 100000 : 10000000);
                nCounts[nCode] += n;
                nOthers += n;
            }
        }
        nCounts[nBackground] += bDominant ? nOthers : 0;
        const std::uint64_t nTotal = nCounts[nBackground] + nOthers;
        const std::array<unsigned, 16> nRows = CodeRows(nCounts, kLaneHeight);
        unsigned nSum = 0;
        for (unsigned c = 0; c < 16; ++c) {
            nSum += nRows[c];
            EXPECT_EQ(nRows[c] > 0, nCounts[c] > 0);
            const double dShare =
                static_cast<double>(nCounts[c]) * kLaneHeight / static_cast<double>(nTotal);
            if (bDominant && c != nBackground) {
                EXPECT_LT(std::abs(nRows[c] - dShare), 1.0) << nCounts[c] << " of " << nTotal;
            }
        }
        EXPECT_EQ(nSum, kLaneHeight);
    }
}

TEST(MapPicture, LoneOddLbaShows) {
    TempDir dir;
    // 1,000,000 LBAs of head 5 with code 1, and one LBA with code 7 at 654,321: at 100 columns,
    // one LBA among the 10,000 of column 65.
    for (const EMapFormat nFormat : {EMapFormat::Udma, EMapFormat::Velmar}) {
        SCOPED_TRACE(FormatName(nFormat));
        const bool bUdma = nFormat == EMapFormat::Udma;
        const std::uint8_t btHigh = bUdma ? 0x50 : 0x60;
        Bytes map(1'000'000 + (bUdma ? 2047 : 0), static_cast<std::uint8_t>(btHigh | 1));
        map[654'321] = static_cast<std::uint8_t>(btHigh | 7);
        const std::string strPath = dir.File(bUdma ? "udma.bin" : "velmar.Map");
        test::WriteBytes(strPath, map);
        const Picture picture = PictureOf(strPath, nFormat, 100);
        ASSERT_EQ(picture.laneHeads, (std::vector<unsigned>{5}));
        for (unsigned c = 0; c < 100; ++c) {
            EXPECT_EQ(RowsOfCode(picture, 0, c, 7), c == 65 ? 1u : 0u) << c;
            EXPECT_EQ(RowsOfCode(picture, 0, c, 1), c == 65 ? kLaneHeight - 1 : kLaneHeight) << c;
        }
        // Above the code 1 band: code 7 is the higher code.
        EXPECT_EQ(picture.At(kLeft + 65, kTop), kCodePalette[7]);
    }
}

TEST(MapPicture, RisingShareGrowsAsABand) {
    TempDir dir;
    const std::string strPath = dir.File("udma.bin");
    // 64 columns of 65,536 LBAs (columns and scan blocks do not line up: 16 blocks of 256 KiB
    // over 4 MiB). Heads 3 and 0 alternate every 1000 LBAs, all code 1, except that head 3's
    // LBAs hold code 2 in a share that rises from 0 in the first column to 45 % in the last,
    // spread evenly over the column.
    constexpr unsigned kColumns = 64;
    constexpr std::uint64_t kSpan = 65536;
    constexpr std::uint64_t nLbas = kColumns * kSpan;
    Bytes map(nLbas + 2047, 0x01);
    std::array<std::uint64_t, kColumns> nHead3{};
    std::array<std::uint64_t, kColumns> nCode2{};
    for (std::uint64_t i = 0; i < nLbas; ++i) {
        const unsigned c = static_cast<unsigned>(i / kSpan);
        if ((i / 1000) % 2 == 1) {
            map[i] = 0x31;
            // Code 2 on every LBA where the running count of the share steps up.
            const double dShare = 0.45 * c / (kColumns - 1);
            const auto nBefore =
                static_cast<std::uint64_t>(static_cast<double>(nHead3[c]) * dShare);
            const auto nAfter =
                static_cast<std::uint64_t>(static_cast<double>(nHead3[c] + 1) * dShare);
            if (nAfter > nBefore) {
                map[i] = 0x32;
                ++nCode2[c];
            }
            ++nHead3[c];
        }
    }
    test::WriteBytes(strPath, map);
    const Picture picture = PictureOf(strPath, EMapFormat::Udma, kColumns, 1);
    ASSERT_EQ(picture.laneHeads, (std::vector<unsigned>{0, 3}));
    unsigned nBefore = 0;
    for (unsigned c = 0; c < kColumns; ++c) {
        SCOPED_TRACE(c);
        const double dShare =
            static_cast<double>(nCode2[c]) * kLaneHeight / static_cast<double>(nHead3[c]);
        const unsigned nRows = RowsOfCode(picture, 1, c, 2);
        EXPECT_LE(std::abs(nRows - dShare), 1.0) << nRows << " rows for " << dShare;
        EXPECT_GE(nRows, nBefore);
        nBefore = nRows;
        // One band from the lane's top edge, code 1 below it; head 0 all code 1.
        for (unsigned y = 0; y < kLaneHeight; ++y) {
            EXPECT_EQ(picture.At(kLeft + c, kTop + kLanePitch + y),
                      kCodePalette[y < nRows ? 2 : 1]);
        }
        EXPECT_EQ(RowsOfCode(picture, 0, c, 1), kLaneHeight);
    }
    EXPECT_GE(nBefore, 14u); // 45 % of 32 rows at the end
    // The same picture whatever the threads that read the map.
    for (const unsigned nThreads : {2u, 3u, 0u}) {
        EXPECT_EQ(PictureOf(strPath, EMapFormat::Udma, kColumns, nThreads).rgb, picture.rgb)
            << nThreads;
    }
}

TEST(MapPicture, AxisLabelsNeverOverlap) {
    struct Case {
        std::uint64_t nLbas;
        unsigned nColumns;
        std::vector<std::string> labels;
        std::uint64_t nFirstLba = 0;
    };
    const std::vector<Case> cases = {
        // A range: its own LBAs, in full where short labels would read alike.
        {1000, 1024, {"1000000", "1000250", "1000500", "1000750", "1000999"}, 1'000'000},
        {1000, 128, {"1000000", "1000999"}, 1'000'000},
        {1000, 64, {"1000000"}, 1'000'000},
        {100'000'000, 1024, {"100M", "125M", "150M", "175M", "200M"}, 100'000'000},
        {215'000'000, 64, {"0", "215M"}},
        {20'000'000, 64, {"0", "10M", "20M"}},
        {215'000'000, 200, {"0", "53.8M", "108M", "161M", "215M"}},
        {20'000'000, 1024, {"0", "5M", "10M", "15M", "20M"}},
        {3, 64, {"0", "1", "2"}},
        {7'814'037'168, 100, {"0", "3.91G", "7.81G"}},
        {7'814'037'168, 8192, {"0", "1.95G", "3.91G", "5.86G", "7.81G"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nLbas) + " LBAs from " + std::to_string(c.nFirstLba) + ", " +
                     std::to_string(c.nColumns));
        const std::vector<AxisTick> ticks = AxisTicks(c.nLbas, c.nColumns, c.nFirstLba);
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            labels.push_back(ticks[i].strLabel);
            const int nText = static_cast<int>(TextWidth(ticks[i].strLabel));
            // Right of "LBA" in the margin, and inside the image.
            EXPECT_GE(ticks[i].xText, static_cast<int>(4 + TextWidth("LBA") + kGlyphAdvance));
            EXPECT_LE(ticks[i].xText + nText, static_cast<int>(kLeft + c.nColumns + kRight));
            if (i > 0) {
                // A blank of at least one glyph between neighbouring labels.
                EXPECT_GE(ticks[i].xText,
                          ticks[i - 1].xText +
                              static_cast<int>(TextWidth(ticks[i - 1].strLabel) + kGlyphAdvance));
            }
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(ticks.back().nColumn, c.labels.size() > 1 ? c.nColumns - 1 : 0u);
    }
}

TEST(PngFile, TextChunksAfterTheHeaderWithTheirCrc) {
    Picture picture;
    picture.nWidth = 3;
    picture.nHeight = 2;
    picture.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const std::vector<PngText> texts = {
        {"Map file", "C:\\maps\\udma.bin"}, {"Map name", "磁盘 1.bin"}, {"Comment", "two\nlines"}};
    const std::vector<std::uint8_t> png = EncodePng(picture, texts);
    const std::vector<test::PngChunk> chunks = test::ReadPngChunks(png);
    ASSERT_GE(chunks.size(), 6u);
    std::vector<std::string> types;
    for (const test::PngChunk& chunk : chunks) {
        types.push_back(chunk.strType);
        EXPECT_TRUE(chunk.bCrcRight) << chunk.strType;
    }
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
              (std::vector<std::string>{"IHDR", "tEXt", "iTXt", "tEXt"}));
    EXPECT_EQ(types[4], "IDAT");
    EXPECT_EQ(types.back(), "IEND");
    const std::map<std::string, std::string> read = test::PngTexts(chunks);
    EXPECT_EQ(read, (std::map<std::string, std::string>{{"Map file", "C:\\maps\\udma.bin"},
                                                        {"Map name", "磁盘 1.bin"},
                                                        {"Comment", "two\nlines"}}));
    // Without texts the encoder's own bytes are left as they were.
    const std::vector<std::uint8_t> plain = EncodePng(picture, {});
    EXPECT_EQ(test::ReadPngChunks(plain).size(), chunks.size() - 3);
    // The CRC every IEND chunk carries.
    EXPECT_EQ(PngCrc(reinterpret_cast<const std::uint8_t*>("IEND"), 4), 0xAE426082u);
    // A keyword PNG does not allow is refused, not written.
    for (const char* pszKeyword : {"", " Lead", "Two  blanks", "磁盘"}) {
        EXPECT_TRUE(EncodePng(picture, {{pszKeyword, "x"}}).empty()) << pszKeyword;
    }
}

} // namespace
} // namespace toravel::insight
