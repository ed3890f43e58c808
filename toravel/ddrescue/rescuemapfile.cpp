/*
 * Keeps the handle, path and size of one mapfile from Open until destruction. Each read hands its
 * own offset to the platform layer, so nothing here changes between reads.
 */
#include "rescuemapfile.h"

#include "formattext.h"
#include "texts.h"

namespace toravel::ddrescue {

CRescueMapFile::~CRescueMapFile() {
    if (m_hFile != platform::kInvalidHandle) {
        platform::CloseHandle(m_hFile);
    }
}

bool CRescueMapFile::Open(const std::string& strPath, std::string& strFailure) {
    m_strPath = strPath;
    m_hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    // When only the size query fails, the handle is already in m_hFile and the destructor closes
    // it.
    if (m_hFile == platform::kInvalidHandle || !platform::QueryFileSize(m_hFile, m_nSize)) {
        strFailure = FormatText(texts::kOpenFailed, {strPath});
        return false;
    }
    return true;
}

bool CRescueMapFile::ReadAt(char* pBuffer, std::size_t nLength, std::uint64_t nOffset) const {
    return platform::ReadAt(m_hFile, pBuffer, nLength, nOffset);
}

std::string CRescueMapFile::InvalidLine(std::uint64_t nLine, std::string_view strReason) const {
    return FormatText(texts::kRescueMapInvalid, {m_strPath, nLine, strReason});
}

} // namespace toravel::ddrescue
