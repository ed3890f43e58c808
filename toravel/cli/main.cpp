// toravel-cli: converts a UDMA map into a Velmar map and records the head count in a params file,
// from a terminal. Exit status: 0 completed, 1 a failure was reported, 2 usage error,
// 129 stopped (SIGHUP), 130 cancelled (Ctrl+C), 143 stopped (SIGTERM).
#include "clihelp.h"
#include "clihost.h"
#include "console.h"
#include "exitstatus.h"
#include "insightcommands.h"
#include "jsonreport.h"
#include "outputfailure.h"
#include "platform/platform.h"
#include "platform/streamguard.h"
#include "platform/systemreason.h"
#include "texts.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintUsageError(const std::string& strText, const CLI::App& app) {
    std::fprintf(stderr, "%s\n%s", strText.c_str(), app.help().c_str());
}

// Prints the report on standard output; false, with errno or GetLastError set, when it cannot be
// written.
bool WriteJsonReport(const toravel::CCliHost& host) {
    const std::string strJson = toravel::JsonReport(host) + "\n";
    return std::fwrite(strJson.data(), 1, strJson.size(), stdout) == strJson.size() &&
           std::fflush(stdout) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // Before any file is opened: none may take the place of a closed standard stream.
    if (!toravel::console::EnsureStandardStreams()) {
        return toravel::kExitFailed;
    }
    // Every command's files, opened from here on, are told apart from the streams' files.
    toravel::platform::GuardStandardStreams();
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
    toravel::cli::Localise(app);
    app.set_version_flag("--version",
                         std::string("toravel-cli ") + TORAVEL_VERSION +
                             "\n" TORAVEL_COPYRIGHT "\n" TORAVEL_LICENSE_NOTICE,
                         "显示版本并退出");
    app.add_option("udma-map", strUdmaMap, "UDMA Map 文件（源，只读）")->required();
    app.add_option("velmar-map", strVelmarMap, "Velmar Map 文件（目标，须已存在且大小相符）")
        ->required();
    app.add_option("params", strParams, "Kestrix.Params 文件（不存在时创建）")->required();
    app.add_flag("-q,--quiet", bQuiet, "不显示进度");
    app.add_flag("--json", bJson, "结束时在标准输出打印一个 JSON 对象");
    app.footer("退出状态：0 转换完毕，1 转换失败，2 用法错误，129 已停止（SIGHUP，终端已断开），"
               "130 已取消（Ctrl+C），143 已停止（SIGTERM）。\n\n"
               "读取映射文件的命令（用法见各命令的 --help）：\n"
               "  toravel-cli stats MAP              各磁头、各码的 LBA 统计\n"
               "  toravel-cli picture MAP OUT.png    各磁头的损坏分布图\n"
               "  toravel-cli domain MAP --head H    GNU ddrescue 的域文件\n"
               "  toravel-cli verify SRC DST [PARAMS] 校验转换结果\n"
               "  toravel-cli plan MAP -o PLANDIR    按磁头安排的 ddrescue 成像计划\n"
               "  toravel-cli testmap MAP --bad-head H -o TEST.mapfile\n"
               "                                     供 ddrescue --test-mode 演练的测试映射");

    try {
        app.parse(static_cast<int>(argvUtf8.size()), argvUtf8.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return toravel::kExitDone;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return toravel::kExitDone;
    } catch (const CLI::ParseError& e) {
        // An argument not understood explains a missing path (as "-s.bin" taken for an option)
        // better than the missing path does, so it is named first.
        if (!app.remaining().empty()) {
            PrintUsageError(toravel::cli::UnknownArgumentsText(app.remaining()), app);
        } else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            PrintUsageError(toravel::texts::kMissingArguments, app);
        } else {
            PrintUsageError(toravel::cli::UsageErrorText(e, app), app);
        }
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
    const int nExit = host.Run({&toravel::console::g_nInterrupts,
                                &toravel::console::g_nTerminations, &toravel::console::g_nHangups});
    if (bJson && !WriteJsonReport(host)) {
        const toravel::Failure failure = {
            toravel::texts::kReportFailed,
            toravel::SystemReason(toravel::platform::LastSystemError())};
        std::fprintf(stderr, "%s\n", toravel::FailureMessage(failure).c_str());
        return toravel::kExitFailed;
    }
    return nExit;
}
