// CFileMapping: byte-addressed, 64-bit access to one file through one movable window.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace toravel {

using BYTE = std::uint8_t;

// The file is reached through one window at a time. A window starts at a multiple of the window
// size and spans one whole window, or runs to the file's last byte when the file ends less than a
// window after the requested offset (so a view holds at most 2 * W - 2 bytes).
//
// The window is placed by GetPointer or Transfer. GetPointer maps it into memory; Transfer copies
// through the mapped view when there is one and otherwise reads or writes the window's bytes in
// the file directly, so streaming callers never pay for mapping whole windows. Either way the
// window's placement, and what reaches the file, are the same.
class CFileMapping {
public:
    static constexpr std::uint64_t kWindowSize = 0x6400000; // 104,857,600 bytes

    using Access = platform::Access;

    CFileMapping() = default;
    ~CFileMapping();
    CFileMapping(const CFileMapping&) = delete;
    CFileMapping& operator=(const CFileMapping&) = delete;

    // Opens the file and creates a mapping of nSize bytes (0: the file's own size). Fails on an
    // empty file (GetFileSize then gives 2^64 - 1), when the file cannot be opened with nAccess,
    // or when the mapping cannot be created. What a failure opened stays open until destruction.
    bool Open(std::string strPath, std::uint64_t nSize, bool bNoFileFlush,
              Access nAccess = Access::ReadWriteAlways);

    // As Open, over a file the caller has already opened with nAccess; the object takes hFile
    // over and closes it, also when this fails.
    bool Attach(platform::Handle hFile, std::string strPath, std::uint64_t nSize, bool bNoFileFlush,
                Access nAccess);

    // Writes the view back, forces the file to the disk unless opened with bNoFileFlush, and closes
    // the file. False when no file is open or when any write-back or flush of this object failed.
    bool Close();

    // Writes the view back and forces the file to the disk, whatever bNoFileFlush says.
    bool Flush();

    // Writes the view back, and forces the file to the disk unless opened with bNoFileFlush. False
    // when this or any earlier write-back or direct write of this object failed.
    bool WriteBack();

    // Forces the bytes written so far to the disk, as Flush does, after a direct write that failed
    // as well: what that write did not move was never counted, and what the others moved can
    // still be confirmed. False when this or any earlier write-back or flush failed, since
    // the system reports such a failure once and a later flush can no longer tell.
    bool FlushWritten();

    std::string GetFilePath() const { return m_strPath; }
    std::uint64_t GetFileSize() const { return m_nFileSize; }
    static constexpr std::uint64_t GetWindowSize() { return kWindowSize; }
    std::uint64_t GetViewBegin() const { return m_nViewBegin; }
    std::uint64_t GetViewEnd() const { return m_nViewEnd; }

    void Lock();
    void Unlock();
    bool IsLocked() const { return m_bLocked.load(std::memory_order_relaxed); }

    // The address of the byte at nOffset, mapping the window that holds it when needed; valid
    // through GetViewEnd() until the view moves. nullptr when the view cannot be mapped (after the
    // failure notice) or nOffset lies outside the mapping. A read-only file gives a read-only view.
    BYTE* GetPointer(const std::uint64_t& nOffset);

    // One byte through GetPointer, under the lock; 0 and no store when the view cannot be mapped.
    BYTE GetByte(const std::uint64_t& nOffset);
    void SetByte(const std::uint64_t& nOffset, BYTE btValue);

    // Copies nLength bytes between pBuffer and the file at nOffset (bToBuffer: file to buffer),
    // window by window, cut at the end of the mapping; the view is left on the window of the last
    // piece. False, with the lock untouched, for no file, no mapping, a null buffer, an offset at
    // or past the end, or a write to a read-only file; false when a piece cannot be read or
    // written.
    // A direct write into a file that has become shorter than the mapping fails without writing,
    // so that a file truncated by another program is never lengthened again with zeros.
    bool Transfer(void* pBuffer, std::uint64_t nOffset, std::uint64_t nLength, bool bToBuffer);
    // As Transfer; nDone receives how many bytes were moved, also on failure.
    bool Transfer(void* pBuffer, std::uint64_t nOffset, std::uint64_t nLength, bool bToBuffer,
                  std::uint64_t& nDone);

    // Reads nLength bytes at nOffset straight from the file, without a view, the window or the
    // lock, so that several threads may read one file at once. False for no file, a stretch that
    // does not lie wholly inside the mapping, or a read that fails or ends early. Bytes written
    // through a view and not yet written back are not seen.
    bool ReadDirect(void* pBuffer, std::uint64_t nOffset, std::size_t nLength) const;

    // Starts the write-back of a stretch written by Transfer, without waiting; AwaitWriteBack waits
    // for a stretch started earlier. False, and WriteBack, Flush and Close false from then on,
    // when the write-back failed.
    bool StartWriteBack(std::uint64_t nOffset, std::uint64_t nLength);
    bool AwaitWriteBack(std::uint64_t nOffset, std::uint64_t nLength);

    // True when the file still has the size it was opened with.
    bool SizeUnchanged() const;

    // Which file is open, asked of the handle; false when none is or it cannot be asked.
    bool QueryIdentity(platform::FileIdentity& identity) const {
        return m_hFile != platform::kInvalidHandle &&
               platform::QueryFileIdentity(m_hFile, identity);
    }

    // Called with the failure text when a view cannot be mapped; by default nothing is shown.
    void SetFailureNotice(std::function<void(std::string_view)> fnNotice) {
        m_fnNotice = std::move(fnNotice);
    }

private:
    bool IsOpen() const {
        return m_hFile != platform::kInvalidHandle && m_hMapping != platform::kInvalidHandle;
    }
    bool WindowHolds(std::uint64_t nOffset) const {
        return m_bHasWindow && m_nViewBegin <= nOffset && nOffset <= m_nViewEnd;
    }
    std::size_t ViewLength() const {
        return static_cast<std::size_t>(m_nViewEnd - m_nViewBegin + 1);
    }
    void MoveWindow(std::uint64_t nOffset);
    void ReleaseView();
    // True when the file is now shorter than the mapping, or its size cannot be asked.
    bool FileShrank() const;

    platform::Handle m_hFile = platform::kInvalidHandle;
    platform::Handle m_hMapping = platform::kInvalidHandle;
    std::uint64_t m_nFileSize = 0;
    std::string m_strPath;
    BYTE* m_pView = nullptr;
    std::uint64_t m_nViewBegin = 0;
    std::uint64_t m_nViewEnd = 0;
    std::recursive_mutex m_Lock;
    std::atomic<bool> m_bLocked = false;
    bool m_bNoFileFlush = false;

    bool m_bHasWindow = false;       // m_nViewBegin..m_nViewEnd name the current window
    bool m_bWritable = false;        // opened for writing
    bool m_bWriteFailed = false;     // a direct write of this object failed
    bool m_bWriteBackFailed = false; // a write-back or flush of this object failed
    bool AnyWriteFailed() const { return m_bWriteFailed || m_bWriteBackFailed; }
    std::function<void(std::string_view)> m_fnNotice;
};

} // namespace toravel
