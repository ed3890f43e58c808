/*
 * Turns the state of a failed output file into a Failure, and joins a Failure's text and reason
 * into one message. Refusals carry a fixed reason or none; the default case asks the system's
 * error for one.
 */
#include "outputfailure.h"

#include "formattext.h"
#include "platform/systemreason.h"
#include "texts.h"

#include <algorithm>

namespace toravel {

std::string FailureMessage(const Failure& failure) {
    return failure.strReason.empty()
               ? failure.strText
               : failure.strText + "\n" + FormatText(texts::kReasonLine, {failure.strReason});
}

Failure OutputFailure(const platform::COutputFile& file, const std::string& strPath,
                      const std::vector<std::string>& inputPaths) {
    using EFailure = platform::COutputFile::EFailure;
    switch (file.Failure()) {
    case EFailure::SameAsInput: {
        // An index past the list falls back to the last input: 5 with two paths gives 1. The list
        // must hold at least one path.
        const std::size_t nInput = std::min(file.SameInput(), inputPaths.size() - 1);
        return {FormatText(texts::kSameFile, {inputPaths.at(nInput), strPath}), {}};
    }
    case EFailure::Exists:
        return {FormatText(texts::kOutputExists, {strPath}), {}};
    case EFailure::NotRegular:
        return {FormatText(texts::kSaveFailed, {strPath}), texts::kReasonNotRegular};
    default:
        return {FormatText(texts::kSaveFailed, {strPath}), SystemReason(file.SystemError())};
    }
}

} // namespace toravel
