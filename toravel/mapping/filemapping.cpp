/*
 * Moves bytes between one file and its callers through a window that MoveWindow places on demand.
 * GetPointer maps that window as a view, while Transfer copies through a view that is already
 * there and otherwise goes to the file directly. Before the window moves, its view is written back
 * and, unless m_bNoFileFlush is set, the file is flushed. Failed writes and flushes are kept in
 * two flags that nothing here resets, so Close, Flush and WriteBack still report them later.
 */
#include "filemapping.h"

#include "texts.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace toravel {

CFileMapping::~CFileMapping() {
    Close();
}

bool CFileMapping::Open(std::string strPath, std::uint64_t nSize, bool bNoFileFlush,
                        Access nAccess) {
    const platform::Handle hFile = platform::OpenFile(strPath, nAccess);
    if (hFile == platform::kInvalidHandle) {
        return false;
    }
    return Attach(hFile, std::move(strPath), nSize, bNoFileFlush, nAccess);
}

bool CFileMapping::Attach(platform::Handle hFile, std::string strPath, std::uint64_t nSize,
                          bool bNoFileFlush, Access nAccess) {
    if (hFile == platform::kInvalidHandle) {
        return false;
    }
    // One object holds one file. An Attach that failed after this point leaves m_hFile set, so
    // another try is refused too until Close; the refused handle is closed because the caller has
    // given it up.
    if (m_hFile != platform::kInvalidHandle) {
        platform::CloseHandle(hFile);
        return false;
    }
    m_hFile = hFile;
    if (nSize == 0) {
        std::uint64_t lnFileSize = 0;
        if (!platform::QueryFileSize(m_hFile, lnFileSize)) {
            return false;
        }
        if (lnFileSize == 0) {
            m_nFileSize = std::numeric_limits<std::uint64_t>::max();
            return false;
        }
        nSize = lnFileSize;
    }
    const bool bWritable = nAccess != Access::ReadOnlyExisting;
    m_hMapping = platform::CreateMapping(m_hFile, nSize, bWritable);
    if (m_hMapping == platform::kInvalidHandle) {
        return false;
    }
    m_bNoFileFlush = bNoFileFlush;
    m_bWritable = bWritable;
    m_strPath = std::move(strPath);
    m_nFileSize = nSize;
    return true;
}

// ViewLength() is computed from the window bounds, so this must run before m_nViewBegin or
// m_nViewEnd change; otherwise the wrong length would be flushed and unmapped.
void CFileMapping::ReleaseView() {
    if (m_pView == nullptr) {
        return;
    }
    if (!platform::FlushView(reinterpret_cast<std::byte*>(m_pView), ViewLength())) {
        m_bWriteBackFailed = true;
    }
    platform::UnmapView(reinterpret_cast<std::byte*>(m_pView), ViewLength());
    m_pView = nullptr;
}

// Sets the bounds only and leaves mapping to GetPointer, so m_pView is null after a move. Callers
// make sure that nOffset is below m_nFileSize, since the subtraction below would wrap otherwise.
void CFileMapping::MoveWindow(std::uint64_t nOffset) {
    if (WindowHolds(nOffset)) {
        return;
    }
    if (m_bHasWindow) {
        ReleaseView();
        if (!m_bNoFileFlush && !platform::FlushFile(m_hFile)) {
            m_bWriteBackFailed = true;
        }
    }
    // The end is measured from the requested offset, not from the window start: a file that ends
    // less than one window after nOffset is viewed to its last byte.
    m_nViewBegin = nOffset - nOffset % kWindowSize;
    // In a file of 150,000,000 bytes, offset 10 gives the window 0 to 104,857,599. Offset
    // 50,000,000 has only 100,000,000 bytes after it, less than a window, so the window again
    // begins at 0 but runs to 149,999,999.
    m_nViewEnd =
        m_nFileSize - nOffset >= kWindowSize ? m_nViewBegin + kWindowSize - 1 : m_nFileSize - 1;
    m_bHasWindow = true;
}

BYTE* CFileMapping::GetPointer(const std::uint64_t& nOffset) {
    if (!IsOpen() || nOffset >= m_nFileSize) {
        return nullptr;
    }
    // Transfer may have placed this window without a view. MoveWindow then returns at once, and
    // the view is mapped over the bounds already set.
    if (m_pView == nullptr || !WindowHolds(nOffset)) {
        MoveWindow(nOffset);
        m_pView = reinterpret_cast<BYTE*>(
            platform::MapView(m_hMapping, m_nViewBegin, ViewLength(), m_bWritable));
        if (m_pView == nullptr) {
            // No view and nothing to write back: the next request maps afresh.
            m_bHasWindow = false;
            if (m_fnNotice) {
                m_fnNotice(texts::kMapViewFailed);
            }
            return nullptr;
        }
    }
    return m_pView + (nOffset - m_nViewBegin);
}

// GetPointer takes no lock itself, so the lock is held until the byte is read: another thread's
// GetByte, SetByte or Transfer could otherwise move the view away.
BYTE CFileMapping::GetByte(const std::uint64_t& nOffset) {
    Lock();
    const BYTE* p = GetPointer(nOffset);
    const BYTE btValue = p != nullptr ? *p : 0;
    Unlock();
    return btValue;
}

void CFileMapping::SetByte(const std::uint64_t& nOffset, BYTE btValue) {
    Lock();
    // A file opened read-only has a read-only view, and a store into it would fault.
    if (!m_bWritable) {
        Unlock();
        return;
    }
    if (BYTE* p = GetPointer(nOffset)) {
        *p = btValue;
    }
    Unlock();
}

bool CFileMapping::Transfer(void* pBuffer, std::uint64_t nOffset, std::uint64_t nLength,
                            bool bToBuffer) {
    std::uint64_t nDone = 0;
    return Transfer(pBuffer, nOffset, nLength, bToBuffer, nDone);
}

bool CFileMapping::Transfer(void* pBuffer, std::uint64_t nOffset, std::uint64_t nLength,
                            bool bToBuffer, std::uint64_t& nDone) {
    nDone = 0;
    if (!IsOpen() || pBuffer == nullptr || nOffset >= m_nFileSize || (!bToBuffer && !m_bWritable)) {
        return false;
    }
    Lock();
    // A request for 100 bytes that starts 40 before the end moves 40 and still returns true.
    nLength = std::min(nLength, m_nFileSize - nOffset);
    auto* pBytes = static_cast<BYTE*>(pBuffer);
    bool bResult = true;
    for (;;) {
        MoveWindow(nOffset);
        // With 300,000,000 bytes in the file, 300 bytes at offset 104,857,500 go as 100 up to the
        // window's end and 200 from the next window. A piece is 0 only when the request is empty,
        // which places the window and succeeds.
        const std::uint64_t nPiece = std::min(m_nViewEnd + 1 - nOffset, nLength);
        const auto nBytes = static_cast<std::size_t>(nPiece);
        if (m_pView != nullptr) {
            BYTE* pView = m_pView + (nOffset - m_nViewBegin);
            bToBuffer ? std::memcpy(pBytes, pView, nBytes) : std::memcpy(pView, pBytes, nBytes);
            nDone += nBytes;
        } else if (nBytes > 0 && bToBuffer) {
            bResult = platform::ReadAt(m_hFile, pBytes, nBytes, nOffset);
            nDone += bResult ? nBytes : 0;
        } else if (nBytes > 0) {
            std::size_t nWritten = 0;
            bResult =
                !FileShrank() && platform::WriteAt(m_hFile, pBytes, nBytes, nOffset, &nWritten);
            // What WriteAt reports as written counts even if it failed, so nDone may end inside a
            // piece; a failed read adds nothing.
            nDone += nWritten;
            if (!bResult) {
                m_bWriteFailed = true;
            }
        }
        // Tested before advancing, so MoveWindow is never asked for the offset just past the
        // file's end.
        if (!bResult || nPiece == nLength) {
            break;
        }
        pBytes += nPiece;
        nOffset += nPiece;
        nLength -= nPiece;
    }
    Unlock();
    return bResult;
}

bool CFileMapping::ReadDirect(void* pBuffer, std::uint64_t nOffset, std::size_t nLength) const {
    // Comparing with the bytes left avoids the overflow that nOffset + nLength could have. An
    // offset equal to the size passes only with length 0.
    if (!IsOpen() || pBuffer == nullptr || nOffset > m_nFileSize ||
        nLength > m_nFileSize - nOffset) {
        return false;
    }
    return nLength == 0 || platform::ReadAt(m_hFile, pBuffer, nLength, nOffset);
}

bool CFileMapping::FileShrank() const {
    std::uint64_t nSize = 0;
    if (!platform::QueryFileSize(m_hFile, nSize)) {
        return true;
    }
    return nSize < m_nFileSize;
}

bool CFileMapping::SizeUnchanged() const {
    std::uint64_t nSize = 0;
    return m_hFile != platform::kInvalidHandle && platform::QueryFileSize(m_hFile, nSize) &&
           nSize == m_nFileSize;
}

bool CFileMapping::StartWriteBack(std::uint64_t nOffset, std::uint64_t nLength) {
    if (m_hFile == platform::kInvalidHandle ||
        !platform::StartWriteBack(m_hFile, nOffset, nLength)) {
        m_bWriteBackFailed = true;
        return false;
    }
    return true;
}

bool CFileMapping::AwaitWriteBack(std::uint64_t nOffset, std::uint64_t nLength) {
    if (m_hFile == platform::kInvalidHandle ||
        !platform::AwaitWriteBack(m_hFile, nOffset, nLength)) {
        m_bWriteBackFailed = true;
        return false;
    }
    return true;
}

bool CFileMapping::WriteBack() {
    if (m_hFile == platform::kInvalidHandle) {
        return false;
    }
    // The view goes first, so that its changed bytes are in the file when that is forced to the
    // disk. A failure here does not skip the file flush.
    if (m_pView != nullptr &&
        !platform::FlushView(reinterpret_cast<std::byte*>(m_pView), ViewLength())) {
        m_bWriteBackFailed = true;
    }
    if (!m_bNoFileFlush && !platform::FlushFile(m_hFile)) {
        m_bWriteBackFailed = true;
    }
    return !AnyWriteFailed();
}

bool CFileMapping::Flush() {
    // FlushWritten runs first, so the bytes are flushed even when an earlier direct write already
    // makes the result false.
    return FlushWritten() && !AnyWriteFailed();
}

bool CFileMapping::FlushWritten() {
    if (m_hFile == platform::kInvalidHandle) {
        return false;
    }
    if (m_pView != nullptr &&
        !platform::FlushView(reinterpret_cast<std::byte*>(m_pView), ViewLength())) {
        m_bWriteBackFailed = true;
    }
    if (!platform::FlushFile(m_hFile)) {
        m_bWriteBackFailed = true;
    }
    return !m_bWriteBackFailed;
}

bool CFileMapping::Close() {
    if (m_hFile == platform::kInvalidHandle) {
        return false;
    }
    ReleaseView();
    if (!m_bNoFileFlush && !platform::FlushFile(m_hFile)) {
        m_bWriteBackFailed = true;
    }
    if (m_hMapping != platform::kInvalidHandle) {
        platform::CloseHandle(m_hMapping);
        m_hMapping = platform::kInvalidHandle;
    }
    if (!platform::CloseHandle(m_hFile)) {
        m_bWriteBackFailed = true;
    }
    // Cleared even if closing failed, so the destructor's Close after an explicit one returns at
    // once and no handle is closed twice.
    m_hFile = platform::kInvalidHandle;
    m_bHasWindow = false;
    return !AnyWriteFailed();
}

// The mutex is recursive: a caller that holds the lock around GetPointer may still call GetByte,
// SetByte or Transfer. Each Lock needs its own Unlock.
void CFileMapping::Lock() {
    m_bLocked.store(true, std::memory_order_relaxed);
    m_Lock.lock();
}

void CFileMapping::Unlock() {
    m_Lock.unlock();
    m_bLocked.store(false, std::memory_order_relaxed);
}

} // namespace toravel
