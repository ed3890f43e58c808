// toravel-cli as a black box, for the test programs that are given its path as TORAVEL_CLI.
#pragma once

#include "support/childprocess.h"

#include <string>
#include <vector>

namespace toravel::test {

// Runs toravel-cli with args after the program's name, and waits for its end.
inline ChildRun RunCli(std::vector<std::string> args, const ChildSetup& setup = {}) {
    args.insert(args.begin(), TORAVEL_CLI);
    return RunChild(args, setup);
}

} // namespace toravel::test
