// CStretchLengths: how many LBAs in a row each head reads: the lengths of its stretches (maximal
// runs of LBAs of that head, whatever their codes), per head the count of each length, and their
// median, which is what ddrescue's skip size should step over. The codes are left out on purpose:
// a few LBAs of another code within a stretch do not make the head read fewer LBAs in a row.
#pragma once

#include "insight/mapsource.h"
#include "insight/mapstats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toravel::plan {

class CStretchLengths {
public:
    explicit CStretchLengths(insight::EMapFormat nFormat) : m_nFormat(nFormat) {}

    // Adds the LBAs [nFirstLba, nFirstLba + nCount) whose bytes are pBytes. The blocks of one
    // reading may come in any order, each LBA once, and make one unbroken range together, whose
    // edges cut no stretch short of being counted; parts add up with Merge. Finish must come
    // after the last block, before any count is asked.
    void Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba);
    // As Add, a block's stretches handed over one at a time in order: the LBAs [nBegin, nEnd) of
    // head nHead in the block of nCount LBAs from nFirstLba, each stretch of another head than
    // the one before it.
    void AddStretch(unsigned nHead, std::size_t nBegin, std::size_t nEnd, std::size_t nCount,
                    std::uint64_t nFirstLba);
    void Merge(const CStretchLengths& other);
    // Joins the stretches that the blocks' edges cut.
    void Finish();

    // Stretches of head 0 to 14, or 15 for no head.
    std::uint64_t Stretches(unsigned nHead) const { return m_nStretches[nHead]; }
    // The median length in LBAs of the stretches of the heads in nHeads (bit h: head h): the
    // middle one of their lengths in order, the lower of the two middle ones for an even count;
    // 0 when they have none.
    std::uint64_t Median(std::uint16_t nHeads) const;

private:
    // Lengths below this are counted in a table, longer ones kept one by one (there are at most
    // LBAs / kShort of them).
    static constexpr std::size_t kShort = 2048;
    // A block's first and last run, which may go on in the blocks beside it.
    struct Edge {
        std::uint64_t nFirstLba = 0;
        std::uint64_t nLeadLength = 0;
        std::uint64_t nTrailLength = 0;
        std::uint8_t nLead = 0; // heads
        std::uint8_t nTrail = 0;
        bool bWhole = false; // the block is one run
    };
    void Count(unsigned nHead, std::uint64_t nLength);

    insight::EMapFormat m_nFormat;
    std::array<std::uint64_t, 16> m_nStretches{};
    std::vector<std::uint64_t> m_Short; // [head * kShort + length]
    std::vector<std::uint64_t> m_Long;  // head << 60 | length
    std::vector<Edge> m_Edges;
};

// Scans the LBAs of range into stats (as GatherStats does) and stretches at once, on nThreads
// threads (0: ScanThreads()), stretches finished. False with strFailure as ScanMap gives it.
bool GatherStatsAndStretches(CFileMapping& map, const insight::LbaRange& range,
                             insight::CMapStats& stats, CStretchLengths& stretches,
                             const insight::ProgressFunction& fnProgress, std::string& strFailure,
                             unsigned nThreads = 0);

} // namespace toravel::plan
