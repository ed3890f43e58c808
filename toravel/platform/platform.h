// The operating-system calls behind file and window access. Nothing above this layer includes
// <sys/mman.h> or <windows.h>; one source per operating system implements these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace toravel::platform {

// A file or mapping handle: a descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

enum class Access {
    ReadWriteAlways,   // read and write; a missing file is created empty
    ReadWriteExisting, // read and write; a missing file is an error, nothing is created
    ReadOnlyExisting,  // read only; the file's contents and times are never changed
};

// The path named by UTF-8 text, converted for the operating system.
std::filesystem::path PathFromUtf8(std::string_view strUtf8);

// Opens a file; other handles may read and write it meanwhile. kInvalidHandle on failure.
Handle OpenFile(std::string_view strPathUtf8, Access nAccess);

// The file's current size in bytes; false when it cannot be queried.
bool QueryFileSize(Handle hFile, std::uint64_t& nSize);

// A mapping of exactly nSize bytes over the file. A shorter file is first grown to nSize, the
// added bytes reading as zeros (impossible for a read-only file, which then fails); a longer file
// keeps its further bytes. kInvalidHandle on failure.
Handle CreateMapping(Handle hFile, std::uint64_t nSize, bool bWritable);

// Maps nLength bytes of the mapping from nOffset, a multiple of the window size. Writes through
// a writable view reach the file. nullptr on failure.
std::byte* MapView(Handle hMapping, std::uint64_t nOffset, std::size_t nLength, bool bWritable);

// Writes a view's changed bytes to the file; false on failure.
bool FlushView(std::byte* pView, std::size_t nLength);

// Releases a view.
bool UnmapView(std::byte* pView, std::size_t nLength);

// Forces the file's written data to the storage device; false on failure.
bool FlushFile(Handle hFile);

// Releases a file or mapping handle.
bool CloseHandle(Handle hHandle);

// Reads or writes exactly nLength bytes at nOffset, retrying interrupted and partial transfers.
// A read past the end of the file is a failure.
bool ReadAt(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset);
bool WriteAt(Handle hFile, const void* pBuffer, std::size_t nLength, std::uint64_t nOffset);

// The calling thread's code of the last failed system call: errno on POSIX, GetLastError on
// Windows. Read it right after the failing call; a later call may replace it.
int LastSystemError();

} // namespace toravel::platform
