/*
 * Opens a file past the system's cache if one trial read gets through, and otherwise reopens it
 * through the cache. The outcome stays in m_bUncached, which decides how Read works: uncached it
 * asks for whole aligned blocks, cached for exactly the bytes wanted. CAlignedBuffer rounds its
 * size with the same RoundUp, so a buffer made for nLength also holds the rounded read.
 */
#include "storagereader.h"

#include <new>
#include <utility>

namespace toravel::insight {

namespace {

// If kAlignment were 4096, lengths 1 and 4096 would both give 4096, 4097 would give 8192, and 0
// stays 0.
constexpr std::size_t RoundUp(std::size_t nLength) {
    return (nLength + CStorageReader::kAlignment - 1) / CStorageReader::kAlignment *
           CStorageReader::kAlignment;
}

} // namespace

CStorageReader::~CStorageReader() {
    if (m_hFile != platform::kInvalidHandle) {
        platform::CloseHandle(m_hFile);
    }
}

bool CStorageReader::Open(const std::string& strPath) {
    m_strPath = strPath;
    m_hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyUncached);
    if (m_hFile != platform::kInvalidHandle) {
        // Some file systems accept the open and refuse the reads: one read tells.
        CAlignedBuffer probe(kAlignment);
        std::size_t nRead = 0;
        if (platform::ReadUpTo(m_hFile, probe.data(), kAlignment, 0, nRead)) {
            m_bUncached = true;
            return true;
        }
        // Closed before m_hFile is overwritten below, or this handle would leak.
        platform::CloseHandle(m_hFile);
    }
    m_hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    return m_hFile != platform::kInvalidHandle;
}

bool CStorageReader::QuerySize(std::uint64_t& nSize) const {
    return m_hFile != platform::kInvalidHandle && platform::QueryFileSize(m_hFile, nSize);
}

bool CStorageReader::QueryIdentity(platform::FileIdentity& identity) const {
    return m_hFile != platform::kInvalidHandle && platform::QueryFileIdentity(m_hFile, identity);
}

bool CStorageReader::Read(void* pBuffer, std::uint64_t nOffset, std::size_t nLength) const {
    if (m_hFile == platform::kInvalidHandle) {
        return false;
    }
    if (!m_bUncached) {
        return nLength == 0 || platform::ReadAt(m_hFile, pBuffer, nLength, nOffset);
    }
    // Whole aligned pieces are read; the last one ends where the file does.
    std::size_t nRead = 0;
    // A short count is no failure in itself: for a file's last 100 bytes a whole block is
    // requested, and nRead of 100 is enough.
    return platform::ReadUpTo(m_hFile, pBuffer, RoundUp(nLength), nOffset, nRead) &&
           nRead >= nLength;
}

CAlignedBuffer::CAlignedBuffer(std::size_t nSize)
    : m_pBytes(static_cast<std::uint8_t*>(::operator new (
          RoundUp(nSize == 0 ? 1 : nSize), std::align_val_t{CStorageReader::kAlignment}))) {}

CAlignedBuffer::~CAlignedBuffer() {
    // Null once a move has taken the block; the delete must name the alignment that the new used.
    if (m_pBytes != nullptr) {
        ::operator delete (m_pBytes, std::align_val_t{CStorageReader::kAlignment});
    }
}

CAlignedBuffer::CAlignedBuffer(CAlignedBuffer&& other) noexcept
    : m_pBytes(std::exchange(other.m_pBytes, nullptr)) {}

} // namespace toravel::insight
