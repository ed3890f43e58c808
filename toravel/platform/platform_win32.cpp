#include "platform.h"
#include "streamguard.h"

#include <algorithm>
#include <fcntl.h>
#include <io.h>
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

// The byte that LockFile locks.
constexpr std::uint64_t kLockOffset = 0x7FFFFFFFFFFFFFF0;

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
    DWORD nFlags = FILE_ATTRIBUTE_NORMAL;
    DWORD nShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (nAccess) {
    case Access::ReadWriteAlways:
        nCreation = OPEN_ALWAYS;
        break;
    case Access::ReadWriteExisting:
        break;
    case Access::ReadWriteNew:
        nCreation = CREATE_NEW;
        break;
    case Access::ReadOnlyExisting:
        nDesired = GENERIC_READ;
        // A reader lets the file be renamed or removed, as on POSIX: a program that replaces a
        // file it saves moves the old one aside first (or renames over it with POSIX semantics,
        // which also needs every handle to share delete) while the file is being read.
        nShare |= FILE_SHARE_DELETE;
        break;
    case Access::ReadOnlyUncached:
        nDesired = GENERIC_READ;
        nFlags |= FILE_FLAG_NO_BUFFERING;
        nShare |= FILE_SHARE_DELETE;
        break;
    }
    // Folders cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so they fail here. Pipes and
    // devices open without waiting and are refused by their kind.
    const HANDLE hFile =
        ::CreateFileW(strPath.c_str(), nDesired, nShare, nullptr, nCreation, nFlags, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return kInvalidHandle;
    }
    FileKind nKind = FileKind::Other;
    const bool bKnown = QueryFileKind(Ours(hFile), nKind);
    if (!bKnown || nKind != FileKind::Regular) {
        const DWORD nError = bKnown ? static_cast<DWORD>(WrongKindError(nKind)) : ::GetLastError();
        ::CloseHandle(hFile);
        ::SetLastError(nError);
        return kInvalidHandle;
    }
    if (const int nRefusal = RefuseGuardedFile(Ours(hFile)); nRefusal != 0) {
        ::CloseHandle(hFile);
        ::SetLastError(static_cast<DWORD>(nRefusal));
        return kInvalidHandle;
    }
    // OPEN_ALWAYS says ERROR_ALREADY_EXISTS even when it succeeds.
    ::SetLastError(NO_ERROR);
    return Ours(hFile);
}

bool QueryFileKind(Handle hFile, FileKind& nKind) {
    ::SetLastError(NO_ERROR);
    const DWORD nType = ::GetFileType(Native(hFile));
    if (nType == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
        return false;
    }
    if (nType != FILE_TYPE_DISK) {
        nKind = FileKind::Other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(Native(hFile), &info)) {
        return false;
    }
    nKind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                    : FileKind::Regular;
    return true;
}

bool QueryFileIdentity(Handle hFile, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(Native(hFile), &info)) {
        return false;
    }
    identity.nVolume = info.dwVolumeSerialNumber;
    identity.nIndex = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

namespace {

DWORD StreamId(StandardStream nStream) {
    return nStream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

} // namespace

bool QueryStandardStreamIdentity(StandardStream nStream, FileIdentity& identity) {
    const HANDLE hStream = ::GetStdHandle(StreamId(nStream));
    if (hStream == nullptr || hStream == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A console or a pipe is no file, whatever GetFileInformationByHandle says of it.
    FileKind nKind = FileKind::Other;
    return QueryFileKind(Ours(hStream), nKind) && nKind == FileKind::Regular &&
           QueryFileIdentity(Ours(hStream), identity);
}

bool SilenceStandardStream(StandardStream nStream) {
    // The C runtime's descriptor is what stdout and stderr write through; the handle of the
    // process follows it, for whoever asks GetStdHandle.
    const int fd = nStream == StandardStream::Output ? 1 : 2;
    const int fdNull = ::_wopen(L"NUL", _O_WRONLY | _O_BINARY);
    if (fdNull < 0) {
        return false;
    }
    const bool bMoved = ::_dup2(fdNull, fd) == 0;
    ::_close(fdNull);
    return bMoved &&
           ::SetStdHandle(StreamId(nStream), reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != 0;
}

bool LockFile(Handle hFile) {
    // One byte far beyond any map's end: locked ranges of Windows keep out other handles' reads
    // and writes, and these bytes are never read or written.
    OVERLAPPED overlapped = At(kLockOffset);
    return ::LockFileEx(Native(hFile), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &overlapped) != 0;
}

bool StartWriteBack(Handle /*hFile*/, std::uint64_t /*nOffset*/, std::uint64_t /*nLength*/) {
    // Windows has no call that starts the write-back of a range; its lazy writer is under way.
    return true;
}

bool AwaitWriteBack(Handle hFile, std::uint64_t /*nOffset*/, std::uint64_t /*nLength*/) {
    // No call waits for a range: the whole file is forced, which covers it.
    return ::FlushFileBuffers(Native(hFile)) != 0;
}

int LastSystemError() {
    return static_cast<int>(::GetLastError());
}

void SetLastSystemError(int nError) {
    ::SetLastError(static_cast<DWORD>(nError));
}

bool IsMissingFileError(int nError) {
    return nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND;
}

int WrongKindError(FileKind nKind) {
    return nKind == FileKind::Directory ? ERROR_ACCESS_DENIED : 0;
}

bool QueryFileSize(Handle hFile, std::uint64_t& nSize) {
    LARGE_INTEGER lnFileSize{};
    if (!::GetFileSizeEx(Native(hFile), &lnFileSize)) {
        return false;
    }
    nSize = static_cast<std::uint64_t>(lnFileSize.QuadPart);
    return true;
}

bool SetFileSize(Handle hFile, std::uint64_t nSize) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(nSize);
    return ::SetFileInformationByHandle(Native(hFile), FileEndOfFileInfo, &info, sizeof info) != 0;
}

std::size_t MaxFileNameBytes(std::string_view /*strPathUtf8*/) {
    return 255;
}

bool RemoveFile(std::string_view strPathUtf8) {
    return ::DeleteFileW(PathFromUtf8(strPathUtf8).wstring().c_str()) != 0;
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

Handle CreateNewFile(std::string_view strPathUtf8) {
    const std::wstring strPath = PathFromUtf8(strPathUtf8).wstring();
    // FILE_SHARE_DELETE lets the name be removed while the file is open: the console's stop
    // handler does that to a temporary file.
    const HANDLE hFile = ::CreateFileW(strPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return hFile == INVALID_HANDLE_VALUE ? kInvalidHandle : Ours(hFile);
}

bool RenameFile(std::string_view strFromUtf8, std::string_view strToUtf8, bool bReplace) {
    // MOVEFILE_WRITE_THROUGH returns only once the move has reached storage.
    const DWORD nFlags = MOVEFILE_WRITE_THROUGH | (bReplace ? MOVEFILE_REPLACE_EXISTING : 0);
    return ::MoveFileExW(PathFromUtf8(strFromUtf8).wstring().c_str(),
                         PathFromUtf8(strToUtf8).wstring().c_str(), nFlags) != 0;
}

bool IsExistsError(int nError) {
    return nError == ERROR_FILE_EXISTS || nError == ERROR_ALREADY_EXISTS;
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

bool WriteAt(Handle hFile, const void* pBuffer, std::size_t nLength, std::uint64_t nOffset,
             std::size_t* pnDone) {
    const auto* p = static_cast<const char*>(pBuffer);
    if (pnDone != nullptr) {
        *pnDone = 0;
    }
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
        if (pnDone != nullptr) {
            *pnDone += nDone;
        }
    }
    return true;
}

bool ReadUpTo(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset,
              std::size_t& nRead) {
    auto* p = static_cast<char*>(pBuffer);
    nRead = 0;
    while (nRead < nLength) {
        OVERLAPPED overlapped = At(nOffset + nRead);
        DWORD nDone = 0;
        const auto nChunk = static_cast<DWORD>(std::min(nLength - nRead, kMaxChunk));
        if (!::ReadFile(Native(hFile), p + nRead, nChunk, &nDone, &overlapped)) {
            // Reading at or past the end is no failure here.
            return ::GetLastError() == ERROR_HANDLE_EOF;
        }
        if (nDone == 0) {
            break;
        }
        nRead += nDone;
    }
    return true;
}

} // namespace toravel::platform
