#include "folder.h"
#include "platform.h"

#include <windows.h>

namespace toravel::platform {

// Windows documents no call that forces a folder's entries to storage; NTFS keeps them in its
// journal.
bool CreateFolder(std::string_view strPathUtf8) {
    return ::CreateDirectoryW(PathFromUtf8(strPathUtf8).wstring().c_str(), nullptr) != 0;
}

} // namespace toravel::platform
