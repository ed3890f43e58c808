// What the map insight commands of toravel-cli share: their common options, the progress line,
// the map they read, the file they write, and a checked standard output on which a failure is
// reported as text and, with --json, as a JSON object too.
#pragma once

#include "insight/mapsource.h"
#include "platform/outputfile.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace toravel::cli {

using Json = nlohmann::ordered_json;

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// --range as given: its text (empty when not given), and the LBAs it names once checked.
struct RangeOption {
    std::string strText;
    std::optional<insight::LbaRange> range;
};

// One command: adds itself and its options to the program's parser, then runs once chosen.
class CInsightCommand {
public:
    virtual ~CInsightCommand() = default;
    // Adds the command and its options to app; the command's parser.
    virtual CLI::App* Add(CLI::App& app) = 0;
    // Runs the command as parsed from args (the program's arguments); the exit status.
    virtual int Run(const std::vector<std::string>& args) = 0;

protected:
    // Adds a subcommand with the options every command has: --json, --quiet and, with bFormat,
    // --format.
    CLI::App* AddCommand(CLI::App& app, const char* pszName, const char* pszDescription,
                         bool bFormat);
    // The map's format from --format or else the map's extension (.bin, .map); nothing, after the
    // usage text, for a bad --format or, without one, an extension that names no format.
    std::optional<insight::EMapFormat> Format() const;
    // Adds --range FIRST-LAST.
    void AddRangeOption(CLI::App& command);
    // Reads --range into m_Range.range: kExitDone, or kExitUsage after the usage error for a
    // range that is malformed or whose first LBA is past its last.
    int CheckRange();

    std::string m_strMap;
    std::string m_strFormat;
    RangeOption m_Range;
    CLI::Option* m_pRangeOption = nullptr;
    bool m_bJson = false;
    bool m_bQuiet = false;
};

std::unique_ptr<CInsightCommand> MakeStatsCommand();
std::unique_ptr<CInsightCommand> MakePictureCommand();
std::unique_ptr<CInsightCommand> MakeDomainCommand();
std::unique_ptr<CInsightCommand> MakeVerifyCommand();
std::unique_ptr<CInsightCommand> MakePlanCommand();
std::unique_ptr<CInsightCommand> MakeTestmapCommand();

// Progress on a terminal: the bar and the text redrawn on one line once a second. The LBAs read
// are counted from nFirstLba, the first of a range.
class CProgressLine {
public:
    explicit CProgressLine(bool bQuiet, std::uint64_t nFirstLba = 0);
    ~CProgressLine() { Clear(); }
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    void Clear();
    insight::ProgressFunction Function();

private:
    using Clock = std::chrono::steady_clock;
    void Draw(std::uint64_t nDone, std::uint64_t nTotal);

    bool m_bShow;
    bool m_bDrawn = false;
    std::uint64_t m_nFirstLba;
    Clock::time_point m_Start;
    Clock::time_point m_Next;
};

// A failure as a command reports it: its text, and the system's reason (empty when none).
struct Failure {
    std::string strText;
    std::string strReason;
};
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

// A whole number nMin to nMax written in decimal digits, or nothing.
std::optional<std::uint64_t> ParseNumber(const std::string& strText, std::uint64_t nMin,
                                         std::uint64_t nMax);

// --range's FIRST-LAST: two whole numbers in decimal digits, FIRST not past LAST; nothing else.
std::optional<insight::LbaRange> ParseRange(const std::string& strText);

// The LBAs a command reads of strMap, a map of nLbas LBAs: those of --range, or the whole map
// without it. Nothing, after the failure "范围 %s 超出文件%s的 LBA 数…！" has been reported (with
// bJson as a JSON object too), when the range ends past the map's last LBA.
std::optional<insight::LbaRange> RangeWithin(const RangeOption& option, std::uint64_t nLbas,
                                             const std::string& strMap, bool bJson);

// The range as the JSON reports name it: {"first", "last"}, or null for the whole map.
Json RangeJson(const std::optional<insight::LbaRange>& given);

// The local time as "YYYY-MM-DD HH:MM:SS", for the headers and records of outputs.
std::string LocalTime();

// The command as run, as the outputs record it: toravel-cli, then its arguments after blanks.
std::string CommandLine(const std::vector<std::string>& args);

// A text as a JSON report holds it: valid UTF-8 whatever bytes a path has.
Json JsonText(const std::string& strText);

// Opens the map for reading with its identity, for the output's check; false with the failure.
bool OpenInputMap(CFileMapping& map, const std::string& strPath, insight::EMapFormat nFormat,
                  std::uint64_t& nLbas, platform::FileIdentity& identity, Failure& failure);

// The text of a failure of an output file at strPath whose inputs are inputPaths.
Failure OutputFailure(const platform::COutputFile& file, const std::string& strPath,
                      const std::vector<std::string>& inputPaths);

// A stream buffer that hands its bytes to a sink in pieces of 64 KiB; once the sink fails, every
// later write fails too.
class CSinkBuffer : public std::streambuf {
public:
    using Sink = std::function<bool(const char* pBytes, std::size_t nLength)>;
    explicit CSinkBuffer(Sink fnSink);
    bool Failed() const { return m_bFailed; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    bool Drain();

    Sink m_fnSink;
    std::vector<char> m_Buffer;
    bool m_bFailed = false;
};

} // namespace toravel::cli
