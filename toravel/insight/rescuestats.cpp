#include "rescuestats.h"

#include "formattext.h"
#include "texts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define TORAVEL_RESCUE_SSE2 1
#include <immintrin.h>
#endif

namespace toravel::insight {

bool ChooseSectorSize(const CRescueMapIndex& index, std::uint64_t nGiven, std::uint64_t& nSize,
                      ESectorSizeSource& nSource, std::string& strFailure) {
    const RescueHeading& heading = index.Heading();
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
    return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

} // namespace
#endif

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
        std::memcpy(w, pBytes + i, sizeof w);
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

void CRescueStats::AddRange(const std::uint8_t* pBytes, std::uint64_t nFirstLba,
                            std::uint64_t nBegin, std::uint64_t nEnd, unsigned nKind) {
    const std::uint64_t S = m_nSectorSize;
    const std::uint64_t nFirst = nBegin / S;
    const std::uint64_t nLast = (nEnd - 1) / S;
    const auto nNibble = [&](std::uint64_t nLba) { return pBytes[nLba - nFirstLba] >> 4; };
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
    if (nWholeEnd > nWholeBegin) {
        CountNibbles(pBytes + (nWholeBegin - nFirstLba),
                     static_cast<std::size_t>(nWholeEnd - nWholeBegin), m_nLbas[nKind]);
    }
}

bool CRescueStats::Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba,
                       CRescueCursor& cursor, std::string& strFailure) {
    const std::uint64_t nBlockEnd = (nFirstLba + nCount) * m_nSectorSize;
    std::uint64_t nByte = nFirstLba * m_nSectorSize;
    if (!cursor.MoveTo(nByte, strFailure)) {
        return false;
    }
    while (nByte < nBlockEnd) {
        if (cursor.PastEnd()) {
            AddRange(pBytes, nFirstLba, nByte, nBlockEnd, kRescueOutside);
            break;
        }
        const RescueBlock& block = cursor.Block();
        if (block.nPos > nByte) {
            const std::uint64_t nEnd = std::min(nBlockEnd, block.nPos);
            AddRange(pBytes, nFirstLba, nByte, nEnd, kRescueOutside);
            nByte = nEnd;
            continue;
        }
        const std::uint64_t nEnd = std::min(nBlockEnd, block.End());
        AddRange(pBytes, nFirstLba, nByte, nEnd, static_cast<unsigned>(block.nStatus));
        nByte = nEnd;
        if (nEnd == block.End() && !cursor.Advance(strFailure)) {
            return false;
        }
    }
    return true;
}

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
        if (HeadOf(static_cast<std::uint8_t>(n << 4), m_nFormat) != nHead) {
            continue;
        }
        for (unsigned k = 0; k < kRescueKinds; ++k) {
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

bool GatherRescueStats(CFileMapping& map, const LbaRange& range, const CRescueMapIndex& index,
                       CRescueStats& stats, const ProgressFunction& fnProgress,
                       std::string& strFailure, unsigned nThreads) {
    const std::uint64_t S = stats.SectorSize();
    if (range.End() > UINT64_MAX / S) {
        strFailure = FormatText(texts::kRescueMapTooLarge, {map.GetFilePath()});
        return false;
    }
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    // Each thread counts its own blocks with its own cursor; the parts add up at the end.
    std::vector<CRescueStats> parts(nThreads, CRescueStats(stats.Format(), S));
    std::vector<std::unique_ptr<CRescueCursor>> cursors;
    for (unsigned n = 0; n < nThreads; ++n) {
        cursors.push_back(std::make_unique<CRescueCursor>(index));
    }
    std::mutex lock;
    std::string strCursorFailure;
    const bool bRead = ScanMap(
        map, range, nThreads,
        [&](const ScanBlock& block) {
            std::string strBlockFailure;
            if (parts[block.nThread].Add(block.pBytes, block.nCount, block.nFirstLba,
                                         *cursors[block.nThread], strBlockFailure)) {
                return true;
            }
            std::lock_guard guard(lock);
            if (strCursorFailure.empty()) {
                strCursorFailure = strBlockFailure;
            }
            return false;
        },
        fnProgress, strFailure);
    if (!strCursorFailure.empty()) {
        strFailure = strCursorFailure;
        return false;
    }
    for (const CRescueStats& part : parts) {
        stats.Merge(part);
    }
    return bRead;
}

bool GatherRescueStats(CFileMapping& map, std::uint64_t nLbas, const CRescueMapIndex& index,
                       CRescueStats& stats, const ProgressFunction& fnProgress,
                       std::string& strFailure, unsigned nThreads) {
    if (!GatherRescueStats(map, LbaRange{0, nLbas}, index, stats, fnProgress, strFailure,
                           nThreads)) {
        return false;
    }
    const std::uint64_t nMapEnd = nLbas * stats.SectorSize();
    if (index.End() > nMapEnd) {
        stats.SetBeyondMap(index.End() - std::max(index.Begin(), nMapEnd));
    }
    return true;
}

} // namespace toravel::insight
