// The parts of a path as text, split at its separators ('/', on Windows '\\' too), without asking
// the file system.
#pragma once

#include <string>

namespace toravel {

// The path up to and with its last separator ("/maps/" of "/maps/a.bin"): the path with its last
// part taken off; empty when it has no separator.
std::string FolderPrefix(const std::string& strPath);

// The folder a path lies in, as a file chooser opens it: up to its last separator, which is
// dropped unless it is a root's ("/maps" of "/maps/a.bin", "/" of "/a.bin", "C:\" of "C:\a.bin");
// empty when the path names no folder.
std::string FolderOf(const std::string& strPath);

// The last part of a path, after its last separator; the whole path when it has none.
std::string LeafOf(const std::string& strPath);

// The path without the extension of its last part ("/maps/a" of "/maps/a.bin"); the whole path
// when its last part has no dot.
std::string WithoutExtension(const std::string& strPath);

} // namespace toravel
