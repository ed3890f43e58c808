/*
 * Counts how many bytes of each rescue status fall to each high nibble of the map, where one map
 * byte describes one LBA of m_nSectorSize bytes. Add walks a block of the map and the mapfile's
 * blocks side by side and hands each common span to AddRange, which keeps whole LBAs and bytes of
 * partly covered LBAs in separate counters. Whole LBAs are counted from the stretches found by
 * Runs, or by CountNibbles when there are too many of them. GatherRescueStats gives each thread
 * its own counters and merges them after the scan; Head and Totals then turn the counters into
 * bytes.
 */
#include "rescuestats.h"

#include "formattext.h"
#include "insight/rescuescan.h"
#include "texts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
// Selects the 16-byte vector paths; without it the same functions work on 8-byte words. The AVX2
// paths need this and x86-64 as well, and are chosen at run time.
#define TORAVEL_RESCUE_SSE2 1
#include <immintrin.h>
#endif

namespace toravel::insight {

// A given size wins even over a heading whose own size can't be read: 4096 given with a bad size
// in the command line yields 4096. Without one, the bad size is an error rather than a reason to
// fall back to the default. On failure nSize and nSource are left unwritten.
bool ChooseSectorSize(const ddrescue::CRescueMapIndex& index, std::uint64_t nGiven,
                      std::uint64_t& nSize, ESectorSizeSource& nSource, std::string& strFailure) {
    const ddrescue::RescueHeading& heading = index.Heading();
    if (nGiven != 0) {
        nSize = nGiven;
        nSource = ESectorSizeSource::Given;
    } else if (heading.nBadSectorSizeLine != 0) {
        strFailure =
            FormatText(texts::kRescueMapInvalid,
                       {index.File().Path(), heading.nBadSectorSizeLine,
                        FormatText(texts::kRescueBadSectorSize, {heading.strBadSectorSize})});
        return false;
    } else if (heading.nCommandSectorSize != 0) {
        nSize = heading.nCommandSectorSize;
        nSource = ESectorSizeSource::CommandLine;
    } else {
        nSize = kDefaultSectorSize;
        nSource = ESectorSizeSource::Default;
    }
    return true;
}

namespace {

// Stretch by stretch of one nibble, so that a counter is not bumped byte after byte.
void CountRuns(const std::uint8_t* pBytes, std::size_t nCount,
               std::array<std::uint64_t, 16>& nCounts) {
    // For the bytes 41 4F 10 (hex), k stops at 2 and adds 2 to nCounts[4], then the next turn adds
    // 1 to nCounts[1].
    for (std::size_t j = 0; j < nCount;) {
        const unsigned nNibble = pBytes[j] >> 4u;
        std::size_t k = j + 1;
        while (k < nCount && (pBytes[k] >> 4u) == nNibble) {
            ++k;
        }
        nCounts[nNibble] += k - j;
        j = k;
    }
}

} // namespace

#if defined(TORAVEL_RESCUE_SSE2) && defined(__x86_64__)
namespace {

// The 64-byte stretches with AVX2 where the processor has it: two compares where SSE2 needs four.
// The bytes counted.
__attribute__((target("avx2"))) std::size_t
CountNibblesAvx2(const std::uint8_t* pBytes, std::size_t nCount,
                 std::array<std::uint64_t, 16>& nCounts) {
    const __m256i kHigh = _mm256_set1_epi8(static_cast<char>(0xF0));
    std::size_t i = 0;
    for (; i + 64 <= nCount; i += 64) {
        // The first byte's high nibble is the pattern for all 64. If every byte matches, one
        // addition does; otherwise just these 64 go through CountRuns, and the next stretch tries
        // the vectors again.
        const __m256i nPattern = _mm256_set1_epi8(static_cast<char>(pBytes[i] & 0xF0));
        const auto* p = reinterpret_cast<const __m256i*>(pBytes + i);
        const __m256i all = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(p), kHigh), nPattern),
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(p + 1), kHigh), nPattern));
        if (_mm256_movemask_epi8(all) == -1) {
            nCounts[pBytes[i] >> 4] += 64;
            continue;
        }
        CountRuns(pBytes + i, 64, nCounts);
    }
    // A multiple of 64; the caller must count the fewer than 64 bytes that remain.
    return i;
}

// Asked once, when the program's static objects are set up. Code running before that reads false
// and takes the SSE2 path, which gives the same counts.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

} // namespace
#endif

// Adds to nCounts without clearing it, so calls accumulate. The result doesn't depend on which
// path is taken; the paths differ in how many equal bytes they settle at once.
void CountNibbles(const std::uint8_t* pBytes, std::size_t nCount,
                  std::array<std::uint64_t, 16>& nCounts) {
    std::size_t i = 0;
#if defined(TORAVEL_RESCUE_SSE2) && defined(__x86_64__)
    if (kHasAvx2) {
        i = CountNibblesAvx2(pBytes, nCount, nCounts);
        CountRuns(pBytes + i, nCount - i, nCounts);
        return;
    }
#endif
#ifdef TORAVEL_RESCUE_SSE2
    const __m128i kHigh = _mm_set1_epi8(static_cast<char>(0xF0));
    for (; i + 64 <= nCount; i += 64) {
        const __m128i nPattern = _mm_set1_epi8(static_cast<char>(pBytes[i] & 0xF0));
        const auto* p = reinterpret_cast<const __m128i*>(pBytes + i);
        const auto same = [&](int n) {
            return _mm_cmpeq_epi8(_mm_and_si128(_mm_loadu_si128(p + n), kHigh), nPattern);
        };
        const __m128i all =
            _mm_and_si128(_mm_and_si128(same(0), same(1)), _mm_and_si128(same(2), same(3)));
        if (_mm_movemask_epi8(all) == 0xFFFF) {
            nCounts[pBytes[i] >> 4] += 64;
            continue;
        }
        CountRuns(pBytes + i, 64, nCounts);
    }
#else
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u;
    constexpr std::uint64_t kEach = 0x0101010101010101u;
    for (; i + 32 <= nCount; i += 32) {
        std::uint64_t w[4];
        // Copying avoids an unaligned read through a 64-bit pointer.
        std::memcpy(w, pBytes + i, sizeof w);
        // The multiplication repeats the masked byte in all eight places: 43 (hex) becomes 40 and
        // then 4040404040404040. An exclusive or with it leaves zero just where the high nibbles
        // agree, and the byte order of the machine doesn't matter.
        const std::uint64_t nPattern = kEach * (pBytes[i] & 0xF0u);
        if ((((w[0] & kHigh) ^ nPattern) | ((w[1] & kHigh) ^ nPattern) |
             ((w[2] & kHigh) ^ nPattern) | ((w[3] & kHigh) ^ nPattern)) == 0) {
            nCounts[pBytes[i] >> 4] += 32;
            continue;
        }
        CountRuns(pBytes + i, 32, nCounts);
    }
#endif
    CountRuns(pBytes + i, nCount - i, nCounts);
}

namespace {

// The first of pBytes[i, nCount) whose high nibble is not nNibble; nCount when there is none.
std::size_t PlainRunEnd(const std::uint8_t* pBytes, std::size_t i, std::size_t nCount,
                        unsigned nNibble) {
    while (i < nCount && (pBytes[i] >> 4u) == nNibble) {
        ++i;
    }
    return i;
}

#if defined(TORAVEL_RESCUE_SSE2) && defined(__x86_64__)
// 128 bytes a step with AVX2: four compares, one test.
__attribute__((target("avx2"))) std::size_t RunEndAvx2(const std::uint8_t* pBytes, std::size_t i,
                                                       std::size_t nCount, unsigned nNibble) {
    const __m256i kHigh = _mm256_set1_epi8(static_cast<char>(0xF0));
    const __m256i nPattern = _mm256_set1_epi8(static_cast<char>(nNibble << 4));
    for (; i + 128 <= nCount; i += 128) {
        const auto* p = reinterpret_cast<const __m256i*>(pBytes + i);
        const __m256i same0 =
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(p), kHigh), nPattern);
        const __m256i same1 =
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(p + 1), kHigh), nPattern);
        const __m256i same2 =
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(p + 2), kHigh), nPattern);
        const __m256i same3 =
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_loadu_si256(p + 3), kHigh), nPattern);
        const __m256i all =
            _mm256_and_si256(_mm256_and_si256(same0, same1), _mm256_and_si256(same2, same3));
        if (_mm256_movemask_epi8(all) == -1) {
            continue;
        }
        // Some byte of the 128 differs, so the masks are needed one by one to find the first; bit
        // b of nSame[k] stands for byte 32 * k + b of this step.
        const std::uint32_t nSame[4] = {static_cast<std::uint32_t>(_mm256_movemask_epi8(same0)),
                                        static_cast<std::uint32_t>(_mm256_movemask_epi8(same1)),
                                        static_cast<std::uint32_t>(_mm256_movemask_epi8(same2)),
                                        static_cast<std::uint32_t>(_mm256_movemask_epi8(same3))};
        std::size_t k = 0;
        // Ends before k reaches 4, since the combined test has shown that at least one mask has a
        // clear bit.
        while (nSame[k] == UINT32_MAX) {
            ++k;
        }
        // The lowest clear bit is the first byte that differs. With nSame[0] full and nSame[1]
        // equal to 0000000F (hex), k is 1 and the count of trailing zeros is 4, giving i + 36.
        return i + 32 * k + static_cast<std::size_t>(__builtin_ctz(~nSame[k]));
    }
    return PlainRunEnd(pBytes, i, nCount, nNibble);
}
#endif

// The first of pBytes[i, nCount) whose high nibble is not nNibble, a vector of bytes at a time.
std::size_t RunEnd(const std::uint8_t* pBytes, std::size_t i, std::size_t nCount,
                   unsigned nNibble) {
#if defined(TORAVEL_RESCUE_SSE2) && defined(__x86_64__)
    if (kHasAvx2) {
        return RunEndAvx2(pBytes, i, nCount, nNibble);
    }
#endif
#ifdef TORAVEL_RESCUE_SSE2
    const __m128i kHigh = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i nPattern = _mm_set1_epi8(static_cast<char>(nNibble << 4));
    for (; i + 16 <= nCount; i += 16) {
        const __m128i same = _mm_cmpeq_epi8(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBytes + i)), kHigh),
            nPattern);
        const auto nSame = static_cast<unsigned>(_mm_movemask_epi8(same));
        if (nSame != 0xFFFF) {
            // Inverting also sets the bits above the 16 in use, but nSame has a clear bit among
            // the low 16, so the result stays below 16.
            return i + static_cast<std::size_t>(__builtin_ctz(~nSame));
        }
    }
#else
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u;
    const std::uint64_t nPattern = 0x0101010101010101u * (nNibble << 4);
    for (; i + 8 <= nCount; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, pBytes + i, sizeof w);
        if (((w & kHigh) ^ nPattern) != 0) {
            // Leaves the exact byte to PlainRunEnd below, which starts again at this word; picking
            // it out of w would depend on the byte order.
            break;
        }
    }
#endif
    return PlainRunEnd(pBytes, i, nCount, nNibble);
}

} // namespace

// The stretches of one high nibble in the bytes of one Add: where each starts (then the bytes'
// end), its nibble, and the stretch the counting has reached. Found once, they let each block of
// the mapfile count its whole LBAs stretch by stretch instead of looking at every byte again.
struct CRescueStats::Runs {
    static constexpr std::size_t kMaxRuns = 2048;
    // Left unset when a Runs is made, so that making one costs next to nothing; Find fills the
    // entries that Count reads. The entry after the last stretch holds the bytes' end, so each
    // stretch n is [nStart[n], nStart[n + 1]).
    std::uint32_t nStart[kMaxRuns + 1];
    std::uint8_t nNibble[kMaxRuns];
    std::size_t nRuns = 0;
    std::size_t nAt = 0;

    // False when the bytes hold too many stretches for this to pay (over 64, and shorter than
    // 256 bytes on average so far): they are then counted block by block.
    bool Find(const std::uint8_t* pBytes, std::size_t nCount) {
        // The starts are kept in 32 bits.
        if (nCount > UINT32_MAX) {
            return false;
        }
        nRuns = 0;
        nAt = 0;
        for (std::size_t i = 0; i < nCount;) {
            // The allowance grows with the bytes already passed: at byte 25600 it is 64 + 100 =
            // 164 stretches. Bytes that change often are given up early, before much time has gone
            // into them.
            if (nRuns > 64 + i / 256) {
                return false;
            }
            const unsigned nHigh = pBytes[i] >> 4u;
            nStart[nRuns] = static_cast<std::uint32_t>(i);
            nNibble[nRuns] = static_cast<std::uint8_t>(nHigh);
            ++nRuns;
            i = RunEnd(pBytes, i + 1, nCount, nHigh);
        }
        nStart[nRuns] = static_cast<std::uint32_t>(nCount);
        return true;
    }

    // Adds the high nibbles of the bytes [nBegin, nEnd) to nCounts; each call's bytes must lie
    // after the last call's.
    void Count(std::size_t nBegin, std::size_t nEnd, std::array<std::uint64_t, 16>& nCounts) {
        // Skips stretches that end at or before nBegin, such as one used up by the last call or
        // one lying in a partly covered LBA. It ends because nBegin lies below the final entry,
        // the bytes' end.
        while (nStart[nAt + 1] <= nBegin) {
            ++nAt;
        }
        for (;;) {
            // With starts 0, 5, 8 and the end at 12, Count(3, 10) adds 2 for the first stretch, 3
            // for the second and 2 for the third. nAt stays on the third, where the next call
            // resumes.
            const std::size_t nStop = std::min<std::size_t>(nStart[nAt + 1], nEnd);
            nCounts[nNibble[nAt]] += nStop - nBegin;
            if (nStop == nEnd) {
                return;
            }
            nBegin = nStop;
            ++nAt;
        }
    }
};

// Adds the bytes [nBegin, nEnd) of the medium, which must not be empty and must lie in the LBAs
// that pBytes describes, to kind nKind. With 512-byte sectors, 5120 to 6000 covers LBA 10 whole
// and 368 bytes of LBA 11: one goes to m_nLbas, 368 to m_nPartBytes.
void CRescueStats::AddRange(const std::uint8_t* pBytes, std::uint64_t nFirstLba,
                            std::uint64_t nBegin, std::uint64_t nEnd, unsigned nKind, Runs* pRuns) {
    const std::uint64_t S = m_nSectorSize;
    const std::uint64_t nFirst = nBegin / S;
    const std::uint64_t nLast = (nEnd - 1) / S;
    const auto nNibble = [&](std::uint64_t nLba) { return pBytes[nLba - nFirstLba] >> 4; };
    // Within a single LBA the span is either all of it or a part; the code below would take bytes
    // off both ends of the same LBA.
    if (nFirst == nLast) {
        if (nEnd - nBegin == S) {
            ++m_nLbas[nKind][nNibble(nFirst)];
        } else {
            m_nPartBytes[nKind][nNibble(nFirst)] += nEnd - nBegin;
        }
        return;
    }
    std::uint64_t nWholeBegin = nFirst;
    std::uint64_t nWholeEnd = nLast + 1;
    if (nBegin % S != 0) {
        m_nPartBytes[nKind][nNibble(nFirst)] += (nFirst + 1) * S - nBegin;
        ++nWholeBegin;
    }
    if (nEnd % S != 0) {
        m_nPartBytes[nKind][nNibble(nLast)] += nEnd - nLast * S;
        --nWholeEnd;
    }
    // Nothing whole is left when the span merely touches two neighbours: 100 to 600 at 512 bytes
    // gives 412 and 88 part bytes, and both bounds are 1. Runs::Count must not be called with an
    // empty span.
    if (nWholeEnd <= nWholeBegin) {
        return;
    }
    const auto nFrom = static_cast<std::size_t>(nWholeBegin - nFirstLba);
    const auto nTo = static_cast<std::size_t>(nWholeEnd - nFirstLba);
    if (pRuns != nullptr) {
        pRuns->Count(nFrom, nTo, m_nLbas[nKind]);
    } else {
        CountNibbles(pBytes + nFrom, nTo - nFrom, m_nLbas[nKind]);
    }
}

bool CRescueStats::Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba,
                       ddrescue::CRescueCursor& cursor, std::string& strFailure) {
    // Neither product can wrap for blocks handed out by ScanWithCursors, which refuses ranges
    // whose end passes 2^64 bytes.
    const std::uint64_t nBlockEnd = (nFirstLba + nCount) * m_nSectorSize;
    std::uint64_t nByte = nFirstLba * m_nSectorSize;
    // Needed for each block, since the cursor stands wherever this thread's last one left it.
    if (!cursor.MoveTo(nByte, strFailure)) {
        return false;
    }
    Runs runs;
    // The spans below go up through the bytes in order, as Runs::Count requires. A null pRuns
    // makes AddRange use CountNibbles.
    Runs* pRuns = runs.Find(pBytes, nCount) ? &runs : nullptr;
    while (nByte < nBlockEnd) {
        if (cursor.PastEnd()) {
            AddRange(pBytes, nFirstLba, nByte, nBlockEnd, kRescueOutside, pRuns);
            break;
        }
        const ddrescue::RescueBlock& block = cursor.Block();
        // A gap before the cursor's block. It is counted as outside the mapfile and the cursor
        // stays, so the next turn starts at the block itself or the loop ends.
        if (block.nPos > nByte) {
            const std::uint64_t nEnd = std::min(nBlockEnd, block.nPos);
            AddRange(pBytes, nFirstLba, nByte, nEnd, kRescueOutside, pRuns);
            nByte = nEnd;
            continue;
        }
        const std::uint64_t nEnd = std::min(nBlockEnd, block.End());
        AddRange(pBytes, nFirstLba, nByte, nEnd, static_cast<unsigned>(block.nStatus), pRuns);
        nByte = nEnd;
        // Moves on just when the block is used up; one that reaches past nBlockEnd stays under the
        // cursor. The block's end is read before Advance, which may change what the reference
        // shows.
        if (nEnd == block.End() && !cursor.Advance(strFailure)) {
            return false;
        }
    }
    return true;
}

// Both sides must have the same sector size and format, as m_nLbas counts LBAs and not bytes.
void CRescueStats::Merge(const CRescueStats& other) {
    for (unsigned k = 0; k < kRescueKinds; ++k) {
        for (unsigned n = 0; n < 16; ++n) {
            m_nLbas[k][n] += other.m_nLbas[k][n];
            m_nPartBytes[k][n] += other.m_nPartBytes[k][n];
        }
    }
    m_nBeyondMap += other.m_nBeyondMap;
}

RescueBytes CRescueStats::Head(unsigned nHead) const {
    RescueBytes bytes{};
    for (unsigned n = 0; n < 16; ++n) {
        // A byte made of the high nibble alone is enough to ask for the head. Each nibble that
        // HeadOf gives to nHead is added in.
        if (HeadOf(static_cast<std::uint8_t>(n << 4), m_nFormat) != nHead) {
            continue;
        }
        for (unsigned k = 0; k < kRescueKinds; ++k) {
            // Whole LBAs become bytes here, at the last moment, and the partly covered ones join
            // them.
            bytes[k] += m_nLbas[k][n] * m_nSectorSize + m_nPartBytes[k][n];
        }
    }
    return bytes;
}

RescueBytes CRescueStats::Totals() const {
    RescueBytes bytes{};
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes head = Head(h);
        for (unsigned k = 0; k < kRescueKinds; ++k) {
            bytes[k] += head[k];
        }
    }
    return bytes;
}

bool GatherRescueStats(CFileMapping& map, const LbaRange& range,
                       const ddrescue::CRescueMapIndex& index, CRescueStats& stats,
                       const ProgressFunction& fnProgress, std::string& strFailure,
                       unsigned nThreads) {
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    // Each thread counts its own blocks; the parts add up at the end.
    std::vector<CRescueStats> parts(nThreads, CRescueStats(stats.Format(), stats.SectorSize()));
    if (!ScanWithCursors(
            map, range, index, stats.SectorSize(), nThreads,
            [&](const ScanBlock& block, ddrescue::CRescueCursor& cursor,
                std::string& strBlockFailure) {
                return parts[block.nThread].Add(block.pBytes, block.nCount, block.nFirstLba, cursor,
                                                strBlockFailure);
            },
            fnProgress, strFailure)) {
        return false;
    }
    // Reached after a successful scan, so a failure leaves stats as it was. The parts are added to
    // what stats already holds.
    for (const CRescueStats& part : parts) {
        stats.Merge(part);
    }
    return true;
}

bool GatherRescueStats(CFileMapping& map, std::uint64_t nLbas,
                       const ddrescue::CRescueMapIndex& index, CRescueStats& stats,
                       const ProgressFunction& fnProgress, std::string& strFailure,
                       unsigned nThreads) {
    if (!GatherRescueStats(map, LbaRange{0, nLbas}, index, stats, fnProgress, strFailure,
                           nThreads)) {
        return false;
    }
    // Can't wrap: the scan above would have failed for a range ending past 2^64 bytes.
    const std::uint64_t nMapEnd = nLbas * stats.SectorSize();
    if (index.End() > nMapEnd) {
        // Starts at the later of the map's end and the mapfile's first byte, so a mapfile lying
        // wholly behind the map isn't credited with the gap. With the map ending at 512000 and
        // blocks covering 600000 to 700000, this is 100000, not 188000.
        stats.SetBeyondMap(index.End() - std::max(index.Begin(), nMapEnd));
    }
    return true;
}

} // namespace toravel::insight
