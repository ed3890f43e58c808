// The imaging plan's texts: plan.txt (the heads' table and the stages), plan.sh (the ddrescue
// command lines in order) and the comment lines of each stage's domain mapfile.
#pragma once

#include "insight/mapsource.h"
#include "insight/rescuestats.h"
#include "plan/imagingplan.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace toravel::plan {

// What the texts say of where the plan comes from. Paths as the user gave them.
struct PlanSources {
    std::string strMap;
    insight::EMapFormat nFormat = insight::EMapFormat::Udma;
    insight::LbaRange range;
    std::uint64_t nSectorSize = 512;
    std::string strSectorSizeFrom; // whence the sector size, in words
    std::string strRescue;         // empty: no rescue mapfile
    std::string strWithin;         // empty: no --within
    std::string strCreator;        // "toravel-cli 1.0.0.1"
    std::string strCommandLine;
    std::uint16_t nBadCodes = 0; // as PlanChoices
    std::vector<unsigned> order; // as PlanChoices
};

// The file of stage nStage (0 for the first): "stage1.domain", ...
std::string StageFileName(std::size_t nStage);
// A head as the texts name it: its number, or "无磁头".
std::string HeadText(unsigned nHead);
const char* HealthText(EHealth nHealth);
// A stage's heads: "磁头 1、0、3", "磁头 2、无磁头", or "无磁头" alone.
std::string StageHeads(const std::vector<unsigned>& heads);
// An order as --order takes it: "1,0,none".
std::string OrderList(const std::vector<unsigned>& order);
// nPart of nWhole as stats and the map view write a share (FormatShare), a part past the whole as
// all of it.
std::string ShareText(std::uint64_t nPart, std::uint64_t nWhole);
// Whence the sector size came, as PlanSources::strSectorSizeFrom says it.
const char* SectorSizeText(insight::ESectorSizeSource nSource);

// plan.txt: where the plan comes from, the heads in the plan's order with their shares, health,
// median stretch, bytes left and stage, what the columns mean, and the stages.
std::string PlanTable(const ImagingPlan& plan, const PlanSources& sources);

// plan.sh: a POSIX shell script whose first lines hold the placeholders IN=/dev/sdX,
// OUT=disk.img and MAPFILE=disk.mapfile (and OPTIONS, empty), which refuses to run while IN is
// the placeholder, then one ddrescue command per stage, each after a comment of its heads and
// bytes; it stops at the first that fails. The stage files are found beside the script. No text
// of the user's reaches a line that is not a comment, and none can end a comment.
std::string PlanScript(const ImagingPlan& plan, const PlanSources& sources);
// How plan.sh begins, by which a plan folder written before is known again.
std::string PlanScriptMarker();

// The comment lines of stage nStage's domain mapfile (DomainHeading's purpose).
std::string StagePurpose(const ImagingPlan& plan, std::size_t nStage);

} // namespace toravel::plan
