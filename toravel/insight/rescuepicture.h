// The picture of a map coloured by rescue status: each head's lane drawn, column by column, as
// the composition of the rescue statuses a ddrescue mapfile gives its bytes in the column's span.
#pragma once

#include "insight/mappicture.h"
#include "insight/rescuestats.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace toravel::insight {

// The colour of each rescue status (index ERescueStatus) and of the bytes no block covers
// (kRescueOutside), in the colours of the mapfile viewers technicians know: finished green, bad
// red, non-tried grey, non-trimmed yellow, non-scraped blue.
extern const std::array<Rgb, kRescueKinds> kRescuePalette;

// Reads the LBAs of range and the mapfile on nThreads threads (0: ScanThreads()) and draws their
// picture with nColumns plot columns (kMinColumns to kMaxColumns), one lane per head present in
// the range, the axis showing the map's LBAs. Within a column,
// a lane is the composition of its head's bytes in the span, each status a share of kLaneHeight
// as CodeRows gives it, finished at the bottom and the others above in ddrescue's order. The
// legend names every colour and each lane's share rescued; laneBytes gets each lane's bytes per
// status. False with strFailure as GatherRescueStats gives it.
bool DrawRescuePicture(CFileMapping& map, const LbaRange& range, EMapFormat nFormat,
                       const ddrescue::CRescueMapIndex& index, std::uint64_t nSectorSize,
                       unsigned nColumns, Picture& picture, std::vector<RescueBytes>& laneBytes,
                       const ProgressFunction& fnProgress, std::string& strFailure,
                       unsigned nThreads = 0);
// The whole map: LBAs [0, nLbas).
inline bool DrawRescuePicture(CFileMapping& map, std::uint64_t nLbas, EMapFormat nFormat,
                              const ddrescue::CRescueMapIndex& index, std::uint64_t nSectorSize,
                              unsigned nColumns, Picture& picture,
                              std::vector<RescueBytes>& laneBytes,
                              const ProgressFunction& fnProgress, std::string& strFailure,
                              unsigned nThreads = 0) {
    return DrawRescuePicture(map, LbaRange{0, nLbas}, nFormat, index, nSectorSize, nColumns,
                             picture, laneBytes, fnProgress, strFailure, nThreads);
}

// One lane column coloured by rescue status, as DrawRescuePicture stacks it: each status's colour
// and the rows CodeRows gives its share of nRows, finished at the bottom and the others above in
// ddrescue's order; nothing when bytes holds none.
Stripes RescueStripes(const RescueBytes& bytes, unsigned nRows);

// A share of rescued bytes as the legend and the reports write it (FormatShare); "-" for no
// bytes.
std::string RescuedShare(std::uint64_t nFinished, std::uint64_t nBytes);

} // namespace toravel::insight
