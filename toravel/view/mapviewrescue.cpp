// The map view's ddrescue mapfile: read on a worker against the map shown, and followed.
#include "convert/convertjob.h"
#include "ddrescue/rescueindex.h"
#include "texts.h"
#include "view/mapviewdlg.h"
#include "view/mapviewmodel.h"
#include "view/viewtexts.h"

#include <system_error>
#include <utility>

namespace toravel {

bool CMapViewDlg::OpenMapfile(const std::string& strPath) {
    if (!m_pModel || m_bReading) {
        m_pWnd->ShowMessage(m_bReading ? texts::kViewBusy : texts::kViewMapfileNeedsMap,
                            kMbIconInformation);
        return false;
    }
    m_Watch.Stop();
    m_pWnd->SetFollowTimer(false);
    FinishRescueRead();
    m_bRescueAgain = false;
    m_strRescuePath = strPath;
    m_pRescue.reset();
    m_strRescueFailure.clear();
    StartRescueRead();
    return true;
}

void CMapViewDlg::OnBnClickedBrowseMapfile() {
    const std::optional<std::string> strPath = m_pWnd->ChooseFile(
        texts::kViewChooseMapfile, {texts::kViewMapfileFilter, "*"}, m_strLastFolder, true);
    if (strPath) {
        OpenMapfile(*strPath);
    }
}

void CMapViewDlg::OnFollowTimer() {
    if (m_strRescuePath.empty() || m_bRescueRunning.load() || m_bReading || !m_pModel) {
        return;
    }
    // A file unchanged since the last good reading needs no reading, unless its time was so close
    // to that reading that a save in the same tick of the file's clock would not show; one that
    // could not be read is tried again at every tick until it can.
    if (m_pRescue && m_strRescueFailure.empty() &&
        view::StampOf(m_strRescuePath) == m_pRescue->stamp &&
        m_pRescue->stamp.time + view::kRacyTime < m_pRescue->readStart) {
        return;
    }
    StartRescueRead();
}

void CMapViewDlg::StartRescueRead() {
    if (m_RescueWorker.joinable()) {
        m_RescueWorker.join();
    }
    m_bRescueRunning.store(true);
    Model* pModel = m_pModel.get();
    const std::string strPath = m_strRescuePath;
    try {
        m_RescueWorker = std::thread([this, pModel, strPath] {
            auto pReading = std::make_unique<view::RescueReading>();
            std::string strFailure;
            const bool bRead =
                view::ReadRescue(pModel->map, pModel->summary, strPath, *pReading, strFailure);
            m_pWnd->RunOnWindowThread(
                [&] { OnRescueFinished(std::move(pReading), bRead, strFailure); });
        });
    } catch (const std::system_error&) {
        m_bRescueRunning.store(false);
        m_pWnd->ShowMessage(texts::kThreadFailed, kMbIconInformation);
    }
}

void CMapViewDlg::OnRescueFinished(std::unique_ptr<view::RescueReading> pReading, bool bRead,
                                   const std::string& strFailure) {
    m_bRescueRunning.store(false);
    const bool bAgain = std::exchange(m_bRescueAgain, false);
    if (m_bEndPending || m_strRescuePath.empty()) {
        return;
    }
    if (bRead) {
        m_pRescue = std::move(pReading);
        m_strRescueFailure.clear();
    } else if (m_pRescue) {
        // ddrescue may be saving it: the last good reading stays, and the line says why.
        m_strRescueFailure = strFailure;
    } else {
        // The first reading failed: nothing to follow.
        m_Watch.Stop();
        m_strRescuePath.clear();
        m_pWnd->SetFollowTimer(false);
        m_pWnd->ShowMessage(strFailure, kMbIconInformation);
        return;
    }
    // Followed by the system's notices where the folder can be watched, else by the timer; a
    // reading that failed is tried again at the timer's ticks until one succeeds, watched or not.
    if (!m_Watch.IsWatching()) {
        StartWatch();
    }
    m_pWnd->SetFollowTimer(!m_Watch.IsWatching() || !m_strRescueFailure.empty());
    if (bAgain) {
        RequestRescueRead();
    }
    Refresh();
}

bool CMapViewDlg::StartWatch() {
    CMapViewWindow* pWnd = m_pWnd;
    const std::weak_ptr<int> alive = m_pAlive;
    return m_Watch.Start(m_strRescuePath, kQuiet, [this, pWnd, alive] {
        // On the watch's thread: the window outlives the watch (Detach stops it first).
        pWnd->PostToWindowThread([this, alive] {
            if (!alive.expired()) {
                OnMapfileChanged();
            }
        });
    });
}

void CMapViewDlg::OnMapfileChanged() {
    if (m_strRescuePath.empty() || !m_pModel || m_bEndPending) {
        return;
    }
    // While a map is read or a domain written, the change waits for its end.
    if (m_bRescueRunning.load() || m_bReading) {
        m_bRescueAgain = true;
        return;
    }
    StartRescueRead();
}

void CMapViewDlg::RequestRescueRead() {
    if (m_bRescueRunning.load()) {
        m_bRescueAgain = true;
        return;
    }
    // Posted, not started here: this may run within the last call of the worker that must be
    // joined first.
    m_bRescueAgain = true;
    const std::weak_ptr<int> alive = m_pAlive;
    m_pWnd->PostToWindowThread([this, alive] {
        if (!alive.expired() && std::exchange(m_bRescueAgain, false)) {
            OnMapfileChanged();
        }
    });
}

bool CMapViewDlg::RescueOf(const view::ViewColumns& columns,
                           std::vector<view::HeadRescue>& rescue) {
    if (columns.bFromSummary) {
        m_pRescue->summary.Columns(columns, rescue);
        return true;
    }
    // The mapfile as read is held indexed: while the file at the name is unchanged, its blocks are
    // read again through that index, nothing opened or indexed anew.
    std::string strFailure;
    if (view::IsCurrent(*m_pRescue) &&
        view::CountRescueColumns(m_pModel->map, columns, *m_pRescue->pIndex,
                                 m_pModel->summary.Format(), m_pRescue->nSectorSize, rescue,
                                 strFailure)) {
        return true;
    }
    rescue.clear();
    // Saved again since it was read: read it again (once it has changed, so that a mapfile whose
    // blocks cannot be read again does not start a read after every read).
    if (view::StampOf(m_strRescuePath) != m_pRescue->stamp) {
        RequestRescueRead();
    }
    return false;
}

void CMapViewDlg::SetRescueColours(bool bRescue) {
    if (bRescue != m_bRescueColours) {
        m_bRescueColours = bRescue;
        Refresh();
    }
}

void CMapViewDlg::FinishRescueRead() {
    if (m_pWnd != nullptr) {
        m_pWnd->ServeUntil([this] { return !m_bRescueRunning.load(); });
    }
    if (m_RescueWorker.joinable()) {
        m_RescueWorker.join();
    }
}

} // namespace toravel
