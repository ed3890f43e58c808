// toravel-cli: converts a UDMA map into a Velmar map and records the head count in a params file,
// from a terminal. Exit status: 0 completed, 1 a failure was reported, 2 usage error,
// 130 cancelled (Ctrl+C), 143 stopped (SIGTERM).
#include "clihost.h"
#include "console.h"
#include "insightcommands.h"
#include "texts.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string JsonString(const std::string& strText) {
    std::string strJson = "\"";
    for (const char ch : strText) {
        switch (ch) {
        case '"':
            strJson += "\\\"";
            break;
        case '\\':
            strJson += "\\\\";
            break;
        case '\n':
            strJson += "\\n";
            break;
        case '\r':
            strJson += "\\r";
            break;
        case '\t':
            strJson += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(ch) < 0x20) {
                char szEscape[8];
                std::snprintf(szEscape, sizeof szEscape, "\\u%04x", static_cast<unsigned>(ch));
                strJson += szEscape;
            } else {
                strJson += ch;
            }
        }
    }
    return strJson + "\"";
}

const char* OutcomeName(toravel::ERunOutcome nOutcome) {
    switch (nOutcome) {
    case toravel::ERunOutcome::Completed:
        return "completed";
    case toravel::ERunOutcome::Cancelled:
        return "cancelled";
    case toravel::ERunOutcome::Stopped:
        return "stopped";
    default:
        return "failed";
    }
}

void PrintJson(const toravel::CCliHost& host) {
    const toravel::RunReport& report = host.LastRun();
    const bool bFailed = report.nOutcome == toravel::ERunOutcome::Failed;
    // The current LBA is the last one translated, null when none was.
    const std::string strCurLba =
        report.nTranslatedLbas > 0 ? std::to_string(host.m_nCurLba.load()) : "null";
    std::printf("{\"outcome\":\"%s\",\"maxLba\":%llu,\"currentLba\":%s,"
                "\"translatedLbas\":%llu,\"headCount\":%d,\"elapsedSeconds\":%.3f,"
                "\"failure\":%s}\n",
                OutcomeName(report.nOutcome),
                static_cast<unsigned long long>(host.m_nMaxLba.load()), strCurLba.c_str(),
                static_cast<unsigned long long>(report.nTranslatedLbas), report.nHeadCount,
                host.ElapsedSeconds(), bFailed ? JsonString(report.strFailure).c_str() : "null");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    toravel::console::Prepare();
    std::vector<std::string> args = toravel::console::Arguments(argc, argv);
    // stats, picture, domain and verify read maps; "convert SRC DST PARAMS" is SRC DST PARAMS.
    if (args.size() > 1 && toravel::cli::IsInsightCommand(args[1])) {
        return toravel::cli::RunInsightCommand(args);
    }
    if (args.size() > 1 && args[1] == "convert") {
        args.erase(args.begin() + 1);
    }
    std::vector<char*> argvUtf8;
    for (std::string& strArg : args) {
        argvUtf8.push_back(strArg.data());
    }
    std::string strUdmaMap;
    std::string strVelmarMap;
    std::string strParams;
    bool bQuiet = false;
    bool bJson = false;

    CLI::App app{"把 UDMA Map 文件（*.bin）转换为 Velmar Map 文件（*.Map），"
                 "并把磁头数写入 Kestrix.Params 文件。",
                 "toravel-cli"};
    // A path may begin with '/' (a root-relative or UNC path written with forward slashes): on
    // Windows too, only '-' and '--' start an option.
    app.allow_windows_style_options(false);
    app.option_defaults()->group("选项");
    app.get_formatter()->label("Usage", "用法");
    app.get_formatter()->label("Positionals", "位置参数");
    app.get_formatter()->label("Options", "选项");
    app.get_formatter()->label("OPTIONS", "选项");
    app.get_formatter()->label("REQUIRED", "必需");
    app.get_formatter()->label("TEXT", "路径");
    app.set_help_flag("-h,--help", "显示帮助并退出");
    app.set_version_flag("--version", std::string("toravel-cli ") + TORAVEL_VERSION,
                         "显示版本并退出");
    app.add_option("udma-map", strUdmaMap, "UDMA Map 文件（源，只读）")->required();
    app.add_option("velmar-map", strVelmarMap, "Velmar Map 文件（目标，须已存在且大小相符）")
        ->required();
    app.add_option("params", strParams, "Kestrix.Params 文件（不存在时创建）")->required();
    app.add_flag("-q,--quiet", bQuiet, "不显示进度");
    app.add_flag("--json", bJson, "结束时在标准输出打印一个 JSON 对象");
    app.footer("退出状态：0 转换完毕，1 转换失败，2 用法错误，130 已取消（Ctrl+C），"
               "143 已停止（SIGTERM）。");

    try {
        app.parse(static_cast<int>(argvUtf8.size()), argvUtf8.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return toravel::kExitCompleted;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return toravel::kExitCompleted;
    } catch (const CLI::RequiredError&) {
        std::fprintf(stderr, "缺少参数：需要 UDMA Map、Velmar Map 和 Kestrix.Params 三个路径。\n%s",
                     app.help().c_str());
        return toravel::kExitUsage;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "无法识别的参数（%s）。\n%s", e.what(), app.help().c_str());
        return toravel::kExitUsage;
    }

    // The same refusals, in the same order, as the dialog's Start button.
    for (const auto& [pstrPath, pszRefusal] :
         {std::pair{&strUdmaMap, toravel::texts::kChooseUdmaMap},
          std::pair{&strVelmarMap, toravel::texts::kChooseVelmarMap},
          std::pair{&strParams, toravel::texts::kChooseParams}}) {
        if (pstrPath->empty()) {
            std::fprintf(stderr, "%s\n", pszRefusal);
            return toravel::kExitUsage;
        }
    }

    toravel::CliOptions options;
    options.bQuiet = bQuiet;
    options.bTerminal = toravel::console::IsTerminal(stderr);
    toravel::CCliHost host(options, stderr);
    host.SetPaths({strUdmaMap, strVelmarMap, strParams});

    toravel::console::InstallRequestHandlers();
    const int nExit =
        host.Run(&toravel::console::g_nInterrupts, &toravel::console::g_nTerminations);
    if (bJson) {
        PrintJson(host);
    }
    return nExit;
}
