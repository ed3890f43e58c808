// CMapfileFollower: the ddrescue mapfile shown over a map, followed while ddrescue writes it: its
// path, its last good reading and why a later one failed, the reading on its own thread, and the
// system's change notices for it.
#pragma once

#include "mapping/filemapping.h"
#include "platform/filewatch.h"
#include "view/mapsummary.h"
#include "view/mapviewwindow.h"
#include "view/rescuereading.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace toravel::view {

class CMapfileFollower {
public:
    // A reading's outcome, handed over on the reading's thread.
    using FinishedFunction = std::function<void(std::unique_ptr<RescueReading> pReading, bool bRead,
                                                const std::string& strFailure)>;

    CMapfileFollower() = default;
    // Stops the watch and waits for a reading under way.
    ~CMapfileFollower();
    CMapfileFollower(const CMapfileFollower&) = delete;
    CMapfileFollower& operator=(const CMapfileFollower&) = delete;

    // The mapfile followed; empty when none is.
    const std::string& Path() const { return m_strPath; }
    // The last good reading, or nullptr.
    const RescueReading* Reading() const { return m_pReading.get(); }
    // Why the reading after the last good one failed; empty when it did not.
    const std::string& Failure() const { return m_strFailure; }
    bool IsReading() const { return m_bRunning.load(); }
    bool IsWatching() const { return m_Watch.IsWatching(); }

    // Follows strPath from now on, nothing of it read yet (a reading under way must have ended).
    void Follow(const std::string& strPath);
    // Follows nothing: no path, no reading, no watch.
    void Forget();
    // Whether the file may have changed since the last good reading: a file unchanged since
    // needs no reading, unless its time was so close to that reading that a save in the same
    // tick of the file's clock would not show; one that could not be read always may have.
    bool MayHaveChanged() const;

    // Reads the mapfile against the map on a thread of its own, which hands its outcome to
    // fnFinished; false when no thread can be started. A reading before must have ended.
    bool StartRead(CFileMapping& map, const CMapSummary& summary, FinishedFunction fnFinished);
    // The end of a reading, on the window's thread: the follower is free for the next one.
    void EndRead() { m_bRunning.store(false); }
    // Keeps a good reading (true), or notes why one failed while a good one stays (false).
    void Take(std::unique_ptr<RescueReading> pReading, bool bRead, const std::string& strFailure);
    // Waits for a reading under way, serving pWnd (when there is one) meanwhile.
    void FinishRead(CMapViewWindow* pWnd);

    // A change seen while a reading or a job ran, to be read once it ends.
    void SetAgain() { m_bAgain = true; }
    bool IsAgain() const { return m_bAgain; }
    // Whether a change was pending; it is no longer.
    bool TakeAgain();

    // Starts the system's change notices for the path: fnChanged on the watch's thread, kQuiet
    // after the last change. False where the folder cannot be watched.
    bool Watch(std::chrono::milliseconds quiet, std::function<void()> fnChanged);
    void StopWatch() { m_Watch.Stop(); }

private:
    std::string m_strPath;
    std::unique_ptr<RescueReading> m_pReading;
    std::string m_strFailure;
    std::thread m_Thread;
    std::atomic<bool> m_bRunning = false;
    bool m_bAgain = false;
    platform::CFileWatch m_Watch;
};

} // namespace toravel::view
