#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toravel::platform {

namespace {

int Fd(Handle h) {
    return static_cast<int>(h);
}

} // namespace

std::filesystem::path PathFromUtf8(std::string_view strUtf8) {
    return std::filesystem::path(std::string(strUtf8));
}

Handle OpenFile(std::string_view strPathUtf8, Access nAccess) {
    int nFlags = O_CLOEXEC;
    switch (nAccess) {
    case Access::ReadWriteAlways:
        nFlags |= O_RDWR | O_CREAT;
        break;
    case Access::ReadWriteExisting:
        nFlags |= O_RDWR;
        break;
    case Access::ReadOnlyExisting:
        nFlags |= O_RDONLY;
        break;
    }
    const std::string strPath = PathFromUtf8(strPathUtf8).native();
    auto open = [&](int nWith) {
        int fd = -1;
        do {
            fd = ::open(strPath.c_str(), nWith, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // A source map is evidence: leave even its access time alone where the owner may ask for it.
    int fd = nAccess == Access::ReadOnlyExisting ? open(nFlags | O_NOATIME) : open(nFlags);
    if (fd < 0 && errno == EPERM && nAccess == Access::ReadOnlyExisting) {
        fd = open(nFlags);
    }
    if (fd < 0) {
        return kInvalidHandle;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kInvalidHandle;
    }
    return fd;
}

bool QueryFileSize(Handle hFile, std::uint64_t& nSize) {
    struct stat st {};
    if (::fstat(Fd(hFile), &st) != 0) {
        return false;
    }
    nSize = static_cast<std::uint64_t>(st.st_size);
    return true;
}

Handle CreateMapping(Handle hFile, std::uint64_t nSize, bool bWritable) {
    std::uint64_t nCurrent = 0;
    if (nSize == 0 || !QueryFileSize(hFile, nCurrent)) {
        return kInvalidHandle;
    }
    if (nCurrent < nSize) {
        if (!bWritable || ::ftruncate(Fd(hFile), static_cast<off_t>(nSize)) != 0) {
            return kInvalidHandle;
        }
    }
    // The mapping holds the file open on its own, as a mapping object does.
    const int fd = ::fcntl(Fd(hFile), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? kInvalidHandle : fd;
}

std::byte* MapView(Handle hMapping, std::uint64_t nOffset, std::size_t nLength, bool bWritable) {
    const int nProt = bWritable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p =
        ::mmap(nullptr, nLength, nProt, MAP_SHARED, Fd(hMapping), static_cast<off_t>(nOffset));
    return p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
}

bool FlushView(std::byte* pView, std::size_t nLength) {
    // Writes through a shared mapping are in the page cache, seen by every reader of the file;
    // this only reports a write-back error the kernel may hold.
    return ::msync(pView, nLength, MS_ASYNC) == 0;
}

bool UnmapView(std::byte* pView, std::size_t nLength) {
    return ::munmap(pView, nLength) == 0;
}

bool FlushFile(Handle hFile) {
    return ::fsync(Fd(hFile)) == 0;
}

bool CloseHandle(Handle hHandle) {
    return ::close(Fd(hHandle)) == 0;
}

bool ReadAt(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset) {
    auto* p = static_cast<char*>(pBuffer);
    while (nLength > 0) {
        const ssize_t n = ::pread(Fd(hFile), p, nLength, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        nLength -= static_cast<std::size_t>(n);
        nOffset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool WriteAt(Handle hFile, const void* pBuffer, std::size_t nLength, std::uint64_t nOffset) {
    const auto* p = static_cast<const char*>(pBuffer);
    while (nLength > 0) {
        const ssize_t n = ::pwrite(Fd(hFile), p, nLength, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        nLength -= static_cast<std::size_t>(n);
        nOffset += static_cast<std::uint64_t>(n);
    }
    return true;
}

int LastSystemError() {
    return errno;
}

} // namespace toravel::platform
