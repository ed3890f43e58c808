/*
 * Turns the end of a command into its exit status. Failures and usage errors are worded on
 * standard error, while output and JSON go to standard output through FinishOutput. ReportFailure
 * takes that path too, with the failed status, so a JSON report that cannot be written adds a
 * second failure on standard error.
 */
#include "commandresult.h"

#include "cli/reportjson.h"
#include "insight/failurereason.h"
#include "platform/platform.h"
#include "platform/systemreason.h"
#include "texts.h"

#include <cstdio>

namespace toravel::cli {

namespace {

// Prints a failure's lines on standard error.
void PrintFailure(const Failure& failure) {
    std::fprintf(stderr, "%s\n", FailureMessage(failure).c_str());
}

// Writes strText whole to standard output; false, LastSystemError() saying why, when it cannot.
bool WriteOut(const std::string& strText) {
    // fwrite may only fill the buffer; a closed pipe or a full disk can first show at the flush,
    // so both must succeed.
    return std::fwrite(strText.data(), 1, strText.size(), stdout) == strText.size() &&
           std::fflush(stdout) == 0;
}

} // namespace

Failure SystemFailure(std::string strText, int nSystemError) {
    // Worked out while strText still has its content; it is moved away in the return.
    std::string strReason = insight::FailureReason(strText, nSystemError);
    if (strReason.empty()) {
        strReason = SystemReason(nSystemError);
    }
    return {std::move(strText), std::move(strReason)};
}

int ReportFailure(const Failure& failure, bool bJson) {
    PrintFailure(failure);
    if (bJson) {
        Json json;
        json["outcome"] = "failed";
        json["failure"] = JsonText(failure.strText);
        json["reason"] = failure.strReason.empty() ? Json(nullptr) : JsonText(failure.strReason);
        return FinishOutput(json.dump() + "\n", true, kExitFailed);
    }
    return kExitFailed;
}

int ReportUsage(const std::string& strText) {
    std::fprintf(stderr, "%s\n", strText.c_str());
    return kExitUsage;
}

int FinishOutput(const std::string& strText, bool bJson, int nExit) {
    if (WriteOut(strText)) {
        return nExit;
    }
    // Printed directly rather than through ReportFailure, which with JSON would call back here and
    // write to the same broken stream.
    PrintFailure(SystemFailure(bJson ? texts::kReportFailed : texts::kStdoutFailed,
                               platform::LastSystemError()));
    return kExitFailed;
}

} // namespace toravel::cli
