/*
 * Watches a folder through overlapped directory reads on a thread of its own and calls back once
 * the named file has been left alone for the quiet time. Start opens the handles and asks for the
 * first read; the thread then waits for a stop, a completed read or the due time, and asks again
 * after each read. The State on the heap is shared with that thread, so Stop joins it before
 * closing handles and freeing the State.
 */
#include "filewatch.h"
#include "platform/platform.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
#include <windows.h>

namespace toravel::platform {

struct CFileWatch::State {
    HANDLE hFolder = INVALID_HANDLE_VALUE;
    HANDLE hStop = nullptr;    // set: the thread ends
    HANDLE hChanged = nullptr; // the overlapped read's event
    std::thread thread;
};

namespace {

bool SameName(const wchar_t* pName, std::size_t nLength, const std::wstring& strLeaf) {
    // The name in a notification has no terminating zero, so its length has to be passed along and
    // is compared first.
    if (nLength != strLeaf.size()) {
        return false;
    }
    // Names on Windows' file systems are compared without regard to case.
    return ::CompareStringOrdinal(pName, static_cast<int>(nLength), strLeaf.c_str(),
                                  static_cast<int>(strLeaf.size()), TRUE) == CSTR_EQUAL;
}

// Whether the notifications in the buffer name strLeaf.
bool NamesFile(const std::vector<DWORD>& buffer, DWORD nLength, const std::wstring& strLeaf) {
    const auto* pBytes = reinterpret_cast<const std::byte*>(buffer.data());
    for (DWORD nAt = 0; nAt + sizeof(FILE_NOTIFY_INFORMATION) <= nLength;) {
        const auto* pInfo = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(pBytes + nAt);
        // FileNameLength is in bytes, not characters.
        if (SameName(pInfo->FileName, pInfo->FileNameLength / sizeof(wchar_t), strLeaf)) {
            return true;
        }
        // An offset of 0 marks the last record; going on would read the same one again without
        // end.
        if (pInfo->NextEntryOffset == 0) {
            break;
        }
        nAt += pInfo->NextEntryOffset;
    }
    return false;
}

} // namespace

CFileWatch::CFileWatch() = default;

CFileWatch::~CFileWatch() {
    Stop();
}

bool CFileWatch::IsWatching() const {
    return m_pState != nullptr;
}

// Also cleans up after a Start that failed halfway, hence the checks for a thread and for each
// handle. Not to be called from fnChanged, as the watch's thread cannot join itself.
void CFileWatch::Stop() {
    if (!m_pState) {
        return;
    }
    State& state = *m_pState;
    if (state.thread.joinable()) {
        ::SetEvent(state.hStop);
        state.thread.join();
    }
    if (state.hFolder != INVALID_HANDLE_VALUE) {
        ::CloseHandle(state.hFolder);
    }
    for (HANDLE hEvent : {state.hStop, state.hChanged}) {
        if (hEvent != nullptr) {
            ::CloseHandle(hEvent);
        }
    }
    m_pState.reset();
}

bool CFileWatch::Start(const std::string& strPathUtf8, std::chrono::milliseconds quiet,
                       std::function<void()> fnChanged) {
    Stop();
    const std::filesystem::path path = PathFromUtf8(strPathUtf8);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        folder = L".";
    }
    const std::wstring strLeaf = path.filename().wstring();
    auto pState = std::make_unique<State>();
    State& state = *pState;
    // Owned by the member from here on, so that Stop can clean up on each failure below; the State
    // itself does not move, and the reference stays good.
    m_pState = std::move(pState);
    // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS, and the overlapped flag lets
    // the thread wait for changes and for hStop together. The sharing flags keep the open handle
    // from hindering other programs' writes, renames and deletions.
    state.hFolder = ::CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    state.hStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state.hChanged = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state.hFolder == INVALID_HANDLE_VALUE || state.hStop == nullptr ||
        state.hChanged == nullptr) {
        Stop();
        return false;
    }
    constexpr DWORD kFilter =
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    // The first read is asked for here, so that a folder that cannot be watched is known at once.
    auto pBuffer = std::make_shared<std::vector<DWORD>>(16384);
    // The system writes into both this and the buffer while a read is pending, so they are shared
    // with the thread's lambda and outlive Start.
    auto pOverlapped = std::make_shared<OVERLAPPED>();
    pOverlapped->hEvent = state.hChanged;
    const auto ask = [hFolder = state.hFolder, pBuffer, pOverlapped] {
        ::ResetEvent(pOverlapped->hEvent);
        return ::ReadDirectoryChangesW(hFolder, pBuffer->data(),
                                       static_cast<DWORD>(pBuffer->size() * sizeof(DWORD)), FALSE,
                                       kFilter, nullptr, pOverlapped.get(), nullptr) != FALSE;
    };
    if (!ask()) {
        Stop();
        return false;
    }
    try {
        state.thread = std::thread([&state, ask, pBuffer, pOverlapped, strLeaf, quiet, fnChanged] {
            using Clock = std::chrono::steady_clock;
            bool bDue = false;
            Clock::time_point due{};
            bool bAsked = true;
            for (;;) {
                DWORD nTimeout = INFINITE;
                if (bDue) {
                    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and
                    // spin until the time is due.
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                    nTimeout = static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
                }
                // The lowest signalled index is reported, so a stop wins over a change. When no
                // read is pending, hChanged is left out of the wait.
                const HANDLE handles[2] = {state.hStop, state.hChanged};
                const DWORD nWait =
                    ::WaitForMultipleObjects(bAsked ? 2 : 1, handles, FALSE, nTimeout);
                if (nWait == WAIT_OBJECT_0 || nWait == WAIT_FAILED) {
                    break;
                }
                if (nWait == WAIT_OBJECT_0 + 1) {
                    DWORD nLength = 0;
                    const bool bDone = ::GetOverlappedResult(state.hFolder, pOverlapped.get(),
                                                             &nLength, FALSE) != FALSE;
                    // No bytes: more changes than the buffer held, which may hide one.
                    if (!bDone || nLength == 0 || NamesFile(*pBuffer, nLength, strLeaf)) {
                        // Each further change to the file moves the call back: with a quiet time
                        // of 500 ms, changes at 0, 200 and 400 ms give one call at about 900 ms.
                        due = Clock::now() + quiet;
                        bDue = true;
                    }
                    // Asked only after the names were looked at, because the new read reuses the
                    // same buffer.
                    bAsked = ask();
                }
                if (bDue && Clock::now() >= due) {
                    bDue = false;
                    fnChanged();
                }
            }
            // The read under way ends before its buffer goes.
            if (bAsked && ::CancelIoEx(state.hFolder, pOverlapped.get())) {
                // Cancelling only requests the end, so the TRUE below waits until the system has
                // let go of the buffer.
                DWORD nLength = 0;
                ::GetOverlappedResult(state.hFolder, pOverlapped.get(), &nLength, TRUE);
            }
        });
    } catch (const std::system_error&) {
        ::CancelIoEx(state.hFolder, pOverlapped.get());
        // No thread was started to end the first read, so it is waited out here, before Stop
        // closes the handles.
        DWORD nLength = 0;
        ::GetOverlappedResult(state.hFolder, pOverlapped.get(), &nLength, TRUE);
        Stop();
        return false;
    }
    return true;
}

} // namespace toravel::platform
