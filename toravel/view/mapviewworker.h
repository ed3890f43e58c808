// CMapViewWorker: the map view's one job at a time on a worker thread (a map read, a picture or a
// domain written), with the window's bar and 取消 shown while it runs.
#pragma once

#include "insight/mapsource.h"
#include "view/mapviewwindow.h"

#include <atomic>
#include <functional>
#include <thread>

namespace toravel::view {

class CMapViewWorker {
public:
    CMapViewWorker() = default;
    // Cancels a job under way and waits for its thread.
    ~CMapViewWorker();
    CMapViewWorker(const CMapViewWorker&) = delete;
    CMapViewWorker& operator=(const CMapViewWorker&) = delete;

    // Runs fnWork on the worker with the bar and 取消 shown; false, after a message box, when no
    // thread can be started. fnWork's last call, on the window's thread, starts with Finish.
    bool Start(CMapViewWindow& wnd, std::function<void()> fnWork);
    // The start of a job's last call on the window's thread: the bar hidden, the worker free.
    void Finish(CMapViewWindow& wnd);
    // The bar's progress, from the worker: each whole percent once.
    insight::ProgressFunction BarProgress(CMapViewWindow& wnd);
    // Asks the job under way to stop.
    void Cancel() { m_bCancel.store(true); }
    // Set by Cancel, cleared when a job starts; the jobs poll it.
    const std::atomic<bool>& CancelFlag() const { return m_bCancel; }
    bool IsCancelled() const { return m_bCancel.load(); }
    // A job started whose last call has not yet run on the window's thread.
    bool IsBusy() const { return m_bBusy; }
    // The same, as seen from any thread.
    bool IsRunning() const { return m_bRunning.load(); }
    // Waits for the thread of a job that has finished.
    void Join();

private:
    std::thread m_Thread;
    std::atomic<bool> m_bCancel = false;
    std::atomic<bool> m_bRunning = false;
    bool m_bBusy = false;
};

} // namespace toravel::view
