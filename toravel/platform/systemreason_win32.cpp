/*
 * Maps a GetLastError code to the reason shown under a failure. SystemReason compares the two
 * stream refusal codes, then the codes with a text in texts.h, and asks SystemText for the rest.
 * An empty answer from SystemText makes it show the bare number.
 */
#include "formattext.h"
#include "platform/streamguard.h"
#include "platform/systemreason.h"
#include "texts.h"

#include <windows.h>

namespace toravel {

namespace {

// The system's own text for a code, in UTF-8 without the line end; empty when it has none.
std::string SystemText(DWORD nCode) {
    wchar_t* pszText = nullptr;
    // With ALLOCATE_BUFFER the call allocates the text and stores its address through the cast
    // pointer, so LocalFree must follow once the text is copied. IGNORE_INSERTS leaves
    // placeholders such as %1 as they are, since no arguments are passed.
    const DWORD nLength = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, nCode, 0, reinterpret_cast<wchar_t*>(&pszText), 0, nullptr);
    if (nLength == 0 || pszText == nullptr) {
        return {};
    }
    std::wstring strWide(pszText, nLength);
    ::LocalFree(pszText);
    // Drops full stops and spaces along with the line end: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!strWide.empty() && (strWide.back() == L'\r' || strWide.back() == L'\n' ||
                                strWide.back() == L' ' || strWide.back() == L'.')) {
        strWide.pop_back();
    }
    // The first call only measures. The length is passed explicitly, so the count includes no
    // terminating null and strText gets exactly the text's bytes; 0 leaves it empty.
    const int nBytes = ::WideCharToMultiByte(
        CP_UTF8, 0, strWide.data(), static_cast<int>(strWide.size()), nullptr, 0, nullptr, nullptr);
    std::string strText(static_cast<std::size_t>(nBytes > 0 ? nBytes : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, strWide.data(), static_cast<int>(strWide.size()),
                          strText.data(), nBytes, nullptr, nullptr);
    return strText;
}

} // namespace

std::string SystemReason(int nCode) {
    if (nCode == platform::StandardStreamError(platform::StandardStream::Output)) {
        return texts::kReasonStdoutIsFile;
    }
    if (nCode == platform::StandardStreamError(platform::StandardStream::Error)) {
        return texts::kReasonStderrIsFile;
    }
    switch (static_cast<DWORD>(nCode)) {
    case 0:
        return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return texts::kReasonNotFound;
    case ERROR_ACCESS_DENIED: // also what opening a folder as a file gives
        return texts::kReasonAccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return texts::kReasonNoSpace;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
        return texts::kReasonIoError;
    case ERROR_WRITE_PROTECT:
        return texts::kReasonReadOnly;
    case ERROR_FILENAME_EXCED_RANGE:
        return texts::kReasonNameTooLong;
    case ERROR_TOO_MANY_LINKS:
    case ERROR_CANT_RESOLVE_FILENAME:
        return texts::kReasonTooManyLinks;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return texts::kReasonInUse;
    default:
        break;
    }
    std::string strText = SystemText(static_cast<DWORD>(nCode));
    // Also reached when trimming left nothing of the system's text.
    if (strText.empty()) {
        return FormatText(texts::kReasonSystemCode, {static_cast<std::uint32_t>(nCode)});
    }
    return strText;
}

} // namespace toravel
