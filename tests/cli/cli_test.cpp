// toravel-cli as a black box: generated map sets in, files compared byte for byte, exit statuses
// and texts checked, signals sent as a user's Ctrl+C, a service manager's SIGTERM or a closing
// terminal's SIGHUP would be, and started as a careless script would start it.
#include "support/childprocess.h"
#include "support/mapset.h"
#include "support/runcli.h"
#include "support/testfiles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace toravel {
namespace {

using test::Bytes;
using test::ChildProcess;
using test::ChildRun;
using test::ChildSetup;
using test::RunCli;
using test::TempDir;
using namespace std::chrono_literals;

constexpr std::uint64_t W = 0x6400000; // the window size
constexpr std::uint64_t MiB = 1 << 20;

// A generated map set, as the program's arguments.
struct MapSet : test::MapSet {
    using test::MapSet::MapSet;
    std::vector<std::string> Args() const { return {strSource, strDest, strParams}; }
};

std::string Field(const std::string& strJson, const std::string& strName) {
    const std::string strKey = "\"" + strName + "\":";
    const std::size_t nAt = strJson.find(strKey);
    if (nAt == std::string::npos) {
        return {};
    }
    const std::size_t nStart = nAt + strKey.size();
    return strJson.substr(nStart, strJson.find_first_of(",}", nStart) - nStart);
}

TEST(Cli, ConvertsByteForByte) {
    for (std::uint64_t nLbas : {std::uint64_t{1}, std::uint64_t{3'000'000}, 2 * W + 12345}) {
        SCOPED_TRACE(nLbas);
        MapSet maps(nLbas);
        const ChildRun run = RunCli(maps.Args());
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
        EXPECT_EQ(test::ReadBytes(maps.strParams), maps.Expected("expected.Params"));
        const std::string strMax = std::to_string(nLbas - 1);
        EXPECT_NE(run.strErr.find("开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = " + strMax),
                  std::string::npos);
        EXPECT_NE(run.strErr.find("转换完毕，用时"), std::string::npos);
        EXPECT_TRUE(run.strOut.empty());
    }
}

TEST(Cli, JsonReport) {
    MapSet maps(1'000'000, 6);
    const ChildRun run =
        RunCli({"--json", "--quiet", maps.strSource, maps.strDest, maps.strParams});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(Field(run.strOut, "outcome"), "\"completed\"");
    EXPECT_EQ(Field(run.strOut, "maxLba"), "999999");
    EXPECT_EQ(Field(run.strOut, "currentLba"), "999999");
    EXPECT_EQ(Field(run.strOut, "translatedLbas"), "1000000");
    EXPECT_EQ(Field(run.strOut, "headCount"),
              std::to_string(maps.Expected("expected.Params")[212]));
    EXPECT_EQ(Field(run.strOut, "failure"), "null");
    EXPECT_EQ(Field(run.strOut, "reason"), "null");
    EXPECT_FALSE(Field(run.strOut, "elapsedSeconds").empty());

    std::filesystem::remove(maps.strDest);
    const ChildRun failed = RunCli({"--json", maps.strSource, maps.strDest, maps.strParams});
    EXPECT_EQ(failed.nExit, 1);
    EXPECT_EQ(Field(failed.strOut, "outcome"), "\"failed\"");
    EXPECT_EQ(Field(failed.strOut, "currentLba"), "null");
    std::string strJsonPath; // the path as a JSON string holds it
    for (const char ch : maps.strDest) {
        strJsonPath += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    }
    EXPECT_EQ(Field(failed.strOut, "failure"), "\"打开文件" + strJsonPath + "失败！\"");
    EXPECT_EQ(Field(failed.strOut, "reason"), "\"文件或文件夹不存在\"");
}

// The report's elapsed time is in seconds: no more than the run took as the test saw it.
TEST(Cli, JsonReportsTheElapsedTimeInSeconds) {
    MapSet maps(3'000'000);
    const auto start = std::chrono::steady_clock::now();
    const ChildRun run =
        RunCli({"--json", "--quiet", maps.strSource, maps.strDest, maps.strParams});
    const double dWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const std::string strElapsed = Field(run.strOut, "elapsedSeconds");
    ASSERT_FALSE(strElapsed.empty()) << run.strOut;
    const double dElapsed = std::stod(strElapsed);
    EXPECT_GE(dElapsed, 0.0);
    EXPECT_LE(dElapsed, dWall) << "a run the test saw take " << dWall << " s";
}

TEST(Cli, ReadOnlySourceIsLeftAsItWas) {
    MapSet maps(500'000);
    test::MakeReadOnly(maps.strSource);
    const Bytes source = test::ReadBytes(maps.strSource);
    const auto mtime = std::filesystem::last_write_time(maps.strSource);
    const ChildRun run = RunCli(maps.Args(), {.bFilePermissions = true});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
    EXPECT_EQ(test::ReadBytes(maps.strSource), source);
    EXPECT_EQ(std::filesystem::last_write_time(maps.strSource), mtime);
}

TEST(Cli, ChinesePaths) {
    MapSet maps(70'000);
    const std::string strFolder = maps.dir.File("映射 文件");
    std::filesystem::create_directory(
        std::filesystem::path(std::u8string(strFolder.begin(), strFolder.end())));
    std::vector<std::string> args;
    for (const auto& [strFrom, pszTo] : {std::pair{maps.strSource, "源.bin"},
                                         {maps.strDest, "目标.Map"},
                                         {maps.strParams, "任务.Params"}}) {
        const std::string strTo = maps.dir.File(std::string("映射 文件/") + pszTo);
        test::WriteBytes(strTo, test::ReadBytes(strFrom));
        args.push_back(strTo);
    }
    const ChildRun run = RunCli(args);
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(test::ReadBytes(args[1]), maps.Expected("expected.Map"));
    EXPECT_EQ(test::ReadBytes(args[2]), maps.Expected("expected.Params"));

    std::filesystem::remove(std::filesystem::path(std::u8string(args[0].begin(), args[0].end())));
    const ChildRun failed = RunCli(args);
    EXPECT_EQ(failed.nExit, 1);
    EXPECT_NE(failed.strErr.find("打开文件" + args[0] + "失败！"), std::string::npos)
        << failed.strErr;
}

// Paths beginning with '/' are paths, never options: on POSIX every absolute path; on Windows a
// path written with forward slashes, here the device form "//./C:/...".
TEST(Cli, PathsStartingWithSlash) {
    MapSet maps(70'000);
    std::vector<std::string> args;
    for (std::string strPath : maps.Args()) {
#ifdef _WIN32
        strPath = "\\\\.\\" + strPath;
        std::replace(strPath.begin(), strPath.end(), '\\', '/');
#endif
        ASSERT_EQ(strPath.front(), '/');
        args.push_back(strPath);
    }
    const ChildRun run = RunCli(args);
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
    EXPECT_EQ(test::ReadBytes(maps.strParams), maps.Expected("expected.Params"));
}

TEST(Cli, FailuresAndUsage) {
    MapSet maps(5000);
    const std::string strMissing = maps.dir.File("missing.Map");
    const std::string strShort = maps.dir.File("short.Map");
    test::WriteBytes(strShort, Bytes(4999, 0));
    const std::string strEmpty = maps.dir.File("empty.bin");
    test::WriteBytes(strEmpty, Bytes());
#ifdef _WIN32
    const std::string strDevice = "NUL";
#else
    const std::string strDevice = "/dev/null";
#endif
    struct Case {
        const char* pszName;
        std::vector<std::string> args;
        int nExit;
        std::string strText;
    };
    const Case cases[] = {
        {"no arguments", {}, 2, "缺少参数"},
        {"unknown option", {"--frobnicate", "a", "b", "c"}, 2, "无法识别的参数"},
        {"empty source", {"", maps.strDest, maps.strParams}, 2, "请选择Udma Map文件！"},
        {"empty destination",
         {maps.strSource, "", maps.strParams},
         2,
         "请选择Velmar Map文件路径！"},
        {"empty params", {maps.strSource, maps.strDest, ""}, 2, "请选择Kestrix.Params文件路径！"},
        {"missing source",
         {strMissing, maps.strDest, maps.strParams},
         1,
         "打开文件" + strMissing + "失败！"},
        {"missing destination",
         {maps.strSource, strMissing, maps.strParams},
         1,
         "打开文件" + strMissing + "失败！"},
        {"destination too short",
         {maps.strSource, strShort, maps.strParams},
         1,
         "文件" + strShort + "不是相匹配的Kestrix.Map文件！"},
        // Refusals without a failing system call still say why.
        {"source of 0 bytes",
         {strEmpty, maps.strDest, maps.strParams},
         1,
         "打开文件" + strEmpty + "失败！\n原因：文件是空的（0 字节）"},
        {"destination of 0 bytes",
         {maps.strSource, strEmpty, maps.strParams},
         1,
         "打开文件" + strEmpty + "失败！\n原因：文件是空的（0 字节）"},
        {"device as source",
         {strDevice, maps.strDest, maps.strParams},
         1,
         "打开文件" + strDevice + "失败！\n原因：不是普通文件（管道、套接字或设备）"},
        {"device as destination",
         {maps.strSource, strDevice, maps.strParams},
         1,
         "打开文件" + strDevice + "失败！\n原因：不是普通文件（管道、套接字或设备）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const ChildRun run = RunCli(c.args);
        EXPECT_EQ(run.nExit, c.nExit);
        EXPECT_NE(run.strErr.find(c.strText), std::string::npos) << run.strErr;
        EXPECT_FALSE(std::filesystem::exists(strMissing)); // a mistyped path leaves nothing
    }
    EXPECT_EQ(test::ReadBytes(maps.strDest), Bytes(5000, 0));
    EXPECT_EQ(test::ReadBytes(strShort), Bytes(4999, 0));

    const ChildRun help = RunCli({"--help"});
    EXPECT_EQ(help.nExit, 0);
    EXPECT_NE(help.strOut.find("用法"), std::string::npos);
    EXPECT_NE(help.strOut.find("129 已停止（SIGHUP"), std::string::npos) << help.strOut;
    const ChildRun version = RunCli({"--version"});
    EXPECT_EQ(version.nExit, 0);
    EXPECT_EQ(version.strOut,
              "toravel-cli 1.0.0.1\n"
              "Copyright (c) 2026 The Toravel developers\n"
              "许可证：MIT（见随附的许可证文件）。本软件按“原样”提供，不提供任何担保。\n");
}

// The report on standard output, parsed; one that is not JSON in valid UTF-8 fails the test.
nlohmann::json ParseReport(const std::string& strOut) {
    try {
        return nlohmann::json::parse(strOut);
    } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << "not a JSON report (" << e.what() << "): " << strOut;
        return nlohmann::json::object();
    }
}

// The destination translated exactly in its first nTranslated bytes and as it was after them.
void ExpectPrefix(const Bytes& dest, const Bytes& expected, const Bytes& before,
                  std::uint64_t nTranslated) {
    ASSERT_EQ(dest.size(), expected.size());
    ASSERT_LE(nTranslated, dest.size());
    const auto nSplit = static_cast<std::ptrdiff_t>(nTranslated);
    if (std::equal(dest.begin(), dest.begin() + nSplit, expected.begin()) &&
        std::equal(dest.begin() + nSplit, dest.end(), before.begin() + nSplit)) {
        return;
    }
    for (std::size_t i = 0; i < dest.size(); ++i) {
        if (dest[i] != (i < nTranslated ? expected[i] : before[i])) {
            FAIL() << "LBA " << i << " of " << nTranslated << " translated";
        }
    }
}

// What a run must leave in the map set's files.
enum class EFiles {
    Converted, // the destination and the params as a whole conversion leaves them
    Untouched, // both as they were before the run
    Prefix,    // the destination translated up to the LBA reported and as it was after it
};

// Started as a careless script or an unlucky user would start it: toravel-cli keeps to its
// promises. In args and the texts, "{source}", "{dest}", "{params}" and "{missing}" stand for the
// map set's paths and one that does not exist.
struct HostileCase {
    const char* pszName;
    std::vector<std::string> args;
    ChildSetup setup;
    int nExit;
    std::string strErr; // found in standard error; empty: not looked at
    EFiles nFiles;
    // When set, standard output holds a report with this reason (empty: null), and standard error
    // names the reason (or none) in the line after the failure text.
    std::optional<std::string> reason;
    std::function<void(const std::string& strDest)> prepare = nullptr;
};

TEST(Cli, HostileStarts) {
    const std::vector<std::string> kPaths = {"{source}", "{dest}", "{params}"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), kPaths.begin(), kPaths.end());
        return args;
    };
    const HostileCase cases[] = {
#ifndef _WIN32
        // No file may take the place of a closed standard stream: today's program wrote its
        // status texts into the destination, opened as descriptor 2.
        {"standard streams closed", kPaths, {.closedFds = {0, 1, 2}}, 0, "", EFiles::Converted, {}},
        {"standard output and error closed",
         with({"--json"}),
         {.closedFds = {1, 2}},
         0,
         "",
         EFiles::Converted,
         {}},
        {"standard error closed",
         with({"--json"}),
         {.closedFds = {2}},
         0,
         "",
         EFiles::Converted,
         ""},
        // SIGPIPE and SIGXFSZ end nothing: the write fails and is reported.
        {"standard error a closed pipe",
         kPaths,
         {.bStderrClosedPipe = true},
         0,
         "",
         EFiles::Converted,
         {}},
        {"report into a closed pipe",
         with({"--json"}),
         {.bStdoutClosedPipe = true},
         1,
         "写入 JSON 报告失败！\n原因：Broken pipe\n",
         EFiles::Converted,
         {}},
        {"report onto a full disk",
         with({"--json"}),
         {.strStdout = "/dev/full"},
         1,
         "写入 JSON 报告失败！\n原因：磁盘空间不足\n",
         EFiles::Converted,
         {}},
        {"destination past the file size limit",
         with({"--json"}),
         {.nFileSizeLimit = MiB},
         1,
         "保存文件{dest}失败！\n",
         EFiles::Prefix,
         "File too large"},
#endif
        // The reason under the failure text, in Chinese for the common ones.
        {"missing source",
         {"--json", "{missing}", "{dest}", "{params}"},
         {},
         1,
         "打开文件{missing}失败！\n",
         EFiles::Untouched,
         "文件或文件夹不存在"},
        {"read-only destination",
         with({"--json"}),
         {.bFilePermissions = true},
         1,
         "打开文件{dest}失败！\n",
         EFiles::Untouched,
         "拒绝访问",
         [](const std::string& strDest) { test::MakeReadOnly(strDest); }},
        {"source under a file",
         {"--json", "{dest}/udma.bin", "{dest}", "{params}"},
         {},
         1,
         "打开文件{dest}/udma.bin失败！\n",
         EFiles::Untouched,
#ifdef _WIN32
         "文件或文件夹不存在"},
#else
         "Not a directory"}, // the system's own text
#endif
        {"destination one LBA short",
         with({"--json"}),
         {},
         1,
         "文件{dest}不是相匹配的Kestrix.Map文件！\n",
         EFiles::Untouched,
         "文件大小为 3150048 字节，应为 3150049 字节",
         [](const std::string& strDest) {
             Bytes bytes = test::ReadBytes(strDest);
             bytes.pop_back();
             test::WriteBytes(strDest, bytes);
         }},
        // An option not understood is named, even when it leaves a path missing.
        {"unknown option",
         {"-s.bin", "{dest}", "{params}"},
         {},
         2,
         "无法识别的参数：-s.bin\n",
         EFiles::Untouched,
         {}},
    };

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(3 * MiB + 4321, 6);
        const std::string strMissing = maps.dir.File("missing.bin");
        auto expand = [&](std::string strText) {
            for (const auto& [strName, strPath] : {std::pair{"{source}", maps.strSource},
                                                   {"{dest}", maps.strDest},
                                                   {"{params}", maps.strParams},
                                                   {"{missing}", strMissing}}) {
                for (std::size_t nAt; (nAt = strText.find(strName)) != std::string::npos;) {
                    strText.replace(nAt, std::string_view(strName).size(), strPath);
                }
            }
            return strText;
        };
        if (c.prepare) {
            c.prepare(maps.strDest);
        }
        const Bytes destBefore = test::ReadBytes(maps.strDest);
        const Bytes paramsBefore = test::ReadBytes(maps.strParams);
        std::vector<std::string> args;
        for (const std::string& strArg : c.args) {
            args.push_back(expand(strArg));
        }

        const ChildRun run = RunCli(args, c.setup);
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        const std::string strErr = expand(c.strErr);
        EXPECT_NE(run.strErr.find(strErr), std::string::npos) << run.strErr;

        std::uint64_t nTranslated = 0;
        if (c.reason) {
            const nlohmann::json report = ParseReport(run.strOut);
            EXPECT_EQ(report.value("outcome", ""), c.nExit == 0 ? "completed" : "failed");
            nTranslated = report.value("translatedLbas", std::uint64_t{0});
            if (c.reason->empty()) {
                EXPECT_TRUE(report.contains("reason") && report["reason"].is_null()) << run.strOut;
                EXPECT_EQ(run.strErr.find("原因："), std::string::npos) << run.strErr;
            } else {
                EXPECT_EQ(report.value("reason", ""), *c.reason) << run.strOut;
                EXPECT_NE(run.strErr.find(strErr + "原因：" + *c.reason + "\n"), std::string::npos)
                    << run.strErr;
            }
        }

        switch (c.nFiles) {
        case EFiles::Converted:
            EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
            EXPECT_EQ(test::ReadBytes(maps.strParams), maps.Expected("expected.Params"));
            break;
        case EFiles::Untouched:
            EXPECT_EQ(test::ReadBytes(maps.strDest), destBefore);
            EXPECT_EQ(test::ReadBytes(maps.strParams), paramsBefore);
            break;
        case EFiles::Prefix:
            EXPECT_GT(nTranslated, 0u);
            EXPECT_LT(nTranslated, maps.nLbas);
            ExpectPrefix(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"), destBefore,
                         nTranslated);
            EXPECT_EQ(test::ReadBytes(maps.strParams), paramsBefore);
            break;
        }
        EXPECT_FALSE(std::filesystem::exists(strMissing)); // a mistyped path leaves nothing
    }
}

#ifndef _WIN32

// A path is any bytes on POSIX; the report stays valid UTF-8 and names them recoverably: each
// byte that is not UTF-8 as \xNN, each backslash doubled. A strict parser must accept every
// report, those of the map commands included.
TEST(Cli, ReportOfPathsThatAreNotUtf8) {
    MapSet maps(5000);
    const struct {
        const char* pszName; // the file's name as bytes
        const char* pszJson; // as the report names it
    } paths[] = {
        {"\xff\xc3(\\x41 \xe8\xbd\xac.bin", "\\xFF\\xC3(\\\\x41 \xe8\xbd\xac.bin"},
        {"\xed\xa0\x80.bin", "\\xED\\xA0\\x80.bin"},          // a UTF-16 surrogate in UTF-8 form
        {"\xc0\xaf.bin", "\\xC0\\xAF.bin"},                   // an overlong '/'
        {"\xf4\x90\x80\x80.bin", "\\xF4\\x90\\x80\\x80.bin"}, // past U+10FFFF
    };
    for (const auto& path : paths) {
        const std::string strOdd = maps.dir.File(path.pszName);
        const std::string strFailure = "打开文件" + maps.dir.File(path.pszJson) + "失败！";
        for (const bool bConvert : {true, false}) {
            SCOPED_TRACE(std::string(path.pszJson) + (bConvert ? " convert" : " stats"));
            const ChildRun run = bConvert ? RunCli({"--json", strOdd, maps.strDest, maps.strParams})
                                          : RunCli({"stats", "--json", strOdd});
            EXPECT_EQ(run.nExit, 1);
            EXPECT_NE(run.strErr.find("打开文件" + strOdd + "失败！\n"), std::string::npos);
            const nlohmann::json report = ParseReport(run.strOut);
            EXPECT_EQ(report.value("failure", ""), strFailure) << run.strOut;
        }
    }
}

// A pseudo-terminal for a child's output: its other side, by path, and what the child wrote to
// it, collected while it runs.
class PseudoTerminal {
public:
    PseudoTerminal() {
        m_fdMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        char szPath[256] = "";
        if (m_fdMaster < 0 || ::grantpt(m_fdMaster) != 0 || ::unlockpt(m_fdMaster) != 0 ||
            ::ptsname_r(m_fdMaster, szPath, sizeof szPath) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        m_strPath = szPath;
    }
    ~PseudoTerminal() {
        if (m_Reader.joinable()) {
            m_Reader.join();
        }
        ::close(m_fdMaster);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& Path() const { return m_strPath; }
    // Collects the output from now until every program has closed the terminal.
    void StartReading() {
        m_Reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(m_fdMaster, buffer, sizeof buffer);
                if (n > 0) {
                    m_strOutput.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    return; // EIO once the last program has closed it
                }
            }
        });
    }
    // What was written, once every program has closed the terminal.
    std::string Output() {
        m_Reader.join();
        return m_strOutput;
    }

private:
    int m_fdMaster = -1;
    std::string m_strPath;
    std::thread m_Reader;
    std::string m_strOutput;
};

// The progress bar is drawn where standard error is a terminal, and only there: with standard
// output alone on a terminal, standard error (a file) holds plain progress lines and no redraw,
// and the terminal nothing; with standard error alone on it, the terminal gets the bar's
// redraws. A slow destination makes the run last past its first progress tick.
TEST(Cli, ProgressIsRedrawnOnlyWhereStandardErrorIsATerminal) {
    MapSet maps(20 * MiB);
    for (const bool bErrorOnTerminal : {false, true}) {
        SCOPED_TRACE(bErrorOnTerminal ? "standard error on the terminal"
                                      : "standard output on the terminal");
        test::MakeSparse(maps.strDest, maps.nLbas); // zeros again
        PseudoTerminal terminal;
        std::vector<std::string> args = {TORAVEL_CLI_SLOWIO};
        for (const std::string& strArg : maps.Args()) {
            args.push_back(strArg);
        }
        ChildSetup setup{.env = {{"TORAVEL_SLOW_WRITES", "/velmar.Map:100"}}};
        (bErrorOnTerminal ? setup.strStderr : setup.strStdout) = terminal.Path();
        ChildProcess child(args, setup);
        terminal.StartReading();
        EXPECT_EQ(child.Wait(), 0) << child.Err();
        const std::string strTerminal = terminal.Output();
        const std::string strFile = bErrorOnTerminal ? child.Out() : child.Err();
        EXPECT_EQ(strFile.find_first_of("\r\033"), std::string::npos) << strFile;
        if (bErrorOnTerminal) {
            EXPECT_TRUE(strFile.empty()) << strFile;
            const std::size_t nBar = strTerminal.find("\r\033[K[");
            EXPECT_NE(nBar, std::string::npos) << strTerminal;
            EXPECT_NE(strTerminal.find("转换进度", nBar), std::string::npos) << strTerminal;
        } else {
            EXPECT_NE(strFile.find("\n转换进度"), std::string::npos) << strFile; // a tick came
            EXPECT_TRUE(strTerminal.empty()) << strTerminal;
        }
        EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
    }
}

// A file's last access time.
timespec AccessTime(const std::string& strPath) {
    struct stat st {};
    EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
    return st.st_atim;
}

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sets a file's access time two days back (before its last change too), where a plain read
// moves it on a file system that keeps access times, relatime included.
void SetAccessTimeInThePast(const std::string& strPath) {
    const timespec times[2] = {{::time(nullptr) - 2 * 24 * 3600, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, strPath.c_str(), times, 0), 0) << strPath;
}

// Reading evidence leaves its access time alone: convert, stats and verify read the source
// without moving it, where a plain read would.
TEST(Cli, ReadingTheSourceLeavesItsAccessTimeAlone) {
    MapSet maps(500'000);
    const std::string strProbe = maps.dir.File("probe.bin");
    test::WriteBytes(strProbe, Bytes(4096, 1));
    SetAccessTimeInThePast(strProbe);
    const timespec probed = AccessTime(strProbe);
    test::ReadBytes(strProbe);
    if (AccessTime(strProbe) == probed) {
        GTEST_SKIP() << "this file system does not record reads in access times";
    }

    const std::vector<std::string> runs[] = {
        maps.Args(),
        {"stats", maps.strSource},
        {"verify", maps.strSource, maps.strDest, maps.strParams},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0] == maps.strSource ? "convert" : args[0]);
        SetAccessTimeInThePast(maps.strSource);
        const timespec atime = AccessTime(maps.strSource);
        const ChildRun run = RunCli(args);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_TRUE(AccessTime(maps.strSource) == atime) << "the source's access time moved";
    }
    EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
}

// A map that another account owns opens too: where the open that leaves access times alone is
// refused to a user who does not own the file, the file is opened without it. Converted, counted
// and verified by the unprivileged user 65534, on a source of root's that anyone may read, in a
// folder it may enter, into a destination and params of its own.
TEST(Cli, AMapOwnedByAnotherUserIsReadByAnUnprivilegedUser) {
    constexpr int kNobody = 65534;
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a program as another user";
    }
    MapSet maps(70'000);
    for (std::filesystem::path folder = maps.dir.Path().parent_path();;
         folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            GTEST_SKIP() << "user " << kNobody << " cannot enter " << folder;
        }
        if (folder == folder.parent_path()) {
            break;
        }
    }
    namespace fs = std::filesystem;
    fs::permissions(maps.dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    fs::permissions(maps.strSource, fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(::chown(maps.strSource.c_str(), 0, 0), 0);
    for (const std::string& strPath : {maps.strDest, maps.strParams}) {
        ASSERT_EQ(::chown(strPath.c_str(), kNobody, kNobody), 0);
    }
    const ChildSetup nobody{.nUserId = kNobody};
    const ChildRun started = RunCli({"--version"}, nobody);
    if (started.nExit == 126 || started.nExit == 127) {
        GTEST_SKIP() << "user " << kNobody << " cannot be taken on or cannot reach toravel-cli ("
                     << started.nExit << ")";
    }
    ASSERT_EQ(started.nExit, 0) << started.strErr;

    const ChildRun run = RunCli(maps.Args(), nobody);
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
    EXPECT_EQ(test::ReadBytes(maps.strParams), maps.Expected("expected.Params"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats", maps.strSource},
          std::vector<std::string>{"verify", maps.strSource, maps.strDest, maps.strParams}}) {
        SCOPED_TRACE(args[0]);
        const ChildRun read = RunCli(args, nobody);
        EXPECT_EQ(read.nExit, 0) << read.strErr;
    }
}

#endif

#ifndef _WIN32

// Ctrl+C, SIGTERM and SIGHUP during a run. A map of several windows gives the signal time to land;
// a run that finished first anyway is tried again.
class CliSignals : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pMaps = new MapSet(3 * W); }
    static void TearDownTestSuite() {
        delete s_pMaps;
        s_pMaps = nullptr;
    }

    struct Interrupted {
        int nExit;
        std::string strErr;
        std::uint64_t nCurLba;
        std::uint64_t nTranslated;
    };

    // Runs toravel-cli on a destination that takes 10 ms per MiB written (3 s for the whole map)
    // and sends the signal after the first progress tick, in the middle of the run.
    static Interrupted RunAndSignal(int nSignal) {
        test::MakeSparse(s_pMaps->strDest, s_pMaps->nLbas); // zeros again
        std::vector<std::string> args = {TORAVEL_CLI_SLOWIO, "--json"};
        for (const std::string& strArg : s_pMaps->Args()) {
            args.push_back(strArg);
        }
        ChildProcess child(args, {.env = {{"TORAVEL_SLOW_WRITES", "/velmar.Map:10"}}});
        EXPECT_TRUE(child.WaitForError("转换进度"));
        child.Signal(nSignal);
        Interrupted result{};
        result.nExit = child.Wait();
        result.strErr = child.Err();
        result.nTranslated = std::stoull(Field(child.Out(), "translatedLbas"));
        EXPECT_GT(result.nTranslated, 0U);
        EXPECT_LT(result.nTranslated, s_pMaps->nLbas);
        EXPECT_EQ(Field(child.Out(), "currentLba"), std::to_string(result.nTranslated - 1));
        result.nCurLba = result.nTranslated - 1;
        return result;
    }

    // The destination translated exactly in its first nTranslated bytes, zeros after; the params
    // count the heads of the translated part. Compared a MiB at a time in buffers kept for the
    // whole walk, by memcmp: the sanitizer builds pay for each new page and each byte a loop of
    // their own reads, which for this map took most of the test's time.
    static void ExpectTranslated(std::uint64_t nTranslated) {
        constexpr std::size_t kChunk = 1 << 20;
        std::ifstream dest(s_pMaps->strDest, std::ios::binary);
        std::ifstream expected(s_pMaps->dir.File("expected.Map"), std::ios::binary);
        Bytes destChunk(kChunk);
        Bytes expectedChunk(kChunk);
        const Bytes zeros(kChunk, 0);
        for (std::uint64_t nOffset = 0; nOffset < s_pMaps->nLbas; nOffset += kChunk) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, s_pMaps->nLbas - nOffset));
            const auto nPrefix =
                static_cast<std::size_t>(std::clamp(nTranslated, nOffset, nOffset + n) - nOffset);
            ASSERT_TRUE(dest.read(reinterpret_cast<char*>(destChunk.data()),
                                  static_cast<std::streamsize>(n)));
            if (nPrefix > 0) {
                ASSERT_TRUE(expected.seekg(static_cast<std::streamoff>(nOffset))
                                .read(reinterpret_cast<char*>(expectedChunk.data()),
                                      static_cast<std::streamsize>(nPrefix)));
            }
            if (std::memcmp(destChunk.data(), expectedChunk.data(), nPrefix) != 0 ||
                std::memcmp(destChunk.data() + nPrefix, zeros.data(), n - nPrefix) != 0) {
                std::size_t i = 0;
                while (destChunk[i] == (i < nPrefix ? expectedChunk[i] : 0)) {
                    ++i;
                }
                FAIL() << "LBA " << nOffset + i << " of " << nTranslated << " translated";
            }
        }
        Bytes params = s_pMaps->Expected("expected.Params");
        params[212] = static_cast<std::uint8_t>(HeadsBefore(nTranslated, params[212]));
        EXPECT_EQ(test::ReadBytes(s_pMaps->strParams), params);
    }

    // How many heads the source names before LBA nEnd. The map names nMapHeads in all, so the walk
    // ends as soon as it has met that many.
    static unsigned HeadsBefore(std::uint64_t nEnd, unsigned nMapHeads) {
        constexpr std::size_t kChunk = 1 << 16;
        std::ifstream source(s_pMaps->strSource, std::ios::binary);
        Bytes chunk(kChunk);
        std::array<bool, 15> bSeen{};
        unsigned nSeen = 0;
        for (std::uint64_t nOffset = 0; nOffset < nEnd && nSeen < nMapHeads; nOffset += kChunk) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, nEnd - nOffset));
            source.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n));
            for (std::size_t i = 0; i < n && nSeen < nMapHeads; ++i) {
                const unsigned nHead = chunk[i] >> 4;
                if (nHead < 15 && !bSeen[nHead]) {
                    bSeen[nHead] = true;
                    ++nSeen;
                }
            }
        }
        return nSeen;
    }

    static MapSet* s_pMaps;
};

MapSet* CliSignals::s_pMaps = nullptr;

TEST_F(CliSignals, InterruptCancels) {
    const Interrupted run = RunAndSignal(SIGINT);
    ASSERT_EQ(run.nExit, 130) << run.strErr;
    EXPECT_NE(run.strErr.find("正在取消转换，请稍后..."), std::string::npos);
    const std::size_t nReport = run.strErr.find("转换取消，用时");
    ASSERT_NE(nReport, std::string::npos) << run.strErr;
    EXPECT_NE(run.strErr.find("秒，当前 LBA = " + std::to_string(run.nCurLba) +
                                  "，MaxLba = " + std::to_string(s_pMaps->nLbas - 1) + "\n",
                              nReport),
              std::string::npos)
        << run.strErr;
    EXPECT_NE(run.strErr.find("转换已取消"), std::string::npos);
    ExpectTranslated(run.nTranslated);
}

TEST_F(CliSignals, TerminateStopsWithoutReport) {
    const Interrupted run = RunAndSignal(SIGTERM);
    ASSERT_EQ(run.nExit, 143) << run.strErr;
    EXPECT_NE(run.strErr.find("正在停止转换，请稍后..."), std::string::npos);
    EXPECT_EQ(run.strErr.find("转换取消"), std::string::npos);
    EXPECT_EQ(run.strErr.find("转换完毕"), std::string::npos);
    ExpectTranslated(run.nTranslated);
}

// The terminal went away: the run stops as for SIGTERM, with its own exit status.
TEST_F(CliSignals, HangupStops) {
    const Interrupted run = RunAndSignal(SIGHUP);
    ASSERT_EQ(run.nExit, 129) << run.strErr;
    EXPECT_NE(run.strErr.find("正在停止转换，请稍后..."), std::string::npos);
    EXPECT_EQ(run.strErr.find("转换取消"), std::string::npos);
    EXPECT_EQ(run.strErr.find("转换完毕"), std::string::npos);
    ExpectTranslated(run.nTranslated);
}

// For each head (0 to 14), the first LBA of a source map that names it (the map's size if none).
std::array<std::uint64_t, 15> FirstLbaOfHeads(const Bytes& source) {
    std::array<std::uint64_t, 15> nFirst;
    nFirst.fill(source.size());
    for (std::uint64_t i = source.size(); i-- > 0;) {
        if (source[i] >> 4 < 15) {
            nFirst[source[i] >> 4] = i;
        }
    }
    return nFirst;
}

// Whenever a Ctrl+C, SIGTERM or SIGHUP arrives after toravel-cli has installed its handlers, even
// while it is still starting its worker, the run ends with that request's exit status and
// report, the destination translated exactly up to the LBA reported and untouched after it, and
// byte 212 counting the heads of the translated part. Each moment is tried in a run of its own on
// a destination that takes 60 ms per MiB, so no run can finish within 480 ms of the handlers; a
// request sent later may find the run completed. TORAVEL_TEST_SEED repeats a sequence of moments.
TEST(CliSignalProperty, EveryRequestLeavesAnExactPrefix) {
    constexpr std::uint64_t kLbas = 8 * MiB + 4321;
    constexpr int kRuns = 32;
    constexpr auto kSureBefore = 200ms; // a request sent this soon must find the run going
    MapSet maps(kLbas, 9);
    Bytes source = test::ReadBytes(maps.strSource);
    source.resize(kLbas); // the LBAs, without the tail
    const std::array<std::uint64_t, 15> nFirstLbas = FirstLbaOfHeads(source);
    const Bytes expected = maps.Expected("expected.Map");
    const Bytes paramsBefore = test::ReadBytes(maps.strParams);
    const Bytes zeros(kLbas, 0);

    const char* pszSeed = std::getenv("TORAVEL_TEST_SEED");
    const std::uint64_t nSeed =
        pszSeed != nullptr ? std::stoull(pszSeed) : std::uint64_t{std::random_device{}()};
    SCOPED_TRACE("TORAVEL_TEST_SEED=" + std::to_string(nSeed));
    std::mt19937_64 random(nSeed);

    struct Request {
        int nSignal;
        int nExit;
        const char* pszOutcome;
    };
    constexpr Request kRequests[] = {
        {SIGINT, 130, "cancelled"}, {SIGTERM, 143, "stopped"}, {SIGHUP, 129, "stopped"}};
    for (int nRun = 0; nRun < kRuns && !HasFailure(); ++nRun) {
        const Request request = kRequests[random() % 3];
        // A third of the requests come at once, while the worker is being started.
        const auto delay = nRun % 3 == 0 ? 0ms : std::chrono::milliseconds(random() % 600);
        SCOPED_TRACE("run " + std::to_string(nRun) + ": signal " + std::to_string(request.nSignal) +
                     " " + std::to_string(delay.count()) + " ms after the handlers");
        test::MakeSparse(maps.strDest, kLbas);
        test::WriteBytes(maps.strParams, paramsBefore);

        ChildProcess child(
            {TORAVEL_CLI_SLOWIO, "--json", maps.strSource, maps.strDest, maps.strParams},
            {.env = {{"TORAVEL_SLOW_WRITES", "/velmar.Map:60"}}});
        ASSERT_TRUE(child.WaitForHandlers({SIGINT, SIGTERM, SIGHUP}));
        const auto ready = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(delay);
        child.Signal(request.nSignal);
        const auto sent = std::chrono::steady_clock::now() - ready;
        const int nExit = child.Wait();

        const nlohmann::json report = ParseReport(child.Out());
        const std::string strOutcome = report.value("outcome", "");
        const auto nTranslated = report.value("translatedLbas", std::uint64_t{0});
        if (strOutcome == "completed") {
            EXPECT_GE(sent, kSureBefore) << "the request was lost";
            EXPECT_EQ(nExit, 0);
            EXPECT_EQ(nTranslated, kLbas);
        } else {
            EXPECT_EQ(strOutcome, request.pszOutcome) << child.Err();
            EXPECT_EQ(nExit, request.nExit) << child.Err();
            EXPECT_LE(nTranslated, kLbas);
        }
        if (nTranslated > 0) {
            EXPECT_EQ(report.value("currentLba", std::uint64_t{0}), nTranslated - 1);
        } else {
            EXPECT_TRUE(report.contains("currentLba") && report["currentLba"].is_null());
        }
        const auto nHeads = static_cast<unsigned>(
            std::count_if(nFirstLbas.begin(), nFirstLbas.end(),
                          [&](std::uint64_t nFirst) { return nFirst < nTranslated; }));
        EXPECT_EQ(report.value("headCount", -1), static_cast<int>(nHeads));
        ExpectPrefix(test::ReadBytes(maps.strDest), expected, zeros, nTranslated);
        Bytes params = paramsBefore;
        params[212] = static_cast<std::uint8_t>(nHeads);
        EXPECT_EQ(test::ReadBytes(maps.strParams), params);
    }
}

#endif

#ifdef _WIN32

// Ctrl+C in the console cancels the run, as on a terminal: the cancel report, the params, exit
// status 130. The map is a sparse 3 GiB, far longer to convert than the event takes to arrive.
TEST(CliConsole, CtrlCCancels) {
    // The event goes to every program of this program's console: take a console of its own and
    // let the event pass this program by.
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole());
    ::SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);

    constexpr std::uint64_t kLbas = std::uint64_t{3} << 30;
    TempDir dir;
    const std::string strSource = dir.File("udma.bin");
    const std::string strDest = dir.File("velmar.Map");
    const std::string strParams = dir.File("task.Params");
    test::MakeSparse(strSource, kLbas + 2047);
    test::MakeSparse(strDest, kLbas);

    ChildProcess child({TORAVEL_CLI, "--json", strSource, strDest, strParams});
    ASSERT_TRUE(child.WaitForError("开始转换统计"));
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    const int nExit = child.Wait();
    ASSERT_EQ(nExit, 130) << child.Err();
    EXPECT_NE(child.Err().find("正在取消转换，请稍后..."), std::string::npos);
    EXPECT_NE(child.Err().find("转换取消，用时"), std::string::npos) << child.Err();
    EXPECT_NE(child.Err().find("转换已取消"), std::string::npos);

    // Byte 0x00 (head 0, code 0) becomes 0x10: translated up to the LBA reported, zeros after.
    const std::uint64_t nTranslated = std::stoull(Field(child.Out(), "translatedLbas"));
    ASSERT_LT(nTranslated, kLbas);
    const std::uint64_t nFrom = nTranslated - std::min<std::uint64_t>(nTranslated, 1 << 20);
    const Bytes around = test::ReadBytesAt(strDest, nFrom, 2 << 20);
    for (std::size_t i = 0; i < around.size(); ++i) {
        ASSERT_EQ(around[i], nFrom + i < nTranslated ? 0x10 : 0x00) << "LBA " << nFrom + i;
    }
    EXPECT_EQ(test::ReadBytes(strParams).at(212), nTranslated > 0 ? 1 : 0);
}

#endif

} // namespace
} // namespace toravel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
