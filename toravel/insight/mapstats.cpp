#include "mapstats.h"

#include <algorithm>
#include <cstring>

namespace toravel::insight {

namespace {

constexpr std::size_t kStride = 64;

} // namespace

void CMapStats::Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba) {
    if (nCount == 0) {
        return;
    }
    ByteCounts block;
    CountBytes(pBytes, nCount, m_nPrevious, block);
    std::uint16_t nPresent = 0;
    for (unsigned v = 0; v < 256; ++v) {
        m_Counts.nBytes[v] += block.nBytes[v];
        m_Counts.nRepeats[v] += block.nRepeats[v];
        if (block.nBytes[v] != 0) {
            nPresent |=
                static_cast<std::uint16_t>(1u << HeadOf(static_cast<std::uint8_t>(v), m_nFormat));
        }
    }
    // First LBAs: only heads never met before need a look from the front. A stretch of 64 equal
    // bytes is looked at once.
    std::uint16_t nNew = nPresent & static_cast<std::uint16_t>(~m_nSeen);
    for (std::size_t nStart = 0; nNew != 0 && nStart < nCount; nStart += kStride) {
        const std::size_t nEnd = std::min(nCount, nStart + kStride);
        const bool bSame =
            nEnd - nStart == kStride && AllEqual(pBytes + nStart, kStride, pBytes[nStart]);
        for (std::size_t i = nStart; nNew != 0 && i < (bSame ? nStart + 1 : nEnd); ++i) {
            const unsigned nHead = HeadOf(pBytes[i], m_nFormat);
            if (nNew & (1u << nHead)) {
                m_nFirst[nHead] = nFirstLba + i;
                nNew &= static_cast<std::uint16_t>(~(1u << nHead));
            }
        }
    }
    // Last LBAs: from the back until every head of this block is found.
    std::uint16_t nOpen = nPresent;
    for (std::size_t nEnd = nCount; nOpen != 0 && nEnd > 0;) {
        const std::size_t nStart = nEnd >= kStride ? nEnd - kStride : 0;
        const bool bSame =
            nEnd - nStart == kStride && AllEqual(pBytes + nStart, kStride, pBytes[nStart]);
        for (std::size_t i = nEnd; nOpen != 0 && i-- > (bSame ? nEnd - 1 : nStart);) {
            const unsigned nHead = HeadOf(pBytes[i], m_nFormat);
            if (nOpen & (1u << nHead)) {
                m_nLast[nHead] = nFirstLba + i;
                nOpen &= static_cast<std::uint16_t>(~(1u << nHead));
            }
        }
        nEnd = nStart;
    }
    m_nSeen |= nPresent;
    m_nPrevious = pBytes[nCount - 1];
    m_nLbas += nCount;
}

HeadStats CMapStats::Head(unsigned nHead) const {
    HeadStats head;
    head.nHead = nHead;
    for (unsigned v = 0; v < 256; ++v) {
        if (HeadOf(static_cast<std::uint8_t>(v), m_nFormat) == nHead) {
            head.nCodes[v & 0xF] += m_Counts.nBytes[v];
            head.nLbas += m_Counts.nBytes[v];
            head.nRuns += m_Counts.Runs(v);
        }
    }
    if (head.nLbas != 0) {
        head.nFirstLba = m_nFirst[nHead];
        head.nLastLba = m_nLast[nHead];
    }
    return head;
}

std::array<std::uint64_t, 16> CMapStats::CodeTotals() const {
    std::array<std::uint64_t, 16> nCodes{};
    for (unsigned v = 0; v < 256; ++v) {
        nCodes[v & 0xF] += m_Counts.nBytes[v];
    }
    return nCodes;
}

std::uint64_t CMapStats::Runs() const {
    std::uint64_t nRuns = 0;
    for (unsigned v = 0; v < 256; ++v) {
        nRuns += m_Counts.Runs(v);
    }
    return nRuns;
}

bool GatherStats(CFileMapping& map, std::uint64_t nLbas, CMapStats& stats,
                 const ProgressFunction& fnProgress, std::string& strFailure) {
    return StreamMap(
        map, nLbas,
        [&stats](const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba) {
            stats.Add(pBytes, nCount, nFirstLba);
            return true;
        },
        fnProgress, strFailure);
}

} // namespace toravel::insight
