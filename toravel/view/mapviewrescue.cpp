// The map view's ddrescue mapfile: read on a worker against the map shown, and followed.
#include "convert/convertjob.h"
#include "ddrescue/rescueindex.h"
#include "texts.h"
#include "view/mapviewdlg.h"
#include "view/mapviewmodel.h"
#include "view/viewtexts.h"

#include <utility>

namespace toravel {

bool CMapViewDlg::OpenMapfile(const std::string& strPath) {
    if (!m_pModel || m_Worker.IsBusy()) {
        m_pWnd->ShowMessage(m_Worker.IsBusy() ? texts::kViewBusy : texts::kViewMapfileNeedsMap,
                            kMbIconInformation);
        return false;
    }
    BeginAction();
    m_Follower.StopWatch();
    m_pWnd->SetFollowTimer(false);
    FinishRescueRead();
    m_Follower.Follow(strPath);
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
    if (m_Follower.Path().empty() || m_Follower.IsReading() || m_Worker.IsBusy() || !m_pModel) {
        return;
    }
    // One that could not be read is tried again at every tick until it can.
    if (m_Follower.MayHaveChanged()) {
        StartRescueRead();
    }
}

void CMapViewDlg::StartRescueRead() {
    const bool bStarted =
        m_Follower.StartRead(m_pModel->map, m_pModel->summary,
                             [this](std::unique_ptr<view::RescueReading> pReading, bool bRead,
                                    const std::string& strFailure) {
                                 m_pWnd->RunOnWindowThread([&] {
                                     OnRescueFinished(std::move(pReading), bRead, strFailure);
                                 });
                             });
    if (!bStarted) {
        m_pWnd->ShowMessage(texts::kThreadFailed, kMbIconInformation);
    }
}

void CMapViewDlg::OnRescueFinished(std::unique_ptr<view::RescueReading> pReading, bool bRead,
                                   const std::string& strFailure) {
    m_Follower.EndRead();
    const bool bAgain = m_Follower.TakeAgain();
    if (m_bEndPending || m_Follower.Path().empty()) {
        return;
    }
    if (bRead || m_Follower.Reading()) {
        // ddrescue may be saving it: after a failure the last good reading stays, and the line
        // says why.
        m_Follower.Take(std::move(pReading), bRead, strFailure);
    } else {
        // The first reading failed: nothing to follow.
        m_Follower.Forget();
        m_pWnd->SetFollowTimer(false);
        m_pWnd->ShowMessage(strFailure, kMbIconInformation);
        return;
    }
    // Followed by the system's notices where the folder can be watched, else by the timer; a
    // reading that failed is tried again at the timer's ticks until one succeeds, watched or not.
    if (!m_Follower.IsWatching()) {
        StartWatch();
    }
    m_pWnd->SetFollowTimer(!m_Follower.IsWatching() || !m_Follower.Failure().empty());
    if (bAgain) {
        RequestRescueRead();
    }
    Refresh();
}

bool CMapViewDlg::StartWatch() {
    CMapViewWindow* pWnd = m_pWnd;
    const std::weak_ptr<int> alive = m_pAlive;
    return m_Follower.Watch(kQuiet, [this, pWnd, alive] {
        // On the watch's thread: the window outlives the watch (Detach stops it first).
        pWnd->PostToWindowThread([this, alive] {
            if (!alive.expired()) {
                OnMapfileChanged();
            }
        });
    });
}

void CMapViewDlg::OnMapfileChanged() {
    if (m_Follower.Path().empty() || !m_pModel || m_bEndPending) {
        return;
    }
    // While a map is read or a domain written, the change waits for its end.
    if (m_Follower.IsReading() || m_Worker.IsBusy()) {
        m_Follower.SetAgain();
        return;
    }
    StartRescueRead();
}

void CMapViewDlg::RequestRescueRead() {
    m_Follower.SetAgain();
    if (m_Follower.IsReading()) {
        return;
    }
    // Posted, not started here: this may run within the last call of the worker that must be
    // joined first.
    const std::weak_ptr<int> alive = m_pAlive;
    m_pWnd->PostToWindowThread([this, alive] {
        if (!alive.expired() && m_Follower.TakeAgain()) {
            OnMapfileChanged();
        }
    });
}

bool CMapViewDlg::RescueOf(const view::ViewColumns& columns,
                           std::vector<view::HeadRescue>& rescue) {
    const view::RescueReading& reading = *m_Follower.Reading();
    if (columns.bFromSummary) {
        reading.summary.Columns(columns, rescue);
        return true;
    }
    // The mapfile as read is held indexed: while the file at the name is unchanged, its blocks are
    // read again through that index, nothing opened or indexed anew.
    std::string strFailure;
    if (view::IsCurrent(reading) &&
        view::CountRescueColumns(m_pModel->map, columns, *reading.pIndex,
                                 m_pModel->summary.Format(), reading.nSectorSize, rescue,
                                 strFailure)) {
        return true;
    }
    rescue.clear();
    // Saved again since it was read: read it again (once it has changed, so that a mapfile whose
    // blocks cannot be read again does not start a read after every read).
    if (view::StampOf(m_Follower.Path()) != reading.stamp) {
        RequestRescueRead();
    }
    return false;
}

void CMapViewDlg::SetRescueColours(bool bRescue) {
    if (bRescue != m_bRescueColours) {
        m_strNotice.clear();
        m_PlanStages = view::kNoStages;
        m_bRescueColours = bRescue;
        Refresh();
    }
}

void CMapViewDlg::FinishRescueRead() {
    m_Follower.FinishRead(m_pWnd);
}

} // namespace toravel
