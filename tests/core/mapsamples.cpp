/*
 * Builds repeatable map-like bytes from a seed, and scans a map file into stats while checking its
 * LBA count and final progress.
 */
#include "mapsamples.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace toravel::test {

Bytes MapLike(std::size_t nSize, unsigned nSeed) {
    std::mt19937 random(nSeed);
    Bytes bytes;
    bytes.reserve(nSize);
    while (bytes.size() < nSize) {
        const auto btValue = static_cast<std::uint8_t>(random());
        // About one run in eight is a single byte; a drawn length of 0 adds nothing and the loop
        // draws again.
        const std::size_t nRun = random() % 8 == 0 ? 1 : random() % 3000;
        bytes.insert(bytes.end(), std::min(nRun, nSize - bytes.size()), btValue);
    }
    return bytes;
}

insight::CMapStats StatsOf(const std::string& strPath, insight::EMapFormat nFormat,
                           std::uint64_t nExpectedLbas) {
    CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    // ASSERT needs a void function, so failures here are recorded and the stats are still
    // returned.
    EXPECT_TRUE(insight::OpenMap(map, strPath, nFormat, nLbas, strFailure)) << strFailure;
    EXPECT_EQ(nLbas, nExpectedLbas);
    insight::CMapStats stats(nFormat);
    std::uint64_t nProgress = 0;
    // Three threads, whatever the machine has, so that the parts always meet at block edges.
    EXPECT_TRUE(insight::GatherStats(
        map, nLbas, stats, [&](std::uint64_t nDone, std::uint64_t) { nProgress = nDone; },
        strFailure, 3))
        << strFailure;
    // Each callback overwrites nProgress, so only the last report counts.
    EXPECT_EQ(nProgress, nLbas);
    return stats;
}

} // namespace toravel::test
