// toravel-cli against hostile and unlucky input: one file named twice, files of the wrong kind, a
// params path that can never be written, a file in use by another run, a destination cut short
// during a run and a disk that fails to keep what was written. Each run must end at once with its
// failure, exit 1, and leave every file as it was.
#include "support/childprocess.h"
#include "support/testfiles.h"

#include <cerrno>
#include <chrono>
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

// A generated map set with its expected outcome.
struct MapSet {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");

    explicit MapSet(std::uint64_t nLbas) {
        if (test::RunChild({TORAVEL_MKMAPS, "--expect", "--lbas", std::to_string(nLbas), "--heads",
                            "5", test::Utf8(dir.Path())})
                .nExit != 0) {
            throw std::runtime_error("toravel-mkmaps failed");
        }
    }
    std::vector<std::string> Args(const char* pszProgram = TORAVEL_CLI) const {
        return {pszProgram, strSource, strDest, strParams};
    }
    Bytes Expected(const char* pszName) const { return test::ReadBytes(dir.File(pszName)); }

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
                         test::WriteBytes(strText, Bytes(strLines.begin(), strLines.end()));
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

// Where the destination's file system allows no read past the cache, verify says that what it
// compared is the cache, in its text and in its report.
TEST(CliHostile, VerifySaysWhenItReadTheCache) {
    MapSet maps(5000);
    const std::string strDest = maps.dir.File("expected.Map");
    const ChildSetup refused{
        .env = {{"TORAVEL_FAULT", "uncached:/expected.Map:" + std::to_string(EINVAL)}}};
    const std::string strNotice =
        "注意：文件" + strDest + "所在的文件系统不支持绕过缓存读取，校验的是系统缓存中的内容。";
    for (const bool bJson : {false, true}) {
        std::vector<std::string> args = {TORAVEL_CLI_FAULTYIO, "verify", "-q", maps.strSource,
                                         strDest};
        if (bJson) {
            args.push_back("--json");
        }
        const ChildRun run = test::RunChild(args, refused);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_NE(run.strErr.find(strNotice), std::string::npos) << run.strErr;
        if (bJson) {
            EXPECT_EQ(nlohmann::json::parse(run.strOut)["readFromStorage"], false);
        }
    }
    // Without the refusal, no notice (the test's folder allows reads past the cache, or the
    // report says it does not).
    const ChildRun run =
        test::RunChild({TORAVEL_CLI, "verify", "-q", "--json", maps.strSource, strDest});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    const bool bFromStorage = nlohmann::json::parse(run.strOut)["readFromStorage"];
    EXPECT_EQ(run.strErr.find(strNotice) == std::string::npos, bFromStorage) << run.strErr;
}

// A run stopped (Ctrl+Z, SIGTSTP) and continued says the same time in its texts as in its report:
// the time the run took, by one clock.
TEST(CliHostile, StoppedAndContinuedRunCountsOneClock) {
    MapSet maps(kSlowLbas);
    ChildProcess running(
        {TORAVEL_CLI_SLOWIO, "--json", maps.strSource, maps.strDest, maps.strParams},
        kSlowDestination);
    ASSERT_TRUE(running.WaitForError("开始转换统计"));
    running.Signal(SIGTSTP);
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

#endif

} // namespace
} // namespace toravel
