// What stats, picture and domain report with --mapfile: the rescue status per head as a table or
// JSON, and what the picture and the domain file add.
#pragma once

#include "cli/mapinput.h"
#include "cli/optionnumbers.h"
#include "cli/reportjson.h"
#include "cli/rescueinput.h"
#include "insight/mapdomain.h"
#include "insight/pngfile.h"
#include "insight/rescuestats.h"

#include <string>
#include <vector>

namespace toravel::cli {

// stats MAP --mapfile RESCUE: the bytes of each head in each rescue status (of the range's LBAs
// only, with --range), as a table that fits 100 columns or, with bJson, as one object, for input
// opened with its mapfile. The exit status.
int RunRescueStats(CMapInput& input, const RangeOption& range, bool bJson, bool bQuiet);

// domain --mapfile: the text after a domain file was written, and what the JSON report adds.
std::string DomainRescueText(const std::string& strOut, const insight::DomainSummary& summary);
void AddDomainRescueJson(Json& json, const CRescueInput& rescue,
                         const insight::DomainSummary& summary);

// picture --mapfile: the PNG's text chunks that name the mapfile and the sector size (none when
// no mapfile is open), and what the JSON report adds: each lane's bytes per status.
void AddRescueProvenance(std::vector<insight::PngText>& provenance, const CRescueInput& rescue);
void AddPictureRescueJson(Json& json, const CRescueInput& rescue,
                          const std::vector<unsigned>& laneHeads,
                          const std::vector<insight::RescueBytes>& laneBytes);

} // namespace toravel::cli
