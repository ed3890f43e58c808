// The block lists of the stages' ddrescue domain mapfiles, written in one walk over where the
// heads lie.
#pragma once

#include "plan/imagingplan.h"
#include "plan/planscan.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace toravel::plan {

struct StageDomainSummary {
    std::uint64_t nBlocks = 0;         // lines of the block list
    std::uint64_t nFinishedBlocks = 0; // of them, the blocks marked finished
    std::uint64_t nFinishedBytes = 0;
};

// Writes to outs[i] (whose headings are written) the block list of stage stages[i] of plan:
// from byte 0 to the range's end, the bytes of its heads' LBAs that the domain keeps (as
// CDomainFilter with the scan's mapfiles) finished (+), all others non-tried (?), adjacent bytes
// of one status one block; summaries[i] counts them. The map is read again only when the scan did
// not keep where the heads lie. Stops writing once an output has failed, and is true then: the
// caller looks at the outputs. False with strFailure as ScanMap or a mapfile's cursor gives it.
bool WriteStageBlocks(CFileMapping& map, const CPlanScan& scan, const ImagingPlan& plan,
                      const std::vector<std::size_t>& stages,
                      const std::vector<std::ostream*>& outs,
                      std::vector<StageDomainSummary>& summaries,
                      const insight::ProgressFunction& fnProgress, std::string& strFailure);

} // namespace toravel::plan
