// The folder a plan's files go into: a new one, an empty one, or one that a plan was written into
// before, known by its plan.sh. Never a folder that holds files of anyone else's without that.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace toravel::plan {

enum class EPlanFolder {
    Ready,
    NotFolder, // the name is a file or something else
    NotEmpty,  // a folder with entries, and replacing was not asked for
    Foreign,   // a folder with entries but no plan.sh of a plan
    Failed,    // the system refused a step: LastSystemError() says why
};

// Whether strFolder can take a plan's files, changing nothing: Ready for a name that does not
// exist, for an empty folder, and, with bReplace, for a folder whose plan.sh begins as
// PlanScriptMarker().
EPlanFolder CheckPlanFolder(const std::string& strFolder, bool bReplace);

// Makes strFolder ready for a plan's files, as CheckPlanFolder finds it: creates a folder that
// does not exist (its name forced to storage), and removes the plan.sh of a plan folder, so that
// no script of the old plan stands beside the new plan's stage files until the new script takes
// its place.
EPlanFolder PreparePlanFolder(const std::string& strFolder, bool bReplace);

// The path of the file strName in strFolder.
std::string PlanFilePath(const std::string& strFolder, const std::string& strName);

// Which of inputs (its index) a file of strFolder named in names is, the first such file's path
// in strPath; nothing when none is. A plan that would write over one of its inputs is refused
// before the folder is changed.
std::optional<std::size_t> InputAmong(const std::string& strFolder,
                                      const std::vector<std::string>& names,
                                      const std::vector<platform::FileIdentity>& inputs,
                                      std::string& strPath);

// Removes the stage files (stage<N>.domain, N past nStages) that an earlier plan left in the
// folder, but none that is one of inputs. Best effort: a file that cannot be removed stays.
void RemoveOldStages(const std::string& strFolder, std::size_t nStages,
                     const std::vector<platform::FileIdentity>& inputs);

} // namespace toravel::plan
