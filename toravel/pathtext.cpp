/*
 * Cuts paths by character position alone: LeafStart finds where the last part begins, and the
 * other functions cut there or measure against it.
 */
#include "pathtext.h"

namespace toravel {

namespace {

// Where the last part of strPath begins: just after its last separator, 0 when it has none.
std::size_t LeafStart(const std::string& strPath) {
#ifdef _WIN32
    const std::size_t nSlash = strPath.find_last_of("\\/");
#else
    const std::size_t nSlash = strPath.find_last_of('/');
#endif
    return nSlash == std::string::npos ? 0 : nSlash + 1;
}

} // namespace

std::string FolderPrefix(const std::string& strPath) {
    return strPath.substr(0, LeafStart(strPath));
}

std::string FolderOf(const std::string& strPath) {
    const std::size_t nLeaf = LeafStart(strPath);
    if (nLeaf == 0) {
        return {};
    }
    // For "C:\a.bin" the separator is at 2 and three characters stay; for "/a.bin" it is at 0 and
    // one stays.
    const std::size_t nSlash = nLeaf - 1;
    return strPath.substr(0,
                          nSlash == 0 || (nSlash == 2 && strPath[1] == ':') ? nSlash + 1 : nSlash);
}

std::string LeafOf(const std::string& strPath) {
    return strPath.substr(LeafStart(strPath));
}

std::string WithoutExtension(const std::string& strPath) {
    const std::size_t nDot = strPath.find_last_of('.');
    // A dot in a folder name is no extension: in "/maps.d/a" it is at 5, before the last part at
    // 8.
    return nDot == std::string::npos || nDot < LeafStart(strPath) ? strPath
                                                                  : strPath.substr(0, nDot);
}

} // namespace toravel
