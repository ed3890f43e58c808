/*
 * Turns values into display text: filled-in message formats, shares, grouped numbers and the
 * column width of a string. The functions keep no state and don't depend on one another, so they
 * can be called in any order.
 */
#include "formattext.h"

#include <cstdio>

namespace toravel {

std::string FormatText(std::string_view strFormat, std::initializer_list<TextArg> args) {
    std::string strText;
    strText.reserve(strFormat.size() + 64);
    const TextArg* pArg = args.begin();
    // Gives null once the arguments run out. A conversion takes its argument before checking the
    // kind, so one of the wrong kind is used up and later conversions still get theirs.
    auto next = [&]() -> const TextArg* { return pArg != args.end() ? pArg++ : nullptr; };
    for (std::size_t i = 0; i < strFormat.size(); ++i) {
        const char ch = strFormat[i];
        const std::string_view strRest = strFormat.substr(i + 1);
        if (ch != '%') {
            strText += ch;
        } else if (strRest.starts_with('%')) {
            strText += '%';
            i += 1;
        } else if (strRest.starts_with('s')) {
            if (const TextArg* p = next(); p && std::holds_alternative<std::string_view>(*p)) {
                strText += std::get<std::string_view>(*p);
            }
            i += 1;
        } else if (strRest.starts_with('u')) {
            if (const TextArg* p = next(); p && std::holds_alternative<std::uint32_t>(*p)) {
                strText += std::to_string(std::get<std::uint32_t>(*p));
            }
            i += 1;
        } else if (strRest.starts_with("I64u")) {
            if (const TextArg* p = next(); p && std::holds_alternative<std::uint64_t>(*p)) {
                strText += std::to_string(std::get<std::uint64_t>(*p));
            }
            i += 4;
        } else {
            // An unknown conversion, or a percent sign ending the format, is copied as it stands
            // and takes no argument.
            strText += ch;
        }
    }
    return strText;
}

std::string FormatShare(std::uint64_t nPart, std::uint64_t nWhole) {
    if (nWhole == 0 || nPart == 0) {
        return "0.00%";
    }
    if (nPart == nWhole) {
        return "100.00%";
    }
    // n * 10000 < nWhole, without the product.
    const auto below = [nWhole](std::uint64_t n) {
        // The limit is the quotient rounded up: for nWhole 25000 it is 3, so 2 is below (20000 <
        // 25000) and 3 is not.
        return n < nWhole / 10000 + (nWhole % 10000 != 0 ? 1 : 0);
    };
    if (below(nPart)) {
        return "<0.01%";
    }
    if (below(nWhole - nPart)) {
        return ">99.99%";
    }
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.2f%%",
                  100.0 * static_cast<double>(nPart) / static_cast<double>(nWhole));
    return szText;
}

std::string Thousands(std::uint64_t nValue) {
    std::string strDigits = std::to_string(nValue);
    std::string strOut;
    for (std::size_t i = 0; i < strDigits.size(); ++i) {
        // For 1234567 this holds at index 1 (six digits left) and 4 (three left); the test of i
        // keeps 123456 from starting with a comma.
        if (i != 0 && (strDigits.size() - i) % 3 == 0) {
            strOut += ',';
        }
        strOut += strDigits[i];
    }
    return strOut;
}

std::size_t DisplayWidth(const std::string& strText) {
    std::size_t nWidth = 0;
    for (std::size_t i = 0; i < strText.size();) {
        const auto ch = static_cast<unsigned char>(strText[i]);
        // The lead byte gives the length, so strText must be valid UTF-8 that starts on a
        // character boundary.
        const std::size_t nLength = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        nWidth += nLength >= 3 ? 2 : 1;
        i += nLength;
    }
    return nWidth;
}

} // namespace toravel
