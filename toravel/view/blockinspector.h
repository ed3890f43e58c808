// The blocks of a ddrescue mapfile that lie under a stretch of the map's LBAs, named as the
// mapfile writes them, with the heads whose LBAs they hold.
#pragma once

#include "view/mapsummary.h"
#include "view/rescuereading.h"

#include <cstdint>
#include <string>
#include <vector>

namespace toravel::view {

// The most blocks named at once.
inline constexpr unsigned kInspectBlocks = 4;

// The lines that name the blocks of reading's mapfile holding bytes of the map's LBAs
// [nFirst, nEnd): one per block (position, size and status character as the mapfile writes them,
// the status's name, the heads of the block's LBAs in the map), or, for more than kInspectBlocks
// blocks, one line that says so; none where no block lies. False with strFailure when the
// mapfile's blocks or the map's bytes cannot be read.
bool InspectBlocks(CFileMapping& map, const CMapSummary& summary, const RescueReading& reading,
                   std::uint64_t nFirst, std::uint64_t nEnd, std::vector<std::string>& lines,
                   std::string& strFailure);

// n as ddrescue writes a position or a size: "0x" and at least eight upper-case hex digits.
std::string MapfileHex(std::uint64_t n);

} // namespace toravel::view
