// The dialog program.
#include "app/toravelapp_qt.h"
#include "version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // --help and --version alone answer on standard output and end the program, before any
    // window or display is needed; every other start opens the dialog.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("用法: Toravel [选项]\n\n"
                   "打开 ToravelMap 对话框：选择 UDMA Map 文件（*.bin）、Velmar Map 文件（*.Map）"
                   "和 Kestrix 参数文件（*.Params），把 UDMA Map 转换为 Velmar Map，"
                   "并把磁头数写入参数文件。在命令行上转换请用 toravel-cli。\n"
                   "\n"
                   "选项:\n"
                   "  -h, --help     显示帮助并退出\n"
                   "  --version      显示版本并退出\n",
                   stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("Toravel " TORAVEL_VERSION "\n" TORAVEL_COPYRIGHT "\n" TORAVEL_LICENSE_NOTICE
                   "\n",
                   stdout);
        return 0;
    }
    toravel::CToravelApp theApp(argc, argv);
    return theApp.InitInstance() ? theApp.exec() : 0;
}
