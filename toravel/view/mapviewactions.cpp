// The map view's actions: the picture, the table and a ddrescue domain, each written through
// COutputFile as toravel-cli writes its outputs.
#include "convert/convertjob.h"
#include "ddrescue/rescueindex.h"
#include "formattext.h"
#include "insight/failurereason.h"
#include "insight/mapdomain.h"
#include "insight/mappicture.h"
#include "insight/pngfile.h"
#include "insight/rescuepicture.h"
#include "insight/rescuestats.h"
#include "outputfailure.h"
#include "pathtext.h"
#include "platform/platform.h"
#include "platform/systemreason.h"
#include "texts.h"
#include "timetext.h"
#include "version.h"
#include "view/headtable.h"
#include "view/mapviewdlg.h"
#include "view/mapviewmodel.h"
#include "view/outputbuffer.h"
#include "view/tablefile.h"
#include "view/viewtexts.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <system_error>

namespace toravel {

using namespace insight;
using platform::COutputFile;
using view::COutputBuffer;

namespace {

const char* const kCreator = "Toravel " TORAVEL_VERSION;

// A range as toravel-cli's --range takes it: its first and last LBA.
std::string RangeText(const LbaRange& range) {
    return std::to_string(range.nFirst) + "-" + std::to_string(range.End() - 1);
}

} // namespace

bool CMapViewDlg::CurrentRescue(RescueSource& source) {
    if (view::IsCurrent(*m_Follower.Reading())) {
        source.pIndex = m_Follower.Reading()->pIndex;
        source.nSectorSize = m_Follower.Reading()->nSectorSize;
        source.identity = m_Follower.Reading()->identity;
        source.strCopyPath = m_Follower.Reading()->strCopyPath;
        return true;
    }
    // Saved again since it was read: the file as it stands now.
    auto pNow = std::make_shared<ddrescue::CRescueMapIndex>();
    std::string strFailure;
    ESectorSizeSource nSource = ESectorSizeSource::Default;
    if (!pNow->Open(m_Follower.Path(), strFailure, ScanThreads()) ||
        !ChooseSectorSize(*pNow, 0, source.nSectorSize, nSource, strFailure) ||
        !pNow->File().QueryIdentity(source.identity)) {
        if (strFailure.empty()) {
            strFailure = FormatText(texts::kOpenFailed, {m_Follower.Path()});
        }
        m_pWnd->ShowMessage(
            WithReason(strFailure, FailureReason(strFailure, platform::LastSystemError())),
            kMbIconInformation);
        return false;
    }
    source.pIndex = std::move(pNow);
    return true;
}

void CMapViewDlg::InputsOf(const RescueSource* pRescue, std::vector<platform::FileIdentity>& inputs,
                           std::vector<std::string>& inputPaths) const {
    platform::FileIdentity identity;
    if (m_pModel->map.QueryIdentity(identity)) {
        inputs.push_back(identity);
        inputPaths.push_back(m_pModel->strPath);
    }
    if (m_Follower.Path().empty()) {
        return;
    }
    const auto addMapfile = [&](const platform::FileIdentity& mapfile) {
        inputs.push_back(mapfile);
        inputPaths.push_back(m_Follower.Path());
    };
    if (pRescue != nullptr) {
        addMapfile(pRescue->identity);
    }
    if (m_Follower.Reading()) {
        addMapfile(m_Follower.Reading()->identity);
    }
    // The file at the name now, which ddrescue may have saved since (or which is still being
    // read for the first time); opened as every input is, never waiting for another party.
    const platform::Handle hMapfile =
        platform::OpenFile(m_Follower.Path(), platform::Access::ReadOnlyExisting);
    if (hMapfile != platform::kInvalidHandle) {
        if (platform::QueryFileIdentity(hMapfile, identity)) {
            addMapfile(identity);
        }
        platform::CloseHandle(hMapfile);
    }
}

bool CMapViewDlg::FinishWorker() {
    m_Worker.Finish(*m_pWnd);
    if (m_bEndPending) {
        m_bEndPending = false;
        m_pWnd->EndDialog();
        return false;
    }
    if (m_Follower.IsAgain() && !m_Follower.Path().empty()) {
        RequestRescueRead(); // the mapfile changed meanwhile
    }
    return true;
}

bool CMapViewDlg::SaveOutput(const char* pszTitle, const FileFilter& filter,
                             const std::string& strSuffix,
                             const std::function<bool(COutputFile&, std::string&)>& fnWrite,
                             std::string& strPath) {
    BeginAction();
    if (!m_pModel || m_Worker.IsBusy()) {
        m_pWnd->ShowMessage(m_Worker.IsBusy() ? texts::kViewBusy : texts::kViewOpenFirst,
                            kMbIconInformation);
        return false;
    }
    // Neither the map nor a mapfile shown can be written over.
    std::vector<platform::FileIdentity> inputs;
    std::vector<std::string> inputPaths;
    InputsOf(nullptr, inputs, inputPaths);
    COutputFile file;
    if (!CreateChosenOutput(pszTitle, filter, strSuffix, inputs, inputPaths, strPath, file)) {
        return false;
    }
    std::string strFailure;
    if (fnWrite(file, strFailure) && file.Commit()) {
        return true;
    }
    if (strFailure.empty()) {
        strFailure = FailureMessage(OutputFailure(file, strPath, inputPaths));
    }
    m_pWnd->ShowMessage(strFailure, kMbIconInformation);
    return false;
}

bool CMapViewDlg::CreateChosenOutput(const char* pszTitle, const FileFilter& filter,
                                     const std::string& strSuffix,
                                     const std::vector<platform::FileIdentity>& inputs,
                                     const std::vector<std::string>& inputPaths,
                                     std::string& strPath, COutputFile& file) {
    const std::optional<std::string> strChosen =
        m_pWnd->ChooseSaveFile(pszTitle, filter, WithoutExtension(m_pModel->strPath) + strSuffix);
    if (!strChosen) {
        return false;
    }
    strPath = *strChosen;
    // The chooser has asked before naming an existing file: replacing it is what the user chose.
    if (!file.Create(strPath, inputs, true)) {
        m_pWnd->ShowMessage(FailureMessage(OutputFailure(file, strPath, inputPaths)),
                            kMbIconInformation);
        return false;
    }
    return true;
}

// What the picture's worker hands back to the window's thread.
struct CMapViewDlg::PictureJob {
    std::string strPath;
    COutputFile file;
    std::vector<std::string> inputPaths;
    unsigned nWidth = 0;
    unsigned nHeight = 0;
    std::string strFailure; // the drawing's
    int nSystemError = 0;
    bool bCancelled = false;
    bool bWritten = false;
};

void CMapViewDlg::OnSavePicture() {
    BeginAction();
    if (!m_pModel || m_Worker.IsBusy()) {
        m_pWnd->ShowMessage(m_Worker.IsBusy() ? texts::kViewBusy : texts::kViewOpenFirst,
                            kMbIconInformation);
        return;
    }
    // By rescue status when the lanes show it, with the mapfile and sector size they show.
    const bool bRescue = m_Follower.Reading() && m_bRescueColours;
    RescueSource rescue;
    if (bRescue && !CurrentRescue(rescue)) {
        return;
    }
    auto pJob = std::make_shared<PictureJob>();
    // Checked against the mapfile also while the lanes show the codes: it is never written over.
    std::vector<platform::FileIdentity> inputs;
    InputsOf(bRescue ? &rescue : nullptr, inputs, pJob->inputPaths);
    if (!CreateChosenOutput(texts::kViewChoosePicture, {texts::kViewPictureFilter, "*.png"}, ".png",
                            inputs, pJob->inputPaths, pJob->strPath, pJob->file)) {
        return;
    }
    // The range shown at the window's width, as toravel-cli picture draws it: its lanes, axis and
    // legend; the same PNG as that command line gives.
    const LbaRange range = m_Zoom.Shown();
    const unsigned nColumns = std::clamp(m_nColumns, kMinColumns, kMaxColumns);
    const std::string strRange = RangeText(range);
    std::vector<PngText> provenance = {
        {"Map file", m_pModel->strPath},
        {"Map format", FormatName(m_pModel->summary.Format())},
        {"LBAs", std::to_string(m_pModel->nLbas)},
        {"LBA range", strRange},
        {"Command line", "toravel-cli picture " + m_pModel->strPath + " " + pJob->strPath +
                             " --range " + strRange + " --width " + std::to_string(nColumns) +
                             (bRescue ? " --mapfile " + m_Follower.Path() : std::string())},
        {"Creation Time", LocalTime()},
        {"Software", kCreator},
    };
    if (bRescue) {
        provenance.push_back({"Rescue mapfile", m_Follower.Path()});
        provenance.push_back({"Sector size", std::to_string(rescue.nSectorSize)});
    }
    Model* pModel = m_pModel.get();
    m_Worker.Start(*m_pWnd, [this, pModel, range, nColumns, rescue, strMapfile = m_Follower.Path(),
                             provenance, pJob, fnProgress = m_Worker.BarProgress(*m_pWnd)] {
        PictureJob& job = *pJob;
        Picture picture;
        std::vector<RescueBytes> laneBytes;
        const EMapFormat nFormat = pModel->summary.Format();
        const bool bDrawn =
            rescue.pIndex
                ? DrawRescuePicture(pModel->map, range, nFormat, *rescue.pIndex, rescue.nSectorSize,
                                    nColumns, picture, laneBytes, fnProgress, job.strFailure)
                : DrawPicture(pModel->map, range, nFormat, nColumns, picture, fnProgress,
                              job.strFailure);
        job.nSystemError = platform::LastSystemError();
        job.strFailure = view::NameMapfile(rescue.strCopyPath, strMapfile, job.strFailure);
        // The drawing runs to its end; 取消 meanwhile writes nothing.
        job.bCancelled = m_Worker.IsCancelled();
        if (bDrawn && !job.bCancelled) {
            job.nWidth = picture.nWidth;
            job.nHeight = picture.nHeight;
            const std::vector<std::uint8_t> png = EncodePng(picture, provenance);
            job.bWritten =
                !png.empty() && job.file.Write(png.data(), png.size()) && job.file.Commit();
        }
        if (!job.bWritten) {
            job.file.Discard();
        }
        m_pWnd->RunOnWindowThread([&] { OnPictureFinished(job); });
    });
}

void CMapViewDlg::OnPictureFinished(PictureJob& job) {
    if (!FinishWorker()) {
        return;
    }
    if (job.bWritten) {
        ShowNotice(FormatText(texts::kPictureWritten, {job.strPath, job.nWidth, job.nHeight}));
        return;
    }
    if (job.bCancelled) {
        ShowNotice(FormatText(texts::kViewPictureCancelled, {job.strPath}));
        return;
    }
    const std::string strFailure =
        job.strFailure.empty()
            ? FailureMessage(OutputFailure(job.file, job.strPath, job.inputPaths))
            : WithReason(job.strFailure, FailureReason(job.strFailure, job.nSystemError));
    m_pWnd->ShowMessage(strFailure, kMbIconInformation);
}

view::TableSource CMapViewDlg::TableFileSource() const {
    view::TableSource source;
    source.strMap = m_pModel->strPath;
    source.range = m_bTableFollows ? m_Zoom.Shown() : LbaRange{0, m_pModel->nLbas};
    if (m_Follower.Reading()) {
        source.strMapfile = m_Follower.Path();
        source.nSectorSize = m_Follower.Reading()->nSectorSize;
    }
    return source;
}

void CMapViewDlg::OnSaveTable() {
    std::string strPath;
    if (SaveOutput(
            texts::kViewChooseTable, {texts::kViewTableFilter, "*.csv"}, ".csv",
            [&](COutputFile& file, std::string&) {
                // UTF-8 with its byte order mark, which spreadsheets read as UTF-8; the rows as
                // the window sorts them, under a line that says what they count.
                const std::string strCsv =
                    "\xEF\xBB\xBF" +
                    view::TableFile(m_Table, m_pWnd->TableOrder(), TableFileSource());
                return file.Write(strCsv.data(), strCsv.size());
            },
            strPath)) {
        ShowNotice(FormatText(texts::kViewTableWritten, {strPath}));
    }
}

// What the domain's worker hands back to the window's thread.
struct CMapViewDlg::DomainJob {
    LbaRange range;      // the LBAs it is of
    bool bRange = false; // whether that is the range shown rather than the whole map
    std::string strPath;
    std::string strMapfile;
    COutputFile file;
    std::vector<std::string> inputPaths;
    DomainSummary summary;
    std::string strFailure; // WriteDomain's, or a refusal
    int nSystemError = 0;   // WriteDomain's
    bool bCancelled = false;
    bool bWritten = false;
};

void CMapViewDlg::OnSaveDomain(bool bInvert) {
    BeginAction();
    if (!m_pModel || m_Worker.IsBusy()) {
        m_pWnd->ShowMessage(m_Worker.IsBusy() ? texts::kViewBusy : texts::kViewOpenFirst,
                            kMbIconInformation);
        return;
    }
    DomainChoice choice;
    choice.nHeads = m_pWnd->SelectedHeads();
    choice.bInvert = bInvert;
    if (choice.nHeads == 0) {
        m_pWnd->ShowMessage(texts::kViewChooseHeads, kMbIconInformation);
        return;
    }
    std::string strHeads;
    for (unsigned h = 0; h < 16; ++h) {
        if ((choice.nHeads >> h & 1) != 0) {
            strHeads += " --head " + (h == kNoHead ? std::string("none") : std::to_string(h));
        }
    }
    auto pJob = std::make_shared<DomainJob>();
    // With a mapfile shown, what it has finished is left out, as toravel-cli domain --mapfile
    // leaves it: the mapfile as it stands now, with the sector size it names.
    RescueSource rescue;
    if (m_Follower.Reading()) {
        if (!CurrentRescue(rescue)) {
            return;
        }
        choice.nSectorSize = rescue.nSectorSize;
        pJob->strMapfile = m_Follower.Path();
    }
    // With the table following the range shown, the domain is of that range, as the table's
    // figures are.
    const bool bRange = m_bTableFollows;
    const LbaRange range = bRange ? m_Zoom.Shown() : LbaRange{0, m_pModel->nLbas};
    pJob->range = range;
    pJob->bRange = bRange;
    // A domain that would mark nothing finished is refused before a file is asked for.
    if (const std::string strRefusal = DomainRefusal(choice, bRange); !strRefusal.empty()) {
        m_pWnd->ShowMessage(strRefusal, kMbIconInformation);
        return;
    }
    std::vector<platform::FileIdentity> inputs;
    InputsOf(m_Follower.Reading() ? &rescue : nullptr, inputs, pJob->inputPaths);
    if (!CreateChosenOutput(texts::kViewChooseDomain, {texts::kViewDomainFilter, "*.mapfile"},
                            ".mapfile", inputs, pJob->inputPaths, pJob->strPath, pJob->file)) {
        return;
    }
    // What toravel-cli domain would be given for the same file.
    const std::string strCommandLine =
        "toravel-cli domain " + m_pModel->strPath + strHeads + (bInvert ? " --invert" : "") +
        (bRange ? " --range " + RangeText(range) : std::string()) +
        (m_Follower.Reading() ? " --mapfile " + m_Follower.Path() : std::string());

    // Written on the worker, with the bar and 取消, as a map is read.
    Model* pModel = m_pModel.get();
    m_Worker.Start(*m_pWnd, [this, pModel, choice, strCommandLine, rescue, pJob,
                             fnProgress = m_Worker.BarProgress(*m_pWnd)] {
        DomainJob& job = *pJob;
        COutputBuffer buffer(job.file, &m_Worker.CancelFlag());
        std::ostream out(&buffer);
        const bool bRead = WriteDomain(pModel->map, job.range, pModel->summary.Format(), choice,
                                       kCreator, strCommandLine, LocalTime(), out, job.summary,
                                       fnProgress, job.strFailure, rescue.pIndex.get());
        job.nSystemError = platform::LastSystemError();
        job.strFailure = view::NameMapfile(rescue.strCopyPath, job.strMapfile, job.strFailure);
        out.flush();
        job.bCancelled = m_Worker.IsCancelled();
        if (bRead && !job.bCancelled && job.summary.nChosenBlocks == 0 && !buffer.Failed()) {
            // ddrescue would copy nothing from such a domain and call the rescue finished.
            const std::uint64_t nLast = job.range.End() - 1;
            job.strFailure =
                !job.bRange ? (job.summary.nChosenLbas == 0
                                   ? FormatText(texts::kDomainEmpty, {pModel->strPath})
                                   : FormatText(texts::kDomainAllRescued,
                                                {pModel->strPath, job.strMapfile}))
                : job.summary.nChosenLbas == 0
                    ? FormatText(texts::kDomainEmptyInRange,
                                 {pModel->strPath, job.range.nFirst, nLast})
                    : FormatText(texts::kDomainAllRescuedInRange,
                                 {pModel->strPath, job.range.nFirst, nLast, job.strMapfile});
        } else if (bRead && !job.bCancelled && !buffer.Failed()) {
            job.bWritten = job.file.Commit();
        }
        if (!job.bWritten) {
            job.file.Discard();
        }
        m_pWnd->RunOnWindowThread([&] { OnDomainFinished(job); });
    });
}

std::string CMapViewDlg::DomainRefusal(const DomainChoice& choice, bool bRange) const {
    // The heads whose LBAs the domain marks finished.
    std::uint16_t nChosen = choice.nHeads;
    if (choice.bInvert) {
        nChosen = static_cast<std::uint16_t>(~nChosen);
    }
    std::uint64_t nLbas = 0;
    std::uint64_t nFinished = 0;
    const view::RescueReading* pReading = m_Follower.Reading();
    for (unsigned h = 0; h < 16; ++h) {
        if ((nChosen >> h & 1) != 0) {
            nLbas += m_TableHeads[h].nLbas;
            if (pReading != nullptr) {
                nFinished +=
                    pReading->heads[h][static_cast<unsigned>(ddrescue::ERescueStatus::Finished)];
            }
        }
    }
    if (nLbas == 0) {
        const std::uint64_t nLast = m_Zoom.Shown().End() - 1;
        return bRange ? FormatText(texts::kDomainEmptyInRange,
                                   {m_pModel->strPath, m_Zoom.Shown().nFirst, nLast})
                      : FormatText(texts::kDomainEmpty, {m_pModel->strPath});
    }
    // What the mapfile has finished is known per head for the whole map, from a reading of the
    // file as it stands; for the range shown, from the lanes' columns when they span it exactly.
    // Otherwise it is found as the domain is written.
    if (pReading == nullptr || !view::IsCurrent(*pReading)) {
        return {};
    }
    if (!bRange && nFinished == nLbas * pReading->nSectorSize) {
        return FormatText(texts::kDomainAllRescued, {m_pModel->strPath, m_Follower.Path()});
    }
    const LbaRange shown = m_Zoom.Shown();
    if (bRange && m_Columns.Size() != 0 && m_ColumnRescue.size() == m_Columns.Size() &&
        m_Columns.first[0] == shown.nFirst && m_Columns.nEnd == shown.End()) {
        std::uint64_t nRangeFinished = 0;
        for (const view::HeadRescue& column : m_ColumnRescue) {
            for (unsigned h = 0; h < 16; ++h) {
                if ((nChosen >> h & 1) != 0) {
                    nRangeFinished +=
                        column[h][static_cast<unsigned>(ddrescue::ERescueStatus::Finished)];
                }
            }
        }
        if (nRangeFinished == nLbas * pReading->nSectorSize) {
            return FormatText(
                texts::kDomainAllRescuedInRange,
                {m_pModel->strPath, shown.nFirst, shown.End() - 1, m_Follower.Path()});
        }
    }
    return {};
}

void CMapViewDlg::OnDomainFinished(DomainJob& job) {
    if (!FinishWorker()) {
        return;
    }
    if (job.bWritten) {
        ShowNotice(FormatText(texts::kDomainWritten,
                              {job.strPath, job.summary.nChosenLbas, job.summary.nChosenBlocks}));
        return;
    }
    if (job.bCancelled) {
        ShowNotice(FormatText(texts::kViewDomainCancelled, {job.strPath}));
        return;
    }
    const std::string strFailure =
        job.strFailure.empty()
            ? FailureMessage(OutputFailure(job.file, job.strPath, job.inputPaths))
            : WithReason(job.strFailure, FailureReason(job.strFailure, job.nSystemError));
    m_pWnd->ShowMessage(strFailure, kMbIconInformation);
}

} // namespace toravel
