// The imaging plan's parts against plain computations: the runs of a block, the heads' stretches
// in any block order, the stage domains to the byte with and without the kept head changes, the
// ranking and the stages, the texts, and the plan's folder.
#include "ddrescue/rescueindex.h"
#include "insight/mapdomain.h"
#include "insight/mapsource.h"
#include "mapping/filemapping.h"
#include "plan/byteruns.h"
#include "plan/imagingplan.h"
#include "plan/planfolder.h"
#include "plan/planscan.h"
#include "plan/plantext.h"
#include "plan/stagedomains.h"
#include "plan/stretchlengths.h"
#include "support/testfiles.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>

namespace toravel::plan {
namespace {

using insight::EMapFormat;
using insight::kBlockBytes;
using insight::LbaRange;
using test::Bytes;
using test::TempDir;

// Zero bytes that WriteMap puts after the LBAs' own bytes. The stage domain test checks that
// OpenMap leaves them out of the count: a file of kLbas + 2047 bytes opens as a map of kLbas LBAs.
constexpr std::uint64_t kTail = 2047;

void WriteText(const std::string& strPath, const std::string& strText) {
    test::WriteBytes(strPath, Bytes(strText.begin(), strText.end()));
}

// Takes the bytes by value, so that the padding goes into the file but not into the caller's copy,
// which the plain computations go on indexing by LBA. The file name is fixed: a folder holds one
// such map at a time.
std::string WriteMap(const TempDir& dir, Bytes lbas) {
    const std::string strPath = dir.File("udma.bin");
    lbas.resize(lbas.size() + kTail, 0);
    test::WriteBytes(strPath, lbas);
    return strPath;
}

// Stretches of random values, of random lengths up to nLongest.
Bytes RandomStretches(std::mt19937& random, std::size_t nCount, unsigned nValues,
                      std::size_t nLongest) {
    Bytes bytes;
    while (bytes.size() < nCount) {
        // Evaluated from left to right, a draw k gives the byte k * 0x11, with k in both its high
        // and its low four bits: 5 values give 0x00, 0x11, 0x22, 0x33 and 0x44. Two stretches in a
        // row may draw the same value, so a run in the result can be longer than nLongest.
        const auto btValue = static_cast<std::uint8_t>(random() % nValues * 0x11 % 256);
        // The last stretch is cut to what is left, which makes the result exactly nCount bytes
        // long; nCount - bytes.size() cannot wrap, as the loop runs only while the size is below
        // nCount.
        bytes.insert(bytes.end(),
                     std::min<std::size_t>(1 + random() % nLongest, nCount - bytes.size()),
                     btValue);
    }
    return bytes;
}

// Compares the runs ForEachRun reports, as value, begin and end in order, with those of a byte by
// byte loop. The longest stretch goes from 1, where a longer run comes only from equal neighbours,
// to 5000, where runs are far longer than a vector register.
TEST(PlanRuns, ForEachRunFindsEveryRunAsAPlainLoop) {
    std::mt19937 random(3);
    for (const std::size_t nLongest : {1u, 3u, 70u, 5000u}) {
        SCOPED_TRACE(nLongest);
        const Bytes bytes = RandomStretches(random, 100'003, 5, nLongest);
        // From every alignment, so that the vector loads start anywhere.
        for (std::size_t nSkip = 0; nSkip < 3; ++nSkip) {
            // Positions count from p, not from the start of the buffer, so the first run begins at
            // 0 for each skip. The skip may also cut into the first stretch, which is then
            // reported as the shorter run it has become.
            const std::uint8_t* p = bytes.data() + nSkip;
            const std::size_t n = bytes.size() - nSkip;
            std::vector<std::tuple<std::uint8_t, std::size_t, std::size_t>> plain;
            std::size_t nStart = 0;
            // The loop goes one past the last byte so that the last run is closed too. The test
            // for i == n stands first and keeps p[n] from being read. Runs are half-open: the
            // bytes 5 5 7 give (5, 0, 2) and (7, 2, 3).
            for (std::size_t i = 1; i <= n; ++i) {
                if (i == n || p[i] != p[i - 1]) {
                    plain.emplace_back(p[nStart], nStart, i);
                    nStart = i;
                }
            }
            std::vector<std::tuple<std::uint8_t, std::size_t, std::size_t>> found;
            ForEachRun(p, n, [&](std::uint8_t btValue, std::size_t nBegin, std::size_t nEnd) {
                found.emplace_back(btValue, nBegin, nEnd);
            });
            EXPECT_EQ(found, plain);
        }
    }
    // No bytes means no runs: the callback must not be called even once, and the null pointer goes
    // with a length of zero.
    int nCalls = 0;
    ForEachRun(nullptr, 0, [&](std::uint8_t, std::size_t, std::size_t) { ++nCalls; });
    EXPECT_EQ(nCalls, 0);
}

// The stretches of each head in bytes: maximal runs of one head whatever the code.
std::array<std::vector<std::uint64_t>, 16> PlainStretches(const Bytes& bytes, EMapFormat nFormat) {
    std::array<std::vector<std::uint64_t>, 16> lengths;
    // A stretch ends where the head changes or the bytes do. In a Udma map the bytes 0x11 0x17
    // 0x21 are one stretch of 2 for head 1 and one of 1 for head 2, since 0x11 and 0x17 differ
    // only in the code. Empty input never enters the loop and leaves the 16 lists empty.
    std::size_t nStart = 0;
    for (std::size_t i = 1; i <= bytes.size(); ++i) {
        if (i == bytes.size() ||
            insight::HeadOf(bytes[i], nFormat) != insight::HeadOf(bytes[i - 1], nFormat)) {
            lengths[insight::HeadOf(bytes[nStart], nFormat)].push_back(i - nStart);
            nStart = i;
        }
    }
    return lengths;
}

// The median over the stretches of a set of heads taken together, where bit h of nHeads stands for
// head h. It is not a mean of the heads' own medians: heads with more stretches weigh more.
std::uint64_t PlainMedian(const std::array<std::vector<std::uint64_t>, 16>& lengths,
                          std::uint16_t nHeads) {
    std::vector<std::uint64_t> all;
    for (unsigned h = 0; h < 16; ++h) {
        if ((nHeads >> h & 1u) != 0) {
            all.insert(all.end(), lengths[h].begin(), lengths[h].end());
        }
    }
    // A set whose heads have no stretch has the median 0. Without this return, size() - 1 would
    // wrap round and index far outside the vector.
    if (all.empty()) {
        return 0;
    }
    std::sort(all.begin(), all.end());
    // With an even count this takes the lower of the two middle values, never their mean: of the
    // lengths 2, 4, 6, 8 it is index 3 / 2 = 1, so 4. Of five lengths it is index 2, the middle
    // one.
    return all[(all.size() - 1) / 2];
}

// CStretchLengths is fed block by block, out of order and spread over three objects, and must
// still count as PlainStretches does over the whole array. A stretch cut by a block's border must
// come out as one stretch, with its full length.
TEST(StretchLengths, AgreeWithAPlainCountWhateverTheBlocksAndTheirOrder) {
    std::mt19937 random(11);
    for (const EMapFormat nFormat : {EMapFormat::Udma, EMapFormat::Velmar}) {
        // Short stretches only, long ones only (past the table of short lengths), and a mix
        // whose codes change within a head's stretch.
        for (const std::size_t nLongest : {5u, 30'000u, 4'000u}) {
            SCOPED_TRACE(std::to_string(nLongest) + (nFormat == EMapFormat::Udma ? " udma" : ""));
            Bytes bytes = RandomStretches(random, 400'000, 6, nLongest);
            for (std::size_t i = 0; i < bytes.size(); i += 1 + random() % 50) {
                // Only the low four bits are drawn anew. In a Udma map those are the code, so the
                // head's stretch goes on while the byte's value changes: a count that ended
                // stretches at each new value would be wrong here.
                bytes[i] = static_cast<std::uint8_t>((bytes[i] & 0xF0) | random() % 16);
            }
            // Blocks of any size, one of them a whole stretch, handed to three parts in any order.
            std::vector<std::pair<std::size_t, std::size_t>> blocks;
            // The blocks cover the bytes without gap or overlap, since each begins where the one
            // before ended and the last is cut to fit. Only then is each stretch handed over
            // whole, if in pieces.
            for (std::size_t nAt = 0; nAt < bytes.size();) {
                const std::size_t n =
                    std::min<std::size_t>(1 + random() % 40'000, bytes.size() - nAt);
                blocks.emplace_back(nAt, n);
                nAt += n;
            }
            std::shuffle(blocks.begin(), blocks.end(), random);
            std::vector<CStretchLengths> parts(3, CStretchLengths(nFormat));
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                // Each block is added with its position, the only thing that tells which blocks
                // touch once they are shuffled. The extra 1000 lets the first position be other
                // than zero; as it is the same for each block, the lengths do not change.
                parts[b % 3].Add(bytes.data() + blocks[b].first, blocks[b].second,
                                 1000 + blocks[b].first);
            }
            // The order is Add on the parts, Merge into one object, Finish once, and only then the
            // queries. Until the last Merge, a stretch that reaches a block's edge may still be
            // continued by a block of another part.
            CStretchLengths stretches(nFormat);
            for (const CStretchLengths& part : parts) {
                stretches.Merge(part);
            }
            stretches.Finish();
            const auto plain = PlainStretches(bytes, nFormat);
            for (unsigned h = 0; h < 16; ++h) {
                EXPECT_EQ(stretches.Stretches(h), plain[h].size()) << h;
                EXPECT_EQ(stretches.Median(static_cast<std::uint16_t>(1u << h)),
                          PlainMedian(plain, static_cast<std::uint16_t>(1u << h)))
                    << h;
            }
            // Sets of several heads: 0x0003 is heads 0 and 1, 0x0028 heads 3 and 5, 0xFFFF all
            // sixteen. The empty set 0x0000 must give 0, as PlainMedian does.
            for (const std::uint16_t nHeads : {0x0003, 0x0028, 0xFFFF, 0x0000}) {
                EXPECT_EQ(stretches.Median(nHeads), PlainMedian(plain, nHeads)) << nHeads;
            }
        }
    }
}

// A mapfile's blocks, given and as a status per byte.
struct Mapfile {
    // A half-open range of bytes, with its end in place of the size the mapfile's text gives.
    // Finished needs the blocks sorted by position and free of overlaps, as RandomMapfile makes
    // them.
    struct Block {
        std::uint64_t nPos;
        std::uint64_t nEnd;
        char cStatus;
    };
    std::vector<Block> blocks;

    // Whether the byte lies in a finished block.
    bool Finished(std::uint64_t nByte) const {
        // Finds the first block that begins after the byte; only the one before it can hold the
        // byte. With 0-100 '+' and 100-300 '?', byte 99 leads to the first block and is finished,
        // byte 100 leads to the second and is not. A byte before the first block, after the last,
        // or in an empty list is not finished.
        const auto it =
            std::upper_bound(blocks.begin(), blocks.end(), nByte,
                             [](std::uint64_t n, const Block& block) { return n < block.nPos; });
        return it != blocks.begin() && nByte < std::prev(it)->nEnd && std::prev(it)->cStatus == '+';
    }
};

// A mapfile from nFirst to nEnd of blocks of any size and status, written to strPath.
Mapfile RandomMapfile(std::mt19937& random, const std::string& strPath, std::uint64_t nFirst,
                      std::uint64_t nEnd, std::uint64_t nLongest) {
    Mapfile mapfile;
    // The status line that a mapfile has before its blocks. Positions and sizes below are written
    // in decimal, while FinishedOf also reads hexadecimal.
    std::string strText = "0 ?\n";
    // '+' stands twice, so about a third of the blocks are finished. Neighbours may both be '+',
    // which leaves borders inside finished ground that must not split an interval of the domain.
    const char statuses[] = {'?', '*', '/', '-', '+', '+'};
    for (std::uint64_t nPos = nFirst; nPos < nEnd;) {
        const std::uint64_t nSize = std::min<std::uint64_t>(nEnd - nPos, 1 + random() % nLongest);
        const char cStatus = statuses[random() % 6];
        strText += std::to_string(nPos) + " " + std::to_string(nSize) + " " + cStatus + "\n";
        mapfile.blocks.push_back({nPos, nPos + nSize, cStatus});
        nPos += nSize;
    }
    WriteText(strPath, strText);
    return mapfile;
}

struct Interval {
    std::uint64_t nBegin;
    std::uint64_t nEnd;
    bool operator==(const Interval&) const = default;
};

// The finished intervals of a domain's block list; the block list must run from 0 to nEnd.
std::vector<Interval> FinishedOf(const std::string& strText, std::uint64_t nEnd) {
    std::istringstream in(strText);
    std::string strLine;
    std::vector<Interval> finished;
    std::uint64_t nAt = 0;
    // The first line that is neither empty nor a comment is the status line, not a block, and is
    // passed over. A list without one would lose its first block here and fail the check that
    // blocks start at 0.
    bool bStatusLine = true;
    while (std::getline(in, strLine)) {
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
        // Base 0 lets the prefix decide, so that 0x200 and 512 read as the same number.
        const std::uint64_t nPos = std::stoull(strPos, nullptr, 0);
        const std::uint64_t nSize = std::stoull(strSize, nullptr, 0);
        // Each block must begin where the last one ended. Together with the check of nAt after the
        // loop, this proves that the list covers 0 to nEnd with no gap and no overlap.
        EXPECT_EQ(nPos, nAt);
        EXPECT_GT(nSize, 0u);
        if (cStatus == '+') {
            // Two finished blocks that touch must have been written as one: '+' for 0-100 followed
            // by '+' for 100-200 fails. The comparison with PlainDomain relies on this, as that
            // joins touching intervals as well.
            EXPECT_TRUE(finished.empty() || finished.back().nEnd != nPos) << "not merged";
            finished.push_back({nPos, nPos + nSize});
        } else {
            EXPECT_EQ(cStatus, '?');
        }
        nAt = nPos + nSize;
    }
    EXPECT_EQ(nAt, nEnd);
    return finished;
}

// The domain of a set of heads, swept from one edge to the next: the range's sectors of those
// heads, less what the rescue holds finished, and, with a domain given, only what it holds so.
std::vector<Interval> PlainDomain(const Bytes& lbas, EMapFormat nFormat, const LbaRange& range,
                                  std::uint64_t nSector, std::uint16_t nHeads,
                                  const Mapfile* pRescue, const Mapfile* pWithin) {
    // Collects each place where the answer can change: the range's ends, the head changes and the
    // mapfiles' block borders. Between two neighbouring edges the answer is constant, so testing
    // the first byte settles the interval. With 512-byte sectors and heads 1 1 2 1, the edges are
    // 0, 1024, 1536 and 2048, and head 1 keeps 0-1024 and 1536-2048.
    std::vector<std::uint64_t> edges = {range.nFirst * nSector, range.End() * nSector};
    for (std::uint64_t s = range.nFirst + 1; s < range.End(); ++s) {
        // The high four bits are the head in a Udma map, the format both callers pass. A change of
        // code alone adds no edge.
        if (lbas[s] >> 4 != lbas[s - 1] >> 4) {
            edges.push_back(s * nSector);
        }
    }
    for (const Mapfile* pMapfile : {pRescue, pWithin}) {
        // The null test is part of the loop's condition, so a mapfile that is not given adds no
        // edges.
        for (std::size_t b = 0; pMapfile != nullptr && b < pMapfile->blocks.size(); ++b) {
            edges.push_back(pMapfile->blocks[b].nPos);
            edges.push_back(pMapfile->blocks[b].nEnd);
        }
    }
    std::sort(edges.begin(), edges.end());
    // Without duplicates, each step from one edge to the next is an interval of at least one byte.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<Interval> domain;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const std::uint64_t nAt = edges[e];
        // Mapfile blocks may begin before the range or end after it. Their edges there are
        // skipped, which also keeps the index into lbas inside the array. An interval that begins
        // in the range cannot leave it, because the range's end is an edge itself.
        if (nAt < range.nFirst * nSector || nAt >= range.End() * nSector) {
            continue;
        }
        const bool bKept = (nHeads >> insight::HeadOf(lbas[nAt / nSector], nFormat) & 1u) != 0 &&
                           (pRescue == nullptr || !pRescue->Finished(nAt)) &&
                           (pWithin == nullptr || pWithin->Finished(nAt));
        if (!bKept) {
            continue;
        }
        // A kept interval that touches the last one extends it. A border between a '?' and a '/'
        // block of the rescue, for example, changes nothing for the domain and must not show in
        // it.
        if (!domain.empty() && domain.back().nEnd == nAt) {
            domain.back().nEnd = edges[e + 1];
        } else {
            domain.push_back({nAt, edges[e + 1]});
        }
    }
    return domain;
}

// Runs the whole way from map to block lists: scan, plan, then the stages' blocks, for two sector
// sizes, two ranges, none, one or both mapfiles, and with or without recorded head changes. Each
// result is compared to the byte with PlainDomain, and the byte counts of plan, summary and plain
// computation must agree.
TEST(StageDomains, KeepTheStageHeadsBytesLessTheRescueWithinTheDomain) {
    TempDir dir;
    std::mt19937 random(7);
    // Three reading blocks and a part, heads in stretches, codes changing within them.
    const std::uint64_t kLbas = 3 * kBlockBytes + 777;
    Bytes lbas = RandomStretches(random, kLbas, 5, 3000);
    for (std::size_t i = 0; i < lbas.size(); i += 1 + random() % 900) {
        // The codes become 1 or 2 at places up to 900 LBAs apart while the head stays. Such a
        // change must not end an interval of the domain.
        lbas[i] = static_cast<std::uint8_t>((lbas[i] & 0xF0) | (random() % 2 != 0 ? 2 : 1));
    }
    const std::string strMap = WriteMap(dir, lbas);
    CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    ASSERT_TRUE(insight::OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure)) << strFailure;
    ASSERT_EQ(nLbas, kLbas);

    for (const std::uint64_t nSector : {512u, 520u}) {
        // The rescue ends before the map does, the domain begins after it starts; blocks end
        // inside sectors.
        const Mapfile rescue =
            RandomMapfile(random, dir.File("rescue.map"), 0, kLbas * nSector - 5000, 400'000);
        // Bytes 0 to 2999 lie before the first block of this domain, so they are not kept whatever
        // their head. At the other end the domain goes 9000 bytes past the map, where nothing may
        // be written as finished.
        const Mapfile within =
            RandomMapfile(random, dir.File("within.map"), 3000, kLbas * nSector + 9000, 900'000);
        // New indexes for each sector size, as the two mapfiles are written anew under the same
        // names on each turn.
        ddrescue::CRescueMapIndex rescueIndex;
        ddrescue::CRescueMapIndex withinIndex;
        ASSERT_TRUE(rescueIndex.Open(dir.File("rescue.map"), strFailure, insight::ScanThreads()))
            << strFailure;
        ASSERT_TRUE(withinIndex.Open(dir.File("within.map"), strFailure, insight::ScanThreads()))
            << strFailure;
        // The second range starts ten LBAs before the end of the first reading block, so that it
        // begins inside a block and very soon crosses a border.
        for (const LbaRange range : {LbaRange{0, kLbas}, LbaRange{kBlockBytes - 10, 300'000}}) {
            // 0 gives neither mapfile, 1 the rescue alone, 2 the rescue and the domain.
            for (const int nMapfiles : {0, 1, 2}) {
                // With a budget of zero the scan keeps no record of the head changes, and
                // Recorded() must say so. The blocks written afterwards must be the same either
                // way.
                for (const std::size_t nBudget : {CPlanScan::kRecordBudget, std::size_t{0}}) {
                    SCOPED_TRACE(std::to_string(nSector) + " " + std::to_string(range.nFirst) +
                                 " mapfiles " + std::to_string(nMapfiles) + " budget " +
                                 std::to_string(nBudget));
                    PlanInputs inputs;
                    inputs.range = range;
                    inputs.nSectorSize = nSector;
                    inputs.pRescue = nMapfiles >= 1 ? &rescueIndex : nullptr;
                    inputs.pWithin = nMapfiles >= 2 ? &withinIndex : nullptr;
                    CPlanScan scan(inputs, nBudget);
                    ASSERT_TRUE(scan.Run(map, {}, strFailure, 3)) << strFailure;
                    EXPECT_EQ(scan.Recorded(), nBudget != 0);
                    ImagingPlan plan;
                    ASSERT_TRUE(MakePlan(scan, {}, plan, strFailure)) << strFailure;
                    ASSERT_FALSE(plan.stages.empty());

                    std::vector<std::size_t> stages;
                    // Sized once and never grown after that: outs holds pointers to its elements,
                    // which a reallocation would leave dangling.
                    std::vector<std::ostringstream> streams(plan.stages.size());
                    std::vector<std::ostream*> outs;
                    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
                        stages.push_back(s);
                        outs.push_back(&streams[s]);
                        // The status line is put in here, ahead of the blocks, because FinishedOf
                        // passes over the first line that is no comment.
                        streams[s] << "0x00000000     +               1\n";
                    }
                    std::vector<StageDomainSummary> summaries;
                    ASSERT_TRUE(
                        WriteStageBlocks(map, scan, plan, stages, outs, summaries, {}, strFailure))
                        << strFailure;
                    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
                        const PlanStage& stage = plan.stages[s];
                        const std::vector<Interval> expected =
                            PlainDomain(lbas, EMapFormat::Udma, range, nSector, stage.nHeadSet,
                                        inputs.pRescue != nullptr ? &rescue : nullptr,
                                        inputs.pWithin != nullptr ? &within : nullptr);
                        EXPECT_EQ(FinishedOf(streams[s].str(), range.End() * nSector), expected)
                            << s;
                        std::uint64_t nBytes = 0;
                        for (const Interval& part : expected) {
                            nBytes += part.nEnd - part.nBegin;
                        }
                        EXPECT_EQ(stage.nBytes, nBytes);
                        EXPECT_EQ(summaries[s].nFinishedBytes, nBytes);
                        // A stage with nothing to read must not be in the plan at all.
                        EXPECT_GT(nBytes, 0u);
                    }
                    // Every head with bytes to keep has a stage, and each head its own bytes.
                    for (const HeadRank& head : plan.heads) {
                        const auto expected =
                            PlainDomain(lbas, EMapFormat::Udma, range, nSector,
                                        static_cast<std::uint16_t>(1u << head.nHead),
                                        inputs.pRescue != nullptr ? &rescue : nullptr,
                                        inputs.pWithin != nullptr ? &within : nullptr);
                        std::uint64_t nBytes = 0;
                        for (const Interval& part : expected) {
                            nBytes += part.nEnd - part.nBegin;
                        }
                        EXPECT_EQ(head.nKeptBytes, nBytes) << head.nHead;
                        // A head without a stage has a negative nStage. Heads whose bytes are all
                        // finished, or all outside the domain, stay in the table that way.
                        EXPECT_EQ(head.nStage >= 0, nBytes > 0) << head.nHead;
                    }
                }
            }
        }
    }
}

// A map of heads in turns of 1000 LBAs, each head's off-code LBAs given per 10,000 of its LBAs,
// scanned for a plan.
struct ShareMap {
    // Members are destroyed in reverse order, so the mapping goes before the folder that holds its
    // file. The rescue index is a member because the scan's inputs point to it and the tests use
    // the scan after the constructor has returned.
    TempDir dir;
    CFileMapping map;
    std::unique_ptr<CPlanScan> pScan;
    std::unique_ptr<ddrescue::CRescueMapIndex> pRescue;

    // offPerHead: per head (15: no head), its off-code LBAs of 10,000 (code 7), -1: absent.
    explicit ShareMap(const std::array<int, 16>& offPerHead, const std::string& strRescue = "") {
        Bytes lbas;
        // Counts each head's LBAs over all turns, so the off-code ones come first: with 8999, a
        // head's first eight turns and 999 LBAs of the ninth have code 7. Ten turns of 1000 make
        // 10,000 LBAs, so the number given is the share in basis points. At least two heads must
        // be present, or the turns would run together into one stretch.
        std::array<int, 16> nDone{};
        for (unsigned nTurn = 0; nTurn < 10; ++nTurn) {
            for (unsigned h = 0; h < 16; ++h) {
                for (unsigned i = 0; offPerHead[h] >= 0 && i < 1000; ++i, ++nDone[h]) {
                    const bool bOff = nDone[h] < offPerHead[h];
                    lbas.push_back(static_cast<std::uint8_t>(h << 4 | (bOff ? 7 : 1)));
                }
            }
        }
        const std::string strMap = WriteMap(dir, lbas);
        std::uint64_t nLbas = 0;
        std::string strFailure;
        EXPECT_TRUE(insight::OpenMap(map, strMap, EMapFormat::Udma, nLbas, strFailure));
        PlanInputs inputs;
        inputs.range = {0, nLbas};
        if (!strRescue.empty()) {
            WriteText(dir.File("rescue.map"), strRescue);
            pRescue = std::make_unique<ddrescue::CRescueMapIndex>();
            EXPECT_TRUE(pRescue->Open(dir.File("rescue.map"), strFailure, insight::ScanThreads()))
                << strFailure;
            inputs.pRescue = pRescue.get();
        }
        pScan = std::make_unique<CPlanScan>(inputs);
        EXPECT_TRUE(pScan->Run(map, {}, strFailure)) << strFailure;
    }
};

// The stages as text: "0,1H 2W 15W 4,5B" (heads, then H, W or B).
std::string StagesText(const ImagingPlan& plan) {
    // Keeps the plan's order of stages and of heads within a stage, so that one comparison of
    // strings checks the grouping, the ranking and the health together.
    std::string strText;
    for (const PlanStage& stage : plan.stages) {
        std::string strHeads;
        for (const unsigned nHead : stage.heads) {
            strHeads += (strHeads.empty() ? "" : ",") + std::to_string(nHead);
        }
        strText += (strText.empty() ? "" : " ") + strHeads +
                   (stage.nHealth == EHealth::Healthy ? "H"
                    : stage.nHealth == EHealth::Weak  ? "W"
                                                      : "B");
    }
    return strText;
}

TEST(ImagingPlan, RanksHeadsByTheirSharesAndCutsStages) {
    // Off-code LBAs of 10,000: 0, 499 healthy; 500, 8999 weak; 9000, 10000 bad; no head healthy.
    std::array<int, 16> off;
    off.fill(-1);
    off[0] = 499;
    off[1] = 0;
    off[2] = 8999;
    off[3] = 500;
    off[4] = 10000;
    off[5] = 9000;
    off[15] = 0;
    struct Case {
        const char* pszName;
        PlanChoices choices;
        std::string strStages;
        std::string strFailure;
    };
    // In "order", heads 4 and 0 go first and the rest follow by rank; head 1, healthy like head 0,
    // joins its stage. In "bad code" only code 1 counts against a head, so a share becomes 10,000
    // less the number above: head 4 gets 0 and is healthy, heads 5 and 2 get 1000 and 1001 and are
    // weak, heads 3, 0, 1 and 15 get 9500 to 10,000 and are bad.
    const std::vector<Case> cases = {
        {"ranked", {}, "1,0H 3W 2W 15H 5,4B", ""},
        {"order", {0, {4, 0}}, "4B 0,1H 3W 2W 15H 5B", ""},
        {"order of no head", {0, {15, 2, 3}}, "15H 2W 3W 1,0H 5,4B", ""},
        // Code 1 is every head's good code: as the bad one, it turns the ranking round, and
        // no head, now bad, goes with the bad heads.
        {"bad code", {1u << 1, {}}, "4H 5W 2W 3,0,1,15B", ""},
        {"absent head", {0, {9}}, "", "--order 中的磁头 9 在所读的 LBA 中没有出现！"},
    };
    // One scan serves all the cases: the choices come in only with MakePlan, so another order or
    // other bad codes need no second reading of the map.
    ShareMap shares(off);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ImagingPlan plan;
        std::string strFailure;
        EXPECT_EQ(MakePlan(*shares.pScan, c.choices, plan, strFailure), c.strFailure.empty());
        EXPECT_EQ(strFailure, c.strFailure);
        if (c.strFailure.empty()) {
            EXPECT_EQ(StagesText(plan), c.strStages);
            EXPECT_EQ(plan.nMainCode, 1u);
        }
    }
    ImagingPlan plan;
    std::string strFailure;
    ASSERT_TRUE(MakePlan(*shares.pScan, {}, plan, strFailure));
    const std::map<unsigned, std::pair<std::uint32_t, EHealth>> expected = {
        {0, {499, EHealth::Healthy}}, {1, {0, EHealth::Healthy}}, {2, {8999, EHealth::Weak}},
        {3, {500, EHealth::Weak}},    {4, {10000, EHealth::Bad}}, {5, {9000, EHealth::Bad}},
        {15, {0, EHealth::Healthy}}};
    ASSERT_EQ(plan.heads.size(), expected.size());
    // With no rescue given, the score is the map's share alone. The median stretch is 1000 because
    // the turns of other heads lie between a head's own.
    for (const HeadRank& head : plan.heads) {
        EXPECT_EQ(head.nMapShare, expected.at(head.nHead).first) << head.nHead;
        EXPECT_EQ(head.nScore, head.nMapShare) << head.nHead;
        EXPECT_EQ(head.nHealth, expected.at(head.nHead).second) << head.nHead;
        EXPECT_EQ(head.nLbas, 10000u);
        EXPECT_EQ(head.nMedianStretch, 1000u);
        EXPECT_EQ(head.nKeptBytes, 10000u * 512);
    }
    // A stage's skip size is its heads' median stretch in bytes.
    EXPECT_EQ(plan.stages[0].nSkipBytes, 1000u * 512);
}

TEST(ImagingPlan, TheRescueSoFarWeighsInAndFinishedHeadsDropOut) {
    // Heads 0 to 2 healthy by their codes. The rescue: head 0's first turn (LBAs 0-999) tried
    // with a third bad, which stays in its domain; head 1's all finished; head 2 not tried.
    std::array<int, 16> off;
    off.fill(-1);
    off[0] = 0;
    off[1] = 0;
    off[2] = 0;
    std::string strRescue = "0 +\n";
    // The bytes of one head's turn: 1000 LBAs of 512 bytes, 512,000 in all.
    const std::uint64_t kTurn = 1000 * 512;
    std::uint64_t nPos = 0;
    const auto block = [&](std::uint64_t nSize, char cStatus) {
        strRescue += std::to_string(nPos) + " " + std::to_string(nSize) + " " + cStatus + "\n";
        nPos += nSize;
    };
    // 512,000 / 3 rounds down to 170,666 bad bytes; the second block takes the other 341,334, so
    // that the two fill the turn exactly and the later blocks stay in step with the heads.
    block(kTurn / 3, '-');
    block(kTurn - kTurn / 3, '+');
    for (unsigned nTurn = 0; nTurn < 10; ++nTurn) {
        // Head 0's first turn is already written above, so the first round adds only those of
        // heads 1 and 2.
        if (nTurn > 0) {
            block(kTurn, '?');
        }
        block(kTurn, '+');
        block(kTurn, '?');
    }
    ShareMap shares(off, strRescue);
    ImagingPlan plan;
    std::string strFailure;
    ASSERT_TRUE(MakePlan(*shares.pScan, {}, plan, strFailure)) << strFailure;
    // Head 1 stands in the table, but in no stage.
    EXPECT_EQ(StagesText(plan), "2H 0W");
    ASSERT_EQ(plan.heads.size(), 3u);
    const HeadRank& weak = plan.heads[2];
    EXPECT_EQ(weak.nHead, 0u);
    EXPECT_EQ(weak.nTriedBytes, kTurn);
    // 170,666 of 512,000 bytes tried is about 3333 basis points, well past the 500 where weak
    // begins, though the map's codes alone call head 0 healthy. The rescue's share is the higher
    // one and becomes the score.
    EXPECT_EQ(weak.nRescueShare, BasisPoints(kTurn / 3, kTurn));
    EXPECT_EQ(weak.nScore, weak.nRescueShare);
    // Nine turns not tried and the bad third of the first: 9 * 512,000 + 170,666 = 4,778,666
    // bytes. Only what is finished leaves the domain.
    EXPECT_EQ(weak.nKeptBytes, 9 * kTurn + kTurn / 3);
    const HeadRank& done = plan.heads[0];
    EXPECT_EQ(done.nHead, 1u);
    EXPECT_EQ(done.nStage, -1);
    EXPECT_EQ(done.nKeptBytes, 0u);
    EXPECT_EQ(done.nHealth, EHealth::Healthy);
}

TEST(PlanText, SharesAndTheScriptsComments) {
    struct ShareCase {
        std::uint64_t nPart;
        std::uint64_t nWhole;
        const char* pszText;
    };
    // A share that is not quite nothing or not quite all must not be rounded to 0.00% or 100.00%,
    // hence the "<" and ">" forms. Others are rounded to the nearest: 2 of 3 is 66.67%. The last
    // case would overflow 64 bits if the part were simply multiplied by 10,000.
    for (const ShareCase& c : std::vector<ShareCase>{{0, 10, "0.00%"},
                                                     {1, 1'000'000, "<0.01%"},
                                                     {999'999, 1'000'000, ">99.99%"},
                                                     {10, 10, "100.00%"},
                                                     {856, 31'402, "2.73%"},
                                                     {1, 8, "12.50%"},
                                                     {1, 3, "33.33%"},
                                                     {2, 3, "66.67%"},
                                                     {UINT64_MAX / 2, UINT64_MAX, "50.00%"}}) {
        EXPECT_EQ(ShareText(c.nPart, c.nWhole), c.pszText) << c.nPart << "/" << c.nWhole;
    }
    EXPECT_EQ(BasisPoints(1, 20), 500u);
    EXPECT_EQ(BasisPoints(UINT64_MAX, UINT64_MAX), 10000u);

    ImagingPlan plan;
    plan.stages.push_back({{0, 1}, 0x3, EHealth::Healthy, 5120, 10, 65536});
    // The set's bits match the list of heads: 0x8004 is bits 15 and 2.
    plan.stages.push_back({{15, 2}, 0x8004, EHealth::Bad, 1024, 300, 153600});
    PlanSources sources;
    // A path with line ends, which must not leave its comment.
    sources.strMap = "evil\nrm -rf ~\r\nx.bin";
    sources.range = {0, 100};
    sources.strSectorSizeFrom = "默认值";
    sources.strCreator = "toravel-cli 1.0";
    sources.strCommandLine = "toravel-cli plan " + sources.strMap + " -o p";
    const std::string strScript = PlanScript(plan, sources);
    // The marker must be the script's very first bytes. By it the folder check tells a plan of its
    // own from another's plan.sh.
    EXPECT_EQ(strScript.compare(0, PlanScriptMarker().size(), PlanScriptMarker()), 0);
    std::vector<std::string> commands;
    std::istringstream in(strScript);
    // Gathers the lines a shell would run. Were the line ends in the map's path copied as they
    // are, the text after them would turn up here as a command and the comparison would fail.
    for (std::string strLine; std::getline(in, strLine);) {
        if (!strLine.empty() && strLine[0] != '#') {
            commands.push_back(strLine);
        }
    }
    // The whole list is compared, so an extra command fails as well as a missing one. The check of
    // IN ends the script before any ddrescue call, and set -e stops it at the first stage that
    // fails. Stage files count from 1, plan.stages from 0.
    const std::vector<std::string> expected = {
        "IN=/dev/sdX",
        "OUT=disk.img",
        "MAPFILE=disk.mapfile",
        "OPTIONS=",
        "PLAN=$(dirname \"$0\")",
        "if [ \"$IN\" = /dev/sdX ]; then",
        "    echo \"请先在 $0 开头填写 IN、OUT 和 MAPFILE！\" >&2",
        "    exit 2",
        "fi",
        "set -e",
        "ddrescue $OPTIONS -b 512 --skip-size=65536 -m \"$PLAN/stage1.domain\" \"$IN\" \"$OUT\" "
        "\"$MAPFILE\"",
        "ddrescue $OPTIONS -b 512 --skip-size=153600 -m \"$PLAN/stage2.domain\" \"$IN\" \"$OUT\" "
        "\"$MAPFILE\""};
    EXPECT_EQ(commands, expected) << strScript;
    EXPECT_NE(strScript.find("# 第 2 步：磁头 无磁头、2（坏），1,024 字节，跳过长度 153,600 字节"),
              std::string::npos)
        << strScript;
    // The index counts from 0, so 1 is the second stage.
    EXPECT_NE(StagePurpose(plan, 1).find("heads none, 2 "), std::string::npos);
}

TEST(PlanFolder, NewEmptyOrAPlanOfItsOwnButNeverAnotherFolder) {
    TempDir dir;
    const std::string strMarker = PlanScriptMarker() + " toravel-cli 1.0\n";
    struct Case {
        const char* pszName;
        std::vector<std::pair<std::string, std::string>> files; // name, text; "/" a folder
        bool bReplace;
        EPlanFolder nFolder;
        bool bScriptRemoved;
    };
    // "/" stands first where there is a folder, since files are written in the order given and
    // need it to exist. Replacing is allowed only for a folder whose plan.sh begins with the
    // marker; with that marker but without bReplace, the answer is NotEmpty.
    const std::vector<Case> cases = {
        {"missing", {}, false, EPlanFolder::Ready, false},
        {"empty", {{"/", ""}}, false, EPlanFolder::Ready, false},
        {"full", {{"/", ""}, {"notes.txt", "x"}}, true, EPlanFolder::Foreign, false},
        {"full without replace",
         {{"/", ""}, {"plan.sh", strMarker}},
         false,
         EPlanFolder::NotEmpty,
         false},
        {"a script of another's",
         {{"/", ""}, {"plan.sh", "#!/bin/sh\necho hi\n"}},
         true,
         EPlanFolder::Foreign,
         false},
        {"a plan",
         {{"/", ""}, {"plan.sh", strMarker}, {"stage1.domain", "x"}},
         true,
         EPlanFolder::Ready,
         true},
        {"a file", {{"", "x"}}, true, EPlanFolder::NotFolder, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.pszName);
        const std::string strFolder = dir.File("plan" + std::to_string(i));
        for (const auto& [strName, strText] : c.files) {
            if (strName == "/") {
                std::filesystem::create_directory(strFolder);
            } else if (strName.empty()) {
                WriteText(strFolder, strText);
            } else {
                WriteText(PlanFilePath(strFolder, strName), strText);
            }
        }
        // Noted before either call. CheckPlanFolder must only look, so the script is still there
        // after it; PreparePlanFolder gives the same answer and removes the script only when a
        // plan is being replaced.
        const bool bHadScript = std::filesystem::exists(PlanFilePath(strFolder, "plan.sh"));
        EXPECT_EQ(CheckPlanFolder(strFolder, c.bReplace), c.nFolder);
        EXPECT_EQ(std::filesystem::exists(PlanFilePath(strFolder, "plan.sh")), bHadScript);
        EXPECT_EQ(PreparePlanFolder(strFolder, c.bReplace), c.nFolder);
        // For "missing" this shows that the folder has been created; for "a file" that the file
        // was not turned into one.
        EXPECT_EQ(std::filesystem::is_directory(strFolder), c.nFolder != EPlanFolder::NotFolder);
        EXPECT_EQ(std::filesystem::exists(PlanFilePath(strFolder, "plan.sh")),
                  bHadScript && !c.bScriptRemoved);
        // Whatever the answer, the other files keep their bytes. That includes stage1.domain of
        // the plan being replaced: old stages are left to RemoveOldStages.
        for (const auto& [strName, strText] : c.files) {
            if (strName != "/" && !strName.empty() && strName != "plan.sh") {
                EXPECT_EQ(test::ReadBytes(PlanFilePath(strFolder, strName)),
                          Bytes(strText.begin(), strText.end()));
            }
        }
    }

    // The stages past the new plan's go, but not one that is an input, nor another name.
    const std::string strFolder = dir.File("old");
    std::filesystem::create_directory(strFolder);
    for (const char* pszName : {"stage1.domain", "stage2.domain", "stage3.domain", "stage12.domain",
                                "stagex.domain", "stage4.domain.bak", "notes.txt"}) {
        WriteText(PlanFilePath(strFolder, pszName), pszName);
    }
    // The input is known by its file identity, not by its name. The handle serves only to ask for
    // it and is closed before the removal.
    const platform::Handle hInput = platform::OpenFile(PlanFilePath(strFolder, "stage3.domain"),
                                                       platform::Access::ReadOnlyExisting);
    ASSERT_NE(hInput, platform::kInvalidHandle);
    platform::FileIdentity identity;
    ASSERT_TRUE(platform::QueryFileIdentity(hInput, identity));
    platform::CloseHandle(hInput);
    // With one stage in the new plan, stage2 and stage12 go. That stage12 goes shows that the
    // number is read whole, not by its first digit; stage3 is past the plan too but stays as the
    // input.
    RemoveOldStages(strFolder, 1, {identity});
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(strFolder)) {
        left.push_back(entry.path().filename().string());
    }
    // A directory is listed in no set order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "stage1.domain", "stage3.domain",
                                              "stage4.domain.bak", "stagex.domain"}));
}

} // namespace
} // namespace toravel::plan
