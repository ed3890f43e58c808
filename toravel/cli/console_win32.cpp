#include "console.h"

#include <io.h>
#include <windows.h>

namespace toravel::console {

volatile std::sig_atomic_t g_nInterrupts = 0;
volatile std::sig_atomic_t g_nTerminations = 0;

namespace {

// Runs on a thread of its own. Windows ends the process as soon as the handler of a close, logoff
// or shutdown event returns, so for those it waits instead: the process ends when main() has
// stopped the run and returned (or when Windows' own time limit runs out).
BOOL WINAPI OnConsoleEvent(DWORD nEvent) {
    switch (nEvent) {
    case CTRL_C_EVENT:
        g_nInterrupts = g_nInterrupts + 1;
        return TRUE;
    case CTRL_BREAK_EVENT:
        g_nTerminations = g_nTerminations + 1;
        return TRUE;
    default:
        g_nTerminations = g_nTerminations + 1;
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

void InstallRequestHandlers() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Prepare() {
    ::SetConsoleOutputCP(CP_UTF8);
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
