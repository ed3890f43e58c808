/*
 * Starts a program with its standard output and error going to files, follows it to its end and
 * reads back what it wrote. The start, the destructor and Reap are written twice, on
 * CreateProcessW and on fork and exec, while the waiting and reading functions after them are
 * shared. Reap notes the end of a started child: it gives up the process handle or id and fills
 * m_nExit, which the waits then return. A process that could not be created fills m_nExit in the
 * constructor, so that the same waits return at once.
 */
#include "childprocess.h"

#include <stdexcept>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace toravel::test {

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(10);

} // namespace

#ifdef _WIN32

namespace {

std::wstring Wide(const std::string& strUtf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.c_str(), -1, nullptr, 0);
    // With a length of -1 the count n includes the terminating null: "abc" gives 4, and the string
    // gets 3 characters. The second conversion writes its null onto the string's own terminator.
    std::wstring str(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.c_str(), -1, str.data(), n);
    return str;
}

// One argument of a command line, quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& strArg) {
    std::wstring strOut = L"\"";
    std::size_t nBackslashes = 0;
    for (const wchar_t ch : strArg) {
        if (ch == L'\\') {
            ++nBackslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. There each is doubled and one more
        // escapes the quote, so that one backslash and a quote become three backslashes and a
        // quote; before other characters they are written back as counted.
        strOut.append(ch == L'"' ? 2 * nBackslashes + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        strOut += ch;
    }
    // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
    // it.
    strOut.append(2 * nBackslashes, L'\\');
    return strOut + L"\"";
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildSetup& setup) {
    // TRUE makes the handles inheritable; the child gets them because CreateProcessW is also told
    // to pass on inheritable handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](const char* pszName, const std::optional<StreamFile>& file) {
        // The caught output is made also for a stream aimed elsewhere, so that it reads empty.
        HANDLE hFile = ::CreateFileW(Wide(m_Dir.File(pszName)).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file) {
            ::CloseHandle(hFile);
            // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, as O_APPEND.
            hFile = ::CreateFileW(Wide(file->strPath).c_str(),
                                  file->bAppend ? FILE_APPEND_DATA | SYNCHRONIZE
                                                : GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        return hFile;
    };
    const HANDLE hOut = open("stdout", setup.stdoutFile);
    const HANDLE hErr = open("stderr", setup.stderrFile);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // STARTF_USESTDHANDLES takes all three handles from this structure, so standard input must be
    // named although it is not redirected.
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hOut;
    startup.hStdError = hErr;
    const std::wstring strFolder = Wide(setup.strFolder);
    // Not const, because CreateProcessW wants a command line buffer that it may write to.
    std::wstring strCommand;
    for (const std::string& strArg : args) {
        strCommand += (strCommand.empty() ? L"" : L" ") + Quoted(Wide(strArg));
    }
    // The child shares this program's console, so that a console event reaches it too.
    // Wine's CreateProcess now and then fails on a loaded machine and works when tried again; a
    // start that keeps failing leaves its error code where the child's standard error would be.
    PROCESS_INFORMATION process{};
    DWORD nError = 0;
    for (int nTry = 0; nTry < 5; ++nTry) {
        // The pauses grow: 200, 400, 600 and 800 ms before the second to fifth try, 2 seconds in
        // all.
        if (nTry > 0) {
            ::Sleep(static_cast<DWORD>(200 * nTry));
        }
        if (::CreateProcessW(nullptr, strCommand.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             strFolder.empty() ? nullptr : strFolder.c_str(), &startup, &process)) {
            nError = 0;
            break;
        }
        nError = ::GetLastError();
    }
    if (nError == 0) {
        ::CloseHandle(process.hThread);
        m_hProcess = process.hProcess;
    } else {
        // The same status as on POSIX when the exec fails. With m_hProcess still null, Reap
        // returns true at once and leaves this value alone.
        m_nExit = 127;
        const std::string strText = "CreateProcessW failed, error " + std::to_string(nError) + "\n";
        DWORD nWritten = 0;
        ::WriteFile(hErr, strText.data(), static_cast<DWORD>(strText.size()), &nWritten, nullptr);
    }
    ::CloseHandle(hOut);
    ::CloseHandle(hErr);
}

ChildProcess::~ChildProcess() {
    // The handle is still set only if Reap has not seen the end. The wait makes sure that the
    // process is gone before the members, m_Dir among them, are destroyed.
    if (m_hProcess != nullptr) {
        ::TerminateProcess(m_hProcess, 1);
        ::WaitForSingleObject(m_hProcess, INFINITE);
        ::CloseHandle(m_hProcess);
    }
}

bool ChildProcess::Reap(bool bBlock) {
    if (m_hProcess != nullptr &&
        ::WaitForSingleObject(m_hProcess, bBlock ? INFINITE : 0) == WAIT_OBJECT_0) {
        DWORD nExit = 127;
        ::GetExitCodeProcess(m_hProcess, &nExit);
        ::CloseHandle(m_hProcess);
        m_hProcess = nullptr;
        m_nExit = static_cast<int>(nExit);
    }
    return m_nExit.has_value();
}

#else

namespace {

// Opens a file for the child; a terminal never becomes the test's own controlling terminal.
int Open(const std::string& strPath, int nFlags) {
    // O_CLOEXEC closes this descriptor at the exec, while the copies that dup2 makes for the
    // child's streams do not have the flag and stay open. The mode counts only when nFlags has
    // O_CREAT.
    const int fd = ::open(strPath.c_str(), nFlags | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + strPath);
    }
    return fd;
}

// The writing end of a pipe whose reader is already gone: a write to it fails with EPIPE (or
// raises SIGPIPE).
int BrokenPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    ::close(fds[0]);
    return fds[1];
}

// Takes ownership of fdNew and closes the descriptor it replaces, so that the constructor has just
// one descriptor per stream to close after the fork.
void Replace(int& fd, int fdNew) {
    ::close(fd);
    fd = fdNew;
}

// This process's environment with the variables of env set.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> entries;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
        const std::string_view entry(*ppEntry);
        const std::string_view name = entry.substr(0, entry.find('='));
        // An inherited variable that env also sets is left out, so that the child does not find
        // the old value beside the new one.
        bool bSet = false;
        for (const auto& [strName, strValue] : env) {
            bSet = bSet || name == strName;
        }
        if (!bSet) {
            entries.emplace_back(entry);
        }
    }
    for (const auto& [strName, strValue] : env) {
        entries.push_back(strName + "=" + strValue);
    }
    return entries;
}

// The pointers an exec call takes, ending in a null pointer.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    // The pointers lead into the strings themselves, so the vector passed in must outlive them and
    // stay unchanged.
    std::vector<char*> pointers;
    for (std::string& str : strings) {
        pointers.push_back(str.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildSetup& setup) {
    // Everything is made before the start: the output files, so that they can be looked at at
    // once, and the vectors, since the child may only make system calls before its exec.
    int fdOut = Open(m_Dir.File("stdout"), O_WRONLY | O_CREAT | O_TRUNC);
    int fdErr = Open(m_Dir.File("stderr"), O_WRONLY | O_CREAT | O_TRUNC);
    // From here on a later setting wins over an earlier one: the path opened for writing, then the
    // stream file, then the closed pipe. The caught files are still there, empty, for Out() and
    // Err().
    if (!setup.strStdout.empty()) {
        Replace(fdOut, Open(setup.strStdout, O_WRONLY));
    }
    if (!setup.strStderr.empty()) {
        Replace(fdErr, Open(setup.strStderr, O_WRONLY));
    }
    for (const auto& [pFile, pfd] :
         {std::pair{&setup.stdoutFile, &fdOut}, std::pair{&setup.stderrFile, &fdErr}}) {
        if (*pFile) {
            const StreamFile& file = **pFile;
            Replace(*pfd,
                    Open(file.strPath, O_CREAT | (file.bAppend ? O_WRONLY | O_APPEND : O_RDWR)));
        }
    }
    if (setup.bStdoutClosedPipe) {
        Replace(fdOut, BrokenPipe());
    }
    if (setup.bStderrClosedPipe) {
        Replace(fdErr, BrokenPipe());
    }
    // A copy, because exec takes pointers to characters that are not const.
    std::vector<std::string> argStrings = args;
    std::vector<std::string> envStrings = Environment(setup.env);
    const std::vector<char*> argv = Pointers(argStrings);
    const std::vector<char*> envp = Pointers(envStrings);

    m_nPid = ::fork();
    if (m_nPid == 0) {
        ::dup2(fdOut, 1);
        ::dup2(fdErr, 2);
        // Comes after dup2, which would otherwise open streams 1 and 2 again.
        for (const int fd : setup.closedFds) {
            ::close(fd);
        }
        // The stream files were opened before this, so their relative paths start from the test's
        // folder; a relative args[0] with a slash in it starts from the new one.
        if (!setup.strFolder.empty() && ::chdir(setup.strFolder.c_str()) != 0) {
            ::_exit(127);
        }
        // The hard limit is lowered with the soft one, so that a program without privileges cannot
        // raise it again.
        if (setup.nFileSizeLimit != 0) {
            const rlimit limit{setup.nFileSizeLimit, setup.nFileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.bFilePermissions) {
            DropFileOverridesForExec();
        }
        if (setup.nUserId >= 0) {
            const auto nId = static_cast<uid_t>(setup.nUserId);
            // The user id changes last, since a process that has given up root may no longer
            // change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nId) != 0 || ::setuid(nId) != 0) {
                ::_exit(126);
            }
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fdOut);
    ::close(fdErr);
    // Only the parent gets here, as the child leaves by exec or _exit. When fork failed there is
    // nothing to wait for, and the status is set directly.
    if (m_nPid < 0) {
        m_nExit = 127;
    }
}

ChildProcess::~ChildProcess() {
    if (m_nPid > 0) {
        ::kill(m_nPid, SIGKILL);
        ::waitpid(m_nPid, nullptr, 0);
    }
}

bool ChildProcess::Reap(bool bBlock) {
    if (m_nPid > 0) {
        int nStatus = 0;
        pid_t nPid = 0;
        // A signal handled by the test can interrupt a blocking waitpid; without another try Wait
        // would find m_nExit empty.
        do {
            nPid = ::waitpid(m_nPid, &nStatus, bBlock ? 0 : WNOHANG);
        } while (nPid < 0 && errno == EINTR);
        // With WNOHANG waitpid returns 0 while the child still runs, and nothing is stored.
        if (nPid == m_nPid) {
            // Once the child is reaped the system may give its id to another process, so it is
            // forgotten here; Signal and the destructor act only on a positive id.
            m_nPid = -1;
            m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        }
    }
    return m_nExit.has_value();
}

void ChildProcess::Signal(int nSignal) {
    if (m_nPid > 0) {
        ::kill(m_nPid, nSignal);
    }
}

bool ChildProcess::WaitForHandlers(std::initializer_list<int> signals) const {
    std::uint64_t nWanted = 0;
    for (const int nSignal : signals) {
        // Signal n is bit n - 1 of the mask: SIGINT (2) and SIGTERM (15) give 0x4002.
        nWanted |= std::uint64_t{1} << (nSignal - 1);
    }
    const std::string strStatus = "/proc/" + std::to_string(m_nPid) + "/status";
    while (m_nPid > 0) {
        std::ifstream status(strStatus);
        std::string strLine;
        // Stays false when the status file cannot be read, which ends the loop as well.
        bool bAlive = false;
        while (std::getline(status, strLine)) {
            if (strLine.rfind("State:", 0) == 0) {
                // A child that has ended but is not reaped is still listed, as a zombie. This
                // function does not reap it, so the state is what shows the end.
                bAlive = strLine.find("zombie") == std::string::npos;
            } else if (strLine.rfind("SigCgt:", 0) == 0 &&
                       (std::stoull(strLine.substr(7), nullptr, 16) & nWanted) == nWanted) {
                return true;
            }
        }
        if (!bAlive) {
            return false;
        }
        std::this_thread::yield();
    }
    return false;
}

#endif

int ChildProcess::Wait() {
    Reap(true);
    return m_nExit.value();
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reap is called before the clock is looked at, so that even a timeout of 0 finds a child that
    // has already ended.
    while (!Reap(false) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLookInterval);
    }
    return m_nExit;
}

bool ChildProcess::WaitForError(const std::string& strText, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The end is looked for before the text is read: what the child wrote is then complete. In
        // the other order, text written between the two looks would be missed.
        const bool bEnded = Reap(false);
        if (Err().find(strText) != std::string::npos) {
            return true;
        }
        if (bEnded || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLookInterval);
    }
}

std::string ChildProcess::Out() const {
    return Text("stdout");
}

std::string ChildProcess::Err() const {
    return Text("stderr");
}

std::string ChildProcess::Text(const char* pszName) const {
    const Bytes bytes = ReadBytes(m_Dir.File(pszName));
    std::string strText(bytes.begin(), bytes.end());
#ifdef _WIN32
    // Drops each CR, also one that does not stand before a LF.
    std::erase(strText, '\r'); // text-mode line ends
#endif
    return strText;
}

ChildRun RunChild(const std::vector<std::string>& args, const ChildSetup& setup) {
    ChildProcess child(args, setup);
    const int nExit = child.Wait();
    // Both texts are read while child still exists, since its folder holds the files.
    return {nExit, child.Out(), child.Err()};
}

} // namespace toravel::test
