/*
 * Tallies a map by byte value and works out the counts per head, per code and of runs from that
 * tally when asked. Counts hold no positions, so Add also keeps each head's first and last LBA,
 * valid only where its bit in m_nSeen is set. GatherStats lets each scanning thread fill an object
 * of its own, and Merge then joins them.
 */
#include "mapstats.h"

#include <algorithm>
#include <vector>

namespace toravel::insight {

void CMapStats::Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba,
                    int nPrevious) {
    NibbleSpans spans;
    CountBytes(pBytes, nCount, nPrevious, m_Counts, &spans);
    for (unsigned nNibble = 0; nNibble < 16; ++nNibble) {
        if ((spans.nPresent & (1u << nNibble)) == 0) {
            continue;
        }
        // The high nibble alone decides the head, one to one: in a Velmar map nibble 3 gives head
        // 2 and nibble 0 gives 15.
        const unsigned nHead = HeadOf(static_cast<std::uint8_t>(nNibble << 4), m_nFormat);
        const std::uint64_t nFirst = nFirstLba + spans.nFirst[nNibble];
        const std::uint64_t nLast = nFirstLba + spans.nLast[nNibble];
        // The arrays start at 0, so a plain minimum would report LBA 0 for a head first met at
        // 262154.
        const bool bSeen = (m_nSeen & (1u << nHead)) != 0;
        m_nFirst[nHead] = bSeen ? std::min(m_nFirst[nHead], nFirst) : nFirst;
        m_nLast[nHead] = bSeen ? std::max(m_nLast[nHead], nLast) : nLast;
        m_nSeen = static_cast<std::uint16_t>(m_nSeen | (1u << nHead));
    }
    m_nLbas += nCount;
}

// Both objects must have the same format, since the tallies are added by raw byte value. Runs need
// no mending at the seams, because Add was told the byte before each block.
void CMapStats::Merge(const CMapStats& other) {
    for (unsigned v = 0; v < 256; ++v) {
        m_Counts.nBytes[v] += other.m_Counts.nBytes[v];
        m_Counts.nRepeats[v] += other.m_Counts.nRepeats[v];
    }
    m_nLbas += other.m_nLbas;
    for (unsigned h = 0; h < 16; ++h) {
        if ((other.m_nSeen & (1u << h)) == 0) {
            continue;
        }
        const bool bSeen = (m_nSeen & (1u << h)) != 0;
        m_nFirst[h] = bSeen ? std::min(m_nFirst[h], other.m_nFirst[h]) : other.m_nFirst[h];
        m_nLast[h] = bSeen ? std::max(m_nLast[h], other.m_nLast[h]) : other.m_nLast[h];
    }
    m_nSeen |= other.m_nSeen;
}

HeadStats CMapStats::Head(unsigned nHead) const {
    HeadStats head;
    head.nHead = nHead;
    for (unsigned v = 0; v < 256; ++v) {
        if (HeadOf(static_cast<std::uint8_t>(v), m_nFormat) == nHead) {
            head.nCodes[CodeOf(static_cast<std::uint8_t>(v), m_nFormat)] += m_Counts.nBytes[v];
            head.nLbas += m_Counts.nBytes[v];
            // A change of code under the same head starts another run: 0x21 0x21 0x23 in a UDMA
            // map gives head 2 three LBAs and two runs.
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
        nCodes[CodeOf(static_cast<std::uint8_t>(v), m_nFormat)] += m_Counts.nBytes[v];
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

bool GatherStats(CFileMapping& map, const LbaRange& range, CMapStats& stats,
                 const ProgressFunction& fnProgress, std::string& strFailure, unsigned nThreads) {
    // Settled before the scan because it also sizes parts, which nThread indexes.
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    // Each thread gathers its own blocks; the parts add up at the end.
    std::vector<CMapStats> parts(nThreads, CMapStats(stats.Format()));
    const bool bRead = ScanMap(
        map, range, nThreads,
        [&parts](const ScanBlock& block) {
            parts[block.nThread].Add(block.pBytes, block.nCount, block.nFirstLba, block.nPrevious);
            return true;
        },
        fnProgress, strFailure);
    // Done after a failed scan too: stats then holds what was counted until the failure, on top of
    // what it held before.
    for (const CMapStats& part : parts) {
        stats.Merge(part);
    }
    return bRead;
}

} // namespace toravel::insight
