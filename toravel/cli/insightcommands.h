// toravel-cli's commands that read maps for what they tell: stats, picture, domain, verify, plan
// and testmap.
#pragma once

#include <string>
#include <vector>

namespace toravel::cli {

// True for the name of one of these commands.
bool IsInsightCommand(const std::string& strName);

// Runs the command named by args[1]; args are the program's arguments as UTF-8, args[0] the
// program. Returns the exit status: 0 done (verify: the files match), 1 a failure was reported
// (verify: they differ), 2 usage error.
int RunInsightCommand(const std::vector<std::string>& args);

} // namespace toravel::cli
