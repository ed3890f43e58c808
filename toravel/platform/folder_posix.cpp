#include "folder.h"
#include "foldersync_posix.h"
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace toravel::platform {

bool CreateFolder(std::string_view strPathUtf8) {
    const std::filesystem::path path = PathFromUtf8(strPathUtf8);
    if (::mkdir(path.c_str(), 0777) != 0) {
        return false;
    }
    return SyncFolderOf(path);
}

bool SyncFolderOf(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int nSynced = ::fsync(fd);
    // Some file systems cannot force a folder; what they hold is as safe as they make it.
    if (nSynced != 0 && (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP)) {
        nSynced = 0;
    }
    const int nError = errno;
    ::close(fd);
    errno = nError;
    return nSynced == 0;
}

} // namespace toravel::platform
