#include "convertjob.h"

#include "convert/progress.h"
#include "convert/runfiles.h"
#include "formattext.h"
#include "mapping/filemapping.h"
#include "params/taskparamsmanager.h"
#include "platform/platform.h"
#include "texts.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace toravel {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

} // namespace

void CConvertJob::SetPaths(ConvertPaths paths) {
    std::lock_guard lock(m_PathLock);
    m_strUdmaMapPath = std::move(paths.strUdmaMapPath);
    m_strVelmarMapPath = std::move(paths.strVelmarMapPath);
    m_strParamsPath = std::move(paths.strParamsPath);
}

void CConvertJob::SetUdmaMapPath(std::string strPath) {
    std::lock_guard lock(m_PathLock);
    m_strUdmaMapPath = std::move(strPath);
}

void CConvertJob::SetVelmarMapPath(std::string strPath) {
    std::lock_guard lock(m_PathLock);
    m_strVelmarMapPath = std::move(strPath);
}

void CConvertJob::SetParamsPath(std::string strPath) {
    std::lock_guard lock(m_PathLock);
    m_strParamsPath = std::move(strPath);
}

ConvertPaths CConvertJob::GetPaths() const {
    std::lock_guard lock(m_PathLock);
    return {m_strUdmaMapPath, m_strVelmarMapPath, m_strParamsPath};
}

std::uint32_t CConvertJob::ConvertThreadProc(void* pParam) {
    static_cast<CConvertJob*>(pParam)->Convert();
    return 0;
}

bool CConvertJob::Convert() {
    std::string strTemp;
    int nSystemError = 0;
    m_nElapsedMs.store(0, kRelaxed);
    m_nLastLba.store(0, kRelaxed);
    m_nCurLba.store(0, kRelaxed);
    m_bFlushing.store(0, kRelaxed);
    m_bConverting.store(1, kRelaxed);
    bool bResult = true;
    const ConvertPaths paths = GetPaths();
    ERunOutcome nOutcome = ERunOutcome::Completed;
    HeadMask nHeadMask = 0;
    std::uint64_t nTranslated = 0;

    // Declared in this order so that the destination is closed first.
    CRunFiles RunFiles;                // the three files until they are handed on
    CFileMapping UdmaMapFileMapping;   // the source map, opened read-only
    CFileMapping VelmarMapFileMapping; // the destination map, rewritten in place
    auto notice = [this](std::string_view strText) {
        ShowMessageBox(std::string(strText), kMbIconInformation);
    };
    UdmaMapFileMapping.SetFailureNotice(notice);
    VelmarMapFileMapping.SetFailureNotice(notice);

    auto fail = [&](const char* pszFormat, const std::string& strPath, int nError) {
        strTemp = FormatText(pszFormat, {strPath});
        nSystemError = nError;
        bResult = false;
    };
    std::string strReason;
    // A Velmar map holds one byte per LBA of the UDMA map.
    auto mapSizeReason = [this](std::uint64_t nSize) {
        return FormatText(texts::kMapSizeReason, {nSize, m_nMaxLba.load(kRelaxed) + 1});
    };
    auto failFiles = [&] {
        strTemp = RunFiles.Failure();
        nSystemError = RunFiles.SystemError();
        strReason = RunFiles.Reason();
        bResult = false;
    };
    // An empty map fails to open without a failing system call.
    auto openError = [](const CFileMapping& Map) {
        const int nError = platform::LastSystemError();
        return Map.GetFileSize() == std::numeric_limits<std::uint64_t>::max() ? 0 : nError;
    };

    do {
        if (!RunFiles.OpenSource(paths.strUdmaMapPath)) {
            failFiles();
            break;
        }
        if (!UdmaMapFileMapping.Attach(RunFiles.TakeSource(), paths.strUdmaMapPath, 0, true,
                                       CFileMapping::Access::ReadOnlyExisting)) {
            fail(texts::kOpenFailed, paths.strUdmaMapPath, openError(UdmaMapFileMapping));
            if (UdmaMapFileMapping.GetFileSize() == std::numeric_limits<std::uint64_t>::max()) {
                strReason = texts::kReasonEmptyFile;
            }
            break;
        }
        const std::uint64_t nSourceSize = UdmaMapFileMapping.GetFileSize();
        if (nSourceSize < kUdmaMapTail) {
            fail(texts::kNotUdmaMap, paths.strUdmaMapPath, 0);
            break;
        }
        m_nMaxLba.store(nSourceSize - kUdmaMapTail, kRelaxed);
        // A missing destination is refused, not created: a mistyped path leaves nothing behind.
        if (!RunFiles.OpenDestination(paths.strVelmarMapPath)) {
            failFiles();
            break;
        }
        std::uint64_t nDestSize = 0;
        if (!RunFiles.QueryDestinationSize(nDestSize)) {
            fail(texts::kOpenFailed, paths.strVelmarMapPath, platform::LastSystemError());
            break;
        }
        if (nDestSize == 0) {
            fail(texts::kOpenFailed, paths.strVelmarMapPath, 0);
            strReason = texts::kReasonEmptyFile;
            break;
        }
        if (nDestSize - 1 != m_nMaxLba.load(kRelaxed)) {
            fail(texts::kMapMismatch, paths.strVelmarMapPath, 0);
            strReason = mapSizeReason(nDestSize);
            break;
        }
        // The params file is checked now, not after a long run: one that can never be written
        // is refused before anything is translated.
        if (!RunFiles.CheckParams(paths.strParamsPath) || !RunFiles.OpenForWriting()) {
            failFiles();
            break;
        }
        if (!VelmarMapFileMapping.Attach(RunFiles.TakeDestination(), paths.strVelmarMapPath, 0,
                                         true, CFileMapping::Access::ReadWriteExisting)) {
            fail(texts::kOpenFailed, paths.strVelmarMapPath, openError(VelmarMapFileMapping));
            break;
        }
        if (VelmarMapFileMapping.GetFileSize() - 1 != m_nMaxLba.load(kRelaxed)) {
            fail(texts::kMapMismatch, paths.strVelmarMapPath, 0);
            strReason = mapSizeReason(VelmarMapFileMapping.GetFileSize());
            break;
        }

        SetStatusText(FormatText(texts::kStarted, {ElapsedSeconds(), m_nCurLba.load(kRelaxed),
                                                   m_nMaxLba.load(kRelaxed)}));
        StartProgressTimer();
        SetProgressPos(0);

        UdmaMapFileMapping.Lock();
        VelmarMapFileMapping.Lock();
        const bool bTranslated = TranslateMaps(UdmaMapFileMapping, VelmarMapFileMapping, paths,
                                               nHeadMask, strTemp, nSystemError);
        // Step back to the last LBA translated; when none was, stay at 0.
        nTranslated = m_nCurLba.load(kRelaxed);
        if (nTranslated > 0) {
            m_nCurLba.store(nTranslated - 1, kRelaxed);
        }
        VelmarMapFileMapping.Unlock();
        UdmaMapFileMapping.Unlock();

        if (!bTranslated) {
            // A map that cannot be read or written ends the run with its failure alone.
            bResult = false;
            StopProgressTimer();
            break;
        }

        {
            CFileMapping TaskParamsFileMapping;
            CTaskParamsManager TaskParamsManager;
            // Mapped at the file's own size, which must still be the record's.
            if (!TaskParamsFileMapping.Attach(RunFiles.TakeParams(), paths.strParamsPath, 0, true,
                                              CFileMapping::Access::ReadWriteExisting)) {
                fail(texts::kLoadFailed, paths.strParamsPath, openError(TaskParamsFileMapping));
            } else if (TaskParamsFileMapping.GetFileSize() != CTaskParamsManager::kRecordSize) {
                fail(texts::kLoadFailed, paths.strParamsPath, 0);
                strReason = CTaskParamsManager::SizeReason(TaskParamsFileMapping.GetFileSize());
            } else if (!TaskParamsManager.Exchange(TaskParamsFileMapping, true)) {
                fail(texts::kLoadFailed, paths.strParamsPath, platform::LastSystemError());
            } else {
                TASK_PARAMS TaskParams;
                TaskParamsManager.GetParams(&TaskParams);
                TaskParams.btHeadCount = static_cast<BYTE>(CountHeads(nHeadMask));
                TaskParamsManager.SetParams(&TaskParams);
                m_bFlushing.store(1, kRelaxed);
                const bool bSaved = TaskParamsManager.Exchange(TaskParamsFileMapping, false);
                m_bFlushing.store(0, kRelaxed);
                if (!bSaved) {
                    fail(texts::kSaveFailed, paths.strParamsPath, platform::LastSystemError());
                }
            }
        }

        StopProgressTimer();
        if (!bResult) {
            // Done is said only of bytes that are on the disk: a params failure is reported alone.
            break;
        }
        if (m_bStopRequested.load(kRelaxed) != 0) {
            nOutcome = ERunOutcome::Stopped;
        } else if (CancelRequested()) {
            nOutcome = ERunOutcome::Cancelled;
            SetStatusText(
                FormatText(texts::kCancelledStatus,
                           {ElapsedSeconds(), m_nCurLba.load(kRelaxed), m_nMaxLba.load(kRelaxed)}));
            ShowMessageBox(texts::kCancelledBox, kMbOk);
        } else {
            SetProgressPos(100);
            SetStatusText(
                FormatText(texts::kCompletedStatus,
                           {ElapsedSeconds(), m_nCurLba.load(kRelaxed), m_nMaxLba.load(kRelaxed)}));
            ShowMessageBox(FormatText(texts::kCompletedBox, {ElapsedSeconds()}), kMbOk);
        }
    } while (false);

    if (!bResult) {
        // A params file this run made and could not complete is not left behind.
        RunFiles.UndoNewParams();
    }
    m_LastRun.nOutcome = bResult ? nOutcome : ERunOutcome::Failed;
    m_LastRun.strFailure = bResult ? std::string() : strTemp;
    m_LastRun.nSystemError = bResult ? 0 : nSystemError;
    m_LastRun.strReason = bResult ? std::string() : strReason;
    m_LastRun.nHeadCount = CountHeads(nHeadMask);
    m_LastRun.nTranslatedLbas = nTranslated;

    m_bConverting.store(0, kRelaxed);
    m_bCancelRequested.store(0, kRelaxed);
    m_bStopRequested.store(0, kRelaxed);

    if (!bResult) {
        SetStatusText(strTemp);
        ShowFailureBox(strTemp, nSystemError);
    }
    return bResult;
}

bool CConvertJob::TranslateMaps(CFileMapping& UdmaMap, CFileMapping& VelmarMap,
                                const ConvertPaths& paths, HeadMask& nHeadMask,
                                std::string& strFailure, int& nSystemError) {
    static_assert(kIoBytes % kPublishLbas == 0);
    static_assert(kWriteBackBytes % kIoBytes == 0);
    std::vector<BYTE> buffer(kIoBytes);
    const std::uint64_t nMaxLba = m_nMaxLba.load(kRelaxed);
    const std::uint64_t nFirst = m_nCurLba.load(kRelaxed);
    const HeadMask nFirstHeads = nHeadMask;
    std::uint64_t nCur = nFirst;
    // The stretch of the destination written since its last write-back was started, and the one
    // before it, whose write-back runs meanwhile, with the heads met before each. Everything
    // before nPreviousBegin is on the storage device: its write-back was awaited.
    std::uint64_t nStretchBegin = nCur;
    std::uint64_t nPreviousBegin = nCur;
    HeadMask nStretchHeads = nHeadMask;
    HeadMask nPreviousHeads = nHeadMask;

    // The run claims the LBAs before nEnd, whose heads are nHeads.
    auto claim = [&](std::uint64_t nEnd, HeadMask nHeads) {
        m_nCurLba.store(nEnd, kRelaxed);
        nHeadMask = nHeads;
    };
    auto fail = [&](const char* pszFormat, const std::string& strPath, int nError) {
        strFailure = FormatText(pszFormat, {strPath});
        nSystemError = nError;
        return false;
    };
    // Forces what was written to the disk; true when storage took it, or the destination was cut
    // short (nothing of it is claimed then) with nError 0.
    auto force = [&](int& nError) {
        m_bFlushing.store(1, kRelaxed);
        const bool bFlushed = VelmarMap.FlushWritten();
        nError = bFlushed ? 0 : platform::LastSystemError();
        m_bFlushing.store(0, kRelaxed);
        return bFlushed;
    };
    // After a write-back error only the stretches storage confirmed are claimed: the system
    // reports such an error once, so a later flush could no longer tell what was lost.
    auto writeBackFailed = [&](int nError) {
        claim(nPreviousBegin, nPreviousHeads);
        return fail(texts::kSaveFailed, paths.strVelmarMapPath, nError);
    };
    // After a failed read or write, what was written up to nEnd is claimed once it is on the disk.
    auto keepWritten = [&](std::uint64_t nEnd, HeadMask nHeads) {
        int nError = 0;
        if (!VelmarMap.SizeUnchanged()) {
            claim(nFirst, nFirstHeads);
        } else if (force(nError)) {
            claim(nEnd, nHeads);
        } else {
            claim(nPreviousBegin, nPreviousHeads);
        }
    };

    // Both maps place their windows at the same offsets, and the destination's window reaches at
    // least as far as the source's within the maximum LBA, so blocks never cross a window's end.
    while (nCur <= nMaxLba && !CancelRequested()) {
        if (!UdmaMap.Transfer(buffer.data(), nCur, 0, true) ||
            !VelmarMap.Transfer(buffer.data(), nCur, 0, true)) {
            const int nError = platform::LastSystemError();
            keepWritten(nCur, nHeadMask);
            return fail(texts::kLoadFailed, paths.strUdmaMapPath, nError);
        }
        const std::uint64_t nLast = std::min(nMaxLba, UdmaMap.GetViewEnd());
        while (nCur <= nLast && !CancelRequested()) {
            const auto nBytes = static_cast<std::size_t>(std::min(kIoBytes, nLast - nCur + 1));
            if (!UdmaMap.Transfer(buffer.data(), nCur, nBytes, true)) {
                const int nError = platform::LastSystemError();
                keepWritten(nCur, nHeadMask);
                return fail(texts::kLoadFailed, paths.strUdmaMapPath, nError);
            }
            const HeadMask nHeadsBefore = nHeadMask;
            // Translate in place, one publish block at a time, so that a cancel lands within one.
            std::size_t nDone = 0;
            do {
                const auto nCount =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kPublishLbas, nBytes - nDone));
                TranslateMapBlock(buffer.data() + nDone, buffer.data() + nDone, nCount, nHeadMask);
                nDone += nCount;
                m_nCurLba.store(nCur + nDone, kRelaxed);
            } while (nDone < nBytes && !CancelRequested());
            std::uint64_t nWritten = 0;
            if (!VelmarMap.Transfer(buffer.data(), nCur, nDone, false, nWritten)) {
                const int nError = VelmarMap.SizeUnchanged() ? platform::LastSystemError() : 0;
                // The bytes that reached the file count, part of a block too, once on the disk.
                HeadMask nWrittenHeads = nHeadsBefore;
                AddTranslatedHeads(buffer.data(), static_cast<std::size_t>(nWritten),
                                   nWrittenHeads);
                keepWritten(nCur + nWritten, nWrittenHeads);
                return fail(texts::kSaveFailed, paths.strVelmarMapPath, nError);
            }
            nCur += nDone;
            // Write-back of each finished stretch starts at once; the one before is awaited, so
            // that little is left for the final flush, dirty pages stay few, and a failed run can
            // claim what storage confirmed.
            if (nCur - nStretchBegin >= kWriteBackBytes) {
                if (!VelmarMap.StartWriteBack(nStretchBegin, nCur - nStretchBegin)) {
                    return writeBackFailed(platform::LastSystemError());
                }
                if (nPreviousBegin < nStretchBegin &&
                    !VelmarMap.AwaitWriteBack(nPreviousBegin, nStretchBegin - nPreviousBegin)) {
                    return writeBackFailed(platform::LastSystemError());
                }
                nPreviousBegin = nStretchBegin;
                nPreviousHeads = nStretchHeads;
                nStretchBegin = nCur;
                nStretchHeads = nHeadMask;
            }
        }
    }
    // Nothing is reported as translated before it is on the disk: the destination is forced to
    // storage, and must still have its size (another program may have cut it short).
    int nError = 0;
    if (!force(nError)) {
        return writeBackFailed(nError);
    }
    if (!VelmarMap.SizeUnchanged()) {
        claim(nFirst, nFirstHeads);
        return fail(texts::kSaveFailed, paths.strVelmarMapPath, 0);
    }
    return true;
}

void CConvertJob::OnProgressTimer() {
    ShowProgress(m_nElapsedMs.fetch_add(1000, kRelaxed) + 1000);
}

void CConvertJob::OnProgressTimer(std::uint32_t nElapsedMs) {
    m_nElapsedMs.store(nElapsedMs, kRelaxed);
    ShowProgress(nElapsedMs);
}

void CConvertJob::ShowProgress(std::uint32_t nElapsedMs) {
    if (CancelRequested()) {
        return;
    }
    if (m_bFlushing.load(kRelaxed) != 0) {
        SetStatusText(texts::kFlushing);
        return;
    }
    const std::uint64_t nCur = m_nCurLba.load(kRelaxed);
    const std::uint64_t nMax = m_nMaxLba.load(kRelaxed);
    const std::uint32_t nPercent = ProgressPercent(nCur, nMax);
    const std::uint32_t nRemaining =
        RemainingSeconds(nCur, m_nLastLba.load(kRelaxed), nMax, nElapsedMs);
    m_nLastLba.store(nCur, kRelaxed);
    SetStatusText(
        FormatText(texts::kProgress, {nPercent, nElapsedMs / 1000, nRemaining, nCur, nMax}));
    SetProgressPos(static_cast<int>(nPercent));
}

} // namespace toravel
