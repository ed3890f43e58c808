// Counting a map: byte counts against a plain count, and the stats per head of buffers and of
// map files made by the tests, across windows and past 4 GiB.
#include "core/mapsamples.h"
#include "insight/bytecounts.h"
#include "insight/mapsource.h"
#include "insight/mapstats.h"
#include "mapping/filemapping.h"
#include "support/testfiles.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace toravel::insight {
namespace {

using test::Bytes;
using test::kUdmaCodeOfVelmar;
using test::MapFile;
using test::MapLike;
using test::StatsOf;
using test::TempDir;
using test::W;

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

} // namespace
} // namespace toravel::insight
