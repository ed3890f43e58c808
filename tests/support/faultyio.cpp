#include "faultyio.h"

#include "fdpath.h"

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace toravel::test {

namespace {

struct Plan {
    FaultCall nCall;
    std::string strSuffix;
    int nErrno;
    std::uint64_t nAllowance;
    int nFailures;
};

std::mutex g_Lock;
Plan g_Plan;
std::atomic<bool> g_bArmed = false;

// True when this call must fail; errno is then set.
bool ShouldFail(FaultCall nCall, int fd, std::size_t nBytes) {
    if (!g_bArmed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock(g_Lock);
    if (g_Plan.nCall != nCall) {
        return false;
    }
    if (!FdPathEndsWith(fd, g_Plan.strSuffix)) {
        return false;
    }
    if (nCall != FaultCall::Flush && g_Plan.nAllowance >= nBytes) {
        g_Plan.nAllowance -= nBytes;
        return false;
    }
    ++g_Plan.nFailures;
    errno = g_Plan.nErrno;
    return true;
}

template <typename Fn> Fn Next(const char* pszName) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, pszName));
}

} // namespace

ScopedFault::ScopedFault(FaultCall nCall, std::string strPathSuffix, int nErrno,
                         std::uint64_t nAfterBytes) {
    std::lock_guard lock(g_Lock);
    g_Plan = {nCall, std::move(strPathSuffix), nErrno, nAfterBytes, 0};
    g_bArmed.store(true, std::memory_order_release);
}

ScopedFault::~ScopedFault() {
    g_bArmed.store(false, std::memory_order_release);
}

int ScopedFault::Failures() const {
    std::lock_guard lock(g_Lock);
    return g_Plan.nFailures;
}

} // namespace toravel::test

using toravel::test::FaultCall;
using toravel::test::Next;
using toravel::test::ShouldFail;

extern "C" ssize_t pread(int fd, void* pBuffer, size_t nBytes, off_t nOffset) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return ShouldFail(FaultCall::Read, fd, nBytes) ? -1 : next(fd, pBuffer, nBytes, nOffset);
}

extern "C" ssize_t pwrite(int fd, const void* pBuffer, size_t nBytes, off_t nOffset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return ShouldFail(FaultCall::Write, fd, nBytes) ? -1 : next(fd, pBuffer, nBytes, nOffset);
}

extern "C" int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    return ShouldFail(FaultCall::Flush, fd, 0) ? -1 : next(fd);
}
