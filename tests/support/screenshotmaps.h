// The map and ddrescue mapfile that the map view's screenshots (docs/images/) show, the same for
// both windows.
#pragma once

#include "support/testfiles.h"

#include <cstdint>
#include <string>

namespace toravel::test {

// A disk of kScreenshotLbas LBAs as a technician meets it: four heads taking turns every 200
// LBAs, head 2 going bad along the disk (its share of bad codes rising from none to nearly all);
// and the mapfile of a first ddrescue pass stopped at LBA 2,600,000: finished but for head 2 from
// LBA 1,300,000 on (non-scraped, then bad sectors from 2,000,000), a non-trimmed stretch behind
// the position, the rest non-tried.
struct ScreenshotMaps {
    std::string strMap;     // disk.bin, a UDMA map
    std::string strMapfile; // disk.mapfile
};
inline constexpr std::uint64_t kScreenshotLbas = 4000000;
ScreenshotMaps WriteScreenshotMaps(const TempDir& dir);

} // namespace toravel::test
