// A program started by a test as a black box: its arguments as given, its standard output and
// error caught in files of a folder of its own (so nothing it writes can block it), standard input
// the test's own. The output can be looked at while it runs; it ends killed if the test is done
// with it first. Windows text-mode output ends its lines with CR LF; the texts read back end them
// in LF, as on POSIX.
#pragma once

#include "support/testfiles.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace toravel::test {

// A standard stream aimed at a file as a shell aims it: appended to (">>") or read and written
// from the file's start without cutting it ("1<>"); created when missing, either way.
struct StreamFile {
    std::string strPath;
    bool bAppend = true;
};

// How a child's surroundings differ from a plain start. Windows children take the stream files
// only: a read-only file is read-only there for every user already.
struct ChildSetup {
    bool bFilePermissions = false; // subject to file permissions even as root
    // Standard output or error aimed at a file of the test's instead of being caught (Out() or
    // Err() then stays empty).
    std::optional<StreamFile> stdoutFile{};
    std::optional<StreamFile> stderrFile{};
    std::string strFolder{}; // the working folder, when not the test's
#ifndef _WIN32
    // Environment variables set on top of the test's own.
    std::vector<std::pair<std::string, std::string>> env{};
    std::vector<int> closedFds{};     // standard streams (0, 1, 2) closed before it starts
    bool bStdoutClosedPipe = false;   // standard output a pipe that nobody reads
    bool bStderrClosedPipe = false;   // standard error likewise
    std::string strStdout{};          // standard output opened on this file instead (/dev/full)
    std::string strStderr{};          // standard error likewise (a terminal, say)
    std::uint64_t nFileSizeLimit = 0; // the largest file it may write (RLIMIT_FSIZE), 0: none
    // Run as this user id, with the group id of the same number and no other groups (the test
    // must be root); -1: as the test. A child that cannot become that user ends with 126.
    int nUserId = -1;
#endif
};

// What a finished run left: its exit status (the exit code, or 128 + the signal that ended it;
// 127 when it could not be started) and its caught output.
struct ChildRun {
    int nExit = 127;
    std::string strOut;
    std::string strErr;
};

class ChildProcess {
public:
    // Starts args[0] (a path, or a name looked up in PATH) with args as its argument vector; on
    // POSIX each argument is passed as its bytes, on Windows as UTF-8 text.
    explicit ChildProcess(const std::vector<std::string>& args, const ChildSetup& setup = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the end, however long it takes; the exit status.
    int Wait();
    // The exit status, or nothing when the program has not ended within the timeout.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);
    // Looks at standard error until it holds strText (true), the program has ended or the time
    // is up.
    bool WaitForError(const std::string& strText,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The output caught so far.
    std::string Out() const;
    std::string Err() const;

#ifndef _WIN32
    void Signal(int nSignal);
    // Waits until the program catches each of the signals (Linux: the SigCgt line of its status),
    // that is, until it has installed its handlers. False when it ended first.
    bool WaitForHandlers(std::initializer_list<int> signals) const;
#endif

private:
    // True once the program has ended, its status then in m_nExit; bBlock waits for the end.
    bool Reap(bool bBlock);
    std::string Text(const char* pszName) const;

    TempDir m_Dir;
    std::optional<int> m_nExit;
#ifdef _WIN32
    void* m_hProcess = nullptr; // the process's HANDLE
#else
    pid_t m_nPid = -1;
#endif
};

// Runs a program to its end and collects what it left.
ChildRun RunChild(const std::vector<std::string>& args, const ChildSetup& setup = {});

} // namespace toravel::test
