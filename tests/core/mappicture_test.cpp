// The picture of a map: lanes, sizes and colours, the rows each code takes, the axis labels, and
// the PNG with its text chunks.
#include "insight/bitmapfont.h"
#include "insight/mappicture.h"
#include "insight/mapsource.h"
#include "insight/pngfile.h"
#include "mapping/filemapping.h"
#include "support/pngchunks.h"
#include "support/testfiles.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace toravel::insight {
namespace {

using test::Bytes;
using test::TempDir;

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
