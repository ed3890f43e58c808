#include "convertjob.h"

#include "convert/progress.h"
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

// A source map holds one byte per LBA and then this many bytes that are never read.
constexpr std::uint64_t kUdmaMapTail = 2048;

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
    m_nElapsedMs.store(0, kRelaxed);
    m_nLastLba.store(0, kRelaxed);
    m_nCurLba.store(0, kRelaxed);
    m_bConverting.store(1, kRelaxed);
    bool bResult = true;
    const ConvertPaths paths = GetPaths();
    ERunOutcome nOutcome = ERunOutcome::Completed;
    HeadMask nHeadMask = 0;
    std::uint64_t nTranslated = 0;
    m_LastRun.nSystemError = 0;

    // Declared in this order so that the destination is closed first.
    CFileMapping UdmaMapFileMapping;   // the source map, opened read-only
    CFileMapping VelmarMapFileMapping; // the destination map, rewritten in place
    auto notice = [this](std::string_view strText) {
        ShowMessageBox(std::string(strText), kMbIconInformation);
    };
    UdmaMapFileMapping.SetFailureNotice(notice);
    VelmarMapFileMapping.SetFailureNotice(notice);

    // nSystemError: the system's code behind the failure, read right after the failing call.
    auto fail = [&](const char* pszFormat, const std::string& strPath, int nSystemError = 0) {
        strTemp = FormatText(pszFormat, {strPath});
        m_LastRun.nSystemError = nSystemError;
        bResult = false;
    };
    // An empty map fails to open without a failing system call.
    auto openError = [](const CFileMapping& Map) {
        const int nError = platform::LastSystemError();
        return Map.GetFileSize() == std::numeric_limits<std::uint64_t>::max() ? 0 : nError;
    };

    do {
        if (!UdmaMapFileMapping.Open(paths.strUdmaMapPath, 0, true,
                                     CFileMapping::Access::ReadOnlyExisting)) {
            fail(texts::kOpenFailed, paths.strUdmaMapPath, openError(UdmaMapFileMapping));
            break;
        }
        const std::uint64_t nSourceSize = UdmaMapFileMapping.GetFileSize();
        if (nSourceSize < kUdmaMapTail) {
            fail(texts::kNotUdmaMap, paths.strUdmaMapPath);
            break;
        }
        m_nMaxLba.store(nSourceSize - kUdmaMapTail, kRelaxed);
        // A missing destination is refused, not created: a mistyped path leaves nothing behind.
        if (!VelmarMapFileMapping.Open(paths.strVelmarMapPath, 0, true,
                                       CFileMapping::Access::ReadWriteExisting)) {
            fail(texts::kOpenFailed, paths.strVelmarMapPath, openError(VelmarMapFileMapping));
            break;
        }
        if (VelmarMapFileMapping.GetFileSize() - 1 != m_nMaxLba.load(kRelaxed)) {
            fail(texts::kMapMismatch, paths.strVelmarMapPath);
            break;
        }

        SetStatusText(FormatText(texts::kStarted, {ElapsedSeconds(), m_nCurLba.load(kRelaxed),
                                                   m_nMaxLba.load(kRelaxed)}));
        StartProgressTimer();
        SetProgressPos(0);

        UdmaMapFileMapping.Lock();
        VelmarMapFileMapping.Lock();
        bool bTranslated =
            TranslateMaps(UdmaMapFileMapping, VelmarMapFileMapping, paths, nHeadMask, strTemp);
        // Step back to the last LBA translated; when none was, stay at 0.
        nTranslated = m_nCurLba.load(kRelaxed);
        if (nTranslated > 0) {
            m_nCurLba.store(nTranslated - 1, kRelaxed);
        }
        // Nothing is reported as translated before it has reached the destination file.
        if (bTranslated && !VelmarMapFileMapping.WriteBack()) {
            m_LastRun.nSystemError = platform::LastSystemError();
            strTemp = FormatText(texts::kSaveFailed, {paths.strVelmarMapPath});
            bTranslated = false;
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
            CTaskParamsManager TaskParamsManager;
            if (!TaskParamsManager.Exchange(paths.strParamsPath, true)) {
                fail(texts::kLoadFailed, paths.strParamsPath, platform::LastSystemError());
            } else {
                TASK_PARAMS TaskParams;
                TaskParamsManager.GetParams(&TaskParams);
                TaskParams.btHeadCount = static_cast<BYTE>(CountHeads(nHeadMask));
                TaskParamsManager.SetParams(&TaskParams);
                if (!TaskParamsManager.Exchange(paths.strParamsPath, false)) {
                    fail(texts::kSaveFailed, paths.strParamsPath, platform::LastSystemError());
                }
            }
        }

        StopProgressTimer();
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

    m_LastRun.nOutcome = bResult ? nOutcome : ERunOutcome::Failed;
    m_LastRun.strFailure = bResult ? std::string() : strTemp;
    m_LastRun.nHeadCount = CountHeads(nHeadMask);
    m_LastRun.nTranslatedLbas = nTranslated;

    m_bConverting.store(0, kRelaxed);
    m_bCancelRequested.store(0, kRelaxed);
    m_bStopRequested.store(0, kRelaxed);

    if (!bResult) {
        SetStatusText(strTemp);
        ShowMessageBox(strTemp, kMbIconInformation);
    }
    return bResult;
}

bool CConvertJob::TranslateMaps(CFileMapping& UdmaMap, CFileMapping& VelmarMap,
                                const ConvertPaths& paths, HeadMask& nHeadMask,
                                std::string& strFailure) {
    static_assert(kIoBytes % kPublishLbas == 0);
    std::vector<BYTE> buffer(kIoBytes);
    const std::uint64_t nMaxLba = m_nMaxLba.load(kRelaxed);
    std::uint64_t nCur = m_nCurLba.load(kRelaxed);

    // Both maps place their windows at the same offsets, and the destination's window reaches at
    // least as far as the source's within the maximum LBA, so blocks never cross a window's end.
    while (nCur <= nMaxLba && !CancelRequested()) {
        if (!UdmaMap.Transfer(buffer.data(), nCur, 0, true) ||
            !VelmarMap.Transfer(buffer.data(), nCur, 0, true)) {
            strFailure = FormatText(texts::kLoadFailed, {paths.strUdmaMapPath});
            return false;
        }
        const std::uint64_t nLast = std::min(nMaxLba, UdmaMap.GetViewEnd());
        while (nCur <= nLast && !CancelRequested()) {
            const auto nBytes = static_cast<std::size_t>(std::min(kIoBytes, nLast - nCur + 1));
            if (!UdmaMap.Transfer(buffer.data(), nCur, nBytes, true)) {
                m_LastRun.nSystemError = platform::LastSystemError();
                strFailure = FormatText(texts::kLoadFailed, {paths.strUdmaMapPath});
                return false;
            }
            // Translate in place, one publish block at a time, so that a cancel lands within one.
            std::size_t nDone = 0;
            do {
                const auto nCount =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kPublishLbas, nBytes - nDone));
                TranslateMapBlock(buffer.data() + nDone, buffer.data() + nDone, nCount, nHeadMask);
                nDone += nCount;
                m_nCurLba.store(nCur + nDone, kRelaxed);
            } while (nDone < nBytes && !CancelRequested());
            if (!VelmarMap.Transfer(buffer.data(), nCur, nDone, false)) {
                m_LastRun.nSystemError = platform::LastSystemError();
                m_nCurLba.store(nCur, kRelaxed);
                strFailure = FormatText(texts::kSaveFailed, {paths.strVelmarMapPath});
                return false;
            }
            nCur += nDone;
        }
    }
    return true;
}

void CConvertJob::OnProgressTimer() {
    const std::uint32_t nElapsedMs = m_nElapsedMs.fetch_add(1000, kRelaxed) + 1000;
    if (CancelRequested()) {
        return;
    }
    const std::uint64_t nCur = m_nCurLba.load(kRelaxed);
    const std::uint64_t nMax = m_nMaxLba.load(kRelaxed);
    const std::uint32_t nPercent = ProgressPercent(nCur, nMax);
    const std::uint32_t nRemaining = RemainingSeconds(nCur, m_nLastLba.load(kRelaxed), nMax);
    m_nLastLba.store(nCur, kRelaxed);
    SetStatusText(
        FormatText(texts::kProgress, {nPercent, nElapsedMs / 1000, nRemaining, nCur, nMax}));
    SetProgressPos(static_cast<int>(nPercent));
}

} // namespace toravel
