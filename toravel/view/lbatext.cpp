/*
 * Trims blanks and tabs, picks the base from the prefix and adds up the digits, writing nLba only
 * on success.
 */
#include "view/lbatext.h"

namespace toravel::view {

bool ParseLba(const std::string& strText, std::uint64_t& nLba) {
    const std::size_t nBegin = strText.find_first_not_of(" \t");
    if (nBegin == std::string::npos) {
        return false;
    }
    const std::size_t nEnd = strText.find_last_not_of(" \t") + 1;
    std::string_view digits(strText.data() + nBegin, nEnd - nBegin);
    unsigned nBase = 10;
    // A bare "0x" is too short to count as a prefix, stays decimal and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        nBase = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t nValue = 0;
    for (const char c : digits) {
        unsigned nDigit = 0;
        if (c >= '0' && c <= '9') {
            nDigit = static_cast<unsigned>(c - '0');
        } else if (nBase == 16 && c >= 'a' && c <= 'f') {
            nDigit = static_cast<unsigned>(c - 'a' + 10);
        } else if (nBase == 16 && c >= 'A' && c <= 'F') {
            nDigit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tested before multiplying, as unsigned arithmetic would wrap unnoticed. In decimal,
        // 1844674407370955161 can still take a 5, giving 2^64 - 1, but not a 6.
        if (nValue > (UINT64_MAX - nDigit) / nBase) {
            return false;
        }
        nValue = nValue * nBase + nDigit;
    }
    nLba = nValue;
    return true;
}

} // namespace toravel::view
