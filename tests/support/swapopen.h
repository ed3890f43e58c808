// A file swapped under an open, for tests: the test program's own open (in faultyio.cpp) asks
// SwapBeforeOpen first, which can put another file in the place of the one about to be opened for
// writing, as another program could between a check of the file and its open (POSIX only).
#pragma once

#include <string>

namespace toravel::test {

// While it lives, the first open for writing of strPath (the path exactly as the program passes
// it) is preceded by a rename of strReplacement over strPath.
class ScopedSwapBeforeOpen {
public:
    ScopedSwapBeforeOpen(std::string strPath, std::string strReplacement);
    ~ScopedSwapBeforeOpen();
    ScopedSwapBeforeOpen(const ScopedSwapBeforeOpen&) = delete;
    ScopedSwapBeforeOpen& operator=(const ScopedSwapBeforeOpen&) = delete;

    // How many swaps were made: 0 or 1.
    int Swaps() const;
};

// Called by the test program's open before the C library's: makes the swap a live
// ScopedSwapBeforeOpen asks for.
void SwapBeforeOpen(const char* pszPath, int nFlags);

} // namespace toravel::test
