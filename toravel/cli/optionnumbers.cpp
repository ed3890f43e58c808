/*
 * Parses the decimal numbers and LBA ranges of the options, with ParseRange built on ParseNumber.
 */
#include "optionnumbers.h"

namespace toravel::cli {

std::optional<std::uint64_t> ParseNumber(const std::string& strText, std::uint64_t nMin,
                                         std::uint64_t nMax) {
    // Nineteen digits stay below 2^64, so the sum in the loop cannot overflow.
    if (strText.empty() || strText.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t nValue = 0;
    for (const char ch : strText) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        nValue = nValue * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (nValue < nMin || nValue > nMax) {
        return std::nullopt;
    }
    return nValue;
}

std::optional<insight::LbaRange> ParseRange(const std::string& strText) {
    // Splits at the first dash; in "1-2-3" the rest "2-3" is then refused as a number.
    const std::size_t nDash = strText.find('-');
    if (nDash == std::string::npos) {
        return std::nullopt;
    }
    const auto nFirst = ParseNumber(strText.substr(0, nDash), 0, UINT64_MAX - 1);
    const auto nLast = ParseNumber(strText.substr(nDash + 1), 0, UINT64_MAX - 1);
    if (!nFirst || !nLast || *nFirst > *nLast) {
        return std::nullopt;
    }
    // Both ends are included: "5-9" becomes first 5, count 5.
    return insight::LbaRange{*nFirst, *nLast - *nFirst + 1};
}

} // namespace toravel::cli
