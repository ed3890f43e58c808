// A failing device for tests: the test program's own pread, pwrite, fsync, fdatasync,
// sync_file_range and open stand in front of the C library's, and fail on the files a test
// names, as a full disk, a dying drive or a file system without direct reads would. The same
// pread also tells a test when a file is read, so that it can act at that very moment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace toravel::test {

// Read, Write and Flush fail those calls. WriteBack is a bad spot nAfterBytes into the file that
// the drive cannot write: a wait for the write-back of a range that reaches past it fails, and so
// does any flush of a file that reaches past it, while starting a write-back succeeds (the drive
// fails later). UncachedOpen refuses opens that ask to read past the cache (O_DIRECT), as ramfs
// does.
enum class FaultCall { Read, Write, Flush, WriteBack, UncachedOpen };

// While it lives, calls of one kind on any file whose path ends with strPathSuffix fail with
// nErrno, once nAfterBytes bytes of such calls have gone through (reads and writes; a write that
// would cross that mark writes the bytes up to it, as on a filling disk, and the next one fails;
// flushes, fsync and sync_file_range, fail at once; for WriteBack, see there).
class ScopedFault {
public:
    ScopedFault(FaultCall nCall, std::string strPathSuffix, int nErrno,
                std::uint64_t nAfterBytes = 0);
    ~ScopedFault();
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

    // How many calls failed.
    int Failures() const;
};

// While it lives, fnBeforeRead is called with the offset of every read (pread) of a file whose
// path ends with strPathSuffix, on the reading thread, before the read.
class ScopedReadWatch {
public:
    ScopedReadWatch(std::string strPathSuffix, std::function<void(std::uint64_t)> fnBeforeRead);
    ~ScopedReadWatch();
    ScopedReadWatch(const ScopedReadWatch&) = delete;
    ScopedReadWatch& operator=(const ScopedReadWatch&) = delete;
};

} // namespace toravel::test
