/*
 * Makes, reads, patches and removes files for tests, and lets a test running as root still meet
 * file permissions. TempDir owns a folder and hands out UTF-8 paths in it; the read and write
 * functions turn such text back into a native path before opening it. On Linux the last part edits
 * the thread's capabilities, for a scope or ahead of an exec.
 */
#include "testfiles.h"

#include <fstream>
#include <random>
#include <stdexcept>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace toravel::test {

TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int nAttempt = 0; nAttempt < 100; ++nAttempt) {
        const std::filesystem::path path = base / ("toravel-test-" + std::to_string(random()));
        // create_directory returns false when the folder already exists, so a clash draws a new
        // number and a folder made by another run is not adopted.
        if (std::filesystem::create_directory(path)) {
            m_Path = path;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code error;
    // Read-only files and folders made by a test must not stop the clean-up.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Path, error)) {
        // A folder gets its permissions before the loop's next step descends into it, so one a
        // test had locked can still be listed and emptied.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(m_Path, error);
}

std::string TempDir::File(const std::string& strName) const {
    return Utf8(m_Path / std::filesystem::path(std::u8string(strName.begin(), strName.end())));
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string strUtf8 = path.u8string();
    return std::string(strUtf8.begin(), strUtf8.end());
}

namespace {

std::filesystem::path Native(const std::string& strPath) {
    // Going through u8string makes the text count as UTF-8 on every platform; a plain std::string
    // would be taken in the platform's narrow encoding.
    return std::filesystem::path(std::u8string(strPath.begin(), strPath.end()));
}

} // namespace

Bytes ReadBytes(const std::string& strPath) {
    std::ifstream in(Native(strPath), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + strPath);
    }
    Bytes bytes(std::filesystem::file_size(Native(strPath)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const std::string& strPath, const Bytes& bytes) {
    std::ofstream out(Native(strPath), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends here, since writing to a failed stream does nothing and leaves it
    // failed.
    if (!out) {
        throw std::runtime_error("cannot write " + strPath);
    }
}

void WriteText(const std::string& strPath, const std::string& strText) {
    WriteBytes(strPath, Bytes(strText.begin(), strText.end()));
}

void MakeSparse(const std::string& strPath, std::uint64_t nSize) {
    // Creates the file, which resize_file needs, and empties an old one so that no earlier bytes
    // remain.
    WriteBytes(strPath, {});
    std::filesystem::resize_file(Native(strPath), nSize);
}

void PatchBytes(const std::string& strPath, std::uint64_t nOffset, const Bytes& bytes) {
    // Opening with in and out keeps the existing contents and fails if there is no file; the check
    // after the write reports both.
    std::fstream file(Native(strPath), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(nOffset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot patch " + strPath);
    }
}

Bytes ReadBytesAt(const std::string& strPath, std::uint64_t nOffset, std::size_t nLength) {
    Bytes bytes(nLength);
    std::ifstream in(Native(strPath), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(nOffset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(nLength));
    // A read that meets the end of the file early fails the stream, so a range reaching past it
    // throws.
    if (!in) {
        throw std::runtime_error("cannot read " + strPath);
    }
    return bytes;
}

void MakeReadOnly(const std::string& strPath) {
    std::filesystem::permissions(Native(strPath), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
}

#ifdef __linux__

namespace {

// One bit per capability number: 1, 2 and 3 give 2 + 4 + 8 = 14. All are below 32, hence in
// data[0].
constexpr std::uint32_t kOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool SetEffectiveOverrides(bool bOn) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    if (bOn) {
        // Only permitted capabilities can be made effective. Switching off leaves the permitted
        // set alone, which is what lets them come back here.
        data[0].effective |= data[0].permitted & kOverrides;
    } else {
        data[0].effective &= ~kOverrides;
        data[0].inheritable &= ~kOverrides;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ScopedFilePermissions::ScopedFilePermissions() {
    // Stays false for other users or when the change fails, so the destructor restores only what
    // was dropped.
    m_bDropped = ::geteuid() == 0 && SetEffectiveOverrides(false);
}

ScopedFilePermissions::~ScopedFilePermissions() {
    if (m_bDropped) {
        SetEffectiveOverrides(true);
    }
}

void DropFileOverridesForExec() {
    if (::geteuid() != 0) {
        return;
    }
    // An exec by root rebuilds its capabilities from the bounding and inheritable sets, so
    // clearing the effective set alone would not last.
    for (int nCap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        ::prctl(PR_CAPBSET_DROP, nCap, 0, 0, 0);
    }
    SetEffectiveOverrides(false);
}

#else // Elsewhere a read-only file is read-only for every user already.

ScopedFilePermissions::ScopedFilePermissions() = default;
ScopedFilePermissions::~ScopedFilePermissions() = default;
void DropFileOverridesForExec() {}

#endif

std::string MessageText(const char* pszFormat, const std::string& strFirst,
                        const std::string& strSecond) {
    std::string strText = pszFormat;
    // The format must hold at least one "%s": without it find gives npos and replace throws
    // std::out_of_range.
    strText.replace(strText.find("%s"), 2, strFirst);
    if (const std::size_t nAt = strText.find("%s"); nAt != std::string::npos) {
        strText.replace(nAt, 2, strSecond);
    }
    return strText;
}

} // namespace toravel::test
