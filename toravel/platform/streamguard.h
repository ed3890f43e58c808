// Keeps what a command line program prints out of the files it reads and writes. A shell aims
// standard output and standard error wherever it is told (`>> map.bin`, `1<> task.Params`, `2>>`),
// and a report printed into a map or a mapfile destroys the evidence it describes. Once the streams
// are guarded, OpenFile refuses the file either of them is open on, as cat refuses an input that is
// its output: every command gets the check from opening its files, whatever it opens and when.
#pragma once

#include "platform/platform.h"

namespace toravel::platform {

// Notes which regular files standard output and standard error are open on. From then on OpenFile
// refuses either file, with StandardStreamError() of its stream; before OpenFile returns, that
// stream is turned to the null device (a refusal of standard error's file turns both streams), so
// that nothing the program writes afterwards, its refusal text included, can reach the file. Call
// it once, before any file is opened and before any thread starts.
void GuardStandardStreams();

// Opens the file at strPathUtf8 only to compare it with the guarded streams, as OpenFile does: a
// stream open on it writes nowhere from then on. For a program that names its file long before it
// opens it, and prints meanwhile (a window's toolkit does).
void ProbeGuardedFile(std::string_view strPathUtf8);

// The error code of a file refused because the stream is open on it: a code no system call gives.
int StandardStreamError(StandardStream nStream);

// For OpenFile, of the regular file it has just opened: 0 when hFile is open on no guarded file
// (or nothing is guarded); otherwise the error code to fail with, the stream or streams already
// turned to the null device.
int RefuseGuardedFile(Handle hFile);

} // namespace toravel::platform
