// The map view's ddrescue mapfile: read on a worker against the map shown, and followed.
#include "convert/convertjob.h"
#include "texts.h"
#include "view/mapviewdlg.h"
#include "view/mapviewmodel.h"
#include "view/viewtexts.h"

#include <system_error>

namespace toravel {

bool CMapViewDlg::OpenMapfile(const std::string& strPath) {
    if (!m_pModel || m_bReading) {
        m_pWnd->ShowMessage(m_bReading ? texts::kViewBusy : texts::kViewMapfileNeedsMap,
                            kMbIconInformation);
        return false;
    }
    FinishRescueRead();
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
                view::ReadRescue(pModel->map, pModel->nLbas, pModel->summary.Format(), strPath,
                                 *pReading, strFailure);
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
        m_strRescuePath.clear();
        m_pWnd->SetFollowTimer(false);
        m_pWnd->ShowMessage(strFailure, kMbIconInformation);
        return;
    }
    m_pWnd->SetFollowTimer(true);
    Refresh();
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
