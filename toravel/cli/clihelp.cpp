#include "clihelp.h"

#include <CLI/CLI.hpp>

namespace toravel::cli {

void Localise(CLI::App& app) {
    app.allow_windows_style_options(false);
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
    app.set_help_flag("-h,--help", "显示帮助并退出");
}

} // namespace toravel::cli
