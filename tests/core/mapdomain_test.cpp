// The ddrescue domain of a map: adjacent LBAs merged in bytes for each choice of heads and codes,
// in both formats, and a range counted (stats and domain) as the map cut to it.
#include "convert/byterule.h"
#include "core/mapsamples.h"
#include "insight/mapdomain.h"
#include "insight/mapsource.h"
#include "insight/mapstats.h"
#include "mapping/filemapping.h"
#include "support/testfiles.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace toravel::insight {
namespace {

using test::Bytes;
using test::MapLike;
using test::StatsOf;
using test::TempDir;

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

} // namespace
} // namespace toravel::insight
