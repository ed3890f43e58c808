// Small helpers for tests that need files: a temporary folder removed with everything in it, and
// whole-file reads and writes. Paths are UTF-8 text, as the program's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace toravel::test {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    // The path of a file in the folder (strName in UTF-8), as UTF-8 text.
    std::string File(const std::string& strName) const;

private:
    std::filesystem::path m_Path;
};

// A path as UTF-8 text.
std::string Utf8(const std::filesystem::path& path);

Bytes ReadBytes(const std::string& strPath);
void WriteBytes(const std::string& strPath, const Bytes& bytes);
// Writes strText's bytes as the whole file.
void WriteText(const std::string& strPath, const std::string& strText);
// A file of nSize bytes that reads as zeros and takes no disk space.
void MakeSparse(const std::string& strPath, std::uint64_t nSize);
// Writes bytes at an offset of an existing file.
void PatchBytes(const std::string& strPath, std::uint64_t nOffset, const Bytes& bytes);
// Reads nLength bytes at an offset.
Bytes ReadBytesAt(const std::string& strPath, std::uint64_t nOffset, std::size_t nLength);
// Takes every write permission away from a file.
void MakeReadOnly(const std::string& strPath);

// While it lives, the calling thread is subject to file permissions even as root, so that a
// read-only file really cannot be opened for writing.
class ScopedFilePermissions {
public:
    ScopedFilePermissions();
    ~ScopedFilePermissions();
    ScopedFilePermissions(const ScopedFilePermissions&) = delete;
    ScopedFilePermissions& operator=(const ScopedFilePermissions&) = delete;

private:
    bool m_bDropped = false;
};

// For a child process about to exec: drops the permission overrides for good.
void DropFileOverridesForExec();

// A message text as the program shows it: its first "%s" replaced by strFirst, a second (if any)
// by strSecond.
std::string MessageText(const char* pszFormat, const std::string& strFirst,
                        const std::string& strSecond = {});

} // namespace toravel::test
