// toravel-cli against hostile and unlucky input: one file named twice, files of the wrong kind, a
// params path that can never be written, a file in use by another run, a destination cut short
// during a run and a disk that fails to keep what was written. Each run must end at once with its
// failure, exit 1, and leave every file as it was.
#include "support/childprocess.h"
#include "support/mapset.h"
#include "support/testfiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#endif

namespace toravel {
namespace {

using test::Bytes;
using test::ChildProcess;
using test::ChildRun;
using test::ChildSetup;
using test::MessageText;
using test::TempDir;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A generated map set of five heads.
struct MapSet : test::MapSet {
    explicit MapSet(std::uint64_t nLbasIn) : test::MapSet(nLbasIn, 5) {}
    std::vector<std::string> Args(const char* pszProgram = TORAVEL_CLI) const {
        return {pszProgram, strSource, strDest, strParams};
    }

    // The regular files of the folder with their bytes (links not followed).
    std::map<std::string, Bytes> Snapshot() const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                files[test::Utf8(entry.path().filename())] =
                    test::ReadBytes(test::Utf8(entry.path()));
            }
        }
        return files;
    }
};

constexpr const char* kOpen = "打开文件%s失败！";
constexpr const char* kLoad = "加载文件%s失败！";
constexpr const char* kSave = "保存文件%s失败！";
constexpr const char* kSame = "文件%s与文件%s是同一个文件！";
constexpr const char* kInUse = "文件%s正在被另一个转换使用！";

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

using PathOf = std::string MapSet::*;
constexpr PathOf kSrc = &MapSet::strSource;
constexpr PathOf kDst = &MapSet::strDest;
constexpr PathOf kPar = &MapSet::strParams;

// Refused at once (exit 1, the failure text), never waiting, every file left as it was.
TEST(CliHostile, RefusedAtOnce) {
    struct Case {
        std::string strName;
        std::function<void(MapSet&)> setup;
        std::function<std::string(const MapSet&)> text;
        bool bFilePermissions = false;
    };
    auto same = [](PathOf pFirst, PathOf pSecond) {
        return [pFirst, pSecond](const MapSet& m) {
            return MessageText(kSame, m.*pFirst, m.*pSecond);
        };
    };
    auto named = [](const char* pszFormat, PathOf pPath) {
        return [pszFormat, pPath](const MapSet& m) { return MessageText(pszFormat, m.*pPath); };
    };
    // The failure text the program gives when a file of this place cannot be opened.
    auto refusal = [named](PathOf pPath) { return named(pPath == kPar ? kLoad : kOpen, pPath); };
    auto hardLink = [](PathOf pTarget, PathOf pLink, const char* pszName) {
        return [=](MapSet& m) {
            const std::string strLink = m.dir.File(pszName);
            std::filesystem::create_hard_link(test::Utf8(m.*pTarget), strLink);
            m.*pLink = strLink;
        };
    };
    auto throughParent = [](PathOf pTarget, PathOf pPath) {
        return [=](MapSet& m) {
            m.*pPath = test::Utf8(m.dir.Path() / ".." / m.dir.Path().filename() /
                                  std::filesystem::path(m.*pTarget).filename());
        };
    };
    std::vector<Case> cases = {
        {"params is the source", [](MapSet& m) { m.strParams = m.strSource; }, same(kSrc, kPar)},
        {"params is the destination", [](MapSet& m) { m.strParams = m.strDest; }, same(kDst, kPar)},
        {"destination is the source through ..", throughParent(kSrc, kDst), same(kSrc, kDst)},
        {"params is the destination through ..", throughParent(kDst, kPar), same(kDst, kPar)},
        {"destination a hard link of the source", hardLink(kSrc, kDst, "link.Map"),
         same(kSrc, kDst)},
        {"params a hard link of the source", hardLink(kSrc, kPar, "link.Params"), same(kSrc, kPar)},
        {"params a read-only file", [](MapSet& m) { test::MakeReadOnly(m.strParams); },
         named(kSave, kPar), true},
        {"params in a missing folder",
         [](MapSet& m) { m.strParams = m.dir.File("missing/task.Params"); }, named(kLoad, kPar)},
    };
    for (PathOf pPath : {kSrc, kDst, kPar}) {
        const std::string strPlace = pPath == kSrc   ? "source"
                                     : pPath == kDst ? "destination"
                                                     : "params";
        cases.push_back({strPlace + " a folder",
                         [pPath](MapSet& m) {
                             const std::string strFolder = m.dir.File("folder");
                             std::filesystem::create_directory(strFolder);
                             m.*pPath = strFolder;
                         },
                         refusal(pPath)});
        cases.push_back({strPlace + " a device", [pPath](MapSet& m) { m.*pPath = kNullDevice; },
                         refusal(pPath)});
#ifndef _WIN32
        cases.push_back({strPlace + " a FIFO",
                         [pPath](MapSet& m) {
                             m.*pPath = m.dir.File("fifo");
                             ASSERT_EQ(::mkfifo((m.*pPath).c_str(), 0666), 0);
                         },
                         refusal(pPath)});
        cases.push_back(
            {strPlace + " a socket",
             [pPath](MapSet& m) {
                 m.*pPath = m.dir.File("socket");
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 ASSERT_LT((m.*pPath).size(), sizeof address.sun_path);
                 std::copy((m.*pPath).begin(), (m.*pPath).end(), address.sun_path);
                 const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                 ::close(fd); // the socket file stays
             },
             refusal(pPath)});
#endif
    }
#ifndef _WIN32
    auto symlink = [](std::string strTarget, PathOf pLink, const char* pszName) {
        return [=](MapSet& m) {
            m.*pLink = m.dir.File(pszName);
            std::filesystem::create_symlink(strTarget, m.*pLink);
        };
    };
    cases.push_back({"destination a symlink to the source", symlink("udma.bin", kDst, "link.Map"),
                     same(kSrc, kDst)});
    cases.push_back({"params a symlink to the source", symlink("udma.bin", kPar, "link.Params"),
                     same(kSrc, kPar)});
    cases.push_back({"params a symlink to the destination through ..",
                     [symlink](MapSet& m) {
                         symlink("../" + m.dir.Path().filename().string() + "/velmar.Map", kPar,
                                 "link.Params")(m);
                     },
                     same(kDst, kPar)});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        MapSet set(5000);
        c.setup(set);
        const auto before = set.Snapshot();
        ChildProcess run(set.Args(), {.bFilePermissions = c.bFilePermissions});
        const std::optional<int> nExit = run.WaitFor(60s);
        ASSERT_TRUE(nExit.has_value()) << "the run hung";
        EXPECT_EQ(*nExit, 1);
        const std::string strText = c.text(set);
        EXPECT_NE(run.Err().find(strText), std::string::npos) << run.Err() << "\n" << strText;
        EXPECT_EQ(run.Err().find("转换完毕"), std::string::npos);
        EXPECT_EQ(set.Snapshot(), before);
        std::error_code error;
        std::filesystem::permissions(set.strParams, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
}

// A params file holds one record of 248 bytes. Any other file named as the params file (another
// disk's read-only map named by a slip of the Tab key, a MiB, a record one byte short or long, a
// link to a copy of a text file) is refused before anything is written, with its size in the
// reason; verify refuses the same files. An empty file is taken as missing and gets a new record.
TEST(CliHostile, ParamsFilesThatHoldNoRecord) {
    struct Case {
        std::string strName;
        std::function<void(MapSet&)> setup;
        std::uint64_t nRefusedSize; // 0: accepted
    };
    auto sized = [](std::size_t nSize) {
        return [nSize](MapSet& m) { test::WriteBytes(m.strParams, Bytes(nSize, 0x5A)); };
    };
    std::vector<Case> cases = {
        {"another disk's read-only map",
         [](MapSet& m) {
             m.strParams = m.dir.File("disk2.bin");
             test::WriteBytes(m.strParams, Bytes(5000 + 2047, 0x21));
             test::MakeReadOnly(m.strParams);
         },
         7047},
        {"a MiB", sized(1 << 20), 1 << 20},
        {"249 bytes", sized(249), 249},
        {"247 bytes", sized(247), 247},
        {"100 bytes", sized(100), 100},
        {"empty", sized(0), 0},
        {"a record", [](MapSet&) {}, 0},
    };
#ifndef _WIN32
    cases.push_back({"a symlink to a copy of a text file",
                     [](MapSet& m) {
                         const std::string strText = m.dir.File("passwd");
                         const std::string strLines = "root:x:0:0:root:/root:/bin/bash\n"
                                                      "daemon:x:1:1:daemon:/usr/sbin:/bin/sh\n";
                         test::WriteText(strText, strLines);
                         m.strParams = m.dir.File("link.Params");
                         std::filesystem::create_symlink(strText, m.strParams);
                     },
                     70});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        MapSet set(5000);
        c.setup(set);
        Bytes expected = set.Expected("expected.Params");
        if (std::filesystem::file_size(set.strParams) == 0) {
            const std::uint8_t btHeads = expected[212];
            expected.assign(248, 0);
            expected[212] = btHeads;
        }
        const auto before = set.Snapshot();
        const ChildRun run = test::RunChild(set.Args());
        const ChildRun verify = test::RunChild({TORAVEL_CLI, "verify", "-q", set.strSource,
                                                set.dir.File("expected.Map"), set.strParams});
        if (c.nRefusedSize == 0) {
            EXPECT_EQ(run.nExit, 0) << run.strErr;
            EXPECT_EQ(test::ReadBytes(set.strParams), expected);
            EXPECT_EQ(verify.nExit, 0) << verify.strErr;
            continue;
        }
        const std::string strText = MessageText(kLoad, set.strParams) + "\n原因：文件大小为" +
                                    std::to_string(c.nRefusedSize) + "字节，应为248字节\n";
        for (const ChildRun* pRun : {&run, &verify}) {
            EXPECT_EQ(pRun->nExit, 1);
            EXPECT_NE(pRun->strErr.find(strText), std::string::npos) << pRun->strErr;
        }
        EXPECT_EQ(run.strErr.find("开始转换统计"), std::string::npos) << run.strErr;
        EXPECT_EQ(set.Snapshot(), before);
    }
}

// The outputs of picture and domain: never an input, never anything but a regular file, never an
// existing file without --force. Each refusal comes at once (exit 1, or 2 for a usage error), says
// so as text and, with --json, as a JSON object, and leaves every file of the folder as it was
// with no temporary file beside them.
TEST(CliHostile, OutputsRefusedAtOnce) {
    struct Case {
        std::string strName;
        std::function<std::string(MapSet&)> output; // prepares OUT and gives its path
        std::function<std::string(const MapSet&, const std::string&)> text;
        std::string strReason; // the reason line's text; empty: none
        bool bFilePermissions = false;
        int nExit = 1;
    };
    auto same = [](const MapSet& m, const std::string& strOut) {
        return MessageText(kSame, m.strSource, strOut);
    };
    auto save = [](const MapSet&, const std::string& strOut) { return MessageText(kSave, strOut); };
    constexpr const char* kNotRegular = "不是普通文件（管道、套接字或设备）";
    std::vector<Case> cases = {
        {"the map itself", [](MapSet& m) { return m.strSource; }, same, ""},
        {"the read-only map itself",
         [](MapSet& m) {
             test::MakeReadOnly(m.strSource);
             return m.strSource;
         },
         same, "", true},
        {"a hard link of the map",
         [](MapSet& m) {
             const std::string strLink = m.dir.File("link.out");
             std::filesystem::create_hard_link(m.strSource, strLink);
             return strLink;
         },
         same, ""},
        {"the map through ./..",
         [](MapSet& m) {
             return test::Utf8(m.dir.Path() / "." / ".." / m.dir.Path().filename() / "udma.bin");
         },
         same, ""},
        {"an existing file", [](MapSet& m) { return m.strDest; },
         [](const MapSet&, const std::string& strOut) {
             return MessageText("文件%s已存在，没有替换它！要替换，请加 --force。", strOut);
         },
         ""},
        {"a device", [](MapSet&) { return std::string(kNullDevice); }, save, kNotRegular},
        {"in a missing folder", [](MapSet& m) { return m.dir.File("missing/out"); }, save,
         "文件或文件夹不存在"},
#ifdef _WIN32
        {"a folder",
         [](MapSet& m) {
             std::filesystem::create_directory(m.dir.File("folder"));
             return m.dir.File("folder");
         },
         save, "拒绝访问"},
#else
        {"a folder",
         [](MapSet& m) {
             std::filesystem::create_directory(m.dir.File("folder"));
             return m.dir.File("folder");
         },
         save, "这是一个文件夹"},
        {"a FIFO nobody reads",
         [](MapSet& m) {
             const std::string strFifo = m.dir.File("fifo");
             EXPECT_EQ(::mkfifo(strFifo.c_str(), 0666), 0);
             return strFifo;
         },
         save, kNotRegular},
        {"a symlink to the map",
         [](MapSet& m) {
             const std::string strLink = m.dir.File("link.out");
             std::filesystem::create_symlink("udma.bin", strLink);
             return strLink;
         },
         same, ""},
#endif
    };
    for (const bool bPicture : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(bPicture ? "picture: " : "domain: ") + c.strName);
            MapSet set(5000);
            const std::string strOut = c.output(set);
            const auto before = set.Snapshot();
            // --force replaces an existing file, but never an input or another kind of file.
            for (const bool bForce : {false, true}) {
                if (bForce && c.strName == "an existing file") {
                    continue;
                }
                std::vector<std::string> args = {TORAVEL_CLI, "--json"};
                if (bPicture) {
                    args.insert(args.begin() + 1, {"picture", set.strSource, strOut});
                } else {
                    args.insert(args.begin() + 1,
                                {"domain", set.strSource, "--head", "1", "-o", strOut});
                }
                if (bForce) {
                    args.push_back("--force");
                }
                ChildProcess run(args, {.bFilePermissions = c.bFilePermissions});
                const std::optional<int> nExit = run.WaitFor(60s);
                ASSERT_TRUE(nExit.has_value()) << "the run hung";
                EXPECT_EQ(*nExit, c.nExit);
                const std::string strText = c.text(set, strOut);
                const std::string strLines =
                    strText + "\n" + (c.strReason.empty() ? "" : "原因：" + c.strReason + "\n");
                EXPECT_EQ(run.Err(), strLines);
                const nlohmann::json report = nlohmann::json::parse(run.Out());
                EXPECT_EQ(report["outcome"], "failed");
                EXPECT_EQ(report["failure"], strText);
                EXPECT_EQ(report["reason"], c.strReason.empty() ? nlohmann::json(nullptr)
                                                                : nlohmann::json(c.strReason));
                EXPECT_EQ(set.Snapshot(), before);
            }
            std::error_code error;
            std::filesystem::permissions(set.strSource, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
        }
    }
}

// With --force an existing output is replaced whole; the folder holds nothing else afterwards.
TEST(CliHostile, OutputReplacedWithForce) {
    for (const char* pszCommand : {"picture", "domain"}) {
        SCOPED_TRACE(pszCommand);
        MapSet set(5000);
        const std::string strOut = set.dir.File("out");
        test::WriteBytes(strOut, Bytes(100000, 0xAB));
        const auto before = set.Snapshot();
        const std::vector<std::string> args =
            std::string(pszCommand) == "picture"
                ? std::vector<std::string>{TORAVEL_CLI,   "picture", "-q",
                                           set.strSource, strOut,    "--force"}
                : std::vector<std::string>{TORAVEL_CLI,   "domain", "-q",
                                           set.strSource, "--head", "0,1,2,3,4,none",
                                           "-o",          strOut,   "--force"};
        const test::ChildRun run = test::RunChild(args);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        const Bytes out = test::ReadBytes(strOut);
        const std::string strHead(out.begin(), out.begin() + std::min<std::size_t>(out.size(), 10));
        EXPECT_EQ(strHead,
                  std::string(pszCommand) == "picture" ? "\x89PNG\r\n\x1a\n\0\0"s : "# Mapfile."s);
        EXPECT_LT(out.size(), 100000u);
        auto after = set.Snapshot();
        after.erase("out");
        auto expected = before;
        expected.erase("out");
        EXPECT_EQ(after, expected);
    }
}

// An output name as long as the file system takes (255 bytes) is written, although its temporary
// name could not add its suffix to it.
TEST(CliHostile, OutputNameOf255Bytes) {
    MapSet set(5000);
    const std::string strOut = set.dir.File(std::string(251, 'o') + ".out");
    for (const char* pszCommand : {"picture", "domain"}) {
        SCOPED_TRACE(pszCommand);
        const std::vector<std::string> args =
            std::string(pszCommand) == "picture"
                ? std::vector<std::string>{TORAVEL_CLI,   "picture", "-q",
                                           set.strSource, strOut,    "--force"}
                : std::vector<std::string>{TORAVEL_CLI,   "domain", "-q",
                                           set.strSource, "--head", "0,1,2,3,4,none",
                                           "-o",          strOut,   "--force"};
        const test::ChildRun run = test::RunChild(args);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        const Bytes out = test::ReadBytes(strOut);
        const std::string strHead(out.begin(), out.begin() + std::min<std::size_t>(out.size(), 4));
        EXPECT_EQ(strHead, std::string(pszCommand) == "picture" ? "\x89PNG" : "# Ma");
    }
    EXPECT_EQ(set.Snapshot().size(), 6u); // the five files of the set and the output
}

#ifndef _WIN32

// A map large enough that a run on the slowed-down destination (50 ms per MiB written) lasts
// three seconds.
constexpr std::uint64_t kSlowLbas = 64 << 20;
const ChildSetup kSlowDestination{.env = {{"TORAVEL_SLOW_WRITES", "/velmar.Map:50"}}};

// A drive that cannot write a spot 20 MiB into the destination tells so only when that stretch's
// write-back is awaited: the report claims the stretches confirmed before it, no further.
TEST(CliHostile, WriteBackFailureClaimsOnlyWhatStorageConfirmed) {
    MapSet maps(40 << 20);
    ChildProcess run({TORAVEL_CLI_FAULTYIO, "--json", maps.strSource, maps.strDest, maps.strParams},
                     {.env = {{"TORAVEL_FAULT", "writeback:/velmar.Map:" + std::to_string(EIO) +
                                                    ":" + std::to_string(20 << 20)}}});
    EXPECT_EQ(run.WaitFor(60s), 1);
    EXPECT_NE(run.Err().find(MessageText(kSave, maps.strDest)), std::string::npos) << run.Err();
    const auto report = nlohmann::json::parse(run.Out());
    EXPECT_EQ(report["outcome"], "failed");
    EXPECT_EQ(report["translatedLbas"], 16 << 20);
    EXPECT_EQ(report["currentLba"], (16 << 20) - 1);
}

// Where the destination's or the params file's file system allows no read past the cache, verify
// says that what it compared is the cache, naming each file so read, in its text and its report.
TEST(CliHostile, VerifySaysWhenItReadTheCache) {
    MapSet maps(5000);
    const std::string strDest = maps.dir.File("expected.Map");
    const std::string strParams = maps.dir.File("expected.Params");
    auto notice = [](const std::string& strPath) {
        return "注意：文件" + strPath +
               "所在的文件系统不支持绕过缓存读取，校验的是系统缓存中的内容。";
    };
    const std::string strNotice = notice(strDest);
    // Without the refusal, no notice (the test's folder allows reads past the cache, or the
    // report says it does not).
    const ChildRun plain =
        test::RunChild({TORAVEL_CLI, "verify", "-q", "--json", maps.strSource, strDest, strParams});
    EXPECT_EQ(plain.nExit, 0) << plain.strErr;
    const bool bFromStorage = nlohmann::json::parse(plain.strOut)["readFromStorage"];
    EXPECT_EQ(plain.strErr.find(strNotice) == std::string::npos, bFromStorage) << plain.strErr;
    struct Case {
        const char* pszSuffix; // of the files whose uncached open is refused
        bool bParams;          // whether verify is given the params file
        bool bDestNamed;
        bool bParamsNamed;
    };
    const Case cases[] = {
        {"/expected.Map", false, true, false},
        {"/expected.Map", true, true, false},
        {"/expected.Params", true, false, true},
        {"", true, true, true},
    };
    for (const Case& c : cases) {
        for (const bool bJson : {false, true}) {
            SCOPED_TRACE(std::string(c.pszSuffix) + (c.bParams ? " with params" : "") +
                         (bJson ? " --json" : ""));
            std::vector<std::string> args = {TORAVEL_CLI_FAULTYIO, "verify", "-q", maps.strSource,
                                             strDest};
            if (c.bParams) {
                args.push_back(strParams);
            }
            if (bJson) {
                args.push_back("--json");
            }
            const ChildRun run = test::RunChild(
                args, {.env = {{"TORAVEL_FAULT", "uncached:" + std::string(c.pszSuffix) + ":" +
                                                     std::to_string(EINVAL)}}});
            EXPECT_EQ(run.nExit, 0) << run.strErr;
            // A folder that allows no read past the cache names each file read.
            EXPECT_EQ(run.strErr.find(strNotice) != std::string::npos,
                      c.bDestNamed || !bFromStorage)
                << run.strErr;
            EXPECT_EQ(run.strErr.find(notice(strParams)) != std::string::npos,
                      (c.bParamsNamed || !bFromStorage) && c.bParams)
                << run.strErr;
            if (bJson) {
                EXPECT_EQ(nlohmann::json::parse(run.strOut)["readFromStorage"], false);
            }
        }
    }
}

// A run stopped (Ctrl+Z, SIGTSTP) and continued says the same time in its texts as in its report:
// the time the run took, by one clock.
TEST(CliHostile, StoppedAndContinuedRunCountsOneClock) {
    MapSet maps(kSlowLbas);
    ChildProcess running(
        {TORAVEL_CLI_SLOWIO, "--json", maps.strSource, maps.strDest, maps.strParams},
        kSlowDestination);
    ASSERT_TRUE(running.WaitForError("开始转换统计"));
    // SIGSTOP stops the run as Ctrl+Z's SIGTSTP does; unlike SIGTSTP, the system never discards
    // it when the test runs in a process group without a controlling terminal.
    running.Signal(SIGSTOP);
    std::this_thread::sleep_for(4s);
    running.Signal(SIGCONT);
    ASSERT_EQ(running.WaitFor(60s), 0) << running.Err();
    const double dElapsed = nlohmann::json::parse(running.Out())["elapsedSeconds"];
    std::smatch match;
    const std::string strErr = running.Err();
    ASSERT_TRUE(std::regex_search(strErr, match, std::regex("转换完毕，用时([0-9]+)秒"))) << strErr;
    const double dShown = std::stod(match[1].str());
    // Whole seconds, rounded down, of a clock read a moment before the report's.
    EXPECT_LE(dShown, dElapsed);
    EXPECT_GT(dShown + 1.5, dElapsed) << strErr;
    EXPECT_GE(dElapsed, 4.0);
}

// While one run holds its destination and params file, a second run that names either is refused
// at once; the first run goes on unharmed.
TEST(CliHostile, FileInUseByAnotherRun) {
    MapSet first(kSlowLbas);
    MapSet other(5000);
    const Bytes otherDest = test::ReadBytes(other.strDest);
    const Bytes otherParams = test::ReadBytes(other.strParams);
    ChildProcess running(first.Args(TORAVEL_CLI_SLOWIO), kSlowDestination);
    ASSERT_TRUE(running.WaitForError("开始转换统计"));

    struct Case {
        const char* pszName;
        std::vector<std::string> args;
        std::string strText;
    };
    const Case cases[] = {
        {"same destination",
         {TORAVEL_CLI, first.strSource, first.strDest, other.strParams},
         MessageText(kInUse, first.strDest)},
        {"same params",
         {TORAVEL_CLI, other.strSource, other.strDest, first.strParams},
         MessageText(kInUse, first.strParams)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ChildProcess second(c.args);
        EXPECT_EQ(second.WaitFor(60s), 1);
        EXPECT_NE(second.Err().find(c.strText), std::string::npos) << second.Err();
    }
    EXPECT_TRUE(test::ReadBytes(other.strDest) == otherDest);
    EXPECT_TRUE(test::ReadBytes(other.strParams) == otherParams);

    EXPECT_EQ(running.WaitFor(60s), 0) << running.Err();
    EXPECT_EQ(test::ReadBytes(first.strDest), first.Expected("expected.Map"));
    EXPECT_EQ(test::ReadBytes(first.strParams), first.Expected("expected.Params"));
}

// A destination that another program cuts short during the run ends the run with a failure; it
// is never lengthened again with zeros.
TEST(CliHostile, DestinationTruncatedDuringARun) {
    MapSet maps(kSlowLbas);
    const Bytes params = test::ReadBytes(maps.strParams);
    ChildProcess running(maps.Args(TORAVEL_CLI_SLOWIO), kSlowDestination);
    ASSERT_TRUE(running.WaitForError("开始转换统计"));
    std::filesystem::resize_file(maps.strDest, kSlowLbas / 2);
    EXPECT_EQ(running.WaitFor(60s), 1);
    EXPECT_NE(running.Err().find(MessageText(kSave, maps.strDest)), std::string::npos)
        << running.Err();
    EXPECT_EQ(running.Err().find("转换完毕"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(maps.strDest), kSlowLbas / 2);
    EXPECT_EQ(test::ReadBytes(maps.strParams), params);
}

// Bytes that the disk fails to keep are never reported done: a flush that fails is the save
// failure of that file, exit 1, and no completion.
TEST(CliHostile, FlushFailure) {
    for (PathOf pPath : {kDst, kPar}) {
        MapSet maps(3'000'000);
        const std::string strSuffix = pPath == kDst ? "/velmar.Map" : "/task.Params";
        ChildProcess run(
            maps.Args(TORAVEL_CLI_FAULTYIO),
            {.env = {{"TORAVEL_FAULT", "flush:" + strSuffix + ":" + std::to_string(EIO)}}});
        EXPECT_EQ(run.WaitFor(60s), 1);
        EXPECT_NE(run.Err().find(MessageText(kSave, maps.*pPath)), std::string::npos) << run.Err();
        EXPECT_EQ(run.Err().find("转换完毕"), std::string::npos) << run.Err();
    }
}

// The files of a folder whose names end with ".tmp": the temporary outputs.
std::vector<std::string> TemporaryFiles(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string strName = test::Utf8(entry.path().filename());
        if (strName.size() > 4 && strName.compare(strName.size() - 4, 4, ".tmp") == 0) {
            names.push_back(strName);
        }
    }
    return names;
}

// A map whose head changes at every LBA, so that its domain file is long (26 bytes per LBA).
std::string AlternatingMap(const TempDir& dir, std::size_t nLbas) {
    Bytes map(nLbas + 2047, 0x01);
    for (std::size_t i = 0; i < nLbas; ++i) {
        map[i] = i % 2 == 0 ? 0x01 : 0x11;
    }
    const std::string strMap = dir.File("alternating.bin");
    test::WriteBytes(strMap, map);
    return strMap;
}

// Ctrl+C, SIGTERM or SIGHUP while the output is written: the process ends as the signal asks, the
// temporary file goes with it and the older output stays as it was.
TEST(CliHostile, OutputStoppedBySignal) {
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(nSignal);
        struct sigaction current {};
        if (::sigaction(nSignal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue; // ignored by whoever started the tests, so by the program too (nohup)
        }
        TempDir dir;
        const std::string strMap = AlternatingMap(dir, 40000); // 1 MiB of domain: 16 slow writes
        const std::string strOut = dir.File("rescue.map");
        const Bytes older(5000, '#');
        test::WriteBytes(strOut, older);
        ChildProcess run(
            {TORAVEL_CLI_SLOWIO, "domain", strMap, "--head", "0", "-o", strOut, "--force"},
            {.env = {{"TORAVEL_SLOW_WRITES", ".tmp:300"}}});
        // Once the temporary file is there, the run is writing (or about to).
        for (int i = 0; i < 6000 && TemporaryFiles(dir).empty(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(TemporaryFiles(dir).size(), 1u) << run.Err();
        run.Signal(nSignal);
        const std::optional<int> nExit = run.WaitFor(60s);
        ASSERT_TRUE(nExit.has_value());
        EXPECT_EQ(*nExit, 128 + nSignal) << run.Err();
        EXPECT_EQ(test::ReadBytes(strOut), older);
        EXPECT_TRUE(TemporaryFiles(dir).empty());
    }
}

// The lines of a mapfile but its comments.
std::string BlockLines(const std::string& strPath) {
    const Bytes bytes = test::ReadBytes(strPath);
    std::string strLines;
    for (std::size_t nAt = 0; nAt < bytes.size();) {
        const auto it =
            std::find(bytes.begin() + static_cast<std::ptrdiff_t>(nAt), bytes.end(), '\n');
        const auto nEnd = static_cast<std::size_t>(it - bytes.begin()) + 1;
        if (bytes[nAt] != '#') {
            strLines.append(bytes.begin() + static_cast<std::ptrdiff_t>(nAt), it);
            strLines += '\n';
        }
        nAt = nEnd;
    }
    return strLines;
}

// A stop signal that the program was started to ignore (SIGHUP under nohup, SIGINT in a shell's
// background job) stays ignored while the output is written: the run completes and writes it.
TEST(CliHostile, IgnoredSignalStaysIgnoredWhileOutputIsWritten) {
    TempDir dir;
    const std::string strMap = AlternatingMap(dir, 10000); // 4 slow writes
    const std::string strExpected = dir.File("expected.map");
    ASSERT_EQ(
        test::RunChild({TORAVEL_CLI, "domain", "-q", strMap, "--head", "0", "-o", strExpected})
            .nExit,
        0);
    for (const auto& [nSignal, pszName] :
         {std::pair{SIGHUP, "HUP"}, std::pair{SIGINT, "INT"}, std::pair{SIGTERM, "TERM"}}) {
        SCOPED_TRACE(pszName);
        const std::string strOut = dir.File(std::string("rescue-") + pszName + ".map");
        // The shell sets the signal ignored, as nohup does, and becomes the program.
        ChildProcess run({"sh", "-c", std::string("trap '' ") + pszName + "; exec \"$@\"", "sh",
                          TORAVEL_CLI_SLOWIO, "domain", "-q", strMap, "--head", "0", "-o", strOut},
                         {.env = {{"TORAVEL_SLOW_WRITES", ".tmp:300"}}});
        for (int i = 0; i < 6000 && TemporaryFiles(dir).empty(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(TemporaryFiles(dir).size(), 1u) << run.Err();
        run.Signal(nSignal);
        const std::optional<int> nExit = run.WaitFor(60s);
        ASSERT_TRUE(nExit.has_value());
        EXPECT_EQ(*nExit, 0) << run.Err();
        ASSERT_TRUE(std::filesystem::exists(strOut));
        EXPECT_TRUE(BlockLines(strOut) == BlockLines(strExpected));
        EXPECT_TRUE(TemporaryFiles(dir).empty());
    }
}

// An existing output without --force is refused before anything is written: on a full disk the
// user reads that the file exists, not that the disk is full, and no temporary file was made.
TEST(CliHostile, ExistingOutputIsRefusedBeforeItIsWritten) {
    for (const bool bPicture : {false, true}) {
        SCOPED_TRACE(bPicture ? "picture" : "domain");
        TempDir dir;
        const std::string strMap = AlternatingMap(dir, 40000);
        const std::string strOut = dir.File("out");
        const Bytes older(5000, '#');
        test::WriteBytes(strOut, older);
        std::vector<std::string> args = {TORAVEL_CLI_FAULTYIO, "--json"};
        if (bPicture) {
            args.insert(args.begin() + 1, {"picture", strMap, strOut});
        } else {
            args.insert(args.begin() + 1, {"domain", strMap, "--head", "0", "-o", strOut});
        }
        const test::ChildRun run = test::RunChild(
            args, {.env = {{"TORAVEL_FAULT", "write:.tmp:" + std::to_string(ENOSPC)}}});
        EXPECT_EQ(run.nExit, 1);
        const std::string strText =
            MessageText("文件%s已存在，没有替换它！要替换，请加 --force。", strOut);
        EXPECT_EQ(run.strErr, strText + "\n");
        EXPECT_EQ(nlohmann::json::parse(run.strOut)["failure"], strText);
        EXPECT_EQ(test::ReadBytes(strOut), older);
        EXPECT_TRUE(TemporaryFiles(dir).empty());
    }
}

// A disk that fills up or fails while the output is written: exit 1 with the save failure and the
// system's reason, the older output as it was, no temporary file; and a map that cannot be read
// fails with the read's reason.
TEST(CliHostile, OutputOnAFailingDisk) {
    struct Case {
        const char* pszName;
        bool bPicture;
        std::string strFault;
        std::string strReason;
    };
    const Case cases[] = {
        {"domain on a full disk", false, "write:.tmp:" + std::to_string(ENOSPC) + ":70000",
         "磁盘空间不足"},
        {"domain flush fails", false, "flush:.tmp:" + std::to_string(EIO), "磁盘读写错误"},
        {"picture on a full disk", true, "write:.tmp:" + std::to_string(ENOSPC) + ":100",
         "磁盘空间不足"},
        {"picture flush fails", true, "flush:.tmp:" + std::to_string(EIO), "磁盘读写错误"},
        {"map read fails", true, "read:alternating.bin:" + std::to_string(EIO), "磁盘读写错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const std::string strMap = AlternatingMap(dir, 40000);
        const std::string strOut = dir.File("out");
        const Bytes older(5000, '#');
        test::WriteBytes(strOut, older);
        std::vector<std::string> args = {TORAVEL_CLI_FAULTYIO, "--json", "--force"};
        if (c.bPicture) {
            args.insert(args.begin() + 1, {"picture", strMap, strOut});
        } else {
            args.insert(args.begin() + 1, {"domain", strMap, "--head", "0", "-o", strOut});
        }
        const test::ChildRun run = test::RunChild(args, {.env = {{"TORAVEL_FAULT", c.strFault}}});
        EXPECT_EQ(run.nExit, 1);
        const std::string strText = c.strFault.starts_with("read") ? MessageText(kLoad, strMap)
                                                                   : MessageText(kSave, strOut);
        EXPECT_EQ(run.strErr, strText + "\n原因：" + c.strReason + "\n");
        const nlohmann::json report = nlohmann::json::parse(run.strOut);
        EXPECT_EQ(report["outcome"], "failed");
        EXPECT_EQ(report["failure"], strText);
        EXPECT_EQ(report["reason"], c.strReason);
        EXPECT_EQ(test::ReadBytes(strOut), older);
        EXPECT_TRUE(TemporaryFiles(dir).empty());
    }
}

#endif

} // namespace
} // namespace toravel
