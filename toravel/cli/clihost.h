// CCliHost: hosts the conversion job in a terminal. The calling thread plays the part of the
// dialog's thread: it serves the one-second tick and the interrupt and terminate requests while
// the job runs on its worker thread.
#pragma once

#include "cli/exitstatus.h"
#include "convert/convertjob.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace toravel {

struct CliOptions {
    bool bQuiet = false;    // no progress texts
    bool bTerminal = false; // progress redrawn on one line with a bar
};

// The requests that reach the program from outside, each a counter raised once per request.
struct CliRequests {
    const std::atomic<int>* pnInterrupts;   // Ctrl+C: the Cancel button
    const std::atomic<int>* pnTerminations; // SIGTERM: the close request
    const std::atomic<int>* pnHangups;      // SIGHUP: the close request, the terminal gone
};

class CCliHost final : public CConvertJob {
public:
    CCliHost(CliOptions options, std::FILE* pOut);

    // Runs one conversion of the paths set, serving ticks and requests until it has ended. Every
    // request counted, also one counted before Run began, is handled as the Cancel button or the
    // close request. After a failure text, adds the operating system's reason on a line of its
    // own. Returns the exit status: a stopped run's is that of the first stop request's kind.
    int Run(const CliRequests& requests);

    // The run's duration in seconds by the steady clock, from the start of Run to the job's end.
    // The job's texts count the same clock (whole seconds, rounded down), not ticks: a terminal's
    // job can be stopped (Ctrl+Z) and continued, and its ticks are then held up, not lost time.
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

    // Milliseconds since the run began, by the steady clock.
    std::uint32_t ClockMs() const;
    void PrintLine(const std::string& strText);
    void DrawProgress();

    const CliOptions m_Options;
    std::FILE* const m_pOut;

    // The tick, as the host thread sees it.
    std::mutex m_TimerLock;
    std::condition_variable m_Wake;
    bool m_bTimerActive = false;
    bool m_bTickRunning = false; // the host thread is inside a tick
    Clock::time_point m_NextTick;
    Clock::time_point m_RunStart;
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
    int m_nStopExit = 0; // the exit status of the first stop request, 0 before one
};

} // namespace toravel
