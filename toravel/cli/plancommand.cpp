// toravel-cli plan MAP -o PLANDIR: the imaging plan per head, written into a folder of its own:
// one ddrescue domain mapfile per stage, plan.sh (the ddrescue command lines in order) and
// plan.txt (the heads ranked and why). Every file goes the one safe way, checked against the map
// and the mapfiles read; the folder is new, empty, or with --force a plan folder written before.
#include "cli/commandresult.h"
#include "cli/exitstatus.h"
#include "cli/insightcommand.h"
#include "cli/mapinput.h"
#include "cli/numberlist.h"
#include "cli/optionnumbers.h"
#include "cli/progressline.h"
#include "cli/reportjson.h"
#include "cli/rescueinput.h"
#include "cli/rescuereport.h"
#include "cli/texttable.h"
#include "formattext.h"
#include "insight/mapsource.h"
#include "plan/imagingplan.h"
#include "plan/planfolder.h"
#include "plan/planscan.h"
#include "plan/plantext.h"
#include "plan/planwriter.h"
#include "plan/stagedomains.h"
#include "texts.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace toravel::cli {

namespace {

using namespace insight;
using namespace plan;
using ddrescue::CRescueMapIndex;
using ddrescue::ERescueStatus;

// The limits of 5% and 90% stand here as plain text, not derived from kWeakFrom and kBadFrom, so
// the help has to be edited by hand when those constants change.
constexpr const char* kHealthRules =
    "磁头的健康：该磁头的 LBA 中 UDMA 码不是全盘最多的码（有 --bad-code 时为所列的码）的比例；"
    "有 --mapfile 时，与 ddrescue 已试过的字节中坏扇区（-）、未修剪（*）、未刮削（/）合计的比例"
    "相比，取较大者。不到 5% 为健康，5% 至不到 90% 为较弱，90% 及以上为坏。\n"
    "步骤：健康的磁头一起为第 1 步，每个较弱的磁头各一步，无磁头的 LBA 一步，坏的磁头最后一步；"
    "每一步的 ddrescue --skip-size 取其磁头每次连续读的 LBA 数（同一磁头的连续 LBA，不论其码；"
    "stats 的“连读中位数”）的中位数乘以扇区大小，至少 64 KiB。\n"
    "写出的文件：stage1.domain 等（每一步的 ddrescue 域文件）、plan.sh（依次运行 ddrescue，开头的 "
    "IN=/dev/sdX、OUT=disk.img、MAPFILE=disk.mapfile 须先改为实际的源盘、镜像和映射）、plan.txt"
    "（排序的理由）。\n\n"
    "退出状态：0 完成，1 失败，2 用法错误。";

// Whatever is neither Healthy nor Weak reads as "bad", so a new EHealth value would need a branch
// of its own here.
const char* HealthName(EHealth nHealth) {
    return nHealth == EHealth::Healthy ? "healthy" : nHealth == EHealth::Weak ? "weak" : "bad";
}

// LBAs without a head get null, so that a reader of the JSON does not take kNoHead's number for a
// real head.
Json HeadNumberJson(unsigned nHead) {
    return nHead == kNoHead ? Json(nullptr) : Json(nHead);
}

// Builds the JSON result from the finished plan, the sources it was made from and the summaries of
// the written domains. summaries is matched to plan.stages by index and must hold an entry for
// each stage, since it is read without a check.
Json PlanJson(const ImagingPlan& plan, const PlanSources& sources, const std::string& strFolder,
              const CRescueInput& rescue, const std::vector<StageDomainSummary>& summaries) {
    Json json;
    json["outcome"] = "completed";
    json["folder"] = JsonText(strFolder);
    json["map"] = JsonText(sources.strMap);
    json["format"] = FormatName(sources.nFormat);
    json["codeNumbering"] = "udma";
    json["lbas"] = sources.range.nCount;
    json["firstLba"] = sources.range.nFirst;
    // The range's end is exclusive and the JSON's is inclusive: first 100 with count 50 gives
    // lastLba 149.
    json["lastLba"] = sources.range.End() - 1;
    json["sectorSize"] = sources.nSectorSize;
    json["mapfile"] = rescue.IsOpen() ? JsonText(sources.strRescue) : Json(nullptr);
    json["within"] = sources.strWithin.empty() ? Json(nullptr) : JsonText(sources.strWithin);
    json["mainCode"] = plan.nMainCode;
    Json badCodes = Json::array();
    // Bit c of the set stands for code c, so a set of 10 (binary 1010) is listed as [1, 3].
    for (unsigned c = 0; c < 16; ++c) {
        if ((sources.nBadCodes >> c & 1u) != 0) {
            badCodes.push_back(c);
        }
    }
    // An empty set means that --bad-code was not given; null says so, where an empty list could be
    // read as no code being bad.
    json["badCodes"] = sources.nBadCodes != 0 ? badCodes : Json(nullptr);
    Json order = Json::array();
    for (const unsigned nHead : sources.order) {
        order.push_back(HeadNumberJson(nHead));
    }
    json["order"] = sources.order.empty() ? Json(nullptr) : order;
    // Shares are kept as whole ten-thousandths and written as fractions: 1234 becomes 0.1234. The
    // heads' shares below use the same scale.
    json["weakFrom"] = kWeakFrom / 10000.0;
    json["badFrom"] = kBadFrom / 10000.0;
    Json heads = Json::array();
    for (const HeadRank& head : plan.heads) {
        Json item;
        item["head"] = HeadNumberJson(head.nHead);
        item["health"] = HealthName(head.nHealth);
        item["lbas"] = head.nLbas;
        item["offCodeLbas"] = head.nOffLbas;
        item["offCodeShare"] = head.nMapShare / 10000.0;
        // These keys are left out, not set to null, for a head without rescue figures, so a reader
        // has to test for them.
        if (head.bRescue) {
            item["triedBytes"] = head.nTriedBytes;
            item["badSector"] = head.rescue[static_cast<unsigned>(ERescueStatus::BadSector)];
            item["nonTrimmed"] = head.rescue[static_cast<unsigned>(ERescueStatus::NonTrimmed)];
            item["nonScraped"] = head.rescue[static_cast<unsigned>(ERescueStatus::NonScraped)];
            item["finished"] = head.rescue[static_cast<unsigned>(ERescueStatus::Finished)];
            item["rescueShare"] = head.nRescueShare / 10000.0;
        }
        item["medianStretch"] = head.nMedianStretch;
        item["keptBytes"] = head.nKeptBytes;
        // nStage counts from 0 and is negative for a head in no stage. One is added to match the
        // "stage" numbers of the stages list below.
        item["stage"] = head.nStage < 0 ? Json(nullptr) : Json(head.nStage + 1);
        heads.push_back(item);
    }
    json["heads"] = heads;
    Json stages = Json::array();
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const PlanStage& stage = plan.stages[s];
        Json item;
        item["stage"] = s + 1;
        Json stageHeads = Json::array();
        for (const unsigned nHead : stage.heads) {
            stageHeads.push_back(HeadNumberJson(nHead));
        }
        item["heads"] = stageHeads;
        item["health"] = HealthName(stage.nHealth);
        // StageFileName takes the index from 0, unlike the "stage" value just above, which counts
        // from 1.
        item["file"] = StageFileName(s);
        item["bytes"] = stage.nBytes;
        item["blocks"] = summaries[s].nBlocks;
        item["finishedBlocks"] = summaries[s].nFinishedBlocks;
        item["medianStretch"] = stage.nMedianStretch;
        item["skipSize"] = stage.nSkipBytes;
        stages.push_back(item);
    }
    json["stages"] = stages;
    return json;
}

// Makes the imaging plan of a map and writes it into a folder. Add ties the options to the
// members; Run, called after parsing, gathers the inputs, scans the map, ranks the heads through
// MakePlan and has WritePlanFolder write the result. OpenWithin is Run's step for the --within
// mapfile.
class CPlanCommand final : public CInsightCommand {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* pCommand = AddCommand(
            app, "plan",
            "写出按磁头安排的成像计划（一个文件夹）：各磁头按健康排序，健康的磁头一起最先读，"
            "较弱的磁头各读一步，坏的磁头最后读；每一步一个 ddrescue 域文件，plan.sh 依次运行 "
            "ddrescue，plan.txt 给出排序的理由。",
            true);
        pCommand->footer(kHealthRules);
        pCommand->add_option("map", m_strMap, "Map 文件")->required();
        pCommand
            ->add_option("-o,--output", m_strOut,
                         "写出计划的文件夹：不存在时创建，已存在时须为空（或有 --force）")
            ->required()
            ->type_name("文件夹");
        pCommand
            ->add_option("--mapfile", m_Rescue.strMapfile,
                         "GNU ddrescue 的映射文件：其中已完成（+）的部分不再读，其坏扇区、未修剪、"
                         "未刮削的比例也计入磁头的健康")
            ->type_name("路径");
        pCommand
            ->add_option("--within", m_strWithin,
                         "ddrescue 域文件（如 ddru_ntfsbitmap 写出的已用空间）：只读其中标为完成"
                         "（+）的部分")
            ->type_name("路径");
        AddListOption(*pCommand, "--order", m_orderItems,
                      "磁头的顺序，代替按健康的排序：所列磁头（0 到 14，none "
                      "为无磁头）依次在前，其余按健康排在后面",
                      "磁头,...");
        AddListOption(*pCommand, "--bad-code", m_badCodeItems,
                      "算作异常的 UDMA 码 0 到 15，多个用逗号分隔（默认：全盘最多的码以外的各码）",
                      "码,...");
        AddRangeOption(*pCommand);
        // The option itself is kept because the text alone cannot tell a given 512 from the
        // default 512; Run asks its count().
        m_pSectorSize =
            pCommand
                ->add_option("--sector-size", m_strSectorSize,
                             "扇区字节数（默认 512；有 --mapfile 时取映射中记录的命令行的 -b）")
                ->type_name("字节数");
        pCommand->add_flag("--force", m_bForce,
                           "文件夹中已有以前写出的成像计划时替换它（只替换计划自己的文件）");
        return pCommand;
    }

    // Goes from cheap checks to costly ones: the options' texts, then the input files, then the
    // folder, and then the scan of the map. A mistake in an option is thus found before anything
    // is opened, and nothing is written until the plan is complete.
    int Run(const std::vector<std::string>& args) override {
        const std::optional<EMapFormat> nFormat = Format();
        if (!nFormat) {
            return kExitUsage;
        }
        std::string strBad;
        // Takes heads 0 to 14, with "none" standing for kNoHead. A head named twice is refused, as
        // it could not have two places in the order.
        const auto order =
            ParseNumberList(m_orderItems, 14, static_cast<int>(kNoHead), true, strBad);
        if (!order) {
            return ReportUsage(FormatText(texts::kBadOrder, {strBad}));
        }
        // The -1 turns "none" off, as a code is always a number. Repeats are allowed because the
        // list ends up as a set: "3,3" sets bit 3 once.
        const auto badCodes = ParseNumberList(m_badCodeItems, 15, -1, false, strBad);
        if (!badCodes) {
            return ReportUsage(FormatText(texts::kBadCode, {strBad}));
        }
        // Accepts 1 to 1048576 bytes. The lower limit also keeps 0 free to mean "not given"
        // further down.
        const auto nSectorSize = ParseNumber(m_strSectorSize, 1, std::uint64_t{1} << 20);
        if (!nSectorSize) {
            return ReportUsage(FormatText(texts::kBadSectorSize, {m_strSectorSize}));
        }
        // Has to come before RangeWithin, which takes a missing range for the whole map.
        if (const int nExit = CheckRange(); nExit != kExitDone) {
            return nExit;
        }

        CFileMapping map;
        std::uint64_t nLbas = 0;
        platform::FileIdentity identity;
        Failure failure;
        if (!OpenInputMap(map, m_strMap, *nFormat, nLbas, identity, failure)) {
            return ReportFailure(failure, m_bJson);
        }
        const std::optional<LbaRange> range = RangeWithin(m_Range, nLbas, m_strMap, m_bJson);
        if (!range) {
            return kExitFailed;
        }
        PlanInputs inputs;
        inputs.nFormat = *nFormat;
        inputs.range = *range;
        inputs.nSectorSize = *nSectorSize;
        // The two lists run in parallel: the map first, then the rescue mapfile, then the --within
        // file, as far as they are given. They later tell the plan's files from the inputs.
        std::vector<platform::FileIdentity> inputIds = {identity};
        std::vector<std::string> inputPaths = {m_strMap};
        CRescueInput rescue;
        if (!m_Rescue.strMapfile.empty()) {
            // Passes 0 when --sector-size was not given, so that the default of 512 is not
            // mistaken for the user's choice.
            const std::uint64_t nGiven = m_pSectorSize->count() != 0 ? *nSectorSize : 0;
            if (const int nExit = rescue.Open(m_Rescue, nGiven, m_bJson); nExit != kExitDone) {
                return nExit;
            }
            // With a mapfile open, its sector size replaces the option's, and the scan and the
            // plan's sources both use this value.
            inputs.nSectorSize = rescue.SectorSize();
            // A pointer, not a copy: rescue, like within below, is declared ahead of the scan and
            // so outlives it.
            inputs.pRescue = &rescue.Index();
            rescue.AddInput(inputIds, inputPaths);
        }
        CRescueMapIndex within;
        if (!m_strWithin.empty()) {
            if (const int nExit = OpenWithin(within, inputIds, inputPaths); nExit != kExitDone) {
                return nExit;
            }
            inputs.pWithin = &within;
        }
        // A folder that cannot take the plan is refused before the map is read.
        if (const EPlanFolder nFolder = CheckPlanFolder(m_strOut, m_bForce);
            nFolder != EPlanFolder::Ready) {
            return ReportFailure(PlanFolderFailure(nFolder, m_strOut), m_bJson);
        }

        CPlanScan scan(inputs);
        CProgressLine progress(m_bQuiet, range->nFirst);
        std::string strFailure;
        const bool bScanned = scan.Run(map, progress.Function(), strFailure);
        // Read before Clear, which may change the system's last error.
        const int nScanError = platform::LastSystemError();
        progress.Clear();
        if (!bScanned) {
            return ReportFailure(SystemFailure(strFailure, nScanError), m_bJson);
        }
        PlanChoices choices;
        // The codes go up to 15, so the set fits 16 bits and the cast loses nothing. Without
        // --bad-code the set is 0.
        choices.nBadCodes = static_cast<std::uint16_t>(NumberSet(*badCodes));
        choices.order = *order;
        ImagingPlan plan;
        if (!MakePlan(scan, choices, plan, strFailure)) {
            // Planning works on figures already scanned, so its failure is reported without a
            // system reason.
            return ReportFailure({strFailure, {}}, m_bJson);
        }
        // A plan without stages is a failure, reported before the folder is touched.
        if (plan.stages.empty()) {
            return ReportFailure({FormatText(texts::kPlanNothingLeft, {m_strMap}), {}}, m_bJson);
        }

        PlanSources sources;
        sources.strMap = m_strMap;
        sources.nFormat = *nFormat;
        sources.range = *range;
        sources.nSectorSize = inputs.nSectorSize;
        // Follows the same precedence as the size itself: an open mapfile decides, then the
        // option, then the default.
        sources.strSectorSizeFrom =
            SectorSizeText(rescue.IsOpen()               ? rescue.SectorSizeSource()
                           : m_pSectorSize->count() != 0 ? ESectorSizeSource::Given
                                                         : ESectorSizeSource::Default);
        sources.strRescue = m_Rescue.strMapfile;
        sources.strWithin = m_strWithin;
        sources.strCreator = std::string("toravel-cli ") + TORAVEL_VERSION;
        sources.strCommandLine = CommandLine(args);
        sources.nBadCodes = choices.nBadCodes;
        sources.order = choices.order;

        PlanTarget target;
        target.strFolder = m_strOut;
        target.bReplace = m_bForce;
        target.inputIds = inputIds;
        target.inputPaths = inputPaths;
        const PlanWriteOutcome outcome =
            WritePlanFolder(map, scan, plan, sources, target, progress.Function());
        progress.Clear();
        if (!outcome.bWritten) {
            // With bRead set, the system error saved in the outcome still has to be turned into a
            // reason; otherwise the failure is passed on as it came. As the number was saved, the
            // Clear above cannot disturb it.
            return ReportFailure(outcome.bRead
                                     ? SystemFailure(outcome.failure.strText, outcome.nSystemError)
                                     : outcome.failure,
                                 m_bJson);
        }
        const std::string strTable = PlanTable(plan, sources);
        // The total over the stages, for the closing line of the text output; the JSON gives the
        // bytes per stage instead.
        std::uint64_t nBytes = 0;
        for (const PlanStage& stage : plan.stages) {
            nBytes += stage.nBytes;
        }
        if (m_bJson) {
            return FinishOutput(
                PlanJson(plan, sources, m_strOut, rescue, outcome.summaries).dump() + "\n", true);
        }
        return FinishOutput(
            strTable + "\n" +
                FormatText(
                    texts::kPlanWritten,
                    {m_strOut, static_cast<std::uint32_t>(plan.stages.size()), Thousands(nBytes)}) +
                "\n",
            false);
    }

private:
    // Reads --within's mapfile whole and adds it to the inputs; kExitDone, else the exit status
    // after the failure was reported.
    int OpenWithin(CRescueMapIndex& within, std::vector<platform::FileIdentity>& inputIds,
                   std::vector<std::string>& inputPaths) const {
        std::string strFailure;
        platform::FileIdentity identity;
        // The identity is asked for only after a successful Open. If that query is what failed,
        // strFailure is still empty and gets the "open failed" text below.
        if (!within.Open(m_strWithin, strFailure, ScanThreads()) ||
            !within.File().QueryIdentity(identity)) {
            if (strFailure.empty()) {
                strFailure = FormatText(texts::kOpenFailed, {m_strWithin});
            }
            // Only a file that cannot be opened or read has a reason of the system's.
            const bool bSystem = strFailure == FormatText(texts::kOpenFailed, {m_strWithin}) ||
                                 strFailure == FormatText(texts::kLoadFailed, {m_strWithin});
            // A 0 stands for no system error, so that a mapfile with faulty contents is not blamed
            // on some earlier, unrelated system error.
            return ReportFailure(
                SystemFailure(strFailure, bSystem ? platform::LastSystemError() : 0), m_bJson);
        }
        // Added as a pair, which keeps the caller's two lists in step.
        inputIds.push_back(identity);
        inputPaths.push_back(m_strWithin);
        return kExitDone;
    }

    std::string m_strOut;
    std::string m_strWithin;
    RescueOptions m_Rescue;
    std::vector<std::string> m_orderItems;
    std::vector<std::string> m_badCodeItems;
    // Text like the other options, so the default goes through the same ParseNumber check in Run.
    std::string m_strSectorSize = "512";
    // Owned by the CLI11 command and set in Add; Run dereferences it, so Add must have been called
    // and the app must still exist.
    CLI::Option* m_pSectorSize = nullptr;
    bool m_bForce = false;
};

} // namespace

// Hands out the command by its base class, as CPlanCommand is local to this file.
std::unique_ptr<CInsightCommand> MakePlanCommand() {
    return std::make_unique<CPlanCommand>();
}

} // namespace toravel::cli
