// A GNU ddrescue mapfile opened once for reading, shared by its readers.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace toravel::ddrescue {

// A mapfile opened once for reading; its readers share the handle and read it at offsets, so
// that many threads may read it at once. Reads never go beyond the size it had when opened.
class CRescueMapFile {
public:
    CRescueMapFile() = default;
    ~CRescueMapFile();
    CRescueMapFile(const CRescueMapFile&) = delete;
    CRescueMapFile& operator=(const CRescueMapFile&) = delete;

    // False with strFailure "打开文件%s失败！" when the file cannot be opened or is not a file.
    bool Open(const std::string& strPath, std::string& strFailure);

    const std::string& Path() const { return m_strPath; }
    std::uint64_t Size() const { return m_nSize; }
    // Which file it is, for an output that must not be written over it.
    bool QueryIdentity(platform::FileIdentity& identity) const {
        return m_hFile != platform::kInvalidHandle &&
               platform::QueryFileIdentity(m_hFile, identity);
    }
    bool ReadAt(char* pBuffer, std::size_t nLength, std::uint64_t nOffset) const;

    // The refusal of line nLine for strReason: "文件%s第%I64u行不是合法的 ddrescue 映射：%s！".
    std::string InvalidLine(std::uint64_t nLine, std::string_view strReason) const;

private:
    platform::Handle m_hFile = platform::kInvalidHandle;
    std::string m_strPath;
    std::uint64_t m_nSize = 0;
};

} // namespace toravel::ddrescue
