// Whether the test's own process holds a file open with write access, asked of the system's
// record of open files, whatever path or call opened it.
#pragma once

#include <string>

namespace toravel::test {

// Linux: a descriptor of this process on the file whose access mode is not read-only (from
// /proc/self/fdinfo). Windows: a reader that lets nobody else write cannot open the file.
bool HeldOpenForWriting(const std::string& strPath);

} // namespace toravel::test
