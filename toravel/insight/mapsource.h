// Opening a map for reading and streaming its LBAs through the same windows the conversion uses.
#pragma once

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

// The bytes that follow the LBAs of a UDMA map, counted as the conversion counts them: the file
// must hold at least this many, and its maximum LBA is its size less this.
inline constexpr std::uint64_t kUdmaMapTail = 2048;

// The format a file name suggests: ".Map" (any case) is a Velmar map, anything else a UDMA map.
EMapFormat FormatFromName(std::string_view strPath);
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

// Opens a map read-only and gives its LBA count. On failure strFailure holds the conversion's
// refusal: "打开文件%s失败！" for a file that cannot be opened or is empty, "文件%s不是合法的
// Udma Map文件！" for a UDMA map shorter than its tail.
bool OpenMap(CFileMapping& map, const std::string& strPath, EMapFormat nFormat,
             std::uint64_t& nLbas, std::string& strFailure);

// Hands LBAs [0, nLbas) of an open map to fnBlock in order, at most kBlockBytes at a time and
// never across a window's end, and calls fnProgress with the LBAs done after each block. A second
// thread reads the next blocks (up to four in all) while fnBlock looks at this one. Stops early
// when fnBlock returns false. False, with strFailure "加载文件%s失败！" naming the file, when a
// piece cannot be read.
inline constexpr std::size_t kBlockBytes = 1 << 18;
using BlockFunction =
    std::function<bool(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba)>;
using ProgressFunction = std::function<void(std::uint64_t nDone, std::uint64_t nTotal)>;
bool StreamMap(CFileMapping& map, std::uint64_t nLbas, const BlockFunction& fnBlock,
               const ProgressFunction& fnProgress, std::string& strFailure);

// The same over two maps at once: pCompanion's bytes at the same LBAs come along (the windows are
// those of map; pCompanion must hold at least nLbas bytes).
using PairFunction = std::function<bool(const std::uint8_t* pBytes, const std::uint8_t* pCompanion,
                                        std::size_t nCount, std::uint64_t nFirstLba)>;
bool StreamMaps(CFileMapping& map, CFileMapping& companion, std::uint64_t nLbas,
                const PairFunction& fnBlock, const ProgressFunction& fnProgress,
                std::string& strFailure);

} // namespace toravel::insight
