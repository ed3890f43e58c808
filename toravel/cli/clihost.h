// CCliHost: hosts the conversion job in a terminal. The calling thread plays the part of the
// dialog's thread: it serves the one-second tick and the interrupt and terminate requests while
// the job runs on its worker thread.
#pragma once

#include "convert/convertjob.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace toravel {

struct CliOptions {
    bool bQuiet = false;    // no progress texts
    bool bTerminal = false; // progress redrawn on one line with a bar
};

// Exit statuses of toravel-cli.
enum CliExit : int {
    kExitCompleted = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitCancelled = 130,
    kExitStopped = 143,
};

class CCliHost final : public CConvertJob {
public:
    CCliHost(CliOptions options, std::FILE* pOut);

    // Runs one conversion of the paths set, serving ticks and requests until it has ended.
    // pnInterrupts and pnTerminations count the interrupt (Ctrl+C) and terminate requests
    // received so far; each new one is handled as the Cancel button or the close request.
    // Returns the exit status.
    int Run(const volatile std::sig_atomic_t* pnInterrupts,
            const volatile std::sig_atomic_t* pnTerminations);

    // The run's wall-clock duration in seconds.
    double ElapsedSeconds() const { return m_dElapsed; }

    // The Cancel button: asks the job to stop before its next block.
    void OnCancelRequest();
    // The close request: stops the job without its cancel or completion report.
    void OnStopRequest();

protected:
    void SetStatusText(const std::string& strText) override;
    void SetProgressPos(int nPos) override;
    void StartProgressTimer() override;
    void StopProgressTimer() override;
    void ShowMessageBox(const std::string& strText, std::uint32_t nType) override;

private:
    using Clock = std::chrono::steady_clock;

    void PrintLine(const std::string& strText);
    void DrawProgress();

    const CliOptions m_Options;
    std::FILE* const m_pOut;

    // The tick, as the host thread sees it.
    std::mutex m_TimerLock;
    std::condition_variable m_Wake;
    bool m_bTimerActive = false;
    Clock::time_point m_NextTick;
    bool m_bJobDone = false;
    std::thread::id m_HostThread;
    bool m_bInTick = false; // read and written by the host thread only
    bool IsTickThread() const { return std::this_thread::get_id() == m_HostThread && m_bInTick; }

    // Output, shared by both threads.
    std::mutex m_OutLock;
    std::string m_strLastStatus;
    std::string m_strProgress;
    int m_nProgressPos = 0;
    bool m_bProgressDrawn = false;

    double m_dElapsed = 0;
};

} // namespace toravel
