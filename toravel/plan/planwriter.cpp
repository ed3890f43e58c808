/*
 * Writes a plan folder: the stages' domain files first, then plan.txt and plan.sh. WritePlanFolder
 * looks for a stop and for inputs among its targets before it prepares the folder, and returns at
 * the first step that fails, with the reason in the outcome. Each file is created, filled and then
 * committed through COutputFile. The script comes after the stage files it names, and old stage
 * files are removed only when the new plan is complete.
 */
#include "planwriter.h"

#include "formattext.h"
#include "insight/mapdomain.h"
#include "platform/outputfile.h"
#include "platform/systemreason.h"
#include "sinkbuffer.h"
#include "texts.h"
#include "timetext.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <ostream>
#include <string_view>
#include <system_error>

namespace toravel::plan {

namespace {

// Stage files written at once: each holds a temporary file that a stop must remove.
constexpr std::size_t kStagesAtOnce = 4;

// The seconds SOURCE_DATE_EPOCH gives, a whole number in decimal digits up to the end of the year
// 9999; false when it is not set or is anything else.
bool EpochOf(const char* pszText, std::time_t& nEpoch) {
    if (pszText == nullptr) {
        return false;
    }
    const std::string_view strText(pszText);
    std::uint64_t nValue = 0;
    // from_chars takes "12x" as 12, hence the test that it reached the end. It refuses blanks and
    // signs, and reports a number past 64 bits as an error.
    const auto [pEnd, error] =
        std::from_chars(strText.data(), strText.data() + strText.size(), nValue);
    if (strText.empty() || error != std::errc() || pEnd != strText.data() + strText.size() ||
        nValue > 253402300799) {
        return false;
    }
    nEpoch = static_cast<std::time_t>(nValue);
    return true;
}

// Writes the stages' domain files, a few at a time.
bool WriteStages(CFileMapping& map, const CPlanScan& scan, const ImagingPlan& plan,
                 const PlanSources& sources, const PlanTarget& target, PlanWriteOutcome& outcome,
                 const insight::ProgressFunction& fnProgress) {
    // Taken once, so that the stage files carry the same time.
    const std::string strTime = PlanTime();
    outcome.summaries.assign(plan.stages.size(), {});
    const auto cancelled = [&] { return target.pCancel != nullptr && target.pCancel->load(); };
    // Ten stages go as 0 to 3, 4 to 7 and 8 to 9. Files of earlier batches are already committed
    // when a later batch fails, and this function leaves them.
    for (std::size_t nFirst = 0; nFirst < plan.stages.size(); nFirst += kStagesAtOnce) {
        const std::size_t nEnd = std::min(plan.stages.size(), nFirst + kStagesAtOnce);
        std::vector<std::size_t> stages;
        std::vector<std::string> paths;
        // Entry i of each list belongs to the same stage. The order of declaration counts: streams
        // are destroyed before their buffers, and buffers before the files they write to. The
        // pointers keep each file in place while the list grows, as the buffer's function holds a
        // reference to it.
        std::vector<std::unique_ptr<platform::COutputFile>> files;
        std::vector<std::unique_ptr<CSinkBuffer>> buffers;
        std::vector<std::unique_ptr<std::ostream>> streams;
        std::vector<std::ostream*> outs;
        for (std::size_t s = nFirst; s < nEnd; ++s) {
            stages.push_back(s);
            paths.push_back(PlanFilePath(target.strFolder, StageFileName(s)));
            files.push_back(std::make_unique<platform::COutputFile>());
            platform::COutputFile& file = *files.back();
            if (!file.Create(paths.back(), target.inputIds, target.bReplace)) {
                outcome.failure = OutputFailure(file, paths.back(), target.inputPaths);
                return false;
            }
            // A stop asked for fails the next write, which ends the walk.
            buffers.push_back(std::make_unique<CSinkBuffer>(
                [&file, &cancelled](const char* pBytes, std::size_t nLength) {
                    return !cancelled() && file.Write(pBytes, nLength);
                }));
            streams.push_back(std::make_unique<std::ostream>(buffers.back().get()));
            outs.push_back(streams.back().get());
            insight::WriteDomainHeading(*outs.back(), sources.strCreator, StagePurpose(plan, s),
                                        sources.strCommandLine, strTime);
        }
        std::vector<StageDomainSummary> written;
        std::string strFailure;
        const bool bRead =
            WriteStageBlocks(map, scan, plan, stages, outs, written, fnProgress, strFailure);
        if (!bRead) {
            // Fetched at once, before another system call can replace it. bRead marks the failure
            // as one of reading and not of writing.
            outcome.nSystemError = platform::LastSystemError();
            outcome.bRead = true;
            outcome.failure = {strFailure, {}};
            return false;
        }
        for (std::size_t i = 0; i < stages.size(); ++i) {
            // The last buffered bytes may fail only here, so Failed() is asked afterwards.
            outs[i]->flush();
            // Asked before Failed(), since a stop makes the buffer's writes fail and would
            // otherwise be reported as an output error.
            if (cancelled()) {
                outcome.bCancelled = true;
                return false;
            }
            // A file whose buffer failed is not committed.
            if (buffers[i]->Failed() || !files[i]->Commit()) {
                outcome.failure = OutputFailure(*files[i], paths[i], target.inputPaths);
                return false;
            }
            // In the second batch i = 1 is stage 5, so the summary goes to the stage's own place
            // and not to i.
            outcome.summaries[stages[i]] = written[i];
        }
    }
    return true;
}

// One text file of the plan.
bool WriteText(const std::string& strPath, const std::string& strText, const PlanTarget& target,
               PlanWriteOutcome& outcome) {
    platform::COutputFile file;
    // Each step runs only if the one before succeeded, so a text written in part is not committed.
    if (!file.Create(strPath, target.inputIds, target.bReplace) ||
        !file.Write(strText.data(), strText.size()) || !file.Commit()) {
        outcome.failure = OutputFailure(file, strPath, target.inputPaths);
        return false;
    }
    return true;
}

} // namespace

std::string PlanTime() {
    std::time_t now = 0;
    if (!EpochOf(std::getenv("SOURCE_DATE_EPOCH"), now)) {
        return LocalTime();
    }
    // UTC, so that one SOURCE_DATE_EPOCH gives the same text in any time zone: 0 becomes
    // "1970-01-01 00:00:00". The two platforms take the arguments in opposite order.
    std::tm tmNow{};
#ifdef _WIN32
    gmtime_s(&tmNow, &now);
#else
    gmtime_r(&now, &tmNow);
#endif
    char szText[32];
    std::strftime(szText, sizeof szText, "%Y-%m-%d %H:%M:%S", &tmNow);
    return szText;
}

Failure PlanFolderFailure(EPlanFolder nFolder, const std::string& strFolder) {
    switch (nFolder) {
    case EPlanFolder::NotFolder:
        return {FormatText(texts::kPlanNotFolder, {strFolder}), {}};
    case EPlanFolder::NotEmpty:
        return {FormatText(texts::kPlanFolderNotEmpty, {strFolder}), {}};
    case EPlanFolder::Foreign:
        return {FormatText(texts::kPlanFolderForeign, {strFolder}), {}};
    default:
        // Reads the last system error, so call this right after PreparePlanFolder, with nothing
        // between that could change it.
        return {FormatText(texts::kSaveFailed, {strFolder}),
                SystemReason(platform::LastSystemError())};
    }
}

PlanWriteOutcome WritePlanFolder(CFileMapping& map, const CPlanScan& scan, const ImagingPlan& plan,
                                 const PlanSources& sources, const PlanTarget& target,
                                 const insight::ProgressFunction& fnProgress) {
    PlanWriteOutcome outcome;
    if (target.pCancel != nullptr && target.pCancel->load()) {
        outcome.bCancelled = true;
        return outcome;
    }
    // Nothing is changed in the folder for a plan that would write over one of its inputs.
    std::vector<std::string> names = {"plan.txt", "plan.sh"};
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        names.push_back(StageFileName(s));
    }
    std::string strSame;
    // nInput is an index into inputIds and is used on inputPaths, so the two lists must run in
    // parallel.
    if (const auto nInput = InputAmong(target.strFolder, names, target.inputIds, strSame); nInput) {
        outcome.failure = {FormatText(texts::kSameFile, {target.inputPaths[*nInput], strSame}), {}};
        return outcome;
    }
    if (const EPlanFolder nFolder = PreparePlanFolder(target.strFolder, target.bReplace);
        nFolder != EPlanFolder::Ready) {
        outcome.failure = PlanFolderFailure(nFolder, target.strFolder);
        return outcome;
    }
    if (!WriteStages(map, scan, plan, sources, target, outcome, fnProgress)) {
        return outcome;
    }
    // Both texts are built before the first is written.
    for (const auto& [pszName, strText] : {std::pair{"plan.txt", PlanTable(plan, sources)},
                                           std::pair{"plan.sh", PlanScript(plan, sources)}}) {
        if (!WriteText(PlanFilePath(target.strFolder, pszName), strText, target, outcome)) {
            return outcome;
        }
    }
    // When a plan of three stages replaces one of five, stage4.domain and stage5.domain would
    // otherwise stay beside it.
    if (target.bReplace) {
        RemoveOldStages(target.strFolder, plan.stages.size(), target.inputIds);
    }
    // Set at this point alone, so an early return above leaves the plan marked as not written.
    outcome.bWritten = true;
    return outcome;
}

} // namespace toravel::plan
