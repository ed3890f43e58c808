// The reason under a refusal to open or read a file, its second line ("原因：…"): the system's
// where the system gave an error code, else what the refusal's own text leaves unsaid.
#pragma once

#include <string>
#include <string_view>

namespace toravel::insight {

// Why a file could not be opened: that it is empty (bEmpty: it opened, with nothing in it), else
// the system's reason for nSystemError, else that it is not a regular file (the platform layer
// refuses a FIFO, socket or device at once, with no error code).
std::string OpenReason(int nSystemError, bool bEmpty = false);

// The reason under strFailure, a refusal of the readers, where the system left nSystemError: for
// "打开文件%s失败！" as OpenReason gives it for a file that is not empty (an empty file is told
// where it is found); for "加载文件%s失败！" the system's reason, or without one that the file
// ended before the bytes asked for: it was cut short or rewritten while it was read. Empty for
// any other text, which says why itself.
std::string FailureReason(std::string_view strFailure, int nSystemError);

// strFailure with its reason on the line after it ("原因：…"), as a message box shows a refusal;
// the text alone without a reason.
std::string WithReason(std::string strFailure, const std::string& strReason);

} // namespace toravel::insight
