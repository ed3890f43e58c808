// A disk with unreadable sectors for a real ddrescue run, loaded into it with LD_PRELOAD: reads
// of the file whose path ends with TORAVEL_BAD_FILE fail with EIO where they reach a byte of
// TORAVEL_BAD_RANGES ("first-end,first-end", byte offsets, the end not included); the bytes in
// front of the first bad one are read as usual, as a drive hands out what it read before an error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

struct Range {
    unsigned long long nFirst;
    unsigned long long nEnd;
};

const std::vector<Range>& BadRanges() {
    static const std::vector<Range> ranges = [] {
        std::vector<Range> parsed;
        const char* pszText = std::getenv("TORAVEL_BAD_RANGES");
        while (pszText != nullptr && *pszText != '\0') {
            Range range{};
            int nUsed = 0;
            if (std::sscanf(pszText, "%llu-%llu%n", &range.nFirst, &range.nEnd, &nUsed) != 2) {
                break;
            }
            parsed.push_back(range);
            pszText += nUsed;
            pszText += *pszText == ',' ? 1 : 0;
        }
        return parsed;
    }();
    return ranges;
}

bool IsBadFile(int fd) {
    const char* pszSuffix = std::getenv("TORAVEL_BAD_FILE");
    if (pszSuffix == nullptr) {
        return false;
    }
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    char szPath[4096];
    const ssize_t nLength = readlink(szLink, szPath, sizeof szPath);
    const std::size_t nSuffix = std::strlen(pszSuffix);
    return nLength >= 0 && static_cast<std::size_t>(nLength) >= nSuffix &&
           std::memcmp(szPath + nLength - nSuffix, pszSuffix, nSuffix) == 0;
}

// How many of the nBytes at nPos may be read before the first bad byte.
std::size_t Readable(unsigned long long nPos, std::size_t nBytes) {
    std::size_t nAllowed = nBytes;
    for (const Range& range : BadRanges()) {
        if (range.nFirst < nPos + nAllowed && range.nEnd > nPos) {
            nAllowed = range.nFirst <= nPos ? 0 : static_cast<std::size_t>(range.nFirst - nPos);
        }
    }
    return nAllowed;
}

template <typename F> F Next(const char* pszName) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, pszName));
}

} // namespace

extern "C" ssize_t read(int fd, void* pBuffer, std::size_t nBytes) {
    static const auto real = Next<ssize_t (*)(int, void*, std::size_t)>("read");
    if (nBytes > 0 && IsBadFile(fd)) {
        const off_t nPos = lseek(fd, 0, SEEK_CUR);
        if (nPos >= 0) {
            nBytes = Readable(static_cast<unsigned long long>(nPos), nBytes);
            if (nBytes == 0) {
                errno = EIO;
                return -1;
            }
        }
    }
    return real(fd, pBuffer, nBytes);
}

extern "C" ssize_t pread64(int fd, void* pBuffer, std::size_t nBytes, off_t nOffset) {
    static const auto real = Next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread64");
    if (nBytes > 0 && IsBadFile(fd)) {
        nBytes = Readable(static_cast<unsigned long long>(nOffset), nBytes);
        if (nBytes == 0) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, pBuffer, nBytes, nOffset);
}

extern "C" ssize_t pread(int fd, void* pBuffer, std::size_t nBytes, off_t nOffset) {
    return pread64(fd, pBuffer, nBytes, nOffset);
}
