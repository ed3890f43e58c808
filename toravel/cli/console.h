// What toravel-cli needs of the console and the operating system: the interrupt and terminate
// requests, whether standard error is a terminal, and the arguments as UTF-8.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace toravel::console {

// How many interrupt requests (Ctrl+C) and terminate requests (SIGTERM; on Windows Ctrl+Break,
// closing the console, shutting down) arrived so far.
extern volatile std::sig_atomic_t g_nInterrupts;
extern volatile std::sig_atomic_t g_nTerminations;

// Counts the requests from now on instead of ending the process.
void InstallRequestHandlers();

// Sets the console up for UTF-8 output.
void Prepare();

// True when pFile is a terminal that understands the sequences that redraw a line.
bool IsTerminal(std::FILE* pFile);

// The program's arguments, argv[0] included, as UTF-8 text.
std::vector<std::string> Arguments(int argc, char** argv);

} // namespace toravel::console
