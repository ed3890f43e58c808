/*
 * Turns the options the map commands share into checked values and an opened input. The parser
 * writes each option's text into the command's own members, so Format, CheckRange and OpenInput
 * are for use after the parse. Format and CheckRange print their own usage errors, which leaves
 * the caller only the exit status to pass on.
 */
#include "insightcommand.h"

#include "cli/clihelp.h"
#include "cli/commandresult.h"
#include "formattext.h"
#include "texts.h"

#include <CLI/CLI.hpp>

namespace toravel::cli {

CLI::App* CInsightCommand::AddCommand(CLI::App& app, const char* pszName,
                                      const char* pszDescription, bool bFormat) {
    CLI::App* pCommand = app.add_subcommand(pszName, pszDescription);
    Localise(*pCommand);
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
    pCommand->footer(kInsightFooter);
    return pCommand;
}

std::optional<insight::EMapFormat> CInsightCommand::Format() const {
    // A --format that was given wins, and the extension is then not looked at.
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

CLI::Option* CInsightCommand::AddListOption(CLI::App& command, const char* pszName,
                                            std::vector<std::string>& items, const char* pszHelp,
                                            const char* pszTypeName) {
    // A vector option would otherwise take every argument that follows, the map's path included.
    // With one argument each time and TakeAll, giving 1,2 and later 3 leaves items as "1,2" and
    // "3".
    return command.add_option(pszName, items, pszHelp)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name(pszTypeName);
}

void CInsightCommand::AddRangeOption(CLI::App& command) {
    m_pRangeOption = command
                         .add_option("--range", m_Range.strText,
                                     "只看 LBA 首至末（含两端，十进制，如 1000000-1999999），"
                                     "所有结果都只算这些 LBA")
                         ->type_name("首-末");
}

int CInsightCommand::CheckRange() {
    // The pointer is null in a command without --range. count() tells an option not given from one
    // given with empty text, which goes on to ParseRange.
    if (m_pRangeOption == nullptr || m_pRangeOption->count() == 0) {
        m_Range.range.reset();
        return kExitDone;
    }
    m_Range.range = ParseRange(m_Range.strText);
    if (!m_Range.range) {
        return ReportUsage(FormatText(texts::kBadRange, {m_Range.strText}));
    }
    return kExitDone;
}

int CInsightCommand::OpenInput(CMapInput& input, insight::EMapFormat nFormat,
                               const RescueOptions& rescue, std::uint64_t nGivenSectorSize) {
    // This must come first: Open is handed m_Range, and a bad range ends the command before any
    // file is touched.
    if (const int nExit = CheckRange(); nExit != kExitDone) {
        return nExit;
    }
    return input.Open(m_strMap, nFormat, m_Range, rescue, nGivenSectorSize, m_bJson);
}

std::string CommandLine(const std::vector<std::string>& args) {
    std::string strCommandLine = "toravel-cli";
    for (std::size_t i = 1; i < args.size(); ++i) {
        strCommandLine += " " + args[i];
    }
    return strCommandLine;
}

} // namespace toravel::cli
