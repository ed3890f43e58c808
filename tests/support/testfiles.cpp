#include "testfiles.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace toravel::test {

TempDir::TempDir() {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "toravel-test-XXXXXX").string();
    if (::mkdtemp(strTemplate.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_Path = strTemplate;
}

TempDir::~TempDir() {
    std::error_code error;
    // Read-only files and folders made by a test must not stop the clean-up.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Path, error)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(m_Path, error);
}

Bytes ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + strPath);
    }
    Bytes bytes(std::filesystem::file_size(strPath));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const std::string& strPath, const Bytes& bytes) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + strPath);
    }
}

void MakeSparse(const std::string& strPath, std::uint64_t nSize) {
    const int fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(nSize)) != 0) {
        throw std::runtime_error("cannot make " + strPath);
    }
    ::close(fd);
}

void PatchBytes(const std::string& strPath, std::uint64_t nOffset, const Bytes& bytes) {
    const int fd = ::open(strPath.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(nOffset)) !=
                      static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot patch " + strPath);
    }
    ::close(fd);
}

Bytes ReadBytesAt(const std::string& strPath, std::uint64_t nOffset, std::size_t nLength) {
    Bytes bytes(nLength);
    const int fd = ::open(strPath.c_str(), O_RDONLY);
    if (fd < 0 || ::pread(fd, bytes.data(), nLength, static_cast<off_t>(nOffset)) !=
                      static_cast<ssize_t>(nLength)) {
        throw std::runtime_error("cannot read " + strPath);
    }
    ::close(fd);
    return bytes;
}

namespace {

constexpr std::uint32_t kOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool SetEffectiveOverrides(bool bOn) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    if (bOn) {
        data[0].effective |= data[0].permitted & kOverrides;
    } else {
        data[0].effective &= ~kOverrides;
        data[0].inheritable &= ~kOverrides;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ScopedFilePermissions::ScopedFilePermissions() {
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
    for (int nCap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        ::prctl(PR_CAPBSET_DROP, nCap, 0, 0, 0);
    }
    SetEffectiveOverrides(false);
}

} // namespace toravel::test
