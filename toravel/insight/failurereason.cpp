/*
 * Finds the reason line for a failed open or read. FailureReason recognises the refusal by
 * matching its text against the known formats, then picks the system's reason or a fixed one.
 * WithReason appends the result.
 */
#include "failurereason.h"

#include "formattext.h"
#include "platform/systemreason.h"
#include "texts.h"

namespace toravel::insight {

namespace {

// Whether strText is strFormat, a format with one "%s", filled with some text.
bool IsFormOf(std::string_view strText, std::string_view strFormat) {
    // strFormat must contain "%s", since nAt is used unchecked.
    const std::size_t nAt = strFormat.find("%s");
    const std::string_view strBefore = strFormat.substr(0, nAt);
    const std::string_view strAfter = strFormat.substr(nAt + 2);
    // The strict size test demands a nonempty filling and keeps prefix and suffix from overlapping
    // in a short text.
    return strText.size() > strBefore.size() + strAfter.size() && strText.starts_with(strBefore) &&
           strText.ends_with(strAfter);
}

} // namespace

std::string OpenReason(int nSystemError, bool bEmpty) {
    // Emptiness takes precedence over an error code.
    if (bEmpty) {
        return texts::kReasonEmptyFile;
    }
    return nSystemError != 0 ? SystemReason(nSystemError) : texts::kReasonNotRegular;
}

std::string FailureReason(std::string_view strFailure, int nSystemError) {
    if (IsFormOf(strFailure, texts::kOpenFailed)) {
        return OpenReason(nSystemError);
    }
    if (IsFormOf(strFailure, texts::kLoadFailed)) {
        return nSystemError != 0 ? SystemReason(nSystemError) : texts::kReasonCutShort;
    }
    return {};
}

std::string WithReason(std::string strFailure, const std::string& strReason) {
    if (!strReason.empty()) {
        strFailure += "\n" + FormatText(texts::kReasonLine, {strReason});
    }
    return strFailure;
}

} // namespace toravel::insight
