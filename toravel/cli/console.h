// What toravel-cli needs of the console and the operating system: its standard streams, the
// interrupt, terminate and hang-up requests, whether standard error is a terminal, and the
// arguments as UTF-8.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace toravel::console {

// How many requests of each kind arrived so far: interrupts (Ctrl+C), terminations (SIGTERM; on
// Windows Ctrl+Break, logoff, shutdown) and hang-ups (SIGHUP; on Windows the console closed).
// Raised by signal handlers, so lock-free.
extern std::atomic<int> g_nInterrupts;
extern std::atomic<int> g_nTerminations;
extern std::atomic<int> g_nHangups;
static_assert(std::atomic<int>::is_always_lock_free);

// Makes sure the standard streams are open, on the null device where they were not, so that no
// file the program opens later becomes one of them. False when that cannot be done.
bool EnsureStandardStreams();

// Sets the console up for UTF-8 output, and makes a write that fails because a pipe was closed or
// a file grew past its limit fail with an error instead of ending the program.
void Prepare();

// Counts the requests from now on instead of ending the process.
void InstallRequestHandlers();

// Runs fnStart, which starts the threads of a run, with the requests held back on the calling
// thread, so that the threads it starts never take one: every request comes to the calling
// thread, which counts it (a thread that has just started is where ThreadSanitizer's runtime can
// lose a signal). A request that comes meanwhile is counted when fnStart returns or throws.
void StartThreadsWithoutRequests(const std::function<void()>& fnStart);

// True when pFile is a terminal that understands the sequences that redraw a line.
bool IsTerminal(std::FILE* pFile);

// The program's arguments, argv[0] included, as UTF-8 text.
std::vector<std::string> Arguments(int argc, char** argv);

} // namespace toravel::console
