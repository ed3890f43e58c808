// CRescueStats: how many bytes of each head a ddrescue mapfile gives each rescue status, gathered
// block by block in step with the map.
#pragma once

#include "ddrescue/rescuecursor.h"
#include "insight/mapsource.h"

#include <array>
#include <cstdint>
#include <string>

namespace toravel::insight {

// The rescue statuses, then the bytes of the map that no block of the mapfile covers.
inline constexpr unsigned kRescueOutside = ddrescue::kRescueStatuses;
inline constexpr unsigned kRescueKinds = ddrescue::kRescueStatuses + 1;

enum class ESectorSizeSource { Given, CommandLine, Default };
inline constexpr std::uint64_t kDefaultSectorSize = 512;

// The sector size that maps LBAs to the mapfile's bytes: nGiven when not 0, else the one of the
// mapfile's "# Command line:" comment, else 512. False, with strFailure naming the comment's
// line, when that comment gives a sector size that cannot be read and nGiven is 0.
bool ChooseSectorSize(const ddrescue::CRescueMapIndex& index, std::uint64_t nGiven,
                      std::uint64_t& nSize, ESectorSizeSource& nSource, std::string& strFailure);

// Bytes per rescue status (index ERescueStatus, and kRescueOutside), of one head or all.
using RescueBytes = std::array<std::uint64_t, kRescueKinds>;

class CRescueStats {
public:
    CRescueStats(EMapFormat nFormat, std::uint64_t nSectorSize)
        : m_nFormat(nFormat), m_nSectorSize(nSectorSize) {}

    EMapFormat Format() const { return m_nFormat; }
    std::uint64_t SectorSize() const { return m_nSectorSize; }

    // Adds the LBAs [nFirstLba, nFirstLba + nCount), whose bytes are pBytes, each LBA's bytes to
    // the status of the blocks that cover them (a sector split between blocks counted by its
    // bytes). The cursor is moved as needed; blocks may come in any order, each LBA once, and
    // parts add up with Merge. False with strFailure as the cursor gives it.
    bool Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba,
             ddrescue::CRescueCursor& cursor, std::string& strFailure);
    void Merge(const CRescueStats& other);

    // Per head 0 to 14, and 15 for no head.
    RescueBytes Head(unsigned nHead) const;
    RescueBytes Totals() const;
    // The mapfile's bytes past the map's last LBA, which no head has.
    std::uint64_t BeyondMap() const { return m_nBeyondMap; }
    void SetBeyondMap(std::uint64_t nBytes) { m_nBeyondMap = nBytes; }

private:
    struct Runs;
    void AddRange(const std::uint8_t* pBytes, std::uint64_t nFirstLba, std::uint64_t nBegin,
                  std::uint64_t nEnd, unsigned nKind, Runs* pRuns);

    EMapFormat m_nFormat;
    std::uint64_t m_nSectorSize;
    // Per kind and high nibble: whole LBAs, and bytes of LBAs split between blocks.
    std::array<std::array<std::uint64_t, 16>, kRescueKinds> m_nLbas{};
    std::array<std::array<std::uint64_t, 16>, kRescueKinds> m_nPartBytes{};
    std::uint64_t m_nBeyondMap = 0;
};

// Adds the high nibbles of nCount bytes to nCounts (index: the nibble). Stretches of one nibble
// cost a few vector compares per 64 bytes.
void CountNibbles(const std::uint8_t* pBytes, std::size_t nCount,
                  std::array<std::uint64_t, 16>& nCounts);

// Scans the LBAs of range into stats against an indexed mapfile, on nThreads threads (0:
// ScanThreads()), each with a cursor of its own: the range's bytes only, so BeyondMap stays 0.
// False with strFailure as ScanMap or the cursor gives it, or "文件%s的 LBA 数乘以扇区大小超出
// 2^64 字节！" for a range that ends too far for the sector size.
bool GatherRescueStats(CFileMapping& map, const LbaRange& range,
                       const ddrescue::CRescueMapIndex& index, CRescueStats& stats,
                       const ProgressFunction& fnProgress, std::string& strFailure,
                       unsigned nThreads = 0);
// The whole map, LBAs [0, nLbas), with the mapfile's bytes past its end as BeyondMap.
bool GatherRescueStats(CFileMapping& map, std::uint64_t nLbas,
                       const ddrescue::CRescueMapIndex& index, CRescueStats& stats,
                       const ProgressFunction& fnProgress, std::string& strFailure,
                       unsigned nThreads = 0);

} // namespace toravel::insight
