/*
 * Carries out file, lock, mapping and stream operations with POSIX calls, using Linux extensions
 * where the headers or the platform offer them. A Handle is a plain descriptor here, so one from
 * OpenFile or CreateNewFile goes straight to the read, write, lock and flush functions, while
 * CreateMapping returns a second descriptor that must be closed on its own. Failures are told
 * through errno, which LastSystemError reads, so a caller must fetch it before making another
 * call. Transfers name their offset explicitly and share no file position.
 */
#include "foldersync_posix.h"
#include "platform.h"
#include "streamguard.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toravel::platform {

namespace {

// Narrowing keeps kInvalidHandle at -1, which the kernel refuses with EBADF.
int Fd(Handle h) {
    return static_cast<int>(h);
}

} // namespace

// The bytes are taken unchanged. The copy into a string also supplies the terminating null that a
// string_view need not have.
std::filesystem::path PathFromUtf8(std::string_view strUtf8) {
    return std::filesystem::path(std::string(strUtf8));
}

// Opens first and judges afterwards: the descriptor must prove to be a regular file, go back to
// blocking mode and pass RefuseGuardedFile before it is returned. Each refusal saves its error
// code before closing, because close may overwrite errno.
Handle OpenFile(std::string_view strPathUtf8, Access nAccess) {
    // Opened without waiting: a FIFO would otherwise block here until another party opens it.
    int nFlags = O_CLOEXEC | O_NONBLOCK;
    switch (nAccess) {
    case Access::ReadWriteAlways:
        nFlags |= O_RDWR | O_CREAT;
        break;
    case Access::ReadWriteExisting:
        nFlags |= O_RDWR;
        break;
    case Access::ReadWriteNew:
        nFlags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    case Access::ReadOnlyExisting:
        nFlags |= O_RDONLY;
        break;
    case Access::ReadOnlyUncached:
#ifdef O_DIRECT
        nFlags |= O_RDONLY | O_DIRECT;
        break;
#else
        errno = EINVAL;
        return kInvalidHandle;
#endif
    }
    const std::string strPath = PathFromUtf8(strPathUtf8).native();
    auto open = [&](int nWith) {
        int fd = -1;
        do {
            fd = ::open(strPath.c_str(), nWith, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // A source map is evidence: leave even its access time alone where the owner may ask for it.
    const bool bReadOnly =
        nAccess == Access::ReadOnlyExisting || nAccess == Access::ReadOnlyUncached;
    // Linux grants O_NOATIME only to the file's owner or a privileged process and answers EPERM to
    // others. The second try then opens without it, so a readable file of another user still
    // opens.
    int fd = bReadOnly ? open(nFlags | O_NOATIME) : open(nFlags);
    if (fd < 0 && errno == EPERM && bReadOnly) {
        fd = open(nFlags);
    }
    if (fd < 0) {
        return kInvalidHandle;
    }
    // The kind is asked of the open descriptor, so that nothing can swap the file in between.
    FileKind nKind = FileKind::Other;
    const bool bKnown = QueryFileKind(fd, nKind);
    if (!bKnown || nKind != FileKind::Regular) {
        // A folder gives EISDIR, but a FIFO, socket or device gives 0, which COutputFile::Create
        // turns into NotRegular.
        const int nError = bKnown ? WrongKindError(nKind) : errno;
        ::close(fd);
        errno = nError;
        return kInvalidHandle;
    }
    const int nStatusFlags = ::fcntl(fd, F_GETFL);
    // Only the O_NONBLOCK bit is cleared from the flags just read, so O_DIRECT survives for an
    // uncached handle.
    if (nStatusFlags < 0 || ::fcntl(fd, F_SETFL, nStatusFlags & ~O_NONBLOCK) != 0) {
        const int nError = errno;
        ::close(fd);
        errno = nError;
        return kInvalidHandle;
    }
    // The nonzero result serves as the errno value of the refusal.
    if (const int nRefusal = RefuseGuardedFile(fd); nRefusal != 0) {
        ::close(fd);
        errno = nRefusal;
        return kInvalidHandle;
    }
    // No trace of the first try without O_NOATIME for a caller that looks at errno later.
    errno = 0;
    return fd;
}

bool QueryFileKind(Handle hFile, FileKind& nKind) {
    struct stat st {};
    if (::fstat(Fd(hFile), &st) != 0) {
        return false;
    }
    nKind = S_ISREG(st.st_mode)   ? FileKind::Regular
            : S_ISDIR(st.st_mode) ? FileKind::Directory
                                  : FileKind::Other;
    return true;
}

bool QueryFileIdentity(Handle hFile, FileIdentity& identity) {
    struct stat st {};
    if (::fstat(Fd(hFile), &st) != 0) {
        return false;
    }
    // Hard links and symbolic links to one file give the same pair, which is how
    // COutputFile::Create finds an output that is also an input.
    identity.nVolume = static_cast<std::uint64_t>(st.st_dev);
    identity.nIndex = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

namespace {

int StreamFd(StandardStream nStream) {
    return nStream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool QueryStandardStreamIdentity(StandardStream nStream, FileIdentity& identity) {
    FileKind nKind = FileKind::Other;
    // The kind is tested first, since fstat gives a terminal or pipe a device and inode too. A
    // closed stream already fails in QueryFileKind.
    return QueryFileKind(StreamFd(nStream), nKind) && nKind == FileKind::Regular &&
           QueryFileIdentity(StreamFd(nStream), identity);
}

bool SilenceStandardStream(StandardStream nStream) {
    const int fdNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fdNull < 0) {
        return false;
    }
    int nResult = -1;
    do {
        // dup2 swaps what the descriptor number refers to, so code that writes to 1 or 2 needs no
        // change. Text still in a stdio buffer goes to the null device as well once it is flushed.
        nResult = ::dup2(fdNull, StreamFd(nStream));
    } while (nResult < 0 && errno == EINTR);
    ::close(fdNull);
    return nResult >= 0;
}

// flock ties the lock to the open file description, not to the process: a second OpenFile of the
// same file conflicts even within one process. The duplicate made by CreateMapping shares the
// lock, which therefore lasts until both descriptors are closed.
bool LockFile(Handle hFile) {
    int nResult = -1;
    do {
        nResult = ::flock(Fd(hFile), LOCK_EX | LOCK_NB);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}

bool StartWriteBack(Handle hFile, std::uint64_t nOffset, std::uint64_t nLength) {
#ifdef __linux__
    // sync_file_range takes a length of 0 to mean everything from nOffset to the end of the file.
    return ::sync_file_range(Fd(hFile), static_cast<off_t>(nOffset), static_cast<off_t>(nLength),
                             SYNC_FILE_RANGE_WRITE) == 0;
#else
    (void)hFile, (void)nOffset, (void)nLength;
    return true;
#endif
}

bool AwaitWriteBack(Handle hFile, std::uint64_t nOffset, std::uint64_t nLength) {
#ifdef __linux__
    // The write-back's error is reported here and no more by a later fsync of this descriptor.
    return ::sync_file_range(Fd(hFile), static_cast<off_t>(nOffset), static_cast<off_t>(nLength),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0;
#else
    (void)nOffset, (void)nLength;
    return ::fsync(Fd(hFile)) == 0;
#endif
}

int LastSystemError() {
    return errno;
}

void SetLastSystemError(int nError) {
    errno = nError;
}

bool IsMissingFileError(int nError) {
    return nError == ENOENT;
}

int WrongKindError(FileKind nKind) {
    return nKind == FileKind::Directory ? EISDIR : 0;
}

bool QueryFileSize(Handle hFile, std::uint64_t& nSize) {
    struct stat st {};
    if (::fstat(Fd(hFile), &st) != 0) {
        return false;
    }
    nSize = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool SetFileSize(Handle hFile, std::uint64_t nSize) {
    int nResult = -1;
    do {
        nResult = ::ftruncate(Fd(hFile), static_cast<off_t>(nSize));
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}

std::size_t MaxFileNameBytes(std::string_view strPathUtf8) {
    std::filesystem::path folder = PathFromUtf8(strPathUtf8).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // The folder is asked because the file itself may not exist yet. With a limit of 255,
    // TemporaryName's 11-byte suffix leaves 244 bytes for the original name.
    const long nMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both for an error and for no fixed limit; both fall back to 255.
    return nMax > 0 ? static_cast<std::size_t>(nMax) : 255;
}

// unlink removes a symbolic link itself, not its target, and a file still open stays usable
// through its descriptor.
bool RemoveFile(std::string_view strPathUtf8) {
    return ::unlink(PathFromUtf8(strPathUtf8).c_str()) == 0;
}

Handle CreateMapping(Handle hFile, std::uint64_t nSize, bool bWritable) {
    std::uint64_t nCurrent = 0;
    if (nSize == 0 || !QueryFileSize(hFile, nCurrent)) {
        return kInvalidHandle;
    }
    // Growing comes first because touching a mapped page wholly past the file's end raises SIGBUS.
    // For nSize 4096, a file of 100 bytes gains 3996 zeros, while one of 8192 bytes is left alone.
    if (nCurrent < nSize) {
        if (!bWritable || ::ftruncate(Fd(hFile), static_cast<off_t>(nSize)) != 0) {
            return kInvalidHandle;
        }
    }
    // The mapping holds the file open on its own, as a mapping object does.
    const int fd = ::fcntl(Fd(hFile), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? kInvalidHandle : fd;
}

std::byte* MapView(Handle hMapping, std::uint64_t nOffset, std::size_t nLength, bool bWritable) {
    const int nProt = bWritable ? PROT_READ | PROT_WRITE : PROT_READ;
    // MAP_SHARED is what carries writes to the file; a private mapping would keep them in this
    // process. The view stays valid after hMapping is closed, until UnmapView.
    void* p =
        ::mmap(nullptr, nLength, nProt, MAP_SHARED, Fd(hMapping), static_cast<off_t>(nOffset));
    return p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
}

bool FlushView(std::byte* pView, std::size_t nLength) {
    // Writes through a shared mapping are in the page cache, seen by every reader of the file;
    // this only reports a write-back error the kernel may hold.
    return ::msync(pView, nLength, MS_ASYNC) == 0;
}

bool UnmapView(std::byte* pView, std::size_t nLength) {
    return ::munmap(pView, nLength) == 0;
}

// COutputFile::Commit calls this before renaming, so that after a crash the final name does not
// stand for bytes that never reached storage.
bool FlushFile(Handle hFile) {
    return ::fsync(Fd(hFile)) == 0;
}

bool CloseHandle(Handle hHandle) {
    // Not retried on EINTR, unlike other calls here: Linux has released the descriptor by then,
    // and a second close could hit one that another thread has just opened.
    return ::close(Fd(hHandle)) == 0;
}

Handle CreateNewFile(std::string_view strPathUtf8) {
    const std::string strPath = PathFromUtf8(strPathUtf8).native();
    int fd = -1;
    do {
        // O_EXCL with O_CREAT also refuses a dangling symbolic link. A successful open has made a
        // new regular file, so no kind check follows.
        fd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kInvalidHandle : fd;
}

// Without bReplace, it tries an exclusive rename, then a hard link, then a check followed by a
// plain rename. False can also come from SyncFolderOf, when the new name is already in place.
bool RenameFile(std::string_view strFromUtf8, std::string_view strToUtf8, bool bReplace) {
    const std::filesystem::path from = PathFromUtf8(strFromUtf8);
    const std::filesystem::path to = PathFromUtf8(strToUtf8);
    // Starting at -1 sends the code to the hard link when RENAME_NOREPLACE is not defined.
    int nResult = -1;
    if (bReplace) {
        nResult = ::rename(from.c_str(), to.c_str());
    } else {
#ifdef RENAME_NOREPLACE
        nResult = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        // EINVAL and ENOSYS mean the flag or call is not supported, so the next method is tried.
        // Other errors, EEXIST among them, are final.
        if (nResult != 0 && errno != EINVAL && errno != ENOSYS) {
            return false;
        }
#endif
        // A file system that cannot refuse to replace: a hard link can, where links are allowed.
        if (nResult != 0) {
            // link fails with EEXIST when the target name is taken, so it cannot overwrite. Until
            // the unlink, both names lead to the same file.
            nResult = ::link(from.c_str(), to.c_str());
            if (nResult == 0) {
                ::unlink(from.c_str());
            } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
                struct stat st {};
                // lstat does not follow links, so a dangling link counts as an existing name.
                if (::lstat(to.c_str(), &st) == 0) {
                    errno = EEXIST;
                    return false;
                }
                nResult = ::rename(from.c_str(), to.c_str());
            }
        }
    }
    if (nResult != 0) {
        return false;
    }
    // The new name is in the folder's entries, which must reach storage too.
    return SyncFolderOf(to);
}

bool IsExistsError(int nError) {
    return nError == EEXIST;
}

// Asking for 10 bytes at offset 95 of a 100-byte file moves 5, then meets the end and returns
// false with errno 0; those 5 bytes are already in the buffer.
bool ReadAt(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset) {
    auto* p = static_cast<char*>(pBuffer);
    while (nLength > 0) {
        const ssize_t n = ::pread(Fd(hFile), p, nLength, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = 0; // the file ended: no error of the system's
            }
            return false;
        }
        p += n;
        nLength -= static_cast<std::size_t>(n);
        nOffset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// If 600 of 1000 bytes are written before the disk is full, it returns false with *pnDone at 600,
// and COutputFile::Write advances its position by that much. A length of 0 succeeds without a
// system call.
bool WriteAt(Handle hFile, const void* pBuffer, std::size_t nLength, std::uint64_t nOffset,
             std::size_t* pnDone) {
    const auto* p = static_cast<const char*>(pBuffer);
    if (pnDone != nullptr) {
        *pnDone = 0;
    }
    while (nLength > 0) {
        const ssize_t n = ::pwrite(Fd(hFile), p, nLength, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        nLength -= static_cast<std::size_t>(n);
        nOffset += static_cast<std::uint64_t>(n);
        if (pnDone != nullptr) {
            *pnDone += static_cast<std::size_t>(n);
        }
    }
    return true;
}

// Unlike ReadAt, meeting the end is a success: 10 bytes asked at offset 95 of 100 give true and
// nRead 5. After an error, nRead still counts the bytes read before it.
bool ReadUpTo(Handle hFile, void* pBuffer, std::size_t nLength, std::uint64_t nOffset,
              std::size_t& nRead) {
    auto* p = static_cast<char*>(pBuffer);
    nRead = 0;
    while (nRead < nLength) {
        const ssize_t n =
            ::pread(Fd(hFile), p + nRead, nLength - nRead, static_cast<off_t>(nOffset + nRead));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        nRead += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace toravel::platform
