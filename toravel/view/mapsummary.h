// CMapSummary: a map read once into the counts of every byte value in each of at most
// kMaxBuckets equal stretches (buckets) of LBAs, with where each head first and last occurs in
// each. A bucket keeps only the values it holds, so that a map's summary takes little memory (a
// few MiB for a map of a few heads and codes) and little time to set up. From it, any range's
// per-head table and any zoom's columns are answered without reading the map again but for the
// bytes that the buckets are too coarse for.
#pragma once

#include "insight/columncounts.h"
#include "insight/mapsource.h"
#include "insight/mapstats.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace toravel::view {

// The columns of one answer: the counts of each byte value in each column's LBAs
// [first[x], first[x + 1]), the last column ending at nEnd.
struct ViewColumns {
    std::vector<insight::ColumnCounts> counts;
    std::vector<std::uint64_t> first; // each column's first LBA
    std::uint64_t nEnd = 0;           // one past the last column's last LBA
    bool bFromSummary = false;        // the columns lie on bucket bounds, nothing was read

    std::size_t Size() const { return counts.size(); }
    std::uint64_t ColumnEnd(std::size_t x) const {
        return x + 1 < first.size() ? first[x + 1] : nEnd;
    }
};

class CMapSummary {
public:
    // 32,768 buckets, each with at most 256 four-byte counts and 16 heads' first and last place:
    // 40 MiB at most (every value in every bucket), whatever the map's size up to 2^24 LBAs a
    // bucket (a disk of 280 TB); larger maps take more buckets.
    static constexpr std::uint64_t kMaxBuckets = 32768;
    static constexpr std::uint64_t kMaxBucketLbas = (std::uint64_t{1} << 24) - 1;

    // Reads the open map of nLbas LBAs on every processor. Stops early, and is false with
    // bCancelled set, once cancel becomes true; false with strFailure as ScanMap gives it when a
    // block cannot be read. fnProgress as ScanMap calls it.
    bool Build(CFileMapping& map, std::uint64_t nLbas, insight::EMapFormat nFormat,
               const std::atomic<bool>& cancel, const insight::ProgressFunction& fnProgress,
               bool& bCancelled, std::string& strFailure);

    std::uint64_t LbaCount() const { return m_nLbas; }
    std::uint64_t BucketLbas() const { return m_nBucketLbas; }
    std::uint64_t Buckets() const { return m_nBuckets; }
    insight::EMapFormat Format() const { return m_nFormat; }
    // Bytes the summary holds.
    std::uint64_t MemoryBytes() const;

    // Per head (0 to 14, 15 no head) the LBAs, the count of each code and the first and last LBA
    // of the range [nFirst, nFirst + nCount), exactly: whole buckets from the summary, the
    // range's partial buckets read from map. nRuns is left 0. False with strFailure
    // "加载文件%s失败！" when those bytes cannot be read.
    bool HeadsOf(CFileMapping& map, std::uint64_t nFirst, std::uint64_t nCount,
                 std::array<insight::HeadStats, 16>& heads, std::string& strFailure) const;

    // The range [nFirst, nFirst + nCount) in at most nColumns columns (fewer when the range holds
    // fewer LBAs). When every column would span at least one bucket, the columns are whole
    // buckets (their bounds moved to the nearest bucket bound) and nothing is read; otherwise the
    // range's bytes are read from map and each column is exact, its bounds as ColumnFirstLba puts
    // them. False with strFailure "加载文件%s失败！" when those bytes cannot be read.
    bool Columns(CFileMapping& map, std::uint64_t nFirst, std::uint64_t nCount, unsigned nColumns,
                 ViewColumns& columns, std::string& strFailure) const;

private:
    // Where a head (a high nibble) lies in a bucket: its first and last offset.
    struct Place {
        std::uint32_t nNibble;
        std::uint32_t nFirst;
        std::uint32_t nLast;
    };
    struct Bucket {
        std::vector<std::uint32_t> values; // each value present: value << 24 | its count
        std::vector<Place> places;
        std::atomic<bool> bBusy = false; // a thread adds to it
    };

    std::uint64_t BucketFirst(std::uint64_t nBucket) const { return nBucket * m_nBucketLbas; }
    std::uint64_t BucketEnd(std::uint64_t nBucket) const;
    // Adds the summary's bucket to heads (per high nibble).
    void AddBucket(std::uint64_t nBucket, std::array<insight::HeadStats, 16>& nibbles) const;
    // Reads and adds the LBAs [nBegin, nEnd) to nibbles (per high nibble).
    bool AddRead(CFileMapping& map, std::uint64_t nBegin, std::uint64_t nEnd,
                 std::array<insight::HeadStats, 16>& nibbles, std::string& strFailure) const;

    insight::EMapFormat m_nFormat = insight::EMapFormat::Udma;
    std::uint64_t m_nLbas = 0;
    std::uint64_t m_nBucketLbas = 1;
    std::uint64_t m_nBuckets = 0;
    std::unique_ptr<Bucket[]> m_Buckets;
};

// Reads the LBAs [nBegin, nEnd) of map in pieces and hands each to fnPiece; false with
// strFailure "加载文件%s失败！" when a piece cannot be read.
bool ReadRange(CFileMapping& map, std::uint64_t nBegin, std::uint64_t nEnd,
               const std::function<void(const std::uint8_t*, std::size_t, std::uint64_t)>& fnPiece,
               std::string& strFailure);

} // namespace toravel::view
