// Temporary files that a stop removes: Ctrl+C, SIGTERM and SIGHUP on POSIX (where the program left
// them to their default, ending the process), Ctrl+C, Ctrl+Break and the console's close on
// Windows. The process still ends as the request asks; only its half-written files go first.
#pragma once

#include <string_view>

namespace toravel::platform {

// Registers a file to remove on a stop, before it is created; a slot number, or -1 when every
// slot is taken or the path is too long (the file is then not removed on a stop).
int RegisterTemporaryFile(std::string_view strPathUtf8);

// Forgets the file of a slot (nothing for -1); a stop from now on leaves it alone.
void UnregisterTemporaryFile(int nSlot);

} // namespace toravel::platform
