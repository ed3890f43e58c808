// How a command ends: a failure reported, a usage error, or its output written to standard
// output; each gives the command's exit status.
#pragma once

#include "cli/exitstatus.h"
#include "outputfailure.h"

#include <string>

namespace toravel::cli {

// The failure of strText with its reason: for a refusal to open or read a file as
// insight::FailureReason gives it (also without a system error code), else the reason for the
// system error code (none for 0).
Failure SystemFailure(std::string strText, int nSystemError);

// Prints the failure on standard error, the reason on the line after it ("原因：..."), and with
// bJson the object {"outcome": "failed", "failure", "reason"} on standard output. Returns 1.
int ReportFailure(const Failure& failure, bool bJson);

// Prints a usage error on standard error; returns 2.
int ReportUsage(const std::string& strText);

// Writes strText whole to standard output and flushes it: the command's exit status nExit, or 1
// with the failure on standard error ("写入标准输出失败！", with bJson "写入 JSON 报告失败！",
// and the reason) when it cannot be written (a closed pipe, a full disk).
int FinishOutput(const std::string& strText, bool bJson, int nExit = kExitDone);

} // namespace toravel::cli
