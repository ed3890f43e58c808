// Writing an imaging plan's folder, as toravel-cli plan and the map view both write it: the
// stages' ddrescue domain mapfiles, plan.txt and plan.sh, each through the one output path and
// checked against every file the plan was read from.
#pragma once

#include "outputfailure.h"
#include "plan/imagingplan.h"
#include "plan/planfolder.h"
#include "plan/planscan.h"
#include "plan/plantext.h"
#include "plan/stagedomains.h"

#include <atomic>
#include <string>
#include <vector>

namespace toravel::plan {

// The time the files record: that of SOURCE_DATE_EPOCH (UTC) when it is set, so that the same
// plan is the same bytes wherever and whenever it is written again, else the local time.
std::string PlanTime();

// The refusal of a folder that cannot take a plan, in toravel-cli's words; for Failed the
// system's reason (LastSystemError()).
Failure PlanFolderFailure(EPlanFolder nFolder, const std::string& strFolder);

// Where a plan goes and what its files must not be.
struct PlanTarget {
    std::string strFolder;
    bool bReplace = false; // a plan folder written before may be written over
    std::vector<platform::FileIdentity> inputIds;
    std::vector<std::string> inputPaths;        // named in the order of inputIds
    const std::atomic<bool>* pCancel = nullptr; // once set, the writing stops
};

struct PlanWriteOutcome {
    bool bWritten = false;
    bool bCancelled = false;
    // Otherwise why not: a refusal or an output's failure with its reason, or, with bRead, the
    // reading of the map or a mapfile that failed: failure.strText as the reader words it and
    // nSystemError what the system said, for the caller to give the reason.
    Failure failure;
    bool bRead = false;
    int nSystemError = 0;
    std::vector<StageDomainSummary> summaries; // per stage, once written
};

// Writes plan's files into target.strFolder, which CheckPlanFolder has found ready: refused,
// nothing changed, when a file it would write is one of the inputs; then the folder made ready
// (PreparePlanFolder), the stage files a few at a time, plan.txt and plan.sh last, and with
// bReplace the stage files of an earlier plan past the new ones removed. On a failure or when
// cancelled the file under way is removed; those committed before stand, without a plan.sh.
PlanWriteOutcome WritePlanFolder(CFileMapping& map, const CPlanScan& scan, const ImagingPlan& plan,
                                 const PlanSources& sources, const PlanTarget& target,
                                 const insight::ProgressFunction& fnProgress);

} // namespace toravel::plan
