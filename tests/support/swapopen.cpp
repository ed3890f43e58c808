/*
 * Holds one process-wide swap request, set by the scoped object and carried out by SwapBeforeOpen.
 * Since it is shared, a second live object would replace the first one's request.
 */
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

std::mutex g_SwapLock;
Swap g_Swap;
std::atomic<bool> g_bSwapArmed = false;

} // namespace

void SwapBeforeOpen(const char* pszPath, int nFlags) {
    // Without a live request an open returns here and takes no lock.
    if (!g_bSwapArmed.load(std::memory_order_acquire) || (nFlags & O_ACCMODE) == O_RDONLY) {
        return;
    }
    std::lock_guard lock(g_SwapLock);
    // Only a successful rename counts, so a failed one is tried again at the next matching open.
    if (g_Swap.nSwaps == 0 && g_Swap.strPath == pszPath &&
        std::rename(g_Swap.strReplacement.c_str(), pszPath) == 0) {
        ++g_Swap.nSwaps;
    }
}

ScopedSwapBeforeOpen::ScopedSwapBeforeOpen(std::string strPath, std::string strReplacement) {
    std::lock_guard lock(g_SwapLock);
    g_Swap = {std::move(strPath), std::move(strReplacement), 0};
    // Armed last, once the request is filled in.
    g_bSwapArmed.store(true, std::memory_order_release);
}

ScopedSwapBeforeOpen::~ScopedSwapBeforeOpen() {
    g_bSwapArmed.store(false, std::memory_order_release);
}

int ScopedSwapBeforeOpen::Swaps() const {
    std::lock_guard lock(g_SwapLock);
    return g_Swap.nSwaps;
}

} // namespace toravel::test
