// CRescueSummary: a ddrescue mapfile read against a map into the bytes of each head in each rescue
// status, per bucket of the map's summary, so that the lanes of any zoom whose columns lie on
// bucket bounds are coloured by rescue status without reading the map or the mapfile again. Each
// bucket keeps only the heads and statuses it holds: a few MiB for a map of a few heads.
#pragma once

#include "ddrescue/rescueindex.h"
#include "insight/rescuestats.h"
#include "view/mapsummary.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace toravel::view {

// One column's bytes per rescue status of each head (index: head, 15 no head).
using HeadRescue = std::array<insight::RescueBytes, 16>;

class CRescueSummary {
public:
    // Reads the map's LBAs against the indexed mapfile, in the buckets of summary, on every
    // processor; adds the whole map's figures to whole, as GatherRescueStats gives them. False
    // with strFailure as ScanMap or the cursor gives it, or "文件%s的 LBA 数乘以扇区大小超出 2^64
    // 字节！".
    bool Build(CFileMapping& map, const CMapSummary& summary,
               const ddrescue::CRescueMapIndex& index, insight::CRescueStats& whole,
               std::string& strFailure);

    // Bytes the summary holds.
    std::uint64_t MemoryBytes() const;

    // The statuses of columns that lie on bucket bounds (columns.bFromSummary).
    void Columns(const ViewColumns& columns, std::vector<HeadRescue>& rescue) const;

private:
    struct Entry {
        std::uint32_t nKey = 0; // head << 4 | status (index ERescueStatus, or kRescueOutside)
        std::uint64_t nBytes = 0;
    };
    struct Bucket {
        std::vector<Entry> entries;
        std::atomic<bool> bBusy = false; // a thread adds to it
    };

    void AddPiece(std::uint64_t nBucket, const insight::CRescueStats& piece);

    std::uint64_t m_nLbas = 0;
    std::uint64_t m_nBucketLbas = 1;
    std::uint64_t m_nBuckets = 0;
    std::unique_ptr<Bucket[]> m_Buckets;
};

// The statuses of each of columns read afresh: the map's bytes between the columns' bounds
// against the mapfile's blocks there, for zooms finer than the buckets. False with strFailure
// "加载文件%s失败！" when the map's bytes cannot be read, or as the cursor gives it.
bool CountRescueColumns(CFileMapping& map, const ViewColumns& columns,
                        const ddrescue::CRescueMapIndex& index, insight::EMapFormat nFormat,
                        std::uint64_t nSectorSize, std::vector<HeadRescue>& rescue,
                        std::string& strFailure);

} // namespace toravel::view
