/*
 * Turns LBA counters and elapsed time into the percentage and the remaining seconds shown on a
 * tick; it keeps no state, so the caller must remember the previous tick's LBA.
 */
#include "progress.h"

#include <limits>

namespace toravel {

// With a maximum LBA of 999 and 500 current, 50 + 1 gives 51; one past the end, 1000, gives 101.
std::uint32_t ProgressPercent(std::uint64_t nCurLba, std::uint64_t nMaxLba) {
    const double q = static_cast<double>(nCurLba) * 100.0 / static_cast<double>(nMaxLba + 1);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(q)) + 1;
}

std::uint32_t RemainingSeconds(std::uint64_t nCurLba, std::uint64_t nLastLba, std::uint64_t nMaxLba,
                               std::uint32_t nElapsedMs) {
    if (nCurLba >= nMaxLba || nCurLba == 0) {
        return 0;
    }
    const std::uint64_t nLeft = nMaxLba - nCurLba;
    const double dAverage =
        static_cast<double>(nLeft) * (nElapsedMs / 1000.0) / static_cast<double>(nCurLba);
    if (nCurLba > nLastLba) {
        // From LBA 100 to 200 of 1100, 900 / 101 gives 8.
        const std::uint64_t nTick = nLeft / (nCurLba + 1 - nLastLba);
        const double dTick = static_cast<double>(nTick);
        if (dTick * 2 >= dAverage && dTick <= dAverage * 2) {
            return static_cast<std::uint32_t>(nTick);
        }
    }
    // Clamped first, because converting an out-of-range double to an integer is undefined.
    constexpr double dMax = std::numeric_limits<std::uint32_t>::max();
    return dAverage >= dMax ? std::numeric_limits<std::uint32_t>::max()
                            : static_cast<std::uint32_t>(dAverage);
}

} // namespace toravel
