/*
 * Answers one question in two ways: Windows tries an open that clashes with a writer, Linux walks
 * this process's descriptors and reads their flags.
 */
#include "openaccess.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#endif

namespace toravel::test {

#ifdef _WIN32

bool HeldOpenForWriting(const std::string& strPath) {
    const std::filesystem::path path(std::u8string(strPath.begin(), strPath.end()));
    // Sharing reads alone makes this open clash with a handle that has write access, however
    // freely that handle shares.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    ::CloseHandle(h);
    return false;
}

#else

bool HeldOpenForWriting(const std::string& strPath) {
    std::error_code error;
    // The links in /proc/self/fd hold resolved paths, so the given one is resolved before
    // comparing; a missing file counts as not held.
    const std::filesystem::path file = std::filesystem::canonical(strPath, error);
    if (error) {
        return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
        if (linkError || target != file) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string strKey;
        while (info >> strKey) {
            if (strKey == "flags:") {
                std::string strFlags;
                info >> strFlags;
                // The flags are octal: 0100002 ends in O_RDWR and counts, 0100000 is read-only and
                // the search goes on.
                if ((std::stoi(strFlags, nullptr, 8) & O_ACCMODE) != O_RDONLY) {
                    return true;
                }
                break;
            }
        }
    }
    return false;
}

#endif

} // namespace toravel::test
