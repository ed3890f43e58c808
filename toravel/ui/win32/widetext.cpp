/*
 * Converts text both ways by calling the system's converter twice, first without a buffer to learn
 * the length, then to fill a string of just that length.
 */
#include "widetext.h"

#include <windows.h>

namespace toravel {

std::wstring Widen(const std::string& strText) {
    // A source length of zero is an error to the converter, so empty text is answered here.
    if (strText.empty()) {
        return {};
    }
    const int nLength = ::MultiByteToWideChar(CP_UTF8, 0, strText.data(),
                                              static_cast<int>(strText.size()), nullptr, 0);
    std::wstring strWide(static_cast<std::size_t>(nLength), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, strText.data(), static_cast<int>(strText.size()),
                          strWide.data(), nLength);
    return strWide;
}

std::string Narrow(const std::wstring& strText) {
    if (strText.empty()) {
        return {};
    }
    // The size goes in explicitly, so nLength counts no terminating null.
    const int nLength = ::WideCharToMultiByte(
        CP_UTF8, 0, strText.data(), static_cast<int>(strText.size()), nullptr, 0, nullptr, nullptr);
    std::string strNarrow(static_cast<std::size_t>(nLength), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, strText.data(), static_cast<int>(strText.size()),
                          strNarrow.data(), nLength, nullptr, nullptr);
    return strNarrow;
}

} // namespace toravel
