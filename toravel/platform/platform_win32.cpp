#include "platform.h"

#include <algorithm>
#include <string>
#include <windows.h>

namespace toravel::platform {

namespace {

HANDLE Native(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}
Handle Ours(HANDLE h) {
    return reinterpret_cast<Handle>(h);
}

// ReadFile and WriteFile move at most this much per call.
constexpr std::size_t kMaxChunk = 1u << 30;

OVERLAPPED At(std::uint64_t nOffset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(nOffset);
    overlapped.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
    return overlapped;
}

} // namespace

std::filesystem::path PathFromUtf8(std::string_view strUtf8) {
    return std::filesystem::path(std::u8string(strUtf8.begin(), strUtf8.end()));
}

Handle OpenFile(std::string_view strPathUtf8, Access nAccess) {
    const std::wstring strPath = PathFromUtf8(strPathUtf8).wstring();
    DWORD nDesired = GENERIC_READ | GENERIC_WRITE;
    DWORD nCreation = OPEN_EXISTING;
    switch (nAccess) {
    case Access::ReadWriteAlways:
        nCreation = OPEN_ALWAYS;
        break;
    case Access::ReadWriteExisting:
        break;
    case Access::ReadOnlyExisting:
        nDesired = GENERIC_READ;
        break;
    }
    // Folders cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so they fail here.
    const HANDLE hFile =
        ::CreateFileW(strPath.c_str(), nDesired, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      nCreation, FILE_ATTRIBUTE_NORMAL, nullptr);
    return hFile == INVALID_HANDLE_VALUE ? kInvalidHandle : Ours(hFile);
}

bool QueryFileSize(Handle hFile, std::uint64_t& nSize) {
    LARGE_INTEGER lnFileSize{};
    if (!::GetFileSizeEx(Native(hFile), &lnFileSize)) {
        return false;
    }
    nSize = static_cast<std::uint64_t>(lnFileSize.QuadPart);
    return true;
}

Handle CreateMapping(Handle hFile, std::uint64_t nSize, bool bWritable) {
    if (nSize == 0) {
        return kInvalidHandle;
    }
    // A read-write mapping longer than the file grows the file with zeros; a read-only one fails.
    const HANDLE hMapping =
        ::CreateFileMappingW(Native(hFile), nullptr, bWritable ? PAGE_READWRITE : PAGE_READONLY,
                             static_cast<DWORD>(nSize >> 32), static_cast<DWORD>(nSize), nullptr);
    return hMapping == nullptr ? kInvalidHandle : Ours(hMapping);
}

std::byte* MapView(Handle hMapping, std::uint64_t nOffset, std::size_t nLength, bool bWritable) {
    void* p =
        ::MapViewOfFile(Native(hMapping), bWritable ? FILE_MAP_WRITE : FILE_MAP_READ,
                        static_cast<DWORD>(nOffset >> 32), static_cast<DWORD>(nOffset), nLength);
    return static_cast<std::byte*>(p);
}

bool FlushView(std::byte* pView, std::size_t nLength) {
    return ::FlushViewOfFile(pView, nLength) != 0;
}

bool UnmapView(std::byte* pView, std::size_t /*nLength*/) {
    return ::UnmapViewOfFile(pView) != 0;
}

bool FlushFile(Handle hFile) {
    return ::FlushFileBuffers(Native(hFile)) != 0;
}

bool CloseHandle(Handle hHandle) {
    return ::CloseHandle(Native(hHandle)) != 0;
}

bool ReadAt(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset) {
    auto* p = static_cast<char*>(pBuffer);
    while (nLength > 0) {
        OVERLAPPED overlapped = At(nOffset);
        DWORD nDone = 0;
        const auto nChunk = static_cast<DWORD>(std::min(nLength, kMaxChunk));
        if (!::ReadFile(Native(hFile), p, nChunk, &nDone, &overlapped) || nDone == 0) {
            return false;
        }
        p += nDone;
        nLength -= nDone;
        nOffset += nDone;
    }
    return true;
}

bool WriteAt(Handle hFile, const void* pBuffer, std::size_t nLength, std::uint64_t nOffset) {
    const auto* p = static_cast<const char*>(pBuffer);
    while (nLength > 0) {
        OVERLAPPED overlapped = At(nOffset);
        DWORD nDone = 0;
        const auto nChunk = static_cast<DWORD>(std::min(nLength, kMaxChunk));
        if (!::WriteFile(Native(hFile), p, nChunk, &nDone, &overlapped) || nDone == 0) {
            return false;
        }
        p += nDone;
        nLength -= nDone;
        nOffset += nDone;
    }
    return true;
}

int LastSystemError() {
    return static_cast<int>(::GetLastError());
}

} // namespace toravel::platform
