#include "platform.h"
#include "tempfiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace toravel::platform {

namespace {

// A slot's path is written only while the slot is Filling, and read by the signal handler only
// while it is Armed, so the handler never reads a path being written.
enum : int { kFree, kFilling, kArmed };

struct Slot {
    std::atomic<int> nState = kFree;
    char szPath[4096] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

std::array<Slot, 8> g_Slots;

// Removes every armed file, then lets the signal do what it would have done: with SA_RESETHAND
// the handler is the default again, and the signal raised here is delivered once it returns.
extern "C" void OnStop(int nSignal) {
    const int nError = errno;
    for (Slot& slot : g_Slots) {
        if (slot.nState.load(std::memory_order_acquire) == kArmed) {
            ::unlink(slot.szPath);
        }
    }
    errno = nError;
    ::raise(nSignal);
}

void InstallHandlers() {
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(nSignal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO) != 0) {
            continue; // ignored (nohup) or handled by the program itself
        }
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        action.sa_handler = OnStop;
        ::sigaction(nSignal, &action, nullptr);
    }
}

} // namespace

int RegisterTemporaryFile(std::string_view strPathUtf8) {
    static std::once_flag installed;
    std::call_once(installed, InstallHandlers);
    const std::string strPath = PathFromUtf8(strPathUtf8).native();
    if (strPath.size() >= sizeof Slot::szPath) {
        return -1;
    }
    for (std::size_t i = 0; i < g_Slots.size(); ++i) {
        int nFree = kFree;
        if (g_Slots[i].nState.compare_exchange_strong(nFree, kFilling)) {
            std::memcpy(g_Slots[i].szPath, strPath.c_str(), strPath.size() + 1);
            g_Slots[i].nState.store(kArmed, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void UnregisterTemporaryFile(int nSlot) {
    if (nSlot >= 0 && static_cast<std::size_t>(nSlot) < g_Slots.size()) {
        g_Slots[static_cast<std::size_t>(nSlot)].nState.store(kFree, std::memory_order_release);
    }
}

} // namespace toravel::platform
