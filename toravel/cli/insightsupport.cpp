/*
 * Carries the map commands from their shared options through reading a map to reporting the
 * result. Option texts become checked numbers and ranges, OpenInputMap opens the map, and
 * CProgressLine shows the reading on standard error. Results go to standard output through
 * FinishOutput, which turns a failed write into the exit status. Failures travel as a Failure
 * value until ReportFailure prints them, so the functions that build one print nothing themselves.
 */
#include "insightsupport.h"

#include "cli/clihelp.h"
#include "cli/console.h"
#include "cli/jsonreport.h"
#include "formattext.h"
#include "insight/failurereason.h"
#include "platform/systemreason.h"
#include "texts.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>

namespace toravel::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr const char* kFooter =
    "退出状态：0 完成（verify：相符），1 失败（verify：不符），2 用法错误。";

// Prints a failure's lines on standard error.
void PrintFailure(const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.strText.c_str());
    if (!failure.strReason.empty()) {
        std::fprintf(stderr, "%s\n", FormatText(texts::kReasonLine, {failure.strReason}).c_str());
    }
}

// Writes strText whole to standard output; false, LastSystemError() saying why, when it cannot.
bool WriteOut(const std::string& strText) {
    // fwrite may only fill the stdio buffer, so a full disk or a closed pipe can first show at
    // fflush; both results count.
    return std::fwrite(strText.data(), 1, strText.size(), stdout) == strText.size() &&
           std::fflush(stdout) == 0;
}

} // namespace

CLI::App* CInsightCommand::AddCommand(CLI::App& app, const char* pszName,
                                      const char* pszDescription, bool bFormat) {
    CLI::App* pCommand = app.add_subcommand(pszName, pszDescription);
    Localise(*pCommand);
    // Without --format m_strFormat stays empty, and Format then goes by the extension.
    if (bFormat) {
        pCommand
            ->add_option(
                "--format", m_strFormat,
                "Map 格式：udma 或 velmar（默认按扩展名，不分大小写：.bin 为 udma，.map 为 "
                "velmar；其他扩展名须给出本选项）")
            ->type_name("格式");
    }
    pCommand->add_flag("--json", m_bJson, "在标准输出打印一个 JSON 对象");
    pCommand->add_flag("-q,--quiet", m_bQuiet, "不显示进度");
    pCommand->footer(kFooter);
    return pCommand;
}

// When nothing comes back the usage text is already printed, so the caller has only to return
// kExitUsage.
std::optional<insight::EMapFormat> CInsightCommand::Format() const {
    if (m_strFormat.empty()) {
        const auto nFormat = insight::FormatFromName(m_strMap);
        if (!nFormat) {
            ReportUsage(FormatText(texts::kNoFormat, {m_strMap}));
        }
        return nFormat;
    }
    const auto nFormat = insight::FormatFromText(m_strFormat);
    if (!nFormat) {
        ReportUsage(FormatText(texts::kBadFormat, {m_strFormat}));
    }
    return nFormat;
}

void CInsightCommand::AddRangeOption(CLI::App& command) {
    m_pRangeOption = command
                         .add_option("--range", m_Range.strText,
                                     "只看 LBA 首至末（含两端，十进制，如 1000000-1999999），"
                                     "所有结果都只算这些 LBA")
                         ->type_name("首-末");
}

int CInsightCommand::CheckRange() {
    if (m_pRangeOption == nullptr || m_pRangeOption->count() == 0) {
        // An empty range stands for the whole map in RangeWithin and RangeJson.
        m_Range.range.reset();
        return kExitDone;
    }
    m_Range.range = ParseRange(m_Range.strText);
    if (!m_Range.range) {
        return ReportUsage(FormatText(texts::kBadRange, {m_Range.strText}));
    }
    return kExitDone;
}

// Only a terminal gets the line, which keeps control sequences out of a redirected standard error.
// The first drawing is due after one second, so a shorter read shows nothing. m_Next is computed
// from m_Start, which must therefore stay declared before it.
CProgressLine::CProgressLine(bool bQuiet, std::uint64_t nFirstLba)
    : m_bShow(!bQuiet && console::IsTerminal(stderr)), m_nFirstLba(nFirstLba),
      m_Start(Clock::now()), m_Next(m_Start + std::chrono::seconds(1)) {}

void CProgressLine::Draw(std::uint64_t nDone, std::uint64_t nTotal) {
    if (!m_bShow || Clock::now() < m_Next) {
        return;
    }
    // The next time is counted from the last due time, not from now, so late calls don't shift the
    // rhythm. After a long gap the following calls draw at once until m_Next has caught up.
    m_Next += std::chrono::seconds(1);
    const auto nPercent = static_cast<std::uint32_t>(nTotal == 0 ? 100 : nDone * 100 / nTotal);
    const auto nSeconds = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_Start).count());
    // Both divisions round down: 1 of 3 LBAs is 33 percent, which fills 9 of the 30 places.
    const int nFilled = static_cast<int>(nPercent) * kBarWidth / 100;
    std::string strBar(static_cast<std::size_t>(nFilled), '#');
    strBar.append(static_cast<std::size_t>(kBarWidth - nFilled), '-');
    // The LBAs shown are the last one read and the last to read. With a first LBA of 1000, 200 of
    // 500 done shows 1199 and 1499; before any is read, the first LBA itself is shown.
    const std::string strText = FormatText(
        texts::kReadProgress,
        {nPercent, nSeconds, m_nFirstLba + (nDone == 0 ? 0 : nDone - 1), m_nFirstLba + nTotal - 1});
    // The carriage return and the erase to the line's end keep a shorter text from leaving the
    // tail of a longer one.
    std::fprintf(stderr, "\r\033[K[%s] %s", strBar.c_str(), strText.c_str());
    std::fflush(stderr);
    m_bDrawn = true;
}

// Call this before printing other text to the terminal, which would otherwise run on from the bar.
// It writes nothing when no bar is drawn, so the destructor can call it again.
void CProgressLine::Clear() {
    if (m_bDrawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_bDrawn = false;
    }
}

insight::ProgressFunction CProgressLine::Function() {
    // The function holds this object's address, so the progress line must outlive the read that
    // calls it.
    return [this](std::uint64_t nDone, std::uint64_t nTotal) { Draw(nDone, nTotal); };
}

Failure SystemFailure(std::string strText, int nSystemError) {
    // FailureReason needs the text, so it has to run before strText is moved into the result.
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
        // The status is 1 whether or not the object can be written. FinishOutput reports its own
        // failure with PrintFailure alone, so a broken standard output doesn't lead back here.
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
    // The system error is read as an argument, before PrintFailure writes to standard error and
    // might change it. bJson only chooses the text.
    PrintFailure(SystemFailure(bJson ? texts::kReportFailed : texts::kStdoutFailed,
                               platform::LastSystemError()));
    return kExitFailed;
}

std::optional<std::uint64_t> ParseNumber(const std::string& strText, std::uint64_t nMin,
                                         std::uint64_t nMax) {
    // The largest number of 19 digits is below 2^64, so the sum in the loop can't overflow.
    // Leading zeros count towards the 19.
    if (strText.empty() || strText.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t nValue = 0;
    for (const char ch : strText) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        nValue = nValue * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (nValue < nMin || nValue > nMax) {
        return std::nullopt;
    }
    return nValue;
}

std::optional<insight::LbaRange> ParseRange(const std::string& strText) {
    // The split is at the first dash. In "1-2-3" the second part is "2-3", which ParseNumber
    // refuses for its dash, and "-5" fails on its empty first part.
    const std::size_t nDash = strText.find('-');
    if (nDash == std::string::npos) {
        return std::nullopt;
    }
    const auto nFirst = ParseNumber(strText.substr(0, nDash), 0, UINT64_MAX - 1);
    const auto nLast = ParseNumber(strText.substr(nDash + 1), 0, UINT64_MAX - 1);
    if (!nFirst || !nLast || *nFirst > *nLast) {
        return std::nullopt;
    }
    // The second value is a count, so "100-199" becomes 100 and 100. Keeping both ends below
    // UINT64_MAX lets the 1 be added without overflow, even for a range from 0.
    return insight::LbaRange{*nFirst, *nLast - *nFirst + 1};
}

std::optional<insight::LbaRange> RangeWithin(const RangeOption& option, std::uint64_t nLbas,
                                             const std::string& strMap, bool bJson) {
    if (!option.range) {
        return insight::LbaRange{0, nLbas};
    }
    // End() is one past the last LBA, so a range ending at 999 fits a map of 1000 LBAs. A range
    // that goes further is refused, not cut short.
    if (option.range->End() > nLbas) {
        ReportFailure({FormatText(texts::kRangePastMap, {option.strText, strMap, nLbas - 1}), {}},
                      bJson);
        return std::nullopt;
    }
    return option.range;
}

Json RangeJson(const std::optional<insight::LbaRange>& given) {
    if (!given) {
        return Json(nullptr);
    }
    Json json;
    json["first"] = given->nFirst;
    // Both ends are included, as in the option's text: first 100 with 100 LBAs gives last 199.
    json["last"] = given->End() - 1;
    return json;
}

Json JsonText(const std::string& strText) {
    // The JSON library's dump() throws on invalid UTF-8 by default, so texts that may hold a path
    // go through here.
    return Json(ReportText(strText));
}

bool OpenInputMap(CFileMapping& map, const std::string& strPath, insight::EMapFormat nFormat,
                  std::uint64_t& nLbas, platform::FileIdentity& identity, Failure& failure) {
    std::string strFailure;
    std::string strReason;
    if (!insight::OpenMap(map, strPath, nFormat, nLbas, strFailure, strReason)) {
        failure = {strFailure, strReason};
        return false;
    }
    // The identity is asked of the opened map, so this has to follow OpenMap.
    if (!map.QueryIdentity(identity)) {
        failure =
            SystemFailure(FormatText(texts::kOpenFailed, {strPath}), platform::LastSystemError());
        return false;
    }
    return true;
}

Failure OutputFailure(const platform::COutputFile& file, const std::string& strPath,
                      const std::vector<std::string>& inputPaths) {
    using EFailure = platform::COutputFile::EFailure;
    switch (file.Failure()) {
    case EFailure::SameAsInput:
        // SameInput() is used as an index, so inputPaths must list the inputs in the order the
        // output file knows them; at() throws if it is out of range.
        return {FormatText(texts::kSameFile, {inputPaths.at(file.SameInput()), strPath}), {}};
    case EFailure::Exists:
        return {FormatText(texts::kOutputExists, {strPath}), {}};
    case EFailure::NotRegular:
        return {FormatText(texts::kSaveFailed, {strPath}), texts::kReasonNotRegular};
    default:
        return SystemFailure(FormatText(texts::kSaveFailed, {strPath}), file.SystemError());
    }
}

CSinkBuffer::CSinkBuffer(Sink fnSink) : m_fnSink(std::move(fnSink)), m_Buffer(1 << 16) {
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
}

// Called when the buffer is full. Drain empties it and resets the pointers, which makes room for
// ch. An eof as ch only asks for the drain, and not_eof keeps that success from looking like a
// failure.
CSinkBuffer::int_type CSinkBuffer::overflow(int_type ch) {
    if (!Drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

// A flush hands over a piece shorter than 64 KiB. Destroying the buffer doesn't drain it, so the
// last bytes need a flush first.
int CSinkBuffer::sync() {
    return Drain() ? 0 : -1;
}

bool CSinkBuffer::Drain() {
    // After one failure the sink isn't called again, so its output can't go on with a gap.
    if (m_bFailed) {
        return false;
    }
    const auto nLength = static_cast<std::size_t>(pptr() - pbase());
    if (nLength > 0 && !m_fnSink(pbase(), nLength)) {
        m_bFailed = true;
        return false;
    }
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
    return true;
}

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
#ifdef _WIN32
    // The two platforms' functions take their arguments in opposite order; both fill tmNow instead
    // of a shared static buffer.
    localtime_s(&tmNow, &now);
#else
    localtime_r(&now, &tmNow);
#endif
    char szText[32];
    std::strftime(szText, sizeof szText, "%Y-%m-%d %H:%M:%S", &tmNow);
    return szText;
}

std::string CommandLine(const std::vector<std::string>& args) {
    std::string strCommandLine = "toravel-cli";
    // args[0] is left out, so the record doesn't depend on the path the program was started by.
    for (std::size_t i = 1; i < args.size(); ++i) {
        strCommandLine += " " + args[i];
    }
    return strCommandLine;
}

} // namespace toravel::cli
