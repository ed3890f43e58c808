/*
 * Holds the last good reading of a mapfile and runs new ones on a worker thread. StartRead sets
 * the running flag, the worker passes its outcome to the callback, and the flag stays set until
 * EndRead, not merely until the worker returns.
 */
#include "view/mapfilefollower.h"

#include <system_error>
#include <utility>

namespace toravel::view {

CMapfileFollower::~CMapfileFollower() {
    m_Watch.Stop();
    // Destroying a std::thread that is still joinable would end the program.
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CMapfileFollower::Follow(const std::string& strPath) {
    m_bAgain = false;
    m_strPath = strPath;
    m_pReading.reset();
    m_strFailure.clear();
}

void CMapfileFollower::Forget() {
    m_Watch.Stop();
    m_pReading.reset();
    m_strPath.clear();
    m_strFailure.clear();
}

bool CMapfileFollower::MayHaveChanged() const {
    // Equal stamps are not enough: the file's time must also lie more than kRacyTime before the
    // reading began.
    return !(m_pReading && m_strFailure.empty() && StampOf(m_strPath) == m_pReading->stamp &&
             m_pReading->stamp.time + kRacyTime < m_pReading->readStart);
}

bool CMapfileFollower::StartRead(CFileMapping& map, const CMapSummary& summary,
                                 FinishedFunction fnFinished) {
    // A finished thread stays joinable, and assigning over it would end the program.
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    // Set before the thread exists, so that a quick EndRead is not overwritten.
    m_bRunning.store(true);
    try {
        // The path is copied, but map and summary are only pointed to and must outlive the
        // reading.
        m_Thread = std::thread([pMap = &map, pSummary = &summary, strPath = m_strPath,
                                fnFinished = std::move(fnFinished)] {
            auto pReading = std::make_unique<RescueReading>();
            std::string strFailure;
            const bool bRead = ReadRescue(*pMap, *pSummary, strPath, *pReading, strFailure);
            fnFinished(std::move(pReading), bRead, strFailure);
        });
    } catch (const std::system_error&) {
        // Otherwise FinishRead would wait for a reading that never began.
        m_bRunning.store(false);
        return false;
    }
    return true;
}

void CMapfileFollower::Take(std::unique_ptr<RescueReading> pReading, bool bRead,
                            const std::string& strFailure) {
    if (bRead) {
        m_pReading = std::move(pReading);
        m_strFailure.clear();
    } else {
        m_strFailure = strFailure;
    }
}

void CMapfileFollower::FinishRead(CMapViewWindow* pWnd) {
    if (pWnd != nullptr) {
        // Serving the window lets its thread still reach EndRead, which a bare join would block.
        pWnd->ServeUntil([this] { return !m_bRunning.load(); });
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

bool CMapfileFollower::TakeAgain() {
    return std::exchange(m_bAgain, false);
}

bool CMapfileFollower::Watch(std::chrono::milliseconds quiet, std::function<void()> fnChanged) {
    return m_Watch.Start(m_strPath, quiet, std::move(fnChanged));
}

} // namespace toravel::view
