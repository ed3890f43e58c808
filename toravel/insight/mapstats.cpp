#include "mapstats.h"

#include <algorithm>
#include <cstring>

namespace toravel::insight {

namespace {

constexpr std::size_t kStride = 64;
constexpr std::size_t kPart = std::size_t{1} << 16;

} // namespace

void CMapStats::Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba) {
    // Counted in parts, so that the look for a head's first and last LBA stays within the part
    // where the counts show it.
    std::array<std::size_t, 16> nLastPart{};
    std::uint16_t nInBlock = 0;
    for (std::size_t nStart = 0; nStart < nCount; nStart += kPart) {
        const std::size_t nLength = std::min(kPart, nCount - nStart);
        const std::uint8_t* pPart = pBytes + nStart;
        ByteCounts part;
        CountBytes(pPart, nLength, m_nPrevious, part);
        std::uint16_t nPresent = 0;
        for (unsigned v = 0; v < 256; ++v) {
            m_Counts.nBytes[v] += part.nBytes[v];
            m_Counts.nRepeats[v] += part.nRepeats[v];
            if (part.nBytes[v] != 0) {
                nPresent |= static_cast<std::uint16_t>(
                    1u << HeadOf(static_cast<std::uint8_t>(v), m_nFormat));
            }
        }
        // First LBAs: only heads never met before need a look from the front.
        std::uint16_t nNew = nPresent & static_cast<std::uint16_t>(~m_nSeen);
        for (std::size_t i = 0; nNew != 0 && i < nLength;) {
            const std::size_t nEnd = std::min(nLength, i + kStride);
            const bool bSame = nEnd - i == kStride && AllEqual(pPart + i, kStride, pPart[i]);
            for (std::size_t k = i; nNew != 0 && k < (bSame ? i + 1 : nEnd); ++k) {
                const unsigned nHead = HeadOf(pPart[k], m_nFormat);
                if (nNew & (1u << nHead)) {
                    m_nFirst[nHead] = nFirstLba + nStart + k;
                    nNew &= static_cast<std::uint16_t>(~(1u << nHead));
                }
            }
            i = nEnd;
        }
        m_nSeen |= nPresent;
        for (unsigned h = 0; h < 16; ++h) {
            if (nPresent & (1u << h)) {
                nLastPart[h] = nStart;
            }
        }
        nInBlock |= nPresent;
        m_nPrevious = pPart[nLength - 1];
    }
    // Last LBAs: from the back of the last part that holds each head.
    for (unsigned h = 0; h < 16; ++h) {
        if ((nInBlock & (1u << h)) == 0) {
            continue;
        }
        const std::size_t nStart = nLastPart[h];
        const std::uint8_t* pPart = pBytes + nStart;
        bool bFound = false;
        for (std::size_t nEnd = std::min(kPart, nCount - nStart); !bFound && nEnd > 0;) {
            const std::size_t nFrom = nEnd >= kStride ? nEnd - kStride : 0;
            const bool bSame =
                nEnd - nFrom == kStride && AllEqual(pPart + nFrom, kStride, pPart[nFrom]);
            if (bSame && HeadOf(pPart[nFrom], m_nFormat) != h) {
                nEnd = nFrom;
                continue;
            }
            for (std::size_t i = nEnd; i-- > nFrom;) {
                if (HeadOf(pPart[i], m_nFormat) == h) {
                    m_nLast[h] = nFirstLba + nStart + i;
                    bFound = true;
                    break;
                }
            }
            nEnd = nFrom;
        }
    }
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
