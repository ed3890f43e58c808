// Opening a map and scanning it: the conversion's refusals, the format from the name, the codes
// of both formats, and the blocks a scan hands over, of the whole map and of a range.
#include "convert/byterule.h"
#include "core/mapsamples.h"
#include "ddrescue/rescueindex.h"
#include "insight/failurereason.h"
#include "insight/mapsource.h"
#include "insight/mapstats.h"
#include "insight/mapverify.h"
#include "mapping/filemapping.h"
#include "platform/platform.h"
#ifdef TORAVEL_FAULTY_IO
#include "support/faultyio.h"
#endif
#include "support/testfiles.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace toravel::insight {
namespace {

using test::Bytes;
using test::kUdmaCodeOfVelmar;
using test::MapFile;
using test::StatsOf;
using test::TempDir;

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
    ddrescue::CRescueMapIndex index;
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

} // namespace
} // namespace toravel::insight
