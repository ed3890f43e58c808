// The numbers the commands' options take: a whole number in decimal digits, and --range's
// FIRST-LAST.
#pragma once

#include "insight/mapsource.h"

#include <cstdint>
#include <optional>
#include <string>

namespace toravel::cli {

// --range as given: its text (empty when not given), and the LBAs it names once checked.
struct RangeOption {
    std::string strText;
    std::optional<insight::LbaRange> range;
};

// A whole number nMin to nMax written in decimal digits, or nothing.
std::optional<std::uint64_t> ParseNumber(const std::string& strText, std::uint64_t nMin,
                                         std::uint64_t nMax);

// --range's FIRST-LAST: two whole numbers in decimal digits, FIRST not past LAST; nothing else.
std::optional<insight::LbaRange> ParseRange(const std::string& strText);

} // namespace toravel::cli
