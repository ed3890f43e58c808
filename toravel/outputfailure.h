// How the programs tell a failure: its text and, on a line of its own, the reason behind it; and
// the failure of an output file in those words.
#pragma once

#include "platform/outputfile.h"

#include <string>
#include <vector>

namespace toravel {

// A failure as it is reported: its text, and the reason (the system's or a refusal's; empty when
// none).
struct Failure {
    std::string strText;
    std::string strReason;
};

// The failure as a message box shows it: the text, then the reason line ("原因：...") under it
// when there is a reason.
std::string FailureMessage(const Failure& failure);

// Why the output file at strPath was not written: it is one of its inputs (inputPaths names them
// in the order of the identities it was checked against), it exists and replacing it was not
// asked for, it is not a regular file, or the system's reason.
Failure OutputFailure(const platform::COutputFile& file, const std::string& strPath,
                      const std::vector<std::string>& inputPaths);

} // namespace toravel
