/*
 * Puts CLI11's help and parse errors into Chinese. Localise relabels the help of an app; after a
 * failed parse, UsageErrorText picks a message by the exception's type and, where it has to, cuts
 * the argument's name out of the English text. It thus depends on CLI11's wording: an error that
 * matches no case ends in a general message that quotes the English whole.
 */
#include "clihelp.h"

#include "formattext.h"
#include "texts.h"

#include <CLI/CLI.hpp>

namespace toravel::cli {

void Localise(CLI::App& app) {
    app.allow_windows_style_options(false);
    // CLI11 copies these defaults into an option when it is added, so options added before this
    // call keep their old group.
    app.option_defaults()->group("选项");
    app.get_formatter()->label("Usage", "用法");
    app.get_formatter()->label("Positionals", "位置参数");
    app.get_formatter()->label("Options", "选项");
    app.get_formatter()->label("OPTIONS", "选项");
    app.get_formatter()->label("REQUIRED", "必需");
    app.get_formatter()->label("TEXT", "路径");
    app.get_formatter()->label("UINT", "整数");
    app.get_formatter()->label("INT", "整数");
    app.get_formatter()->label("FLOAT", "数");
    app.get_formatter()->label("SUBCOMMAND", "命令");
    app.get_formatter()->label("SUBCOMMANDS", "命令");
    app.get_formatter()->label("Subcommands", "命令");
    // Replaces the help flag the App was made with. It comes after the group is set, so that the
    // new flag lands in that group.
    app.set_help_flag("-h,--help", "显示帮助并退出");
}

std::string UsageErrorText(const CLI::ParseError& e, const CLI::App& app) {
    const std::string strWhat = e.what();
    // CLI11 names the argument at the start ("--width: ...", "map is required") or at the end
    // ("... not expected: x y").
    const std::size_t nColon = strWhat.find(": ");
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // The app's own list keeps the arguments apart, which the hint for names with a dash
        // needs; the exception's text has them joined.
        if (!app.remaining().empty()) {
            return UnknownArgumentsText(app.remaining());
        }
        return FormatText(texts::kUnknownArguments,
                          {nColon != std::string::npos ? strWhat.substr(nColon + 2) : ""});
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        const std::string strSuffix = " is required";
        // Tested before the suffix, which a message about a missing subcommand can end with too;
        // the words before it would then pass for an argument's name.
        if (strWhat.find("subcommand") != std::string::npos) {
            return texts::kMissingCommand;
        }
        // "map is required" has 15 characters and the suffix 12, which leaves "map". The strict
        // comparison keeps the name from being empty.
        if (strWhat.size() > strSuffix.size() &&
            strWhat.compare(strWhat.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0) {
            return FormatText(texts::kMissingArgument,
                              {strWhat.substr(0, strWhat.size() - strSuffix.size())});
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && nColon != std::string::npos) {
        return FormatText(texts::kArgumentCount, {strWhat.substr(0, nColon)});
    }
    return FormatText(texts::kBadArguments, {strWhat});
}

std::string UnknownArgumentsText(const std::vector<std::string>& args) {
    std::string strArgs;
    for (const std::string& strArg : args) {
        strArgs += (strArgs.empty() ? "" : " ") + strArg;
    }
    std::string strText = FormatText(texts::kUnknownArguments, {strArgs});
    for (const std::string& strArg : args) {
        // A lone "-" gets no hint. The first match returns, so several such arguments still give
        // one hint.
        if (strArg.size() > 1 && strArg[0] == '-') {
            return strText + "\n" + FormatText(texts::kDashNameHint, {strArg, strArg, strArg});
        }
    }
    return strText;
}

} // namespace toravel::cli
