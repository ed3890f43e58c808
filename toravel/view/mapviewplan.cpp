// The map view's imaging plan: the folder toravel-cli plan writes, of the map shown and the
// mapfile shown, its stages marked on the lanes before the folder is asked for.
#include "convert/convertjob.h"
#include "formattext.h"
#include "insight/failurereason.h"
#include "outputfailure.h"
#include "pathtext.h"
#include "plan/imagingplan.h"
#include "plan/planfolder.h"
#include "plan/planscan.h"
#include "plan/plantext.h"
#include "plan/planwriter.h"
#include "platform/platform.h"
#include "texts.h"
#include "version.h"
#include "view/mapviewdlg.h"
#include "view/mapviewmodel.h"
#include "view/stagelanes.h"
#include "view/viewtexts.h"

#include <algorithm>
#include <memory>

namespace toravel {

using namespace insight;

namespace {

// Which of inputs the file at strPath is, when it is one.
std::optional<std::size_t> InputAt(const std::string& strPath,
                                   const std::vector<platform::FileIdentity>& inputs) {
    const platform::Handle hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    if (hFile == platform::kInvalidHandle) {
        return std::nullopt;
    }
    platform::FileIdentity identity;
    const bool bKnown = platform::QueryFileIdentity(hFile, identity);
    platform::CloseHandle(hFile);
    const auto it = std::find(inputs.begin(), inputs.end(), identity);
    return !bKnown || it == inputs.end()
               ? std::nullopt
               : std::optional<std::size_t>(static_cast<std::size_t>(it - inputs.begin()));
}

// The folder a plan goes into for the name chosen in the save chooser: a name that does not exist
// or an empty folder; a plan folder written before when its plan.sh was chosen (the chooser has
// asked to replace it), then with bReplace. False with the refusal in strRefusal.
bool FolderOfChoice(const std::string& strChosen, std::string& strFolder, bool& bReplace,
                    std::string& strRefusal) {
    if (LeafOf(strChosen) == "plan.sh") {
        const std::string strPlanFolder = FolderOf(strChosen);
        const plan::EPlanFolder nFolder = plan::CheckPlanFolder(strPlanFolder, true);
        if (nFolder == plan::EPlanFolder::Ready) {
            strFolder = strPlanFolder;
            bReplace = true;
            return true;
        }
        strRefusal =
            nFolder == plan::EPlanFolder::Foreign
                ? FormatText(texts::kViewPlanFolderForeign, {strPlanFolder})
                : FailureMessage(plan::PlanFolderFailure(plan::EPlanFolder::NotFolder, strChosen));
        return false;
    }
    switch (plan::CheckPlanFolder(strChosen, false)) {
    case plan::EPlanFolder::Ready:
        strFolder = strChosen;
        bReplace = false;
        return true;
    case plan::EPlanFolder::NotEmpty:
        strRefusal = FormatText(plan::CheckPlanFolder(strChosen, true) == plan::EPlanFolder::Ready
                                    ? texts::kViewPlanFolderNotEmpty
                                    : texts::kViewPlanFolderForeign,
                                {strChosen});
        return false;
    case plan::EPlanFolder::NotFolder:
        strRefusal =
            FailureMessage(plan::PlanFolderFailure(plan::EPlanFolder::NotFolder, strChosen));
        return false;
    default:
        strRefusal = FailureMessage(plan::PlanFolderFailure(plan::EPlanFolder::Failed, strChosen));
        return false;
    }
}

} // namespace

// What the plan's worker and the window's thread hand each other.
struct CMapViewDlg::PlanJob {
    RescueSource rescue;
    std::string strMapfile;
    plan::PlanInputs inputs;
    plan::PlanChoices choices;
    std::unique_ptr<plan::CPlanScan> pScan;
    plan::ImagingPlan plan;
    plan::PlanSources sources;
    plan::PlanTarget target;
    bool bCancelled = false;
    std::string strStages;  // the stages as the status line lists them
    bool bWriting = false;  // a folder was chosen and its files are written
    std::string strFailure; // the reading's or the plan's, or a refusal
    int nSystemError = 0;   // the reading's
    plan::PlanWriteOutcome outcome;
};

void CMapViewDlg::OnSavePlan() {
    if (!m_pModel || m_Worker.IsBusy()) {
        m_pWnd->ShowMessage(m_Worker.IsBusy() ? texts::kViewBusy : texts::kViewOpenFirst,
                            kMbIconInformation);
        return;
    }
    BeginAction();
    auto pJob = std::make_shared<PlanJob>();
    PlanJob& newJob = *pJob;
    newJob.inputs.nFormat = m_pModel->summary.Format();
    newJob.inputs.range = {0, m_pModel->nLbas};
    ESectorSizeSource nSizeSource = ESectorSizeSource::Default;
    // With a mapfile shown, what it has finished is left out, as toravel-cli plan --mapfile
    // leaves it: the mapfile as it stands now, with the sector size it names.
    if (m_Follower.Reading()) {
        if (!CurrentRescue(newJob.rescue)) {
            return;
        }
        // Whence the size came, for plan.txt: chosen again as CurrentRescue chose it.
        std::uint64_t nSectorSize = 0;
        std::string strFailure;
        ChooseSectorSize(*newJob.rescue.pIndex, 0, nSectorSize, nSizeSource, strFailure);
        newJob.inputs.nSectorSize = newJob.rescue.nSectorSize;
        newJob.inputs.pRescue = newJob.rescue.pIndex.get();
        newJob.strMapfile = m_Follower.Path();
    }
    // The heads selected first, in the order the window's table shows them, as --order puts
    // them.
    const std::uint16_t nSelected = m_pWnd->SelectedHeads();
    std::vector<unsigned> rows = m_pWnd->TableOrder();
    if (rows.empty()) {
        rows = m_Table.rowHeads;
    }
    for (const unsigned nHead : rows) {
        if (nHead < 16 && (nSelected >> nHead & 1u) != 0) {
            newJob.choices.order.push_back(nHead);
        }
    }
    plan::PlanSources& sources = newJob.sources;
    sources.strMap = m_pModel->strPath;
    sources.nFormat = newJob.inputs.nFormat;
    sources.range = newJob.inputs.range;
    sources.nSectorSize = newJob.inputs.nSectorSize;
    sources.strSectorSizeFrom = plan::SectorSizeText(nSizeSource);
    sources.strRescue = newJob.strMapfile;
    sources.strCreator = "Toravel " TORAVEL_VERSION;
    sources.order = newJob.choices.order;

    Model* pModel = m_pModel.get();
    m_Worker.Start(*m_pWnd, [this, pModel, pJob, fnProgress = m_Worker.BarProgress(*m_pWnd)] {
        PlanJob& job = *pJob;
        job.pScan = std::make_unique<plan::CPlanScan>(job.inputs);
        std::string strFailure;
        if (!job.pScan->Run(pModel->map, fnProgress, strFailure)) {
            job.nSystemError = platform::LastSystemError();
            job.strFailure = view::NameMapfile(job.rescue.strCopyPath, job.strMapfile, strFailure);
        } else if (!plan::MakePlan(*job.pScan, job.choices, job.plan, strFailure)) {
            job.strFailure = strFailure;
        } else if (job.plan.stages.empty()) {
            job.strFailure = FormatText(texts::kViewPlanNothingLeft, {pModel->strPath});
        }
        // The reading runs to its end; 取消 meanwhile writes nothing.
        job.bCancelled = m_Worker.IsCancelled();
        bool bWrite = false;
        if (!job.bCancelled && job.strFailure.empty()) {
            m_pWnd->RunOnWindowThread([&] { bWrite = OnPlanMade(job); });
        }
        if (bWrite) {
            job.outcome = plan::WritePlanFolder(pModel->map, *job.pScan, job.plan, job.sources,
                                                job.target, fnProgress);
            job.bCancelled = job.outcome.bCancelled;
        }
        m_pWnd->RunOnWindowThread([&] { OnPlanFinished(job); });
    });
}

bool CMapViewDlg::OnPlanMade(PlanJob& job) {
    // 取消 or a close request queued while the worker read the map: no chooser.
    if (m_Worker.IsCancelled() || m_bEndPending || !m_pAlive) {
        job.bCancelled = true;
        return false;
    }
    m_PlanStages = view::kNoStages;
    std::string strStages;
    for (const plan::HeadRank& head : job.plan.heads) {
        m_PlanStages[head.nHead] = head.nStage;
    }
    for (std::size_t s = 0; s < job.plan.stages.size(); ++s) {
        const plan::PlanStage& stage = job.plan.stages[s];
        strStages += (strStages.empty() ? "" : "；") +
                     FormatText(texts::kViewPlanStage,
                                {static_cast<std::uint32_t>(s + 1), plan::StageHeads(stage.heads),
                                 plan::HealthText(stage.nHealth)});
    }
    job.strStages = FormatText(texts::kViewPlanStages, {strStages});
    m_strNotice = job.strStages;
    Refresh();
    // The chooser over the lanes as they mark the stages, without the bar.
    m_pWnd->SetReading(false);
    const std::optional<std::string> strChosen =
        m_pWnd->ChooseSaveFile(texts::kViewChoosePlan, {texts::kViewPlanFilter, "*.plan plan.sh"},
                               WithoutExtension(m_pModel->strPath) + ".plan");
    if (!strChosen) {
        return false;
    }
    plan::PlanTarget& target = job.target;
    InputsOf(job.strMapfile.empty() ? nullptr : &job.rescue, target.inputIds, target.inputPaths);
    if (const auto nInput = InputAt(*strChosen, target.inputIds); nInput) {
        job.strFailure = FormatText(texts::kSameFile, {target.inputPaths[*nInput], *strChosen});
        return false;
    }
    if (!FolderOfChoice(*strChosen, target.strFolder, target.bReplace, job.strFailure)) {
        return false;
    }
    target.pCancel = &m_Worker.CancelFlag();
    // What toravel-cli plan would be given for the same folder.
    job.sources.strCommandLine =
        "toravel-cli plan " + m_pModel->strPath + " -o " + target.strFolder +
        (job.strMapfile.empty() ? std::string() : " --mapfile " + job.strMapfile) +
        (job.choices.order.empty() ? std::string()
                                   : " --order " + plan::OrderList(job.choices.order)) +
        (target.bReplace ? " --force" : "");
    job.bWriting = true;
    m_pWnd->SetReading(true);
    m_pWnd->SetProgressPos(0);
    return true;
}

void CMapViewDlg::OnPlanFinished(PlanJob& job) {
    if (!FinishWorker()) {
        return;
    }
    if (job.outcome.bWritten) {
        std::uint64_t nBytes = 0;
        for (const plan::PlanStage& stage : job.plan.stages) {
            nBytes += stage.nBytes;
        }
        ShowNotice(
            FormatText(texts::kPlanWritten,
                       {job.target.strFolder, static_cast<std::uint32_t>(job.plan.stages.size()),
                        Thousands(nBytes)}) +
            "\n" + job.strStages);
        return;
    }
    if (job.bCancelled) {
        ShowNotice(job.bWriting ? FormatText(texts::kViewPlanCancelled, {job.target.strFolder})
                                : FormatText(texts::kViewCancelled, {m_pModel->strPath}));
        return;
    }
    std::string strMessage;
    if (!job.strFailure.empty()) {
        strMessage = WithReason(job.strFailure, FailureReason(job.strFailure, job.nSystemError));
    } else if (job.outcome.bRead) {
        const std::string strText =
            view::NameMapfile(job.rescue.strCopyPath, job.strMapfile, job.outcome.failure.strText);
        strMessage = WithReason(strText, FailureReason(strText, job.outcome.nSystemError));
    } else if (job.bWriting) {
        strMessage = FailureMessage(job.outcome.failure);
    }
    if (!strMessage.empty()) {
        m_pWnd->ShowMessage(strMessage, kMbIconInformation);
    }
}

view::LaneImage CMapViewDlg::WithPlanStages(view::LaneImage lanes) const {
    view::MarkStages(lanes, m_PlanStages);
    return lanes;
}

} // namespace toravel
