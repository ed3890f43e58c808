// toravel-cli with its standard output or standard error aimed by the shell at a file the command
// reads or writes (`>> udma.bin`, `1<> task.Params`, `2>> rescue.map`): every command refuses at
// once with exit 1 and writes nothing into any file. The refusal names the file, and the stream in
// its reason, on standard error when that is another file; where standard error is the file, the
// command writes nothing at all. A terminal, a pipe, the null device and other files stay fine.
#include "support/childprocess.h"
#include "support/testfiles.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace toravel {
namespace {

using test::Bytes;
using test::ChildProcess;
using test::ChildSetup;
using test::StreamFile;
using test::TempDir;

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

constexpr const char* kOpen = "打开文件%s失败！";
constexpr const char* kLoad = "加载文件%s失败！";
constexpr const char* kSave = "保存文件%s失败！";

// Every file the commands of the table read or write, in one folder: a converted map set, a
// rescue mapfile that has tried nothing yet, two outputs to replace with --force, and an empty
// params file as `1<> new.Params` leaves one.
struct Folder {
    TempDir dir;

    Folder() {
        if (test::RunChild({TORAVEL_MKMAPS, "--expect", "--lbas", "5000", "--heads", "3",
                            test::Utf8(dir.Path())})
                .nExit != 0) {
            throw std::runtime_error("toravel-mkmaps failed");
        }
        Write("rescue.map", "# Mapfile. Created by GNU ddrescue version 1.27\n"
                            "# Command line: ddrescue -b512 disk.img copy.img rescue.map\n"
                            "0x00000000     ?               1\n"
                            "0x00000000  0x00271000  ?\n");
        Write("out.png", "an older picture\n");
        Write("out.map", "an older domain\n");
        Write("new.Params", "");
    }
    void Write(const char* pszName, const std::string& strText) const {
        test::WriteText(dir.File(pszName), strText);
    }
    // The program and its arguments, "@name" standing for the folder's file of that name.
    std::vector<std::string> Args(const std::vector<std::string>& tokens) const {
        std::vector<std::string> args = {TORAVEL_CLI};
        for (const std::string& strToken : tokens) {
            args.push_back(strToken.starts_with("@") ? dir.File(strToken.substr(1)) : strToken);
        }
        return args;
    }
    std::map<std::string, Bytes> Snapshot() const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            files[test::Utf8(entry.path().filename())] = test::ReadBytes(test::Utf8(entry.path()));
        }
        return files;
    }
};

enum class Aimed { Output, Error, Both };

// Each command, each file it reads or writes, each stream, `>>` and `1<>`: refused at once.
TEST(CliStreams, AimedAtAFileOfTheCommand) {
    struct Case {
        const char* pszName;
        std::vector<std::string> tokens;
        const char* pszFile; // the file the stream is aimed at
        Aimed nAimed;
        bool bAppend;           // ">>", else "1<>"
        const char* pszRefusal; // the first line's format, when standard output is the file
    };
    using Tokens = std::vector<std::string>;
    const Tokens convert = {"--json", "@udma.bin", "@velmar.Map", "@task.Params"};
    const Tokens convertNew = {"--json", "-q", "@udma.bin", "@velmar.Map", "@new.Params"};
    const Tokens convertCommand = {"convert", "@udma.bin", "@velmar.Map", "@task.Params"};
    const Tokens stats = {"stats", "--json", "@udma.bin"};
    const Tokens statsPastEnd = {"stats", "--json", "@udma.bin", "--range", "0-99999"};
    const Tokens statsRescue = {"stats", "--json", "@udma.bin", "--mapfile", "@rescue.map"};
    const Tokens picture = {"picture", "--json",    "@udma.bin",  "@out.png",
                            "--force", "--mapfile", "@rescue.map"};
    const Tokens domainOut = {"domain", "--json", "@udma.bin", "--head",
                              "1",      "-o",     "@out.map",  "--force"};
    const Tokens domain = {"domain", "@udma.bin", "--head", "1", "--mapfile", "@rescue.map"};
    const Tokens domainDash = {"domain",    "@udma.bin",   "--head", "1",
                               "--mapfile", "@rescue.map", "-o",     "-"};
    const Tokens verify = {"verify", "--json", "@udma.bin", "@expected.Map", "@expected.Params"};
    const Case cases[] = {
        {"convert: the source, >>", convert, "udma.bin", Aimed::Output, true, kOpen},
        {"convert: the destination, 2<>", convert, "velmar.Map", Aimed::Error, false, nullptr},
        {"convert: the params, 1<>", convert, "task.Params", Aimed::Output, false, kLoad},
        {"convert: the params that 1<> made", convertNew, "new.Params", Aimed::Output, false,
         kLoad},
        {"convert: the params, 2>>", convert, "task.Params", Aimed::Error, true, nullptr},
        {"convert: the destination, &>>", convert, "velmar.Map", Aimed::Both, true, nullptr},
        {"convert command: the destination, >>", convertCommand, "velmar.Map", Aimed::Output, true,
         kOpen},
        {"stats: the map, >>", stats, "udma.bin", Aimed::Output, true, kOpen},
        {"stats: the map, 1<>", stats, "udma.bin", Aimed::Output, false, kOpen},
        {"stats: the map, 2>>", stats, "udma.bin", Aimed::Error, true, nullptr},
        {"stats past the map's end: the map, >>", statsPastEnd, "udma.bin", Aimed::Output, true,
         kOpen},
        {"stats: the mapfile, 1<>", statsRescue, "rescue.map", Aimed::Output, false, kOpen},
        {"stats: the mapfile, 2>>", statsRescue, "rescue.map", Aimed::Error, true, nullptr},
        {"picture: the map, 1<>", picture, "udma.bin", Aimed::Output, false, kOpen},
        {"picture: the mapfile, >>", picture, "rescue.map", Aimed::Output, true, kOpen},
        {"picture: the output, >>", picture, "out.png", Aimed::Output, true, kSave},
        {"picture: the output, 2<>", picture, "out.png", Aimed::Error, false, nullptr},
        {"domain: the mapfile, >>", domain, "rescue.map", Aimed::Output, true, kOpen},
        {"domain -o -: the mapfile, 1<>", domainDash, "rescue.map", Aimed::Output, false, kOpen},
        {"domain: the map, 2>>", domainOut, "udma.bin", Aimed::Error, true, nullptr},
        {"domain: the output, >>", domainOut, "out.map", Aimed::Output, true, kSave},
        {"verify: the source, >>", verify, "udma.bin", Aimed::Output, true, kOpen},
        {"verify: the destination, >>", verify, "expected.Map", Aimed::Output, true, kOpen},
        {"verify: the params, 1<>", verify, "expected.Params", Aimed::Output, false, kOpen},
        {"verify: the source, 2>>", verify, "udma.bin", Aimed::Error, true, nullptr},
    };
    Folder folder;
    const auto before = folder.Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strFile = folder.dir.File(c.pszFile);
        ChildSetup setup;
        if (c.nAimed != Aimed::Error) {
            setup.stdoutFile = StreamFile{strFile, c.bAppend};
        }
        if (c.nAimed != Aimed::Output) {
            setup.stderrFile = StreamFile{strFile, c.bAppend};
        }
        ChildProcess run(folder.Args(c.tokens), setup);
        EXPECT_EQ(run.Wait(), 1);
        if (c.nAimed == Aimed::Output) {
            EXPECT_EQ(run.Err(), test::MessageText(c.pszRefusal, strFile) +
                                     "\n原因：标准输出已重定向到这个文件\n");
        } else {
            EXPECT_EQ(run.Out(), "");
        }
        EXPECT_EQ(folder.Snapshot(), before);
    }
}

// Standard output at the null device, appended to another file or read and written in one, and
// standard error in another file: every command runs as ever, its report where it was sent.
TEST(CliStreams, OtherFilesAndTheNullDevice) {
    Folder folder;
    const std::vector<std::vector<std::string>> commands = {
        {"--json", "-q", "@udma.bin", "@velmar.Map", "@task.Params"},
        {"stats", "--json", "@udma.bin", "--mapfile", "@rescue.map"},
        {"picture", "--json", "@udma.bin", "@new.png", "--force", "--mapfile", "@rescue.map"},
        {"domain", "@udma.bin", "--head", "1", "--mapfile", "@rescue.map"},
        {"verify", "--json", "@udma.bin", "@velmar.Map", "@task.Params"},
    };
    const std::string strReport = folder.dir.File("report.txt");
    const std::string strErrors = folder.dir.File("errors.txt");
    for (const auto& tokens : commands) {
        SCOPED_TRACE(tokens[0]);
        for (const StreamFile& out : {StreamFile{kNullDevice, true}, StreamFile{strReport, true},
                                      StreamFile{strReport, false}}) {
            SCOPED_TRACE(out.strPath + (out.bAppend ? " >>" : " 1<>"));
            folder.Write("report.txt", "");
            const Bytes source = test::ReadBytes(folder.dir.File("udma.bin"));
            const Bytes mapfile = test::ReadBytes(folder.dir.File("rescue.map"));
            ChildProcess run(folder.Args(tokens),
                             {.stdoutFile = out, .stderrFile = StreamFile{strErrors, true}});
            const int nExit = run.Wait();
            const Bytes errors = test::ReadBytes(strErrors);
            EXPECT_EQ(nExit, 0) << std::string(errors.begin(), errors.end());
            const Bytes report = test::ReadBytes(strReport);
            EXPECT_EQ(report.empty(), out.strPath == kNullDevice);
            if (tokens[0] != "domain" && !report.empty()) {
                EXPECT_EQ(nlohmann::json::parse(report)["outcome"], "completed");
            }
            EXPECT_EQ(test::ReadBytes(folder.dir.File("udma.bin")), source);
            EXPECT_EQ(test::ReadBytes(folder.dir.File("rescue.map")), mapfile);
        }
    }
    EXPECT_EQ(test::ReadBytes(folder.dir.File("velmar.Map")),
              test::ReadBytes(folder.dir.File("expected.Map")));
}

#ifndef _WIN32

// A terminal and a pipe as standard output (and a terminal as standard error) are no files.
TEST(CliStreams, TerminalAndPipe) {
    Folder folder;
    const int fdTerminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(fdTerminal, 0);
    ASSERT_EQ(::grantpt(fdTerminal), 0);
    ASSERT_EQ(::unlockpt(fdTerminal), 0);
    const std::string strTerminal = ::ptsname(fdTerminal);
    ChildProcess onTerminal(folder.Args({"stats", "-q", "@udma.bin"}),
                            {.strStdout = strTerminal, .strStderr = strTerminal});
    EXPECT_EQ(onTerminal.Wait(), 0);
    ::close(fdTerminal);

    const std::string strPiped = folder.dir.File("piped.txt");
    const test::ChildRun piped =
        test::RunChild({"/bin/sh", "-c", "\"$0\" stats --json \"$1\" | cat >\"$2\"", TORAVEL_CLI,
                        folder.dir.File("udma.bin"), strPiped});
    EXPECT_EQ(piped.nExit, 0) << piped.strErr;
    EXPECT_EQ(nlohmann::json::parse(test::ReadBytes(strPiped))["outcome"], "completed");
}

#endif

} // namespace
} // namespace toravel
