// The report toravel-cli prints with --json: one JSON object on one line, always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace toravel {

class CCliHost;

// The last run of host as a JSON object: outcome, maxLba, currentLba, translatedLbas, headCount,
// elapsedSeconds, failure and reason, in that order; without a line end.
std::string JsonReport(const CCliHost& host);

// A text as it stands in the report. On POSIX a path is any bytes: each byte that is not part of
// valid UTF-8 becomes the four characters \xNN (NN its value in upper-case hex) and each backslash
// is doubled, so the bytes are recovered exactly by reading the escapes back. On Windows texts are
// made from UTF-16 and always valid, and stand unchanged.
std::string ReportText(std::string_view strText);

} // namespace toravel
