#include "progress.h"

namespace toravel {

std::uint32_t ProgressPercent(std::uint64_t nCurLba, std::uint64_t nMaxLba) {
    const double q = static_cast<double>(nCurLba) * 100.0 / static_cast<double>(nMaxLba + 1);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(q)) + 1;
}

std::uint32_t RemainingSeconds(std::uint64_t nCurLba, std::uint64_t nLastLba,
                               std::uint64_t nMaxLba) {
    if (nCurLba >= nMaxLba) {
        return 0;
    }
    std::uint64_t nDivisor = nCurLba + 1 - nLastLba;
    if (nDivisor == 0 || nDivisor > nCurLba + 1) {
        nDivisor = 1;
    }
    return static_cast<std::uint32_t>((nMaxLba - nCurLba) / nDivisor);
}

} // namespace toravel
