/*
 * Parses the program's arguments with one parser that holds the six map commands, then runs the
 * command chosen. The commands add their parsers first, the parse fills in their members, and Run
 * comes last. Help asked for goes to standard output, while a parse error goes to standard error
 * with the help after it.
 */
#include "insightcommands.h"

#include "cli/clihelp.h"
#include "cli/exitstatus.h"
#include "cli/insightcommand.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace toravel::cli {

// This list stands apart from the commands array in RunInsightCommand, so a new command has to be
// entered in both.
bool IsInsightCommand(const std::string& strName) {
    return strName == "stats" || strName == "picture" || strName == "domain" ||
           strName == "verify" || strName == "plan" || strName == "testmap";
}

int RunInsightCommand(const std::vector<std::string>& args) {
    CLI::App app{"读取 Map 文件，给出它所说的内容。", "toravel-cli"};
    Localise(app);
    app.require_subcommand(1);
    app.footer(kInsightFooter);

    std::unique_ptr<CInsightCommand> commands[] = {MakeStatsCommand(),  MakePictureCommand(),
                                                   MakeDomainCommand(), MakeVerifyCommand(),
                                                   MakePlanCommand(),   MakeTestmapCommand()};
    std::vector<CLI::App*> parsers;
    // parsers[i] belongs to commands[i]; the loop that picks the command to run relies on this
    // order.
    for (const auto& pCommand : commands) {
        parsers.push_back(pCommand->Add(app));
    }

    // These pointers lead into args, which must stay unchanged until the parse is over.
    std::vector<const char*> argv;
    for (const std::string& strArg : args) {
        argv.push_back(strArg.c_str());
    }
    // The help shown is the chosen command's, or the program's when none was chosen.
    auto shown = [&]() -> const CLI::App& {
        for (const CLI::App* pParser : parsers) {
            if (pParser->parsed()) {
                return *pParser;
            }
        }
        return app;
    };
    // CallForHelp is itself a ParseError, so it has to be caught first, or --help would end as a
    // usage error.
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(shown().help().c_str(), stdout);
        return kExitDone;
    } catch (const CLI::ParseError& e) {
        // An argument not understood explains a missing one (as "-x.bin" taken for an option)
        // better than the missing one does, so it is named first.
        const std::vector<std::string> unknown = app.remaining(true);
        const std::string strText =
            unknown.empty() ? UsageErrorText(e, shown()) : UnknownArgumentsText(unknown);
        std::fprintf(stderr, "%s\n%s", strText.c_str(), shown().help().c_str());
        return kExitUsage;
    }
    for (std::size_t i = 0; i < parsers.size(); ++i) {
        if (parsers[i]->parsed()) {
            return commands[i]->Run(args);
        }
    }
    return kExitUsage;
}

} // namespace toravel::cli
