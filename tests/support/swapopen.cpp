#include "swapopen.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>

namespace toravel::test {

namespace {

struct Swap {
    std::string strPath;
    std::string strReplacement;
    int nSwaps = 0;
};

std::mutex g_Lock;
Swap g_Swap;
std::atomic<bool> g_bArmed = false;

void BeforeOpen(const char* pszPath, int nFlags) {
    if (!g_bArmed.load(std::memory_order_acquire) || (nFlags & O_ACCMODE) == O_RDONLY) {
        return;
    }
    std::lock_guard lock(g_Lock);
    if (g_Swap.nSwaps == 0 && g_Swap.strPath == pszPath &&
        std::rename(g_Swap.strReplacement.c_str(), pszPath) == 0) {
        ++g_Swap.nSwaps;
    }
}

// The mode argument, which open takes only when it may create a file.
mode_t ModeOf(int nFlags, va_list args) {
    return (nFlags & O_CREAT) != 0 || (nFlags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

} // namespace

ScopedSwapBeforeOpen::ScopedSwapBeforeOpen(std::string strPath, std::string strReplacement) {
    std::lock_guard lock(g_Lock);
    g_Swap = {std::move(strPath), std::move(strReplacement), 0};
    g_bArmed.store(true, std::memory_order_release);
}

ScopedSwapBeforeOpen::~ScopedSwapBeforeOpen() {
    g_bArmed.store(false, std::memory_order_release);
}

int ScopedSwapBeforeOpen::Swaps() const {
    std::lock_guard lock(g_Lock);
    return g_Swap.nSwaps;
}

} // namespace toravel::test

extern "C" int open(const char* pszPath, int nFlags, ...) {
    static const auto next =
        reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, "open"));
    va_list args;
    va_start(args, nFlags);
    const mode_t nMode = toravel::test::ModeOf(nFlags, args);
    va_end(args);
    toravel::test::BeforeOpen(pszPath, nFlags);
    return next(pszPath, nFlags, nMode);
}

extern "C" int open64(const char* pszPath, int nFlags, ...) {
    static const auto next =
        reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, "open64"));
    va_list args;
    va_start(args, nFlags);
    const mode_t nMode = toravel::test::ModeOf(nFlags, args);
    va_end(args);
    toravel::test::BeforeOpen(pszPath, nFlags);
    return next(pszPath, nFlags, nMode);
}
