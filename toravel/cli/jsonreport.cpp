/*
 * Turns the last run kept by a CCliHost into one line of JSON that stays valid UTF-8 whatever
 * bytes its paths hold. JsonReport reads the run's report and the host's LBA counters, and sends
 * the failure and reason texts through ReportText before they enter the object. ReportText walks a
 * text by the lengths Utf8SequenceLength gives and escapes what belongs to no sequence. The
 * escaping has to come first, as dump() in its default mode throws on invalid UTF-8.
 */
#include "jsonreport.h"

#include "clihost.h"
#include "platform/systemreason.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace toravel {

namespace {

#ifdef _WIN32
constexpr bool kEscapeBackslash = false;
#else
// Doubling keeps a real backslash apart from an escape: the four characters \x41 in a path come
// out as \\x41, the lone byte 0xFF as \xFF.
constexpr bool kEscapeBackslash = true;
#endif

// The length of the well-formed UTF-8 sequence at the start of str, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view str) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(str[i]); };
    // str must not be empty, as the first byte is read unchecked; ReportText's loop condition sees
    // to that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t nLength = 0;
    unsigned char nLow = 0x80; // the range of the second byte
    unsigned char nHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        nLength = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        nLength = 3;
        nLow = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        nHigh = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        nLength = 4;
        nLow = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
        nHigh = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size is tested first, so byte(1) is not read past the end. A text cut off after E4 B8
    // needs three bytes, gives 0, and ends up as \xE4\xB8.
    if (str.size() < nLength || byte(1) < nLow || byte(1) > nHigh) {
        return 0;
    }
    for (std::size_t i = 2; i < nLength; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return nLength;
}

const char* OutcomeName(ERunOutcome nOutcome) {
    switch (nOutcome) {
    case ERunOutcome::Completed:
        return "completed";
    case ERunOutcome::Cancelled:
        return "cancelled";
    case ERunOutcome::Stopped:
        return "stopped";
    default:
        return "failed";
    }
}

} // namespace

std::string ReportText(std::string_view strText) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    strOut.reserve(strText.size());
    while (!strText.empty()) {
        const std::size_t nLength = Utf8SequenceLength(strText);
        if (nLength == 0) {
            const auto ch = static_cast<unsigned char>(strText.front());
            strOut += "\\x";
            strOut += kHex[ch >> 4];
            strOut += kHex[ch & 0xF];
            // One byte is dropped, not the whole broken sequence, so a valid character right after
            // it is still found: C3 41 becomes \xC3A.
            strText.remove_prefix(1);
            continue;
        }
        if (kEscapeBackslash && strText.front() == '\\') {
            strOut += '\\';
        }
        strOut.append(strText.substr(0, nLength));
        strText.remove_prefix(nLength);
    }
    return strOut;
}

std::string JsonReport(const CCliHost& host) {
    using Json = nlohmann::ordered_json;
    const RunReport& report = host.LastRun();
    const bool bFailed = report.nOutcome == ERunOutcome::Failed;
    // The report's own reason goes before the system's text for the error number.
    const std::string strReason = !bFailed                    ? std::string()
                                  : !report.strReason.empty() ? report.strReason
                                                              : SystemReason(report.nSystemError);

    Json json;
    json["outcome"] = OutcomeName(report.nOutcome);
    json["maxLba"] = host.m_nMaxLba.load();
    // The current LBA is the last one translated, null when none was.
    json["currentLba"] = report.nTranslatedLbas > 0 ? Json(host.m_nCurLba.load()) : Json(nullptr);
    json["translatedLbas"] = report.nTranslatedLbas;
    json["headCount"] = report.nHeadCount;
    // Rounded to milliseconds: 1.23456 becomes 1.235.
    json["elapsedSeconds"] = std::round(host.ElapsedSeconds() * 1000) / 1000;
    json["failure"] = bFailed ? Json(ReportText(report.strFailure)) : Json(nullptr);
    json["reason"] = strReason.empty() ? Json(nullptr) : Json(ReportText(strReason));
    return json.dump();
}

} // namespace toravel
