// Forcing a folder's entries to storage on POSIX systems, after a name in it was made or changed.
#pragma once

#include <filesystem>

namespace toravel::platform {

// fsyncs the folder that holds path (the current folder for a bare name). True also where the
// file system cannot force a folder: what it holds is as safe as it makes it. False with errno
// set when the folder cannot be opened or forced.
bool SyncFolderOf(const std::filesystem::path& path);

} // namespace toravel::platform
