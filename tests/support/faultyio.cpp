/*
 * Defines several file calls of the C library under their own names, so that the program's calls
 * arrive here first; what is not made to fail goes on to the next definition, found with dlsym.
 * One global plan says which kind of call fails, for which path suffix and with what errno:
 * ScopedFault fills and arms it, its destructor disarms it. A second global holds the function
 * that ScopedReadWatch wants run before matching reads. Each exists once per process, so a second
 * object of a kind overwrites the first one's settings, and the end of either switches them off.
 */
#include "faultyio.h"

#include "fdpath.h"
#include "swapopen.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace toravel::test {

namespace {

struct Plan {
    FaultCall nCall;
    std::string strSuffix;
    int nErrno;
    // For reads and writes, the bytes that may still pass, counted down as they do; for WriteBack,
    // the offset of the bad byte, which stays as it is.
    std::uint64_t nAllowance;
    int nFailures;
};

std::mutex g_FaultLock;
Plan g_Plan;
std::atomic<bool> g_bFaultsArmed = false;

// True when this call must fail; errno is then set. A write that the allowance covers only in part
// is cut to what is left (nBytes becomes smaller) and goes through, as on a disk that fills up.
bool ShouldFail(FaultCall nCall, int fd, std::size_t& nBytes) {
    if (!g_bFaultsArmed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock(g_FaultLock);
    if (g_Plan.nCall != nCall) {
        return false;
    }
    if (!FdPathEndsWith(fd, g_Plan.strSuffix)) {
        return false;
    }
    // Flushes come with 0 bytes, which would fit into whatever allowance is left, so they are kept
    // out of this test and fail each time.
    if (nCall != FaultCall::Flush && g_Plan.nAllowance >= nBytes) {
        g_Plan.nAllowance -= nBytes;
        return false;
    }
    // With 100 bytes allowed, a write of 60 passes and leaves 40, the next write of 60 is cut to
    // 40, and the one after it fails. A read is not cut: it fails whole and leaves the allowance
    // unchanged.
    if (nCall == FaultCall::Write && g_Plan.nAllowance > 0) {
        nBytes = static_cast<std::size_t>(g_Plan.nAllowance);
        g_Plan.nAllowance = 0;
        return false;
    }
    ++g_Plan.nFailures;
    errno = g_Plan.nErrno;
    return true;
}

struct ReadWatch {
    std::string strSuffix;
    std::function<void(std::uint64_t)> fnBeforeRead;
};

std::mutex g_WatchLock;
ReadWatch g_Watch;
std::atomic<bool> g_bWatching = false;

void BeforeRead(int fd, off_t nOffset) {
    if (!g_bWatching.load(std::memory_order_acquire)) {
        return;
    }
    std::function<void(std::uint64_t)> fnBeforeRead;
    {
        std::lock_guard lock(g_WatchLock);
        if (!FdPathEndsWith(fd, g_Watch.strSuffix)) {
            return;
        }
        // Copied so that it runs without the lock: a function that itself calls pread comes back
        // into BeforeRead, and would block on a mutex its own thread holds.
        fnBeforeRead = g_Watch.fnBeforeRead;
    }
    fnBeforeRead(static_cast<std::uint64_t>(nOffset));
}

template <typename Fn> Fn Next(const char* pszName);

// For WriteBack: true, with errno set, when a wait for [nOffset, nEnd) must fail (nEnd 0: the
// file's end), because the bad spot lies inside.
bool WriteBackFails(int fd, std::uint64_t nOffset, std::uint64_t nEnd) {
    if (!g_bFaultsArmed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock(g_FaultLock);
    if (g_Plan.nCall != FaultCall::WriteBack || !FdPathEndsWith(fd, g_Plan.strSuffix)) {
        return false;
    }
    // The present size stands in for the end, so that a file which does not yet reach the bad spot
    // is flushed without an error.
    if (nEnd == 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return false;
        }
        nEnd = static_cast<std::uint64_t>(st.st_size);
    }
    // Fails only when the byte at nAllowance lies in the range: with 4096, a wait for 0 to 4096
    // passes and one for 4096 to 8192 fails.
    if (nEnd <= g_Plan.nAllowance || nOffset > g_Plan.nAllowance) {
        return false;
    }
    ++g_Plan.nFailures;
    errno = g_Plan.nErrno;
    return true;
}

// For UncachedOpen: true, with errno set, when this open must be refused.
bool OpenFails(const char* pszPath, int nFlags) {
    if ((nFlags & O_DIRECT) == 0 || !g_bFaultsArmed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock(g_FaultLock);
    // No descriptor exists yet, so the suffix is compared with the path as the caller wrote it,
    // links unresolved.
    const std::string strPath = pszPath;
    const std::string& strSuffix = g_Plan.strSuffix;
    if (g_Plan.nCall != FaultCall::UncachedOpen || strPath.size() < strSuffix.size() ||
        strPath.compare(strPath.size() - strSuffix.size(), std::string::npos, strSuffix) != 0) {
        return false;
    }
    ++g_Plan.nFailures;
    errno = g_Plan.nErrno;
    return true;
}

// RTLD_NEXT searches behind the object that holds this code; an ordinary lookup could return the
// function defined here, which would then call itself without end.
template <typename Fn> Fn Next(const char* pszName) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, pszName));
}

} // namespace

ScopedFault::ScopedFault(FaultCall nCall, std::string strPathSuffix, int nErrno,
                         std::uint64_t nAfterBytes) {
    std::lock_guard lock(g_FaultLock);
    g_Plan = {nCall, std::move(strPathSuffix), nErrno, nAfterBytes, 0};
    // Armed last, when the plan is complete.
    g_bFaultsArmed.store(true, std::memory_order_release);
}

ScopedFault::~ScopedFault() {
    g_bFaultsArmed.store(false, std::memory_order_release);
}

int ScopedFault::Failures() const {
    std::lock_guard lock(g_FaultLock);
    return g_Plan.nFailures;
}

ScopedReadWatch::ScopedReadWatch(std::string strPathSuffix,
                                 std::function<void(std::uint64_t)> fnBeforeRead) {
    std::lock_guard lock(g_WatchLock);
    g_Watch = {std::move(strPathSuffix), std::move(fnBeforeRead)};
    g_bWatching.store(true, std::memory_order_release);
}

ScopedReadWatch::~ScopedReadWatch() {
    g_bWatching.store(false, std::memory_order_release);
    std::lock_guard lock(g_WatchLock);
    g_Watch = {};
}

} // namespace toravel::test

using toravel::test::BeforeRead;
using toravel::test::FaultCall;
using toravel::test::Next;
using toravel::test::OpenFails;
using toravel::test::ShouldFail;
using toravel::test::WriteBackFails;

extern "C" ssize_t pread(int fd, void* pBuffer, size_t nBytes, off_t nOffset) {
    // Looked up at the first call and kept for later ones.
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    BeforeRead(fd, nOffset);
    // The watch runs first, so it is also told of reads that are then made to fail.
    return ShouldFail(FaultCall::Read, fd, nBytes) ? -1 : next(fd, pBuffer, nBytes, nOffset);
}

extern "C" ssize_t pwrite(int fd, const void* pBuffer, size_t nBytes, off_t nOffset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    // ShouldFail takes nBytes by reference and is evaluated first, so next gets the count that may
    // have been cut.
    return ShouldFail(FaultCall::Write, fd, nBytes) ? -1 : next(fd, pBuffer, nBytes, nOffset);
}

extern "C" int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    std::size_t nNone = 0;
    // The plan has one kind of call, so at most one of the two checks fails and counts. The
    // offsets 0 and 0 ask about the whole file.
    return ShouldFail(FaultCall::Flush, fd, nNone) || WriteBackFails(fd, 0, 0) ? -1 : next(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto next = Next<int (*)(int)>("fdatasync");
    std::size_t nNone = 0;
    return ShouldFail(FaultCall::Flush, fd, nNone) || WriteBackFails(fd, 0, 0) ? -1 : next(fd);
}

// Write-back started or awaited by range fails as a flush does; a bad spot fails the waits.
extern "C" int sync_file_range(int fd, off_t nOffset, off_t nBytes, unsigned int nFlags) {
    static const auto next = Next<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range");
    std::size_t nNone = 0;
    const auto nBegin = static_cast<std::uint64_t>(nOffset);
    // A length of 0 means up to the file's end for sync_file_range, as an nEnd of 0 does for
    // WriteBackFails, so it is handed on as 0 and not added to nBegin.
    const bool bWait = (nFlags & SYNC_FILE_RANGE_WAIT_AFTER) != 0;
    if (ShouldFail(FaultCall::Flush, fd, nNone) ||
        (bWait && WriteBackFails(fd, nBegin, nBytes == 0 ? 0 : nBegin + nBytes))) {
        return -1;
    }
    return next(fd, nOffset, nBytes, nFlags);
}

namespace {

int OpenWith(int (*next)(const char*, int, ...), const char* pszPath, int nFlags, va_list args) {
    mode_t nMode = 0;
    // The mode is there to be read only with these flags. O_TMPFILE is made of several bits, one
    // of them shared with O_DIRECTORY, so all of them must be set.
    if ((nFlags & O_CREAT) != 0 || (nFlags & O_TMPFILE) == O_TMPFILE) {
        nMode = static_cast<mode_t>(va_arg(args, unsigned int));
    }
    if (OpenFails(pszPath, nFlags)) {
        return -1;
    }
    toravel::test::SwapBeforeOpen(pszPath, nFlags);
    return next(pszPath, nFlags, nMode);
}

} // namespace

extern "C" int open(const char* pszPath, int nFlags, ...) {
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, nFlags);
    const int fd = OpenWith(next, pszPath, nFlags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char* pszPath, int nFlags, ...) {
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, nFlags);
    const int fd = OpenWith(next, pszPath, nFlags, args);
    va_end(args);
    return fd;
}

namespace {

toravel::test::ScopedFault* g_pEnvironmentFault = nullptr;

// A program linked with this file that finds TORAVEL_FAULT in its environment,
// "<read|write|flush|writeback|uncached>:<path suffix>:<errno>[:<bytes allowed>]", fails so from
// its start.
const bool g_bFaultFromEnvironment = [] {
    const char* psz = std::getenv("TORAVEL_FAULT");
    if (psz == nullptr) {
        return false;
    }
    const std::string str = psz;
    const std::size_t nFirst = str.find(':');
    // Without a first colon nFirst + 1 wraps to 0 and this search finds none either, so both
    // results can be tested together.
    const std::size_t nSecond = str.find(':', nFirst + 1);
    if (nFirst == std::string::npos || nSecond == std::string::npos) {
        return false;
    }
    const std::string strCall = str.substr(0, nFirst);
    const FaultCall nCall = strCall == "read"        ? FaultCall::Read
                            : strCall == "write"     ? FaultCall::Write
                            : strCall == "writeback" ? FaultCall::WriteBack
                            : strCall == "uncached"  ? FaultCall::UncachedOpen
                                                     : FaultCall::Flush;
    const std::size_t nThird = str.find(':', nSecond + 1);
    // atoi stops at the colon before the byte count: "write:/out.img:28:4096" gives the suffix
    // "/out.img", errno 28 and 4096 bytes.
    const int nErrno = std::atoi(str.c_str() + nSecond + 1);
    const std::uint64_t nAfter =
        nThird == std::string::npos ? 0 : std::strtoull(str.c_str() + nThird + 1, nullptr, 10);
    // Lives to the end of the program.
    g_pEnvironmentFault = new toravel::test::ScopedFault(
        nCall, str.substr(nFirst + 1, nSecond - nFirst - 1), nErrno, nAfter);
    return true;
}();

} // namespace
