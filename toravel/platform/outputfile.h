// COutputFile: every file a command or window creates (a picture, a domain file, a report) is
// written this one way. Before anything is written the name is checked by opening it, never by
// looking it up: it must be a regular file or nothing, not the same file as any input (however a
// link, "..", or another spelling reaches it), and not an existing file unless replacing it was
// asked for. The bytes go to a temporary file in the same folder, are forced to storage, and only
// then take the name in one rename. On a failure or a stop (Ctrl+C, SIGTERM, SIGHUP) the temporary
// file is removed and whatever had the name stays as it was.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toravel::platform {

class COutputFile {
public:
    enum class EFailure {
        None,
        SameAsInput, // the name is one of the inputs: SameInput() says which
        Exists,      // the name exists and replacing it was not asked for
        NotRegular,  // the name is a FIFO, socket or device
        System,      // the system refused a step: SystemError() says why
    };

    COutputFile() = default;
    // Discards a file not committed.
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Checks strPath against inputs and creates the temporary file beside it. False, with
    // Failure() set and nothing created, when the name is refused or the file cannot be created.
    bool Create(const std::string& strPath, const std::vector<FileIdentity>& inputs, bool bReplace);

    // Appends bytes to the temporary file; false, with Failure() System, when they cannot be
    // written.
    bool Write(const void* pBytes, std::size_t nLength);

    // Forces the bytes to storage and renames the temporary file over the name. False, with
    // Failure() set, when a step fails: the temporary file is then removed and the name left as it
    // was (but for a folder that cannot be forced after the rename, when the new file stands).
    bool Commit();

    // Removes the temporary file, if any; the name stays as it was.
    void Discard();

    EFailure Failure() const { return m_nFailure; }
    std::size_t SameInput() const { return m_nSameInput; }
    int SystemError() const { return m_nSystemError; }
    const std::string& TemporaryPath() const { return m_strTemporary; }

private:
    bool Fail(EFailure nFailure, int nSystemError);

    std::string m_strPath;
    std::string m_strTemporary;
    bool m_bReplace = false;
    Handle m_hFile = kInvalidHandle;
    int m_nSlot = -1; // the temporary file's slot among those a stop removes
    std::uint64_t m_nWritten = 0;

    EFailure m_nFailure = EFailure::None;
    std::size_t m_nSameInput = 0;
    int m_nSystemError = 0;
};

} // namespace toravel::platform
