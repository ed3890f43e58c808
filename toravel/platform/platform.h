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
    ReadWriteNew,      // read and write; the file must not exist yet (not even as a link) and is
                       // created empty
    ReadOnlyExisting,  // read only; the file's contents and times are never changed
    // As ReadOnlyExisting, reading from the storage device past the system's cache (O_DIRECT,
    // FILE_FLAG_NO_BUFFERING); refused where the file system does not allow it (tmpfs: EINVAL).
    // Reads through it need offsets, lengths and buffers aligned to kUncachedAlignment.
    ReadOnlyUncached,
};

// The alignment of offsets, lengths and buffers for reads through a ReadOnlyUncached handle: a
// multiple of every logical sector size in use (512 and 4096 bytes).
inline constexpr std::size_t kUncachedAlignment = 4096;

// The path named by UTF-8 text, converted for the operating system.
std::filesystem::path PathFromUtf8(std::string_view strUtf8);

// Opens a regular file; other handles may read and write it meanwhile, and while it is open for
// reading only, the file may be renamed or removed (the handle keeps the file it opened; Windows
// still refuses to rename another file over it, except with POSIX rename semantics).
// Never waits for another party (a FIFO, a device): anything but a regular file is closed again at
// once and refused.
// kInvalidHandle on failure, LastSystemError() then saying why (0 for a FIFO, socket or device);
// on success LastSystemError() is 0.
Handle OpenFile(std::string_view strPathUtf8, Access nAccess);

enum class FileKind { Regular, Directory, Other };

// What kind of file the handle is open on; false when it cannot be asked.
bool QueryFileKind(Handle hFile, FileKind& nKind);

// Which file a handle is open on, however its path reached it: device and inode on POSIX, volume
// serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t nVolume = 0;
    std::uint64_t nIndex = 0;
    bool operator==(const FileIdentity&) const = default;
};
bool QueryFileIdentity(Handle hFile, FileIdentity& identity);

enum class StandardStream { Output, Error };

// Which regular file a standard stream of the process is open on, asked of the stream's own
// descriptor or handle; false when it is open on none (a terminal, a pipe, the null device, a
// closed stream) or cannot be asked.
bool QueryStandardStreamIdentity(StandardStream nStream, FileIdentity& identity);

// Turns a standard stream to the null device: whatever is written to it from then on goes nowhere.
// False when that cannot be done.
bool SilenceStandardStream(StandardStream nStream);

// Takes an exclusive lock on the file for as long as the handle stays open, without waiting:
// false at once when another handle holds it (or the lock cannot be taken), LastSystemError()
// saying why. Other handles may still read and write the file's bytes.
bool LockFile(Handle hFile);

// Starts writing the file's changed bytes in [nOffset, nOffset + nLength) to the storage device
// and returns without waiting for them (where the system has no such call, nothing is started).
// False when the request fails.
bool StartWriteBack(Handle hFile, std::uint64_t nOffset, std::uint64_t nLength);

// Waits until the changed bytes of [nOffset, nOffset + nLength) have been written to the storage
// device, starting their write-back when it was not started (where the system has no call for a
// range, the whole file's data is forced). True only when the device took them: a caller may
// count them as stored. False when a write-back failed. Neither call replaces FlushFile, which
// also forces what the file system keeps about the file.
bool AwaitWriteBack(Handle hFile, std::uint64_t nOffset, std::uint64_t nLength);

// The operating system's error code of the calling thread's last failed call (errno on POSIX,
// GetLastError on Windows).
int LastSystemError();
// Sets it, so that a failure that is not the system's (0) or that another thread met is told
// like one of the caller's own.
void SetLastSystemError(int nError);

// True when nError says that a file or folder of the path does not exist.
bool IsMissingFileError(int nError);

// The error code that describes a file of the wrong kind; 0 when the system has none.
int WrongKindError(FileKind nKind);

// The file's current size in bytes; false when it cannot be queried.
bool QueryFileSize(Handle hFile, std::uint64_t& nSize);

// Cuts the file short, or lengthens it with zeros, to nSize bytes; false on failure.
bool SetFileSize(Handle hFile, std::uint64_t nSize);

// The longest name, in bytes of UTF-8, that the file system of strPathUtf8's folder takes for a
// file in it: what the system says on POSIX (255 where it cannot be asked), and 255 on Windows,
// whose limit of 255 UTF-16 code units such a name never passes.
std::size_t MaxFileNameBytes(std::string_view strPathUtf8);

// Removes the file's name from its folder; false on failure, LastSystemError() saying why.
bool RemoveFile(std::string_view strPathUtf8);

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

// Creates a new, empty regular file for reading and writing; fails (nothing created) when the name
// exists already, whatever it names. Other handles may read it and remove or rename it.
Handle CreateNewFile(std::string_view strPathUtf8);

// Renames strFrom to strTo in the same folder, as one step, and forces the folder's change to
// storage. An existing strTo is replaced only when bReplace is set; otherwise the rename fails
// (nothing changed) with LastSystemError() saying the file exists (IsExistsError).
bool RenameFile(std::string_view strFromUtf8, std::string_view strToUtf8, bool bReplace);

// True when nError says that the file exists already.
bool IsExistsError(int nError);

// Reads or writes exactly nLength bytes at nOffset, retrying interrupted and partial transfers.
// A read past the end of the file is a failure. pnDone, when given, receives how many bytes were
// moved, also on failure.
bool ReadAt(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset);
bool WriteAt(Handle hFile, const void* pBuffer, std::size_t nLength, std::uint64_t nOffset,
             std::size_t* pnDone = nullptr);

// Reads up to nLength bytes at nOffset, fewer only where the file ends; nRead receives how many.
// Through a ReadOnlyUncached handle nOffset, nLength and pBuffer must be aligned to
// kUncachedAlignment. False when a read fails.
bool ReadUpTo(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset,
              std::size_t& nRead);

} // namespace toravel::platform
