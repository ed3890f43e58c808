/*
 * Asks the kernel for the path behind a descriptor through its link in /proc/self/fd and compares
 * its end.
 */
#include "fdpath.h"

#include <cstdio>
#include <unistd.h>

namespace toravel::test {

bool FdPathEndsWith(int fd, const std::string& strSuffix) {
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    char szPath[4096];
    const ssize_t n = ::readlink(szLink, szPath, sizeof szPath - 1);
    // readlink adds no terminator, so its count sets the length; a failure gives an empty path.
    const std::string strPath = n > 0 ? std::string(szPath, static_cast<std::size_t>(n)) : "";
    return strPath.size() >= strSuffix.size() &&
           strPath.compare(strPath.size() - strSuffix.size(), std::string::npos, strSuffix) == 0;
}

} // namespace toravel::test
