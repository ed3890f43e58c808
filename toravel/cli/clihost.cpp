#include "clihost.h"

#include "console.h"
#include "formattext.h"
#include "platform/systemreason.h"
#include "texts.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace toravel {

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(1000);
// How often the host thread looks for new interrupt and terminate requests.
constexpr auto kRequestPoll = std::chrono::milliseconds(20);
constexpr int kBarWidth = 30;

} // namespace

CCliHost::CCliHost(CliOptions options, std::FILE* pOut) : m_Options(options), m_pOut(pOut) {}

int CCliHost::Run(const CliRequests& requests) {
    m_RunStart = Clock::now();
    m_HostThread = std::this_thread::get_id();
    std::thread worker;
    try {
        console::StartThreadsWithoutRequests([&] {
            worker = std::thread([this] {
                ConvertThreadProc(this);
                {
                    std::lock_guard lock(m_TimerLock);
                    m_bJobDone = true;
                }
                m_Wake.notify_all();
            });
        });
    } catch (const std::system_error&) {
        ShowMessageBox(texts::kThreadFailed, kMbIconInformation);
        return kExitFailed;
    }

    // Counted from zero: a request that came while the worker was being created is handled too.
    int nInterrupts = 0;
    int nTerminations = 0;
    int nHangups = 0;
    auto stop = [this](int nExit) {
        if (m_nStopExit == 0) {
            m_nStopExit = nExit;
        }
        OnStopRequest();
    };
    std::unique_lock lock(m_TimerLock);
    while (!m_bJobDone) {
        Clock::time_point wake = Clock::now() + kRequestPoll;
        if (m_bTimerActive) {
            wake = std::min(wake, m_NextTick);
        }
        m_Wake.wait_until(lock, wake);

        const int nNewInterrupts = requests.pnInterrupts->load(std::memory_order_relaxed);
        const int nNewTerminations = requests.pnTerminations->load(std::memory_order_relaxed);
        const int nNewHangups = requests.pnHangups->load(std::memory_order_relaxed);
        lock.unlock();
        for (; nInterrupts < nNewInterrupts; ++nInterrupts) {
            OnCancelRequest();
        }
        for (; nTerminations < nNewTerminations; ++nTerminations) {
            stop(kExitStopped);
        }
        for (; nHangups < nNewHangups; ++nHangups) {
            stop(kExitHungUp);
        }
        lock.lock();

        if (m_bTimerActive && Clock::now() >= m_NextTick) {
            // Late ticks are merged, as a window system merges late timer messages.
            // The elapsed time is the clock's, so merged ticks lose none of it.
            m_NextTick = std::max(m_NextTick + kTickPeriod, Clock::now() + kTickPeriod / 2);
            m_bTickRunning = true;
            lock.unlock();
            m_bInTick = true;
            OnProgressTimer(ClockMs());
            m_bInTick = false;
            lock.lock();
            m_bTickRunning = false;
            m_Wake.notify_all();
        }
    }
    lock.unlock();
    worker.join();
    m_dElapsed = std::chrono::duration<double>(Clock::now() - m_RunStart).count();

    switch (LastRun().nOutcome) {
    case ERunOutcome::Completed:
        return kExitDone;
    case ERunOutcome::Cancelled:
        return kExitCancelled;
    case ERunOutcome::Stopped:
        return m_nStopExit != 0 ? m_nStopExit : kExitStopped;
    default: {
        // The failure text was the job's last line.
        const std::string strReason = !LastRun().strReason.empty()
                                          ? LastRun().strReason
                                          : SystemReason(LastRun().nSystemError);
        if (!strReason.empty()) {
            std::lock_guard outLock(m_OutLock);
            PrintLine(FormatText(texts::kReasonLine, {strReason}));
        }
        return kExitFailed;
    }
    }
}

void CCliHost::OnCancelRequest() {
    // The job honours a request made while it is still opening the maps, and this host runs
    // exactly one job, so a request is never turned away as "nothing running".
    if (m_bCancelRequested.load(std::memory_order_relaxed) != 0) {
        ShowMessageBox(texts::kCancelPending, kMbIconInformation);
        return;
    }
    m_bCancelRequested.store(1, std::memory_order_relaxed);
    SetStatusText(texts::kCancelling);
}

void CCliHost::OnStopRequest() {
    if (m_bStopRequested.load(std::memory_order_relaxed) != 0) {
        ShowMessageBox(texts::kStopPending, kMbIconInformation);
        return;
    }
    m_nElapsedMs.store(0, std::memory_order_relaxed);
    m_bStopRequested.store(1, std::memory_order_relaxed);
    m_bCancelRequested.store(1, std::memory_order_relaxed);
    StopProgressTimer();
    SetStatusText(texts::kStopping);
}

void CCliHost::SetStatusText(const std::string& strText) {
    std::lock_guard lock(m_OutLock);
    if (IsTickThread()) {
        // The progress text of a tick: drawn with the bar once the tick moves it.
        m_strProgress = strText;
        if (!m_Options.bQuiet && !m_Options.bTerminal) {
            std::fprintf(m_pOut, "%s\n", strText.c_str());
            std::fflush(m_pOut);
        }
        return;
    }
    m_strLastStatus = strText;
    PrintLine(strText);
}

void CCliHost::SetProgressPos(int nPos) {
    std::lock_guard lock(m_OutLock);
    m_nProgressPos = nPos;
    if (IsTickThread() && !m_Options.bQuiet && m_Options.bTerminal) {
        DrawProgress();
    }
}

void CCliHost::StartProgressTimer() {
    {
        std::lock_guard lock(m_TimerLock);
        m_bTimerActive = true;
        m_NextTick = Clock::now() + kTickPeriod;
    }
    m_Wake.notify_all();
}

void CCliHost::StopProgressTimer() {
    std::unique_lock lock(m_TimerLock);
    m_bTimerActive = false;
    if (std::this_thread::get_id() == m_HostThread) {
        return; // a close request, between ticks
    }
    // The job's own stop: no tick runs after it, and its texts show the clock's time at its end
    // (a stopped run shows none, and keeps the 0 of its close request).
    m_Wake.wait(lock, [this] { return !m_bTickRunning; });
    if (m_bStopRequested.load(std::memory_order_relaxed) == 0) {
        m_nElapsedMs.store(ClockMs(), std::memory_order_relaxed);
    }
}

std::uint32_t CCliHost::ClockMs() const {
    const auto nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_RunStart).count();
    // Wraps as the tick-counted time does, after 49 days.
    return static_cast<std::uint32_t>(nMs);
}

void CCliHost::ShowMessageBox(const std::string& strText, std::uint32_t /*nType*/) {
    std::lock_guard lock(m_OutLock);
    // A box that repeats the status line just shown adds nothing in a terminal.
    if (strText == m_strLastStatus) {
        return;
    }
    PrintLine(strText);
}

void CCliHost::PrintLine(const std::string& strText) {
    if (m_bProgressDrawn) {
        std::fputs("\r\033[K", m_pOut);
        m_bProgressDrawn = false;
    }
    std::fprintf(m_pOut, "%s\n", strText.c_str());
    std::fflush(m_pOut);
}

void CCliHost::DrawProgress() {
    const int nFilled = std::clamp(m_nProgressPos, 0, 100) * kBarWidth / 100;
    std::string strBar(static_cast<std::size_t>(nFilled), '#');
    strBar.append(static_cast<std::size_t>(kBarWidth - nFilled), '-');
    std::fprintf(m_pOut, "\r\033[K[%s] %s", strBar.c_str(), m_strProgress.c_str());
    std::fflush(m_pOut);
    m_bProgressDrawn = true;
}

} // namespace toravel
