// Numbers as GNU ddrescue reads them in a mapfile and on its command line, and the sector size a
// command line gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace toravel::ddrescue {

// What separates the fields of a mapfile's line and the words of a command line.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The value of c as a digit of base 16 or less; 99 when it is none.
constexpr int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

// An integer as C's strtoull reads it with base 0 ("0x" hex, a leading "0" octal, else decimal),
// but the whole of strText and no sign; nothing when it is not one or exceeds 2^64 - 1.
std::optional<std::uint64_t> ParseMapNumber(std::string_view strText);

// Decimal digits only, leading zeros and all, as the status line's pass; nothing when strText is
// none or exceeds 2^64 - 1.
std::optional<std::uint64_t> ParseDecimal(std::string_view strText);

// A ddrescue size argument: a number as ParseMapNumber reads it, then an optional multiplier
// (k M G T P E, or Ki Mi ... Ei) and an optional 'B'; nothing when it is none or too large.
std::optional<std::uint64_t> ParseSizeArgument(std::string_view strText);

// The sector size a "Command line:" comment gives with -b N, -bN, --sector-size=N or
// --sector-size N (the last one counts): 0 when it gives none, nothing when its value is not a
// size of 1 byte to 1 MiB.
std::optional<std::uint64_t> SectorSizeOfCommandLine(std::string_view strCommandLine);

} // namespace toravel::ddrescue
