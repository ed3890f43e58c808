// toravel-cli as a black box: generated map sets in, files compared byte for byte, exit statuses
// and texts checked, signals sent as a user's Ctrl+C or a service manager's SIGTERM would be.
#include "support/testfiles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace toravel {
namespace {

using test::Bytes;
using test::TempDir;
using namespace std::chrono_literals;

constexpr std::uint64_t W = 0x6400000; // the window size

#ifndef _WIN32

// A running toravel-cli (or any program), its output collected as it comes.
class Child {
public:
    explicit Child(std::vector<std::string> args, bool bFilePermissions = false) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) {
            throw std::runtime_error("pipe");
        }
        m_nPid = ::fork();
        if (m_nPid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            if (bFilePermissions) {
                test::DropFileOverridesForExec();
            }
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_fdOut = out[0];
        m_fdErr = err[0];
    }
    ~Child() {
        if (m_nPid > 0) {
            ::kill(m_nPid, SIGKILL);
            Wait();
        }
    }

    // Reads output until stderr holds strText, the output ends, or the time is up.
    bool WaitForError(const std::string& strText, std::chrono::milliseconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_strErr.find(strText) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
                return m_strErr.find(strText) != std::string::npos;
            }
        }
        return true;
    }

    void Signal(int nSignal) { ::kill(m_nPid, nSignal); }

    // Collects the rest of the output and the exit status.
    int Wait() {
        while (ReadSome(-1)) {
        }
        int nStatus = 0;
        ::waitpid(m_nPid, &nStatus, 0);
        m_nPid = -1;
        ::close(m_fdOut);
        ::close(m_fdErr);
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    }

    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }

private:
    // False once both streams have ended or nothing came in time.
    bool ReadSome(int nTimeoutMs) {
        std::array<pollfd, 2> fds{{{m_fdOut, POLLIN, 0}, {m_fdErr, POLLIN, 0}}};
        if (m_bOutDone) {
            fds[0].fd = -1;
        }
        if (m_bErrDone) {
            fds[1].fd = -1;
        }
        if (m_bOutDone && m_bErrDone) {
            return false;
        }
        if (::poll(fds.data(), fds.size(), nTimeoutMs) <= 0) {
            return false;
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    (i == 0 ? m_bOutDone : m_bErrDone) = true;
                } else {
                    (i == 0 ? m_strOut : m_strErr).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        return true;
    }

    pid_t m_nPid = -1;
    int m_fdOut = -1;
    int m_fdErr = -1;
    bool m_bOutDone = false;
    bool m_bErrDone = false;
    std::string m_strOut;
    std::string m_strErr;
};

#endif

struct CliRun {
    int nExit;
    std::string strOut;
    std::string strErr;
};

#ifdef _WIN32

std::wstring Wide(const std::string& strUtf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.c_str(), -1, nullptr, 0);
    std::wstring str(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.c_str(), -1, str.data(), n);
    return str;
}

// One argument of a command line, quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& strArg) {
    std::wstring strOut = L"\"";
    std::size_t nBackslashes = 0;
    for (const wchar_t ch : strArg) {
        if (ch == L'\\') {
            ++nBackslashes;
            continue;
        }
        strOut.append(ch == L'"' ? 2 * nBackslashes + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        strOut += ch;
    }
    strOut.append(2 * nBackslashes, L'\\');
    return strOut + L"\"";
}

// A running program, its output caught in files of a temporary folder.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        auto open = [&](const char* pszName) {
            return ::CreateFileW(Wide(m_Dir.File(pszName)).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        m_hOut = open("stdout");
        m_hErr = open("stderr");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = m_hOut;
        startup.hStdError = m_hErr;
        std::wstring strCommand;
        for (const std::string& strArg : args) {
            strCommand += (strCommand.empty() ? L"" : L" ") + Quoted(Wide(strArg));
        }
        PROCESS_INFORMATION process{};
        if (::CreateProcessW(nullptr, strCommand.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process)) {
            ::CloseHandle(process.hThread);
            m_hProcess = process.hProcess;
        }
    }
    ~Child() {
        if (m_hProcess != nullptr) {
            ::TerminateProcess(m_hProcess, 1);
            Wait();
        }
    }

    // Looks at standard error every 20 ms until it holds strText, the program has ended, or the
    // time is up.
    bool WaitForError(const std::string& strText, std::chrono::milliseconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const bool bEnded =
                m_hProcess == nullptr || ::WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0;
            if (Text("stderr").find(strText) != std::string::npos) {
                return true;
            }
            if (bEnded || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            ::Sleep(20);
        }
    }

    // Waits for the end and collects the output and the exit status.
    int Wait() {
        DWORD nExit = 127;
        if (m_hProcess != nullptr) {
            ::WaitForSingleObject(m_hProcess, INFINITE);
            ::GetExitCodeProcess(m_hProcess, &nExit);
            ::CloseHandle(m_hProcess);
            m_hProcess = nullptr;
        }
        ::CloseHandle(m_hOut);
        ::CloseHandle(m_hErr);
        m_strOut = Text("stdout");
        m_strErr = Text("stderr");
        return static_cast<int>(nExit);
    }

    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }

private:
    // Text-mode output ends its lines with CR LF; the tests compare lines ending in LF.
    std::string Text(const char* pszName) const {
        const Bytes bytes = test::ReadBytes(m_Dir.File(pszName));
        std::string strText(bytes.begin(), bytes.end());
        strText.erase(std::remove(strText.begin(), strText.end(), '\r'), strText.end());
        return strText;
    }

    TempDir m_Dir;
    HANDLE m_hProcess = nullptr;
    HANDLE m_hOut = INVALID_HANDLE_VALUE;
    HANDLE m_hErr = INVALID_HANDLE_VALUE;
    std::string m_strOut;
    std::string m_strErr;
};

// Runs a program to its end.
CliRun RunProgram(const std::vector<std::string>& args, bool /*bFilePermissions*/ = false) {
    Child child(args);
    const int nExit = child.Wait();
    return {nExit, child.Out(), child.Err()};
}

#else

// Runs a program to its end and collects its output.
CliRun RunProgram(const std::vector<std::string>& args, bool bFilePermissions = false) {
    Child child(args, bFilePermissions);
    const int nExit = child.Wait();
    return {nExit, child.Out(), child.Err()};
}

#endif

CliRun RunCli(std::vector<std::string> args, bool bFilePermissions = false) {
    args.insert(args.begin(), TORAVEL_CLI);
    return RunProgram(args, bFilePermissions);
}

// A generated map set with its expected outcome.
struct MapSet {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");
    std::uint64_t nLbas;

    explicit MapSet(std::uint64_t nLbasIn, unsigned nHeads = 4) : nLbas(nLbasIn) {
        if (RunProgram({TORAVEL_MKMAPS, "--expect", "--lbas", std::to_string(nLbas), "--heads",
                        std::to_string(nHeads), test::Utf8(dir.Path())})
                .nExit != 0) {
            throw std::runtime_error("toravel-mkmaps failed");
        }
    }
    std::vector<std::string> Args() const { return {strSource, strDest, strParams}; }
    Bytes Expected(const char* pszName) const { return test::ReadBytes(dir.File(pszName)); }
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
        const CliRun run = RunCli(maps.Args());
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
    const CliRun run = RunCli({"--json", "--quiet", maps.strSource, maps.strDest, maps.strParams});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(Field(run.strOut, "outcome"), "\"completed\"");
    EXPECT_EQ(Field(run.strOut, "maxLba"), "999999");
    EXPECT_EQ(Field(run.strOut, "currentLba"), "999999");
    EXPECT_EQ(Field(run.strOut, "translatedLbas"), "1000000");
    EXPECT_EQ(Field(run.strOut, "headCount"),
              std::to_string(maps.Expected("expected.Params")[212]));
    EXPECT_EQ(Field(run.strOut, "failure"), "null");
    EXPECT_FALSE(Field(run.strOut, "elapsedSeconds").empty());

    std::filesystem::remove(maps.strDest);
    const CliRun failed = RunCli({"--json", maps.strSource, maps.strDest, maps.strParams});
    EXPECT_EQ(failed.nExit, 1);
    EXPECT_EQ(Field(failed.strOut, "outcome"), "\"failed\"");
    EXPECT_EQ(Field(failed.strOut, "currentLba"), "null");
    std::string strJsonPath; // the path as a JSON string holds it
    for (const char ch : maps.strDest) {
        strJsonPath += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    }
    EXPECT_EQ(Field(failed.strOut, "failure"), "\"打开文件" + strJsonPath + "失败！\"");
}

TEST(Cli, ReadOnlySourceIsLeftAsItWas) {
    MapSet maps(500'000);
    test::MakeReadOnly(maps.strSource);
    const Bytes source = test::ReadBytes(maps.strSource);
    const auto mtime = std::filesystem::last_write_time(maps.strSource);
    const CliRun run = RunCli(maps.Args(), true);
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
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(test::ReadBytes(args[1]), maps.Expected("expected.Map"));
    EXPECT_EQ(test::ReadBytes(args[2]), maps.Expected("expected.Params"));

    std::filesystem::remove(std::filesystem::path(std::u8string(args[0].begin(), args[0].end())));
    const CliRun failed = RunCli(args);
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
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(test::ReadBytes(maps.strDest), maps.Expected("expected.Map"));
    EXPECT_EQ(test::ReadBytes(maps.strParams), maps.Expected("expected.Params"));
}

TEST(Cli, FailuresAndUsage) {
    MapSet maps(5000);
    const std::string strMissing = maps.dir.File("missing.Map");
    const std::string strShort = maps.dir.File("short.Map");
    test::WriteBytes(strShort, Bytes(4999, 0));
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.nExit, c.nExit);
        EXPECT_NE(run.strErr.find(c.strText), std::string::npos) << run.strErr;
        EXPECT_FALSE(std::filesystem::exists(strMissing)); // a mistyped path leaves nothing
    }
    EXPECT_EQ(test::ReadBytes(maps.strDest), Bytes(5000, 0));
    EXPECT_EQ(test::ReadBytes(strShort), Bytes(4999, 0));

    const CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.nExit, 0);
    EXPECT_NE(help.strOut.find("用法"), std::string::npos);
    const CliRun version = RunCli({"--version"});
    EXPECT_EQ(version.nExit, 0);
    EXPECT_EQ(version.strOut, "toravel-cli 1.0.0.1\n");
}

#ifndef _WIN32

// Ctrl+C and SIGTERM during a run. A map of several windows gives the signal time to land; a run
// that finished first anyway is tried again.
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
        ::setenv("TORAVEL_SLOW_WRITES", "/velmar.Map:10", 1);
        Child child(args);
        ::unsetenv("TORAVEL_SLOW_WRITES");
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
    // count the heads of the translated part. Compared a MiB at a time.
    static void ExpectTranslated(std::uint64_t nTranslated) {
        constexpr std::uint64_t kChunk = 1 << 20;
        const std::string strExpected = s_pMaps->dir.File("expected.Map");
        std::array<bool, 16> bSeen{};
        for (std::uint64_t nOffset = 0; nOffset < s_pMaps->nLbas; nOffset += kChunk) {
            const auto n = static_cast<std::size_t>(std::min(kChunk, s_pMaps->nLbas - nOffset));
            const Bytes dest = test::ReadBytesAt(s_pMaps->strDest, nOffset, n);
            const Bytes expected = test::ReadBytesAt(strExpected, nOffset, n);
            const Bytes source = test::ReadBytesAt(s_pMaps->strSource, nOffset, n);
            for (std::size_t i = 0; i < n; ++i) {
                const bool bTranslated = nOffset + i < nTranslated;
                if (dest[i] != (bTranslated ? expected[i] : 0)) {
                    FAIL() << "LBA " << nOffset + i << " of " << nTranslated << " translated";
                }
                if (bTranslated) {
                    bSeen[source[i] >> 4] = true;
                }
            }
        }
        Bytes params = s_pMaps->Expected("expected.Params");
        params[212] =
            static_cast<std::uint8_t>(std::count(bSeen.begin(), bSeen.begin() + 15, true));
        EXPECT_EQ(test::ReadBytes(s_pMaps->strParams), params);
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

    Child child({TORAVEL_CLI, "--json", strSource, strDest, strParams});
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
