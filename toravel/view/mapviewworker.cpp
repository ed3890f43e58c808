/*
 * Runs one job at a time on a thread and keeps the window's bar in step: Start shows it, the job
 * reports through BarProgress, and Finish hides it and clears the busy flags without joining the
 * thread.
 */
#include "view/mapviewworker.h"

#include "convert/convertjob.h"
#include "texts.h"

#include <algorithm>
#include <system_error>

namespace toravel::view {

CMapViewWorker::~CMapViewWorker() {
    m_bCancel.store(true);
    Join();
}

void CMapViewWorker::Join() {
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

bool CMapViewWorker::Start(CMapViewWindow& wnd, std::function<void()> fnWork) {
    // Assigning to a std::thread that is still joinable ends the program, so a finished job's
    // thread is joined first.
    Join();
    m_bCancel.store(false);
    m_bBusy = true;
    m_bRunning.store(true);
    wnd.SetReading(true);
    wnd.SetProgressPos(0);
    try {
        m_Thread = std::thread(std::move(fnWork));
    } catch (const std::system_error&) {
        m_bRunning.store(false);
        m_bBusy = false;
        wnd.SetReading(false);
        wnd.ShowMessage(texts::kThreadFailed, kMbIconInformation);
        return false;
    }
    return true;
}

void CMapViewWorker::Finish(CMapViewWindow& wnd) {
    m_bBusy = false;
    m_bRunning.store(false);
    wnd.SetReading(false);
}

insight::ProgressFunction CMapViewWorker::BarProgress(CMapViewWindow& wnd) {
    // nShown starts at -1 so that 0% is sent too; 50 of 200 gives 25, and a total of 0 is divided
    // as 1.
    return [pWnd = &wnd, nShown = -1](std::uint64_t nDone, std::uint64_t nTotal) mutable {
        const auto nPercent = static_cast<int>(nDone * 100 / std::max<std::uint64_t>(nTotal, 1));
        if (nPercent != nShown) {
            nShown = nPercent;
            pWnd->RunOnWindowThread([&] { pWnd->SetProgressPos(nPercent); });
        }
    };
}

} // namespace toravel::view
