// Opening a map for reading and streaming its LBAs through the same windows the conversion uses.
#pragma once

#include "convert/byterule.h"
#include "insight/storagereader.h"
#include "mapping/filemapping.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace toravel::insight {

// A UDMA map (one byte per LBA, then 2047 bytes that are not map; head 0x0-0xE, 0xF none) or a
// Velmar map (one byte per LBA; head + 1, 0x0 none).
enum class EMapFormat { Udma, Velmar };

// The format a file's extension names: ".bin" (any case) a UDMA map, ".map" (any case) a Velmar
// map; nothing for any other name, which only --format can give a format.
std::optional<EMapFormat> FormatFromName(std::string_view strPath);
// "udma" or "velmar"; nothing for any other name.
std::optional<EMapFormat> FormatFromText(std::string_view strName);
const char* FormatName(EMapFormat nFormat);

// The head an LBA's byte names, 0 to 14, or 15 when it names none; its code is the low nibble.
constexpr unsigned HeadOf(std::uint8_t btByte, EMapFormat nFormat) {
    const unsigned nHigh = btByte >> 4;
    if (nFormat == EMapFormat::Udma) {
        return nHigh;
    }
    return nHigh == 0 ? 15 : nHigh - 1;
}
inline constexpr unsigned kNoHead = 15;

// The code an LBA's byte names, numbered as in the UDMA map whatever the format: a Velmar map's
// code is taken back through the byte rule, so one sector has one code in both maps.
constexpr unsigned CodeOf(std::uint8_t btByte, EMapFormat nFormat) {
    return nFormat == EMapFormat::Udma ? btByte & 0xFu : UdmaCode(btByte & 0xFu);
}

// The byte of a map in nFormat that names nHead (15: none) and the UDMA code nCode.
constexpr std::uint8_t ByteOf(unsigned nHead, unsigned nCode, EMapFormat nFormat) {
    if (nFormat == EMapFormat::Udma) {
        return static_cast<std::uint8_t>(nHead << 4 | nCode);
    }
    return static_cast<std::uint8_t>((nHead == kNoHead ? 0 : nHead + 1) << 4 | VelmarCode(nCode));
}

// The LBAs [nFirst, nFirst + nCount) of a map: what a command reads of it, {0, nLbas} for the
// whole map.
struct LbaRange {
    std::uint64_t nFirst = 0;
    std::uint64_t nCount = 0;

    std::uint64_t End() const { return nFirst + nCount; }
    bool operator==(const LbaRange&) const = default;
};

// Opens a map read-only and gives its LBA count. On failure strFailure holds the conversion's
// refusal: "打开文件%s失败！" for a file that cannot be opened or is empty, "文件%s不是合法的
// Udma Map文件！" for a UDMA map shorter than its tail; platform::LastSystemError() then gives the
// system's reason, 0 when there is none. The readers below leave it so after a failure too, on
// the calling thread, whichever thread met the failure.
bool OpenMap(CFileMapping& map, const std::string& strPath, EMapFormat nFormat,
             std::uint64_t& nLbas, std::string& strFailure);
// As OpenMap, with strReason the line under the refusal to open (OpenReason: the file is empty,
// the system's reason, or it is not a regular file); empty for a UDMA map shorter than its tail.
bool OpenMap(CFileMapping& map, const std::string& strPath, EMapFormat nFormat,
             std::uint64_t& nLbas, std::string& strFailure, std::string& strReason);

// The most LBAs a reader hands on at a time; a window's size is a multiple of it.
inline constexpr std::size_t kBlockBytes = 1 << 18;
// Told the LBAs done so far and how many there are in all.
using ProgressFunction = std::function<void(std::uint64_t nDone, std::uint64_t nTotal)>;

// The blocks a scan cuts a range into: the map's stretches of kBlockBytes from LBA 0, cut at the
// range's ends, so that none crosses a window's end. BlockCount gives how many, BlockOf the LBAs
// of the nBlock-th (0 to BlockCount(range) - 1).
std::uint64_t BlockCount(const LbaRange& range);
LbaRange BlockOf(const LbaRange& range, std::uint64_t nBlock);

// For work that needs no order: the LBAs of range (within an open map), in blocks as BlockOf
// cuts them, handed to fnBlock from nThreads threads at once (0: ScanThreads()), the caller's
// thread among them, in no set order. Each thread takes the next block not yet taken, so the
// blocks one thread sees come in LBA order. The blocks are read straight from the file into each
// thread's own buffer, with no copy in between; only the range's bytes are read. fnProgress is
// called on the caller's thread only, with the range's LBAs done and its count. Stops early when
// fnBlock returns false (and is true then, whatever reads under way at that moment met); false,
// with strFailure "加载文件%s失败！", when a block cannot be read.
struct ScanBlock {
    unsigned nThread = 0;                     // which thread calls: 0 to nThreads - 1
    const std::uint8_t* pBytes = nullptr;     // the block's bytes
    const std::uint8_t* pCompanion = nullptr; // the companion's bytes at the same LBAs, if any
    std::size_t nCount = 0;
    std::uint64_t nFirstLba = 0;
    // The byte before the block, -1 at the range's first LBA: what lies outside the range is
    // never looked at, so a run cut by the range's start starts there.
    int nPrevious = -1;
};
using ScanFunction = std::function<bool(const ScanBlock& block)>;
bool ScanMap(CFileMapping& map, const LbaRange& range, unsigned nThreads,
             const ScanFunction& fnBlock, const ProgressFunction& fnProgress,
             std::string& strFailure);
// The whole map: LBAs [0, nLbas).
inline bool ScanMap(CFileMapping& map, std::uint64_t nLbas, unsigned nThreads,
                    const ScanFunction& fnBlock, const ProgressFunction& fnProgress,
                    std::string& strFailure) {
    return ScanMap(map, LbaRange{0, nLbas}, nThreads, fnBlock, fnProgress, strFailure);
}
// As ScanMap, with each block's companion bytes read from the same LBAs of another file, as
// the storage device holds them where companion can read past the cache.
bool ScanMaps(CFileMapping& map, const CStorageReader& companion, std::uint64_t nLbas,
              unsigned nThreads, const ScanFunction& fnBlock, const ProgressFunction& fnProgress,
              std::string& strFailure);

// The threads a scan uses by default: one per processor, at most eight.
unsigned ScanThreads();

} // namespace toravel::insight
