// CMapStats: what a map says per head and per code, gathered block by block.
#pragma once

#include "insight/bytecounts.h"
#include "insight/mapsource.h"

#include <array>
#include <cstdint>
#include <string>

namespace toravel::insight {

// One head's share of a map (head 15: the LBAs that name no head).
struct HeadStats {
    unsigned nHead = 0;
    std::uint64_t nLbas = 0;
    std::array<std::uint64_t, 16> nCodes{}; // LBAs per code, numbered as in the UDMA map
    std::uint64_t nFirstLba = 0;            // meaningful only when nLbas > 0
    std::uint64_t nLastLba = 0;
    std::uint64_t nRuns = 0; // maximal stretches of one byte value of this head
};

class CMapStats {
public:
    explicit CMapStats(EMapFormat nFormat) : m_nFormat(nFormat) {}

    EMapFormat Format() const { return m_nFormat; }

    // Adds nCount LBAs, the first of them nFirstLba; nPrevious is the byte before it (-1 at the
    // first LBA counted, where every run starts). Blocks may come in any order, each LBA once;
    // stats over parts of a map add up with Merge.
    void Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba,
             int nPrevious);
    void Merge(const CMapStats& other);

    std::uint64_t LbaCount() const { return m_nLbas; }
    const ByteCounts& Counts() const { return m_Counts; }
    // Per head 0 to 14, and 15 for no head.
    HeadStats Head(unsigned nHead) const;
    // LBAs per code (numbered as in the UDMA map) over all heads.
    std::array<std::uint64_t, 16> CodeTotals() const;
    std::uint64_t Runs() const;

private:
    EMapFormat m_nFormat;
    ByteCounts m_Counts;
    std::uint64_t m_nLbas = 0;
    std::array<std::uint64_t, 16> m_nFirst{};
    std::array<std::uint64_t, 16> m_nLast{};
    std::uint16_t m_nSeen = 0; // heads met so far
};

// Scans the LBAs of range into stats, on nThreads threads (0: ScanThreads()), as if they were a
// map of their own but for their numbers: a run cut by the range's edge counts as a run, first
// and last LBAs are the map's. False with strFailure as ScanMap gives it.
bool GatherStats(CFileMapping& map, const LbaRange& range, CMapStats& stats,
                 const ProgressFunction& fnProgress, std::string& strFailure,
                 unsigned nThreads = 0);
// The whole map: LBAs [0, nLbas).
inline bool GatherStats(CFileMapping& map, std::uint64_t nLbas, CMapStats& stats,
                        const ProgressFunction& fnProgress, std::string& strFailure,
                        unsigned nThreads = 0) {
    return GatherStats(map, LbaRange{0, nLbas}, stats, fnProgress, strFailure, nThreads);
}

} // namespace toravel::insight
