#include "console.h"

#include <io.h>
#include <windows.h>

namespace toravel::console {

std::atomic<int> g_nInterrupts = 0;
std::atomic<int> g_nTerminations = 0;
std::atomic<int> g_nHangups = 0;

namespace {

// Runs on a thread of its own. Windows ends the process as soon as the handler of a close, logoff
// or shutdown event returns, so for those it waits instead: the process ends when main() has
// stopped the run and returned (or when Windows' own time limit runs out).
BOOL WINAPI OnConsoleEvent(DWORD nEvent) {
    switch (nEvent) {
    case CTRL_C_EVENT:
        g_nInterrupts.fetch_add(1, std::memory_order_relaxed);
        return TRUE;
    case CTRL_BREAK_EVENT:
        g_nTerminations.fetch_add(1, std::memory_order_relaxed);
        return TRUE;
    case CTRL_CLOSE_EVENT: // the console went away, as a terminal's hang-up
        g_nHangups.fetch_add(1, std::memory_order_relaxed);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        g_nTerminations.fetch_add(1, std::memory_order_relaxed);
        ::Sleep(INFINITE);
        return TRUE;
    }
}

std::string Utf8(const wchar_t* pszText) {
    const int nBytes = ::WideCharToMultiByte(CP_UTF8, 0, pszText, -1, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 1) {
        return {};
    }
    std::string strText(static_cast<std::size_t>(nBytes - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, pszText, -1, strText.data(), nBytes, nullptr, nullptr);
    return strText;
}

} // namespace

bool EnsureStandardStreams() {
    // Files are opened as handles, never as C runtime descriptors, so none can take the place of
    // a missing standard stream; writes to a missing one fail harmlessly.
    return true;
}

void InstallRequestHandlers() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Prepare() {
    // Writes to a closed pipe or a full disk fail with an error here anyway.
    ::SetConsoleOutputCP(CP_UTF8);
}

// Console events come on a thread of their own, never on a thread of the run.
void StartThreadsWithoutRequests(const std::function<void()>& fnStart) {
    fnStart();
}

bool IsTerminal(std::FILE* pFile) {
    if (_isatty(_fileno(pFile)) == 0) {
        return false;
    }
    const HANDLE hConsole = ::GetStdHandle(pFile == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD nMode = 0;
    return ::GetConsoleMode(hConsole, &nMode) &&
           ::SetConsoleMode(hConsole, nMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) {
    // argv holds the arguments in the ANSI code page, which cannot name every path.
    int nCount = 0;
    wchar_t** ppszArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nCount);
    std::vector<std::string> args;
    for (int i = 0; i < nCount; ++i) {
        args.push_back(Utf8(ppszArgs[i]));
    }
    ::LocalFree(ppszArgs);
    return args;
}

} // namespace toravel::console
