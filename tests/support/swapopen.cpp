#include "swapopen.h"

#include <atomic>
#include <cstdio>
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

} // namespace

void SwapBeforeOpen(const char* pszPath, int nFlags) {
    if (!g_bArmed.load(std::memory_order_acquire) || (nFlags & O_ACCMODE) == O_RDONLY) {
        return;
    }
    std::lock_guard lock(g_Lock);
    if (g_Swap.nSwaps == 0 && g_Swap.strPath == pszPath &&
        std::rename(g_Swap.strReplacement.c_str(), pszPath) == 0) {
        ++g_Swap.nSwaps;
    }
}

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
