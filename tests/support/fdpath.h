// Which file a descriptor is open on, for the device doubles of the tests (Linux: /proc/self/fd).
#pragma once

#include <string>

namespace toravel::test {

// True when the path that fd is open on ends with strSuffix.
bool FdPathEndsWith(int fd, const std::string& strSuffix);

} // namespace toravel::test
