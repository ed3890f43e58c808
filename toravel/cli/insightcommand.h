// CInsightCommand: what every map command of toravel-cli is, and the options they share.
#pragma once

#include "cli/mapinput.h"
#include "cli/optionnumbers.h"
#include "cli/rescueinput.h"
#include "insight/mapsource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace toravel::cli {

// The help's last line, on the program's and on each command's.
inline constexpr const char* kInsightFooter =
    "退出状态：0 完成（verify：相符），1 失败（verify：不符），2 用法错误。";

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
    // Adds an option that takes a comma-separated list, once or more (each time one argument, all
    // kept in items), for ParseNumberList.
    CLI::Option* AddListOption(CLI::App& command, const char* pszName,
                               std::vector<std::string>& items, const char* pszHelp,
                               const char* pszTypeName);
    // Adds --range FIRST-LAST.
    void AddRangeOption(CLI::App& command);
    // Reads --range into m_Range.range: kExitDone, or kExitUsage after the usage error for a
    // range that is malformed or whose first LBA is past its last.
    int CheckRange();
    // CheckRange, then opens input: m_strMap in nFormat, checked against the range, and the
    // mapfile rescue names (nGivenSectorSize as CRescueInput::Open takes it). kExitDone when all
    // is ready; else the exit status after the usage error or the failure has been reported.
    int OpenInput(CMapInput& input, insight::EMapFormat nFormat, const RescueOptions& rescue,
                  std::uint64_t nGivenSectorSize = 0);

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

// The command as run, as the outputs record it: toravel-cli, then its arguments after blanks.
std::string CommandLine(const std::vector<std::string>& args);

} // namespace toravel::cli
