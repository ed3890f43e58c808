/*
 * Turns text into unsigned 64-bit numbers and returns an empty optional for text that does not
 * fit. LeadingNumber finds the base and stops at the first character that is no digit:
 * ParseMapNumber then wants nothing left over, while ParseSizeArgument takes the rest as a
 * multiplier. SectorSizeOfCommandLine splits a command line into words and gives the last value it
 * found to ParseSizeArgument.
 */
#include "mapnumbers.h"

#include <cstddef>

namespace toravel::ddrescue {

namespace {

constexpr std::uint64_t kLargestSectorSize = std::uint64_t{1} << 20;

// The longest number at the start of strText, as ParseMapNumber reads it; nUsed: its length.
std::optional<std::uint64_t> LeadingNumber(std::string_view strText, std::size_t& nUsed) {
    unsigned nBase = 10;
    std::size_t i = 0;
    // "0x" is a prefix only before a hex digit. In "0xg" the 0 alone is read, as octal, and "xg"
    // is left for the caller to judge.
    if (strText.size() >= 3 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X') &&
        DigitValue(strText[2]) < 16) {
        nBase = 16;
        i = 2;
    } else if (!strText.empty() && strText[0] == '0') {
        nBase = 8;
    }
    const std::size_t nFirst = i;
    std::uint64_t nValue = 0;
    for (; i < strText.size(); ++i) {
        const int nDigit = DigitValue(strText[i]);
        if (nDigit >= static_cast<int>(nBase)) {
            break;
        }
        // Asked before the multiplication, which would wrap. In base 10, 1844674407370955161 may
        // still take a 5, giving 2^64 - 1, but not a 6.
        if (nValue > (UINT64_MAX - static_cast<unsigned>(nDigit)) / nBase) {
            return std::nullopt;
        }
        nValue = nValue * nBase + static_cast<unsigned>(nDigit);
    }
    // Only a decimal start can fail here: the other two bases have their first digit assured.
    if (i == nFirst) {
        return std::nullopt;
    }
    nUsed = i;
    return nValue;
}

} // namespace

std::optional<std::uint64_t> ParseMapNumber(std::string_view strText) {
    std::size_t nUsed = 0;
    const auto nValue = LeadingNumber(strText, nUsed);
    if (!nValue || nUsed != strText.size()) {
        return std::nullopt;
    }
    return nValue;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view strText) {
    std::uint64_t nValue = 0;
    for (const char c : strText) {
        if (c < '0' || c > '9' || nValue > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) {
            return std::nullopt;
        }
        nValue = nValue * 10 + static_cast<unsigned>(c - '0');
    }
    return strText.empty() ? std::nullopt : std::optional<std::uint64_t>(nValue);
}

std::optional<std::uint64_t> ParseSizeArgument(std::string_view strText) {
    std::size_t nUsed = 0;
    const auto nValue = LeadingNumber(strText, nUsed);
    if (!nValue) {
        return std::nullopt;
    }
    std::string_view strRest = strText.substr(nUsed);
    std::uint64_t nMultiplier = 1;
    if (!strRest.empty()) {
        // k M G T P E for powers of 1000; Ki Mi ... Ei for powers of 1024 ("K" only as "Ki").
        static constexpr std::string_view kPrefixes = "kMGTPE";
        const char cPrefix = strRest[0];
        // 'K' shares the power of 'k'; a character that is no prefix, such as 'B', falls through
        // to the test below.
        const std::size_t nPower = cPrefix == 'K' ? 0 : kPrefixes.find(cPrefix);
        if (nPower != std::string_view::npos) {
            const bool bBinary = strRest.size() >= 2 && strRest[1] == 'i';
            if ((cPrefix == 'k' && bBinary) || (cPrefix == 'K' && !bBinary)) {
                return std::nullopt;
            }
            // One round more than the index: 'M', at index 1, gives 1000 * 1000. The largest,
            // "Ei", is 2^60, so the multiplier itself cannot overflow.
            for (std::size_t n = 0; n <= nPower; ++n) {
                nMultiplier *= bBinary ? 1024 : 1000;
            }
            strRest.remove_prefix(bBinary ? 2 : 1);
        }
    }
    if (strRest == "B") {
        strRest.remove_prefix(1);
    }
    // "16Ei" is refused here: 16 exceeds UINT64_MAX / 2^60, which is 15.
    if (!strRest.empty() || *nValue > UINT64_MAX / nMultiplier) {
        return std::nullopt;
    }
    return *nValue * nMultiplier;
}

std::optional<std::uint64_t> SectorSizeOfCommandLine(std::string_view strCommandLine) {
    std::optional<std::string_view> strValue;
    bool bValueNext = false;
    std::size_t i = 0;
    while (i < strCommandLine.size()) {
        while (i < strCommandLine.size() && IsBlank(strCommandLine[i])) {
            ++i;
        }
        const std::size_t nStart = i;
        while (i < strCommandLine.size() && !IsBlank(strCommandLine[i])) {
            ++i;
        }
        const std::string_view strToken = strCommandLine.substr(nStart, i - nStart);
        if (strToken.empty()) {
            break;
        }
        // The word after a bare option is its value, even when it looks like another option.
        if (bValueNext) {
            strValue = strToken;
            bValueNext = false;
        } else if (strToken == "-b" || strToken == "--sector-size") {
            bValueNext = true;
        } else if (strToken.rfind("--sector-size=", 0) == 0) {
            // 14 is the length of "--sector-size=". With nothing behind it the value is present
            // but empty, so the result is nothing rather than 0.
            strValue = strToken.substr(14);
        } else if (strToken.size() > 2 && strToken.rfind("-b", 0) == 0) {
            strValue = strToken.substr(2);
        }
    }
    if (!strValue) {
        return bValueNext ? std::nullopt : std::optional<std::uint64_t>(0);
    }
    const auto nSize = ParseSizeArgument(*strValue);
    if (!nSize || *nSize == 0 || *nSize > kLargestSectorSize) {
        return std::nullopt;
    }
    return nSize;
}

} // namespace toravel::ddrescue
