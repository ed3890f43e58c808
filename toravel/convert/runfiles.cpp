/*
 * Opens the source map, destination map and params file of a run and makes sure they are three
 * different files, comparing file identities rather than paths. The order is OpenSource,
 * OpenDestination, CheckParams, OpenForWriting, since a later step compares against identities
 * stored by earlier ones. Nothing is created or opened for writing before OpenForWriting, which
 * repeats the checks on the handles that will be written and locks them. These steps return false
 * after recording a failure text and system error. When a run fails, UndoNewParams reverts a
 * params file that the run created or filled.
 */
#include "runfiles.h"

#include "formattext.h"
#include "params/taskparamsmanager.h"
#include "texts.h"

#include <utility>

namespace toravel {

namespace {

using platform::Access;
using platform::Handle;
using platform::kInvalidHandle;

// Resets the handle as well, so closing it again does nothing and the destructor can run over
// handles closed earlier.
void Close(Handle& hHandle) {
    if (hHandle != kInvalidHandle) {
        platform::CloseHandle(hHandle);
        hHandle = kInvalidHandle;
    }
}

// Opens strPath and reads its identity; kInvalidHandle, with nError set, on failure.
Handle OpenIdentified(const std::string& strPath, Access nAccess, platform::FileIdentity& id,
                      int& nError) {
    Handle h = platform::OpenFile(strPath, nAccess);
    if (h == kInvalidHandle) {
        nError = platform::LastSystemError();
        return kInvalidHandle;
    }
    // The error is read before Close, which could overwrite it. Close also sets h to
    // kInvalidHandle, so the return below reports the failure.
    if (!platform::QueryFileIdentity(h, id)) {
        nError = platform::LastSystemError();
        Close(h);
    }
    return h;
}

} // namespace

CRunFiles::~CRunFiles() {
    Close(m_hSource);
    Close(m_hDestinationReadOnly);
    Close(m_hDestination);
    Close(m_hParams);
}

// Returns false so that callers can write "condition || Fail(...)". The format is compared by
// address, so callers have to pass the texts constant itself. In other cases m_strReason keeps
// what the caller put there.
bool CRunFiles::Fail(const char* pszFormat, const std::string& strPath, int nSystemError) {
    m_strFailure = FormatText(pszFormat, {strPath});
    m_nSystemError = nSystemError;
    // An open refused without a failing system call: the file is a FIFO, a socket or a device.
    if (nSystemError == 0 && pszFormat == texts::kOpenFailed) {
        m_strReason = texts::kReasonNotRegular;
    }
    return false;
}

// Names both paths, because two different spellings or links can lead to one file.
bool CRunFiles::FailSame(const std::string& strFirst, const std::string& strSecond) {
    m_strFailure = FormatText(texts::kSameFile, {strFirst, strSecond});
    m_nSystemError = 0;
    return false;
}

bool CRunFiles::OpenSource(const std::string& strPath) {
    m_strSourcePath = strPath;
    int nError = 0;
    m_hSource = OpenIdentified(strPath, Access::ReadOnlyExisting, m_SourceId, nError);
    return m_hSource != kInvalidHandle || Fail(texts::kOpenFailed, strPath, nError);
}

bool CRunFiles::OpenDestination(const std::string& strPath) {
    m_strDestinationPath = strPath;
    int nError = 0;
    // This read-only handle stays open for QueryDestinationSize until OpenForWriting replaces it.
    m_hDestinationReadOnly =
        OpenIdentified(strPath, Access::ReadOnlyExisting, m_DestinationId, nError);
    if (m_hDestinationReadOnly == kInvalidHandle) {
        return Fail(texts::kOpenFailed, strPath, nError);
    }
    if (m_DestinationId == m_SourceId) {
        return FailSame(m_strSourcePath, strPath);
    }
    return true;
}

// Answers only between OpenDestination and OpenForWriting; once the read-only handle is closed it
// returns false.
bool CRunFiles::QueryDestinationSize(std::uint64_t& nSize) const {
    return m_hDestinationReadOnly != kInvalidHandle &&
           platform::QueryFileSize(m_hDestinationReadOnly, nSize);
}

// Keeps no handle open: what remains is the identity and m_bParamsExisted, which decides whether
// OpenForWriting opens the file or creates it.
bool CRunFiles::CheckParams(const std::string& strPath) {
    m_strParamsPath = strPath;
    int nError = 0;
    Handle h = OpenIdentified(strPath, Access::ReadOnlyExisting, m_ParamsId, nError);
    if (h == kInvalidHandle) {
        // A missing params file is created by OpenForWriting; anything else cannot be loaded.
        m_bParamsExisted = false;
        return platform::IsMissingFileError(nError) || Fail(texts::kLoadFailed, strPath, nError);
    }
    m_bParamsExisted = true;
    bool bResult = true;
    if (m_ParamsId == m_SourceId) {
        bResult = FailSame(m_strSourcePath, strPath);
    } else if (m_ParamsId == m_DestinationId) {
        bResult = FailSame(m_strDestinationPath, strPath);
    } else {
        bResult = CheckParamsSize(h);
    }
    Close(h);
    return bResult;
}

// OpenForWriting also runs this on a file it has just created and not yet filled, so size 0 has to
// pass here.
bool CRunFiles::CheckParamsSize(Handle hParams) {
    std::uint64_t nSize = 0;
    if (!platform::QueryFileSize(hParams, nSize)) {
        return Fail(texts::kLoadFailed, m_strParamsPath, platform::LastSystemError());
    }
    if (!CTaskParamsManager::IsParamsFileSize(nSize)) {
        m_strReason = CTaskParamsManager::SizeReason(nSize);
        return Fail(texts::kLoadFailed, m_strParamsPath, 0);
    }
    return true;
}

// The destination is opened, identified and locked before the params file is touched, so a
// destination that is refused leaves no new params file behind.
bool CRunFiles::OpenForWriting() {
    int nError = 0;
    platform::FileIdentity id;
    m_hDestination = OpenIdentified(m_strDestinationPath, Access::ReadWriteExisting, id, nError);
    if (m_hDestination == kInvalidHandle) {
        return Fail(texts::kOpenFailed, m_strDestinationPath, nError);
    }
    Close(m_hDestinationReadOnly);
    // Another file put in the destination's place since it was checked is not written.
    if (id != m_DestinationId) {
        return id == m_SourceId ? FailSame(m_strSourcePath, m_strDestinationPath)
                                : Fail(texts::kOpenFailed, m_strDestinationPath, 0);
    }
    if (!platform::LockFile(m_hDestination)) {
        return Fail(texts::kInUse, m_strDestinationPath, platform::LastSystemError());
    }

    // A missing params file is created here and nowhere else, so that this run knows it made it.
    m_hParams = OpenIdentified(m_strParamsPath,
                               m_bParamsExisted ? Access::ReadWriteExisting : Access::ReadWriteNew,
                               id, nError);
    if (m_hParams == kInvalidHandle) {
        // One that exists but cannot be written would fail only when saved, after the run.
        return Fail(m_bParamsExisted ? texts::kSaveFailed : texts::kLoadFailed, m_strParamsPath,
                    nError);
    }
    // Recorded before the checks below, so that UndoNewParams can remove the new file if one of
    // them fails. Its identity replaces the one CheckParams could not read.
    if (!m_bParamsExisted) {
        m_nParamsNew = EParamsNew::Created;
        m_ParamsId = id;
    }
    // The path may lead to a different file than it did in CheckParams, so the comparisons are
    // made again on this handle.
    if (id == m_SourceId) {
        return FailSame(m_strSourcePath, m_strParamsPath);
    }
    if (id == m_DestinationId) {
        return FailSame(m_strDestinationPath, m_strParamsPath);
    }
    if (id != m_ParamsId) {
        return Fail(texts::kLoadFailed, m_strParamsPath, 0);
    }
    if (!platform::LockFile(m_hParams)) {
        return Fail(texts::kInUse, m_strParamsPath, platform::LastSystemError());
    }
    // Asked again of the handle that will be written: the file may have changed since.
    if (!CheckParamsSize(m_hParams)) {
        return false;
    }
    std::uint64_t nSize = 0;
    if (!platform::QueryFileSize(m_hParams, nSize)) {
        return Fail(texts::kLoadFailed, m_strParamsPath, platform::LastSystemError());
    }
    if (nSize == 0) {
        // Marked before the write, so that a partly written record is undone too. A file marked
        // Created keeps that mark, because it has to be removed, not just emptied.
        if (m_nParamsNew == EParamsNew::None) {
            m_nParamsNew = EParamsNew::Filled;
        }
        if (!CTaskParamsManager::WriteNewRecord(m_hParams)) {
            return Fail(texts::kLoadFailed, m_strParamsPath, platform::LastSystemError());
        }
    }
    return true;
}

void CRunFiles::UndoNewParams() {
    // Clearing the mark makes a second call do nothing.
    const EParamsNew nNew = std::exchange(m_nParamsNew, EParamsNew::None);
    if (nNew == EParamsNew::None) {
        return;
    }
    Close(m_hParams);
    // The name is asked again, so that only the file this run made is undone.
    int nError = 0;
    platform::FileIdentity id;
    Handle h = OpenIdentified(m_strParamsPath,
                              nNew == EParamsNew::Created ? Access::ReadOnlyExisting
                                                          : Access::ReadWriteExisting,
                              id, nError);
    // If the file can no longer be opened, it is left as it is.
    if (h == kInvalidHandle) {
        return;
    }
    const bool bOurs = id == m_ParamsId;
    // A file that existed but was empty goes back to size 0 and keeps its name.
    if (bOurs && nNew == EParamsNew::Filled && platform::SetFileSize(h, 0)) {
        platform::FlushFile(h);
    }
    Close(h);
    // Removal comes after Close, since Windows can refuse to delete a file that is still open.
    if (bOurs && nNew == EParamsNew::Created) {
        platform::RemoveFile(m_strParamsPath);
    }
}

} // namespace toravel
