#include "windowmessages.h"

namespace toravel {

void ServeMessagesUntil(const std::function<bool()>& fnDone,
                        const std::function<void(MSG&)>& fnDispatch) {
    MSG msg;
    while (!fnDone()) {
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            continue;
        }
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        fnDispatch(msg);
    }
}

void RunOnThreadOf(HWND hWnd, DWORD nThreadId, const std::function<void()>& fn) {
    if (::GetCurrentThreadId() == nThreadId) {
        fn();
        return;
    }
    ::SendMessageW(hWnd, kWmRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&fn));
}

} // namespace toravel
