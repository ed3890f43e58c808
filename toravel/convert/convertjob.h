// CConvertJob: the conversion of a UDMA map into a Velmar map, with the state it shares with the
// thread that hosts it, and the one-second progress tick. A host (the dialog, the command line)
// derives from it and supplies the five host operations.
#pragma once

#include "convert/byterule.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace toravel {

class CFileMapping;

// Message box styles: an OK button with no icon asked for (shown with the exclamation icon), or
// with the information icon.
enum MessageBoxStyle : std::uint32_t {
    kMbOk = 0x00,
    kMbIconExclamation = 0x30,
    kMbIconInformation = 0x40,
};

enum class ERunOutcome { None, Completed, Cancelled, Stopped, Failed };

// What one run of Convert ended with, for hosts that report beyond the texts.
struct RunReport {
    ERunOutcome nOutcome = ERunOutcome::None;
    std::string strFailure; // the failure text, when the outcome is Failed
    // The operating system's error code behind the failure (errno on POSIX, GetLastError on
    // Windows), 0 when there is none or it is not known.
    int nSystemError = 0;
    // Why, in the program's own words, when the failure is no error of the system (nSystemError
    // is then 0): a params file's size. Empty otherwise.
    std::string strReason;
    int nHeadCount = 0; // distinct heads among the LBAs translated
    // LBAs translated and written, from LBA 0 on, whose bytes the storage device confirmed to
    // hold. When it is 0, m_nCurLba reads 0 as well, although LBA 0 was not translated.
    std::uint64_t nTranslatedLbas = 0;
};

struct ConvertPaths {
    std::string strUdmaMapPath;   // source map
    std::string strVelmarMapPath; // destination map
    std::string strParamsPath;    // params file
};

class CConvertJob {
public:
    // LBAs translated between two reads of the cancel request and two updates of m_nCurLba.
    static constexpr std::uint64_t kPublishLbas = 65536;
    // Bytes read and written at a time, a multiple of kPublishLbas.
    static constexpr std::uint64_t kIoBytes = 1 << 20;
    // Bytes of the destination whose write-back is started together, a multiple of kIoBytes. A run
    // that fails claims its LBAs a stretch at a time, as storage confirms them.
    static constexpr std::uint64_t kWriteBackBytes = 8 << 20;

    CConvertJob() = default;
    virtual ~CConvertJob() = default;
    CConvertJob(const CConvertJob&) = delete;
    CConvertJob& operator=(const CConvertJob&) = delete;

    // The paths of the next run. The job takes one consistent copy of all three when it starts.
    void SetPaths(ConvertPaths paths);
    void SetUdmaMapPath(std::string strPath);
    void SetVelmarMapPath(std::string strPath);
    void SetParamsPath(std::string strPath);
    ConvertPaths GetPaths() const;

    // One run: checks the maps, translates LBA 0 to m_nMaxLba (or until a cancel request), writes
    // the number of distinct heads into byte 212 of the params file, and reports through the host.
    // False when a failure text was reported. Runs on a worker thread.
    bool Convert();

    // The worker thread's entry: pParam is the job, as a CConvertJob* (mind the base's offset in a
    // class with several bases). Always returns 0.
    static std::uint32_t ConvertThreadProc(void* pParam);

    // The one-second tick: counts the elapsed time and, unless a cancel is requested, shows the
    // progress text and moves the progress position, or, while the run waits for its bytes to
    // reach the disk, the waiting text. Runs on the host's own thread. The elapsed time grows by
    // 1000 ms a tick, however late the tick comes.
    void OnProgressTimer();
    // As OnProgressTimer, for a host that keeps the run's time by a clock: the elapsed time
    // becomes nElapsedMs, the clock's reading since the run began.
    void OnProgressTimer(std::uint32_t nElapsedMs);

    // The last finished run; read it once Convert has returned.
    const RunReport& LastRun() const { return m_LastRun; }

    // The conversion state, shared by the worker and the host's thread without a lock.
    std::atomic<std::uint32_t> m_bConverting = 0;
    std::atomic<std::uint32_t> m_bCancelRequested = 0;
    std::atomic<std::uint32_t> m_bStopRequested = 0;
    std::atomic<std::uint32_t> m_nElapsedMs = 0;
    std::atomic<std::uint64_t> m_nCurLba = 0;
    std::atomic<std::uint64_t> m_nLastLba = 0;
    std::atomic<std::uint64_t> m_nMaxLba = 0;
    // Set while the run waits for its written bytes to be forced to the disk.
    std::atomic<std::uint32_t> m_bFlushing = 0;

protected:
    // The host operations. Each returns once its effect is done; the message box returns when the
    // user has closed it. The job calls them from its worker thread.
    virtual void SetStatusText(const std::string& strText) = 0;
    virtual void SetProgressPos(int nPos) = 0;
    virtual void StartProgressTimer() = 0;
    virtual void StopProgressTimer() = 0;
    virtual void ShowMessageBox(const std::string& strText, std::uint32_t nType) = 0;
    // The box of a run's failure: its text, and the operating system's error code behind it (as
    // in RunReport). A host that names the reason overrides it; by default the text alone.
    virtual void ShowFailureBox(const std::string& strText, int /*nSystemError*/) {
        ShowMessageBox(strText, kMbIconInformation);
    }

private:
    void ShowProgress(std::uint32_t nElapsedMs);

    // Translates from m_nCurLba to m_nMaxLba window by window until done or cancelled, and forces
    // the destination to the disk; leaves m_nCurLba one past the last LBA translated whose bytes
    // the storage device confirmed, and nHeadMask holding the heads of exactly those bytes, also
    // after a failure. False, with strFailure and nSystemError set, when a block cannot be read or
    // written or storage reports a write-back error.
    bool TranslateMaps(CFileMapping& UdmaMap, CFileMapping& VelmarMap, const ConvertPaths& paths,
                       HeadMask& nHeadMask, std::string& strFailure, int& nSystemError);

    std::uint32_t ElapsedSeconds() const {
        return m_nElapsedMs.load(std::memory_order_relaxed) / 1000;
    }
    bool CancelRequested() const { return m_bCancelRequested.load(std::memory_order_relaxed) != 0; }

    mutable std::mutex m_PathLock;
    std::string m_strUdmaMapPath;
    std::string m_strVelmarMapPath;
    std::string m_strParamsPath;

    RunReport m_LastRun;
};

} // namespace toravel
