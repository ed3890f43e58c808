// CRunFiles: the three files of one run, opened so that the run can never write into a file it
// must not. Every question is asked of an open handle, never of a name: the kind of each file, and
// which file it is, so that a source, destination and params file reached through a link, "..",
// another mount or another spelling are known to be one file before anything is opened for
// writing. The destination and the params file are locked against other runs. A params file holds
// exactly one record: one of any other size is refused before anything is written, and a missing
// or empty one receives a new record, on the disk, before the run starts.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace toravel {

class CRunFiles {
public:
    CRunFiles() = default;
    ~CRunFiles();
    CRunFiles(const CRunFiles&) = delete;
    CRunFiles& operator=(const CRunFiles&) = delete;

    // The steps of a run's start, in this order. Each returns false with Failure() and
    // SystemError() set; nothing is opened for writing before OpenForWriting.

    // Opens the source, a regular file, for reading only.
    bool OpenSource(const std::string& strPath);
    // Opens the destination, a regular file, for reading, and checks that it is not the source.
    bool OpenDestination(const std::string& strPath);
    // The destination's size, read from the handle OpenDestination opened.
    bool QueryDestinationSize(std::uint64_t& nSize) const;
    // Checks the params path: a regular file that is neither map and holds one record or nothing
    // (0 bytes), or nothing yet.
    bool CheckParams(const std::string& strPath);
    // Opens the destination and the params file for reading and writing, checks that each is
    // still the file checked before, and locks both. A missing params file is created and, like
    // an empty one, receives a new record forced to the disk.
    bool OpenForWriting();
    // After a run that failed: a params file that OpenForWriting created is removed again, one
    // that it filled from empty is left empty again. Nothing happens to a params file that held a
    // record before. Call it once the params file's handle, wherever it went, is closed.
    void UndoNewParams();

    // The handles of the opened files, handed over to the caller, who closes them from then on.
    platform::Handle TakeSource() { return Take(m_hSource); }
    platform::Handle TakeDestination() { return Take(m_hDestination); }
    platform::Handle TakeParams() { return Take(m_hParams); }

    const std::string& Failure() const { return m_strFailure; }
    int SystemError() const { return m_nSystemError; }
    // Why the run was refused, when it is not an error of the system (a params file's size).
    const std::string& Reason() const { return m_strReason; }

private:
    static platform::Handle Take(platform::Handle& hHandle) {
        const platform::Handle h = hHandle;
        hHandle = platform::kInvalidHandle;
        return h;
    }
    bool Fail(const char* pszFormat, const std::string& strPath, int nSystemError);
    // Refuses a params file of nSize bytes unless it holds a record or nothing.
    bool CheckParamsSize(platform::Handle hParams);
    bool FailSame(const std::string& strFirst, const std::string& strSecond);

    std::string m_strSourcePath;
    std::string m_strDestinationPath;
    std::string m_strParamsPath;
    platform::FileIdentity m_SourceId;
    platform::FileIdentity m_DestinationId;
    platform::FileIdentity m_ParamsId;
    bool m_bParamsExisted = false;
    // What OpenForWriting did to the params file: nothing, filled an empty one, or created it.
    enum class EParamsNew { None, Filled, Created };
    EParamsNew m_nParamsNew = EParamsNew::None;

    platform::Handle m_hSource = platform::kInvalidHandle;
    platform::Handle m_hDestinationReadOnly = platform::kInvalidHandle;
    platform::Handle m_hDestination = platform::kInvalidHandle;
    platform::Handle m_hParams = platform::kInvalidHandle;

    std::string m_strFailure;
    int m_nSystemError = 0;
    std::string m_strReason;
};

} // namespace toravel
