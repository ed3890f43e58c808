// The rescue status per head: the sector size, bytes per head on hand-made and random cases, a
// mapfile changed under the reader, the domain less what is finished, and agreement with
// ddrescuelog.
#include "ddrescue/rescueblock.h"
#include "ddrescue/rescueindex.h"
#include "formattext.h"
#include "insight/mapdomain.h"
#include "insight/mapsource.h"
#include "insight/rescuestats.h"
#include "mapping/filemapping.h"
#include "support/childprocess.h"
#include "support/testfiles.h"
#include "texts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>

namespace toravel::insight {
namespace {

using namespace ddrescue;
using test::Bytes;
using test::TempDir;
using test::WriteText;

// Zero bytes that WriteMap puts after the LBA bytes. The tests rely on OpenMap leaving them out of
// nLbas: a domain written for a map of kLbas bytes has to end at kLbas * 512.
constexpr std::uint64_t kTail = 2047;

// A UDMA map of the given LBA bytes, written into dir.
std::string WriteMap(const TempDir& dir, Bytes lbas) {
    // The name is fixed, so a second call with the same TempDir replaces the first map. Tests that
    // loop over maps must be done with the earlier one by then, as they are when they read it
    // through RescueOf, whose mapping is local.
    const std::string strPath = dir.File("udma.bin");
    lbas.resize(lbas.size() + kTail, 0);
    test::WriteBytes(strPath, lbas);
    return strPath;
}

TEST(RescueMapReader, TheSectorSizeIsGivenElseTheCommandLinesElse512) {
    TempDir dir;
    const std::string strPath = dir.File("rescue.map");
    // Each call writes the mapfile anew and opens a fresh index, so no heading is left over from
    // the call before. The lambda returns a value, which rules out ASSERT_TRUE inside it; the
    // callers assert on the result instead.
    const auto choose = [&](const std::string& strText, std::uint64_t nGiven, std::uint64_t& nSize,
                            ESectorSizeSource& nSource, std::string& strFailure) {
        WriteText(strPath, strText);
        CRescueMapIndex index;
        EXPECT_TRUE(index.Open(strPath, strFailure, ScanThreads())) << strFailure;
        return ChooseSectorSize(index, nGiven, nSize, nSource, strFailure);
    };
    std::uint64_t nSize = 0;
    ESectorSizeSource nSource{};
    std::string strFailure;
    const std::string strWith4096 = "# Command line: ddrescue -b4096 in out map\n0 + 1\n";
    ASSERT_TRUE(choose(strWith4096, 0, nSize, nSource, strFailure));
    EXPECT_EQ(nSize, 4096u);
    EXPECT_EQ(nSource, ESectorSizeSource::CommandLine);
    // The same mapfile as before, so only the given size can account for the change from 4096 to
    // 520.
    ASSERT_TRUE(choose(strWith4096, 520, nSize, nSource, strFailure));
    EXPECT_EQ(nSize, 520u);
    EXPECT_EQ(nSource, ESectorSizeSource::Given);
    ASSERT_TRUE(
        choose("# Command line: ddrescue in out map\n0 + 1\n", 0, nSize, nSource, strFailure));
    EXPECT_EQ(nSize, 512u);
    EXPECT_EQ(nSource, ESectorSizeSource::Default);
    // A comment after the status line is no heading.
    ASSERT_TRUE(choose("0 + 1\n# Command line: ddrescue -b 4096 in out map\n", 0, nSize, nSource,
                       strFailure));
    EXPECT_EQ(nSource, ESectorSizeSource::Default);
    // The command line stands on the second line here, which is the line number the message must
    // carry. The reason is formatted first and then set into the outer message, together with the
    // path.
    const std::string strBad = "# Mapfile\n# Command line: ddrescue -b 3x in out map\n0 + 1\n";
    EXPECT_FALSE(choose(strBad, 0, nSize, nSource, strFailure));
    EXPECT_EQ(strFailure,
              FormatText(texts::kRescueMapInvalid, {strPath, std::uint64_t{2},
                                                    FormatText(texts::kRescueBadSectorSize,
                                                               {" ddrescue -b 3x in out map"})}));
    // With a size given, the unreadable -b value no longer matters: the mapfile refused above is
    // accepted.
    EXPECT_TRUE(choose(strBad, 4096, nSize, nSource, strFailure));
}

// Lets a row of six counts stand inside EXPECT_EQ. The commas of a bare braced list would be taken
// as separators between the macro's arguments.
RescueBytes Bytes6(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                   std::uint64_t e, std::uint64_t f) {
    return {a, b, c, d, e, f};
}

// Opens the map and the mapfile, gathers the bytes per head on nThreads threads and returns the
// counts, which outlive both files. Failures here do not end the test, so a caller has to assert
// bGathered before it trusts the result. nCopyBudget limits how much of the mapfile the index
// keeps a copy of; with 0 the blocks are read from the file again.
CRescueStats RescueOf(const std::string& strMap, const std::string& strRescue,
                      std::uint64_t nSectorSize, unsigned nThreads, std::string& strFailure,
                      bool& bGathered, std::size_t nCopyBudget = CRescueMapIndex::kCopyBudget) {
    CFileMapping map;
    std::uint64_t nLbas = 0;
    EXPECT_TRUE(OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure)) << strFailure;
    CRescueMapIndex index;
    EXPECT_TRUE(index.Open(strRescue, strFailure, ScanThreads(), nCopyBudget)) << strFailure;
    CRescueStats stats(EMapFormat::Udma, nSectorSize);
    std::uint64_t nProgress = 0;
    // The callback keeps just the latest figure. After a successful run that figure must be the
    // full LBA count, so a run that ends without a final report fails below.
    bGathered = GatherRescueStats(
        map, nLbas, index, stats, [&](std::uint64_t nDone, std::uint64_t) { nProgress = nDone; },
        strFailure, nThreads);
    if (bGathered) {
        EXPECT_EQ(nProgress, nLbas);
    }
    return stats;
}

TEST(RescueStats, BytesPerHeadWithSectorsSplitBetweenBlocks) {
    TempDir dir;
    // LBAs 0-1 head 0, 2-3 head 1, 4 no head, 5 head 2.
    const std::string strMap = WriteMap(dir, {0x01, 0x02, 0x11, 0x11, 0xF0, 0x2A});
    const std::string strRescue = dir.File("rescue.map");
    // 512-byte sectors: a finished block that ends inside LBA 1, bad sectors to inside LBA 2,
    // a non-trimmed block of a few bytes inside LBA 2, non-scraped to the end of LBA 3, then
    // non-tried that ends 100 bytes into LBA 5; the rest of LBA 5 is in no block.
    WriteText(strRescue, "# Command line: ddrescue -b 4096 in out map\n0x400 ? 3\n"
                         "0 700 +\n700 500 -\n1200 8 *\n1208 840 /\n2048 660 ?\n");
    std::string strFailure;
    bool bGathered = false;
    // The 512 goes straight to CRescueStats. RescueOf does not call ChooseSectorSize, so the -b
    // 4096 in the heading has no effect on these counts.
    const CRescueStats stats = RescueOf(strMap, strRescue, 512, 2, strFailure, bGathered);
    ASSERT_TRUE(bGathered) << strFailure;
    // Non-tried, non-trimmed, non-scraped, bad sector, finished, outside.
    EXPECT_EQ(stats.Head(0), Bytes6(0, 0, 0, 324, 700, 0));
    // Head 1 covers bytes 1024 to 2048. The bad block runs from 700 to 1200, so 176 of its bytes
    // fall here and the other 324 in LBA 1, which belongs to head 0.
    EXPECT_EQ(stats.Head(1), Bytes6(0, 8, 840, 176, 0, 0));
    EXPECT_EQ(stats.Head(15), Bytes6(512, 0, 0, 0, 0, 0));
    // LBA 5 starts at byte 2560 and the last block ends at 2048 + 660 = 2708. That leaves 148
    // bytes non-tried and 512 - 148 = 364 outside.
    EXPECT_EQ(stats.Head(2), Bytes6(148, 0, 0, 0, 0, 364));
    EXPECT_EQ(stats.Head(3), Bytes6(0, 0, 0, 0, 0, 0));
    // The six totals add up to 3072 = 6 * 512: each byte of the map is counted once, under one
    // status or as outside.
    EXPECT_EQ(stats.Totals(), Bytes6(660, 8, 840, 500, 700, 364));
    EXPECT_EQ(stats.BeyondMap(), 0u);

    // A mapfile that starts late and runs past the map's end; 1024-byte sectors.
    WriteText(strRescue, "0 + 1\n1000 10000 +\n");
    const CRescueStats late = RescueOf(strMap, strRescue, 1024, 1, strFailure, bGathered);
    ASSERT_TRUE(bGathered) << strFailure;
    // Head 0 has LBAs 0 and 1, bytes 0 to 2048. The block starts at 1000, which leaves 1000 bytes
    // outside and 1048 finished.
    EXPECT_EQ(late.Head(0), Bytes6(0, 0, 0, 0, 1048, 1000));
    EXPECT_EQ(late.Head(2), Bytes6(0, 0, 0, 0, 1024, 0));
    // The block ends at byte 11000 and the map at 6144, so 4856 bytes belong to no LBA. They are
    // reported apart and enter no head's count.
    EXPECT_EQ(late.BeyondMap(), 1000 + 10000 - 6 * 1024u);

    // A mapfile with no blocks: everything outside.
    WriteText(strRescue, "0 + 1\n");
    const CRescueStats none = RescueOf(strMap, strRescue, 512, 2, strFailure, bGathered);
    ASSERT_TRUE(bGathered) << strFailure;
    EXPECT_EQ(none.Totals(), Bytes6(0, 0, 0, 0, 0, 6 * 512));
}

// Random blocks over a random map, counted byte by byte through the LBAs each block covers.
struct RandomCase {
    Bytes lbas;
    std::string strMapfile;
    // Indexed by head, then by status, with the bytes outside the mapfile in the slot
    // kRescueOutside.
    std::array<RescueBytes, 16> expected{};
    std::uint64_t nBlocks = 0;
};

// Builds a map and a mapfile together with the counts they must give. The blocks follow each other
// without a gap from nBegin to nEnd, which need not match the ends of the map, and their sizes run
// from 1 to 2 * nMeanBlock bytes. A fixed nSeed gives the same case on each run, so a failure can
// be repeated.
RandomCase MakeRandomCase(std::size_t nLbas, std::uint64_t nSectorSize, std::uint64_t nBegin,
                          std::uint64_t nEnd, std::uint64_t nMeanBlock, unsigned nSeed,
                          std::size_t nLongestRun = 5000) {
    std::mt19937_64 random(nSeed);
    RandomCase c;
    c.lbas.reserve(nLbas);
    while (c.lbas.size() < nLbas) {
        const auto btValue = static_cast<std::uint8_t>(random());
        // About one run in four is a single LBA, which puts lone sectors between longer runs. A
        // length of 0 inserts nothing, and the loop simply draws again.
        const std::size_t nRun = random() % 4 == 0 ? 1 : random() % nLongestRun;
        c.lbas.insert(c.lbas.end(), std::min(nRun, nLbas - c.lbas.size()), btValue);
    }
    std::ostringstream text;
    text << "# Rescue logfile. Created by GNU ddrescue version 1.19\n0x0 ?\n";
    for (std::uint64_t nPos = nBegin; nPos < nEnd;) {
        // The 1 + keeps a block from being empty, so nPos moves on and the loop ends. The last
        // block is cut to finish at nEnd exactly.
        const std::uint64_t nSize = std::min(nEnd - nPos, 1 + random() % (2 * nMeanBlock));
        const auto nStatus = static_cast<unsigned>(random() % kRescueStatuses);
        // Positions are written in hexadecimal, octal or decimal, since the reader has to take all
        // three. Zero is never written in octal form, and std::dec is restored each time because
        // the size goes through the same stream.
        const auto nForm = random() % 3;
        if (nForm == 0) {
            text << "0x" << std::hex << nPos << std::dec;
        } else if (nForm == 1 && nPos != 0) {
            text << "0" << std::oct << nPos << std::dec;
        } else {
            text << nPos;
        }
        text << " " << nSize << " " << RescueStatusChar(static_cast<ERescueStatus>(nStatus))
             << "\n";
        // Visits the LBAs the block touches, starting with the one that holds nPos. The test
        // against nLbas drops what lies past the map. With 512-byte sectors a block of 500 bytes
        // at 700 gives LBA 1 the bytes 700 to 1024, which is 324, and LBA 2 the bytes 1024 to
        // 1200, which is 176.
        for (std::uint64_t nLba = nPos / nSectorSize;
             nLba < nLbas && nLba * nSectorSize < nPos + nSize; ++nLba) {
            const std::uint64_t nFrom = std::max(nPos, nLba * nSectorSize);
            const std::uint64_t nTo = std::min(nPos + nSize, (nLba + 1) * nSectorSize);
            c.expected[HeadOf(c.lbas[nLba], EMapFormat::Udma)][nStatus] += nTo - nFrom;
        }
        nPos += nSize;
        ++c.nBlocks;
    }
    // What the blocks leave of each sector is outside. As they have no gaps, the overlap with
    // nBegin to nEnd is enough: with nBegin 1000 and 512-byte sectors, LBA 1 overlaps by 24 bytes
    // and has 488 outside. The comparison before the subtraction keeps the unsigned difference
    // from wrapping where there is no overlap.
    for (std::uint64_t nLba = 0; nLba < nLbas; ++nLba) {
        const std::uint64_t nFrom = nLba * nSectorSize;
        const std::uint64_t nTo = nFrom + nSectorSize;
        const std::uint64_t nInside = nEnd > nBegin
                                          ? (std::min(nTo, nEnd) > std::max(nFrom, nBegin)
                                                 ? std::min(nTo, nEnd) - std::max(nFrom, nBegin)
                                                 : 0)
                                          : 0;
        c.expected[HeadOf(c.lbas[nLba], EMapFormat::Udma)][kRescueOutside] += nSectorSize - nInside;
    }
    c.strMapfile = text.str();
    return c;
}

// The vector stretches of 64 bytes (SSE2, or AVX2 where the processor has it) and the tail after
// them count as a plain loop does: stretches of one high nibble, one odd byte at each place of a
// stretch, and random bytes, at lengths around the stretches' edges.
TEST(RescueStats, CountNibblesAgreesWithAPlainCount) {
    std::mt19937 random(5);
    for (const std::size_t nLength : {0, 1, 63, 64, 65, 127, 128, 129, 1000, 4113}) {
        std::vector<Bytes> cases = {Bytes(nLength, 0x37), Bytes(nLength)};
        std::generate(cases[1].begin(), cases[1].end(),
                      [&] { return static_cast<std::uint8_t>(random()); });
        // Places 0 to 129 take the odd byte through two whole stretches of 64 and two bytes
        // beyond, so it meets both edges of a stretch as well as the tail.
        for (std::size_t nAt = 0; nAt < std::min<std::size_t>(nLength, 130); ++nAt) {
            Bytes odd(nLength, 0x21);
            odd[nAt] = 0x2F; // the same high nibble: still one stretch
            cases.push_back(odd);
            odd[nAt] = 0xA1;
            cases.push_back(odd);
        }
        // For length 0 the pointer may be null, and the counts must come back as they went in.
        for (const Bytes& bytes : cases) {
            std::array<std::uint64_t, 16> nPlain{};
            for (const std::uint8_t b : bytes) {
                ++nPlain[b >> 4];
            }
            std::array<std::uint64_t, 16> nCounts{};
            nCounts[3] = 5; // counts are added to what is there
            CountNibbles(bytes.data(), bytes.size(), nCounts);
            nPlain[3] += 5;
            ASSERT_EQ(nCounts, nPlain) << nLength;
        }
    }
}

TEST(RescueStats, AgreeWithAPlainCountOnAnyThreadCount) {
    // nBegin and nEnd are bytes and need not fit the map. The second shape starts at 5000 and
    // stops 777 bytes short, so it has bytes outside at both ends; the third runs 99,999 bytes
    // past the map and must report them as beyond it. The last one sets nLongestRun to 40 to get
    // the short stretches.
    struct Shape {
        std::size_t nLbas;
        std::uint64_t nSectorSize;
        std::uint64_t nBegin, nEnd, nMeanBlock;
        std::size_t nLongestRun = 5000;
    };
    // More LBAs than one scan block, so that threads meet; more blocks than the index keeps, so
    // that it thins its places; blocks shorter and longer than a sector; stretches of one head
    // too short to be found first, so that each block's bytes are looked at in turn.
    const std::vector<Shape> shapes = {
        {700000, 512, 0, 700000ull * 512, 1500},
        {600000, 4096, 5000, 600000ull * 4096 - 777, 70000},
        {300000, 520, 12345, 300000ull * 520 + 99999, 400},
        {300000, 512, 1000, 300000ull * 512, 9000, 40},
    };
    TempDir dir;
    unsigned nSeed = 1;
    for (const Shape& shape : shapes) {
        // The expected counts are made once per shape, then compared with nine runs: three copy
        // budgets, each on one, two and three threads. A difference that appears with one thread
        // count alone points to the places where threads meet.
        const RandomCase c =
            MakeRandomCase(shape.nLbas, shape.nSectorSize, shape.nBegin, shape.nEnd,
                           shape.nMeanBlock, nSeed++, shape.nLongestRun);
        SCOPED_TRACE(testing::Message() << shape.nSectorSize << ", " << c.nBlocks << " blocks");
        const std::string strMap = WriteMap(dir, c.lbas);
        const std::string strRescue = dir.File("rescue.map");
        WriteText(strRescue, c.strMapfile);
        // Blocks from the index's copy, from the file, and from both.
        for (const std::size_t nBudget :
             {CRescueMapIndex::kCopyBudget, std::size_t{0}, std::size_t{2000}}) {
            for (unsigned nThreads : {1u, 2u, 3u}) {
                SCOPED_TRACE(testing::Message() << "budget " << nBudget);
                std::string strFailure;
                bool bGathered = false;
                const CRescueStats stats = RescueOf(strMap, strRescue, shape.nSectorSize, nThreads,
                                                    strFailure, bGathered, nBudget);
                ASSERT_TRUE(bGathered) << strFailure;
                for (unsigned h = 0; h < 16; ++h) {
                    EXPECT_EQ(stats.Head(h), c.expected[h]) << "head " << h << ", " << nThreads;
                }
                const std::uint64_t nMapEnd = shape.nLbas * shape.nSectorSize;
                EXPECT_EQ(stats.BeyondMap(), shape.nEnd > nMapEnd ? shape.nEnd - nMapEnd : 0);
            }
        }
    }
}

TEST(RescueStats, AMapfileChangedAfterItWasIndexedIsRefused) {
    TempDir dir;
    const std::string strMap = WriteMap(dir, Bytes(600000, 0x10));
    const std::string strRescue = dir.File("rescue.map");
    std::string strText = "0 + 1\n";
    // 6000 blocks of 51200 bytes come to 600000 * 512, so the unchanged mapfile covers the map
    // exactly.
    for (std::uint64_t n = 0; n < 6000; ++n) {
        strText += std::to_string(n * 51200) + " 51200 " + (n % 2 ? "+\n" : "-\n");
    }
    WriteText(strRescue, strText);
    CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    ASSERT_TRUE(OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure)) << strFailure;
    // The same length, other blocks: a rewrite under the reader, whether its blocks come from
    // the index's copy or from the file.
    std::string strOther = strText;
    // Replacing a digit keeps the length, so the file's size gives nothing away. The blocks no
    // longer join up, though: the second becomes 41200 bytes at 41200 and ends at 82400, while the
    // third still starts at 102400.
    std::replace(strOther.begin(), strOther.end(), '5', '4');
    for (const std::size_t nBudget : {CRescueMapIndex::kCopyBudget, std::size_t{0}}) {
        // Puts the original text back, as the round before left the altered one. The order
        // matters: the index must be opened on the original and the file patched afterwards.
        WriteText(strRescue, strText);
        CRescueMapIndex index;
        ASSERT_TRUE(index.Open(strRescue, strFailure, ScanThreads(), nBudget)) << strFailure;
        test::PatchBytes(strRescue, 0, Bytes(strOther.begin(), strOther.end()));
        CRescueStats stats(EMapFormat::Udma, 512);
        // The empty progress callback is allowed. The refusal has to come from the gathering
        // itself, since opening the index succeeded.
        EXPECT_FALSE(GatherRescueStats(map, nLbas, index, stats, {}, strFailure, 2));
        EXPECT_EQ(strFailure, FormatText(texts::kRescueMapChanged, {strRescue}));
    }
}

// The domain of a choice less the bytes a mapfile has finished, to the byte, as intervals: the
// LBAs chosen, merged, then cut by the finished blocks.
struct Interval {
    std::uint64_t nBegin;
    std::uint64_t nEnd;
};

// Both lists must be in ascending order without overlaps. From 0 to 1024 less 100 to 300 and 900
// to 1200, this gives 0 to 100 and 300 to 900; the start then moves to 1200, past the end, and
// nothing more is added.
std::vector<Interval> LessFinished(const std::vector<Interval>& chosen,
                                   const std::vector<Interval>& finished) {
    std::vector<Interval> left;
    std::size_t f = 0;
    for (Interval part : chosen) {
        while (f < finished.size() && finished[f].nEnd <= part.nBegin) {
            ++f;
        }
        // Walks on with g and leaves f where it is, because a finished interval that reaches past
        // this part may also cut the next one.
        for (std::size_t g = f; g < finished.size() && finished[g].nBegin < part.nEnd; ++g) {
            if (finished[g].nBegin > part.nBegin) {
                left.push_back({part.nBegin, finished[g].nBegin});
            }
            part.nBegin = std::max(part.nBegin, finished[g].nEnd);
        }
        if (part.nBegin < part.nEnd) {
            left.push_back(part);
        }
    }
    return left;
}

// The block list of a domain: the intervals finished, the gaps between them non-tried.
std::string BlockList(const std::vector<Interval>& domain, std::uint64_t nEnd) {
    std::string strText;
    std::uint64_t nPos = 0;
    // Writes one line at nPos and moves nPos on, so the lines join without gaps. The result is
    // compared as text, so digits, spacing and letter case must match what WriteDomain writes.
    const auto line = [&](std::uint64_t nSize, char cStatus) {
        char szLine[64];
        std::snprintf(szLine, sizeof szLine, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(nPos), static_cast<unsigned long long>(nSize),
                      cStatus);
        strText += szLine;
        nPos += nSize;
    };
    for (const Interval& part : domain) {
        if (part.nBegin > nPos) {
            line(part.nBegin - nPos, '?');
        }
        line(part.nEnd - part.nBegin, '+');
    }
    // Closes the list up to nEnd. With no intervals nPos is still 0 and one non-tried line covers
    // the whole range, which is written even if nEnd is 0.
    if (nPos < nEnd || nPos == 0) {
        line(nEnd - nPos, '?');
    }
    return strText;
}

TEST(RescueDomain, LeavesOutTheFinishedBytesOnAnyThreadCount) {
    TempDir dir;
    // Three reading blocks and a part, so that the threads take turns; heads and codes in
    // stretches of any length.
    const std::uint64_t kLbas = 3 * kBlockBytes + 1000;
    std::mt19937 random(5);
    Bytes lbas;
    while (lbas.size() < kLbas) {
        // Heads 0 to 3 and codes 0 to 2, so both choices below take some of the sectors and leave
        // others.
        const auto btValue = static_cast<std::uint8_t>((random() % 4) << 4 | random() % 3);
        lbas.insert(lbas.end(), std::min<std::size_t>(1 + random() % 3000, kLbas - lbas.size()),
                    btValue);
    }
    const std::string strMap = WriteMap(dir, lbas);
    // Blocks of any size in bytes, most ending inside a sector, and the map's last 700 bytes
    // beyond the mapfile.
    const std::uint64_t nMapfileEnd = kLbas * 512 - 700;
    std::string strText = "# Command line: ddrescue -b512 disk.img copy.img rescue.map\n0 ?\n";
    std::vector<Interval> finished;
    for (std::uint64_t nPos = 0; nPos < nMapfileEnd;) {
        // A block has either up to 700 bytes or up to 900,000, so some lie within a sector or two
        // and others span many hundreds.
        const std::uint64_t nSize = std::min<std::uint64_t>(
            nMapfileEnd - nPos, 1 + random() % (random() % 2 ? 700 : 900000));
        const auto nStatus = static_cast<ERescueStatus>(random() % kRescueStatuses);
        strText += std::to_string(nPos) + " " + std::to_string(nSize) + " " +
                   RescueStatusChar(nStatus) + "\n";
        if (nStatus == ERescueStatus::Finished) {
            if (!finished.empty() && finished.back().nEnd == nPos) {
                finished.back().nEnd += nSize;
            } else {
                finished.push_back({nPos, nPos + nSize});
            }
        }
        nPos += nSize;
    }
    const std::string strRescue = dir.File("rescue.map");
    WriteText(strRescue, strText);

    struct Case {
        const char* pszName;
        DomainChoice choice;
    };
    const std::vector<Case> cases = {
        {"heads 1 and 3", {0x000A, 0xFFFF, false, 512}},
        {"not codes 0 and 2 of head 1", {0x0002, 0x0005, true, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<Interval> chosen;
        std::uint64_t nChosen = 0;
        for (std::uint64_t s = 0; s < kLbas; ++s) {
            const bool bHead = (c.choice.nHeads >> (lbas[s] >> 4)) & 1u;
            const bool bCode = (c.choice.nCodes >> (lbas[s] & 0xF)) & 1u;
            // A sector is chosen when the match of head and code differs from bInvert. In the
            // second case 0x12, head 1 with code 2, matches and is left out, while 0x11 has
            // another code and 0x20 another head, so both are chosen.
            if ((bHead && bCode) == c.choice.bInvert) {
                continue;
            }
            ++nChosen;
            // Neighbouring sectors have to be joined: BlockList writes one line per interval, and
            // separate sectors would give more lines than the domain has.
            if (!chosen.empty() && chosen.back().nEnd == s * 512) {
                chosen.back().nEnd += 512;
            } else {
                chosen.push_back({s * 512, (s + 1) * 512});
            }
        }
        const std::vector<Interval> domain = LessFinished(chosen, finished);
        std::uint64_t nDomainBytes = 0;
        for (const Interval& part : domain) {
            nDomainBytes += part.nEnd - part.nBegin;
        }
        // These two checks make sure the case tests something: the mapfile must have finished part
        // of the choice, but not all of it.
        ASSERT_GT(nDomainBytes, 0u);
        ASSERT_LT(nDomainBytes, nChosen * 512);

        std::string strFailure;
        CFileMapping map;
        std::uint64_t nLbas = 0;
        ASSERT_TRUE(OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure)) << strFailure;
        CRescueMapIndex index;
        ASSERT_TRUE(index.Open(strRescue, strFailure, ScanThreads())) << strFailure;
        // Without the index the domain is the choice in whole sectors; with it, the finished bytes
        // are cut out. Both must give the same text on each thread count.
        for (const bool bRescue : {false, true}) {
            const std::string strExpected = BlockList(bRescue ? domain : chosen, kLbas * 512);
            for (const unsigned nThreads : {1u, 2u, 3u}) {
                SCOPED_TRACE(testing::Message() << nThreads << " threads, mapfile " << bRescue);
                std::ostringstream out;
                DomainSummary summary;
                std::uint64_t nProgress = 0;
                ASSERT_TRUE(WriteDomain(
                    map, nLbas, EMapFormat::Udma, c.choice, "test", "test", "now", out, summary,
                    [&](std::uint64_t nDone, std::uint64_t) { nProgress = nDone; }, strFailure,
                    bRescue ? &index : nullptr, nThreads))
                    << strFailure;
                const std::string strOut = out.str();
                // Compares only what follows the first "status" line end, 7 characters long, and
                // so leaves the heading out. A failed EXPECT_EQ would print both long lists, which
                // a plain comparison avoids.
                EXPECT_TRUE(strOut.substr(strOut.find("status\n") + 7) == strExpected);
                EXPECT_EQ(summary.nChosenLbas, nChosen);
                EXPECT_EQ(summary.nDomainBytes, bRescue ? nDomainBytes : nChosen * 512);
                // Rescued and domain bytes together make up the chosen sectors, so without a
                // mapfile nothing counts as rescued.
                EXPECT_EQ(summary.nRescuedBytes, bRescue ? nChosen * 512 - nDomainBytes : 0);
                EXPECT_EQ(nProgress, nLbas);
            }
        }
    }
}

#ifndef _WIN32
// The bytes ddrescuelog -t shows for each status: non-tried, non-trimmed, non-scraped, bad
// sector, finished (as RescueBytes orders them; outside stays 0).
std::optional<RescueBytes> DdrescuelogStatus(const std::string& strOut) {
    RescueBytes bytes{};
    const std::pair<const char*, unsigned> kLabels[] = {{"non-tried:", 0},
                                                        {"non-trimmed:", 1},
                                                        {"non-scraped:", 2},
                                                        {"bad-sector:", 3},
                                                        {"rescued:", 4}};
    for (const auto& [pszLabel, nKind] : kLabels) {
        const std::size_t nAt = strOut.find(pszLabel);
        if (nAt == std::string::npos) {
            return std::nullopt;
        }
        std::istringstream line(strOut.substr(nAt + std::strlen(pszLabel)));
        std::string strUnit;
        // The unit must be plain "B,". A count shown in a larger unit has lost digits and could
        // not be compared exactly, so it gives no result instead of a rounded one.
        line >> bytes[nKind] >> strUnit;
        if (strUnit != "B,") {
            return std::nullopt;
        }
    }
    return bytes;
}

// Compares two ways to the same figures: the counts per head gathered here, and ddrescuelog's
// status of the same mapfile limited to a domain that holds just that head's sectors.
TEST(RescueStats, AgreeWithDdrescuelogForEveryHead) {
    if (std::system("ddrescue --version >/dev/null 2>&1") != 0 ||
        std::system("ddrescuelog --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    // 1024-byte sectors, few enough that ddrescuelog shows every count in bytes.
    constexpr std::uint64_t kSector = 1024;
    constexpr std::size_t kLbas = 900;
    TempDir dir;
    Bytes lbas;
    std::mt19937 random(7);
    while (lbas.size() < kLbas) {
        // About a fifth of the runs get high nibble F and the others heads 0 to 3, so five entries
        // of the statistics can hold bytes.
        const auto btValue = static_cast<std::uint8_t>(
            (random() % 5 == 4 ? 0xF0 : (random() % 4) << 4) | (random() % 16));
        lbas.insert(lbas.end(), std::min<std::size_t>(1 + random() % 40, kLbas - lbas.size()),
                    btValue);
    }
    const std::string strMap = WriteMap(dir, lbas);
    // A real ddrescue run writes the mapfile, its heading and command line as it writes them.
    const std::string strDisk = dir.File("disk.img");
    test::WriteBytes(strDisk, Bytes(kLbas * kSector, 0x5A));
    const std::string strRescue = dir.File("rescue.map");
    // The -b1024 ends up in the command line that ddrescue records in the mapfile, where
    // ChooseSectorSize has to find it further down.
    const test::ChildRun copy =
        test::RunChild({"ddrescue", "-q", "-b1024", strDisk, dir.File("copy.img"), strRescue});
    ASSERT_EQ(copy.nExit, 0) << copy.strErr;
    // No sector fails without a failing device: the test marks the statuses itself, in blocks
    // that start and end inside sectors, and ddrescuelog must accept the result.
    const Bytes written = test::ReadBytes(strRescue);
    std::string strText(written.begin(), written.end());
    // Keeps the text up to and including the column heading of the block list, with the status
    // line above it, and cuts off the blocks ddrescue wrote. The test's own blocks are added after
    // it.
    const std::size_t nBlocksAt = strText.find("#      pos");
    ASSERT_NE(nBlocksAt, std::string::npos) << strText;
    strText.resize(strText.find('\n', nBlocksAt) + 1);
    // The blocks fill the whole disk without gaps. No head then has bytes outside, which matters
    // because ddrescuelog's figures leave that slot at 0.
    for (std::uint64_t nPos = 0; nPos < kLbas * kSector;) {
        const std::uint64_t nSize =
            std::min<std::uint64_t>(kLbas * kSector - nPos, 1 + random() % (3 * kSector));
        char szLine[64];
        std::snprintf(szLine, sizeof szLine, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(nPos), static_cast<unsigned long long>(nSize),
                      RescueStatusChar(static_cast<ERescueStatus>(random() % kRescueStatuses)));
        strText += szLine;
        nPos += nSize;
    }
    WriteText(strRescue, strText);
    ASSERT_EQ(test::RunChild({"ddrescuelog", "-t", strRescue}).nExit, 0);

    std::string strFailure;
    CFileMapping map;
    std::uint64_t nLbas = 0;
    ASSERT_TRUE(OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure)) << strFailure;
    CRescueMapIndex index;
    ASSERT_TRUE(index.Open(strRescue, strFailure, ScanThreads())) << strFailure;
    std::uint64_t nSectorSize = 0;
    ESectorSizeSource nSource{};
    ASSERT_TRUE(ChooseSectorSize(index, 0, nSectorSize, nSource, strFailure)) << strFailure;
    EXPECT_EQ(nSectorSize, kSector);
    EXPECT_EQ(nSource, ESectorSizeSource::CommandLine);
    CRescueStats stats(EMapFormat::Udma, nSectorSize);
    ASSERT_TRUE(GatherRescueStats(map, nLbas, index, stats, {}, strFailure, 2)) << strFailure;

    unsigned nCompared = 0;
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes ours = stats.Head(h);
        // A head without bytes has no sector in the map, so its domain would be empty and there is
        // nothing to compare.
        if (ours == RescueBytes{}) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "head " << h);
        DomainChoice choice;
        choice.nHeads = static_cast<std::uint16_t>(1u << h);
        choice.nSectorSize = kSector;
        std::ostringstream domain;
        DomainSummary summary;
        // No index is passed, so the domain keeps the head's finished sectors too; leaving them
        // out would make ddrescuelog report nothing rescued.
        ASSERT_TRUE(WriteDomain(map, nLbas, EMapFormat::Udma, choice, "test", "test", "now", domain,
                                summary, {}, strFailure))
            << strFailure;
        const std::string strDomain = dir.File("domain.map");
        WriteText(strDomain, domain.str());
        // With -m, ddrescuelog looks only at the areas marked finished in the domain file, which
        // are this head's sectors.
        const test::ChildRun status =
            test::RunChild({"ddrescuelog", "-m", strDomain, "-t", strRescue});
        ASSERT_EQ(status.nExit, 0) << status.strErr;
        const auto theirs = DdrescuelogStatus(status.strOut);
        ASSERT_TRUE(theirs.has_value()) << status.strOut;
        EXPECT_EQ(ours, *theirs) << status.strOut;
        ++nCompared;
    }
    // Guards against a loop that skips nearly everything and passes without having compared much.
    EXPECT_GE(nCompared, 4u);
}
#endif

} // namespace
} // namespace toravel::insight
