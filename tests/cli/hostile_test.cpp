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
#include <optional>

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

#ifndef _WIN32

// A map large enough that a run on the slowed-down destination (50 ms per MiB written) lasts
// three seconds.
constexpr std::uint64_t kSlowLbas = 64 << 20;
const ChildSetup kSlowDestination{.env = {{"TORAVEL_SLOW_WRITES", "/velmar.Map:50"}}};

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
