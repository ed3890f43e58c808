#include "platform.h"
#include "tempfiles.h"

#include <array>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <string>
#include <windows.h>

namespace toravel::platform {

namespace {

// A slot's path is written only while the slot is Filling, and read by the console handler only
// while it is Armed.
enum : int { kFree, kFilling, kArmed };

constexpr std::size_t kPathChars = 32768; // the longest path Windows knows, and its end

struct Slot {
    std::atomic<int> nState = kFree;
    wchar_t szPath[kPathChars] = {};
};

std::array<Slot, 8> g_Slots;

// Runs on a thread of its own. The files were opened with FILE_SHARE_DELETE, so their names go
// now and their bytes when the process ends; the next handler (by default the one that ends the
// process) then runs.
BOOL WINAPI OnConsoleEvent(DWORD /*nEvent*/) {
    for (Slot& slot : g_Slots) {
        if (slot.nState.load(std::memory_order_acquire) == kArmed) {
            ::DeleteFileW(slot.szPath);
        }
    }
    return FALSE;
}

} // namespace

int RegisterTemporaryFile(std::string_view strPathUtf8) {
    static std::once_flag installed;
    std::call_once(installed, [] { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
    const std::wstring strPath = PathFromUtf8(strPathUtf8).wstring();
    if (strPath.size() >= kPathChars) {
        return -1;
    }
    for (std::size_t i = 0; i < g_Slots.size(); ++i) {
        int nFree = kFree;
        if (g_Slots[i].nState.compare_exchange_strong(nFree, kFilling)) {
            std::wmemcpy(g_Slots[i].szPath, strPath.c_str(), strPath.size() + 1);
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
