// CStorageReader: reads a file as the storage device holds it, past the system's cache, where the
// file system allows that (not on ramfs, for one); elsewhere through the cache, and says so. A
// file just written may sit in the cache unwritten or written wrongly: only a read from the
// device shows what reached it.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace toravel::insight {

class CStorageReader {
public:
    static constexpr std::size_t kAlignment = platform::kUncachedAlignment;

    CStorageReader() = default;
    ~CStorageReader();
    CStorageReader(const CStorageReader&) = delete;
    CStorageReader& operator=(const CStorageReader&) = delete;

    // Opens a regular file for reading, past the cache when its file system lets a read through,
    // through the cache otherwise. False when it cannot be opened at all, LastSystemError() saying
    // why.
    bool Open(const std::string& strPath);
    // True when reads come from the storage device.
    bool Uncached() const { return m_bUncached; }
    const std::string& GetFilePath() const { return m_strPath; }
    bool QuerySize(std::uint64_t& nSize) const;
    bool QueryIdentity(platform::FileIdentity& identity) const;

    // Reads nLength bytes at nOffset, a multiple of kAlignment, into pBuffer, which is aligned to
    // kAlignment and has room for nLength rounded up to it. False when they cannot all be read.
    // Several threads may read at once.
    bool Read(void* pBuffer, std::uint64_t nOffset, std::size_t nLength) const;

private:
    platform::Handle m_hFile = platform::kInvalidHandle;
    bool m_bUncached = false;
    std::string m_strPath;
};

// A buffer for CStorageReader::Read: nSize bytes rounded up to the alignment, aligned to it.
class CAlignedBuffer {
public:
    explicit CAlignedBuffer(std::size_t nSize);
    ~CAlignedBuffer();
    CAlignedBuffer(const CAlignedBuffer&) = delete;
    CAlignedBuffer& operator=(const CAlignedBuffer&) = delete;
    CAlignedBuffer(CAlignedBuffer&& other) noexcept;
    CAlignedBuffer& operator=(CAlignedBuffer&&) = delete;

    std::uint8_t* data() { return m_pBytes; }
    const std::uint8_t* data() const { return m_pBytes; }

private:
    std::uint8_t* m_pBytes = nullptr;
};

} // namespace toravel::insight
