// The folder watch behind the map view's following of a ddrescue mapfile: a call for each way a
// program may save the file, none for other files of its folder, none once stopped.
#include "platform/filewatch.h"
#include "support/testfiles.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <thread>

using namespace toravel;
using toravel::test::Bytes;
using toravel::test::TempDir;

namespace {

constexpr std::chrono::milliseconds kQuiet{250};

// Waits until fnDone or the time is up; fnDone's last answer.
bool WaitFor(const std::function<bool()>& fnDone,
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fnDone() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fnDone();
}

std::filesystem::path U8(const std::string& strPath) {
    return std::filesystem::u8path(strPath);
}

struct SaveCase {
    const char* pszName;
    // Saves the file at strPath anew.
    std::function<void(const std::string& strPath)> fnSave;
};

void PrintTo(const SaveCase& save, std::ostream* pOut) {
    *pOut << save.pszName;
}

class FileWatchTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(FileWatchTest, SaveCallsBackOnce) {
    TempDir dir;
    const std::string strPath = dir.File("disk.mapfile");
    test::WriteBytes(strPath, Bytes(100, '1'));
    std::atomic<int> nCalls = 0;
    platform::CFileWatch watch;
    ASSERT_TRUE(watch.Start(strPath, kQuiet, [&] { ++nCalls; }));
    EXPECT_TRUE(watch.IsWatching());
    GetParam().fnSave(strPath);
    EXPECT_TRUE(WaitFor([&] { return nCalls.load() > 0; }));
    // The steps of one save come as one call.
    std::this_thread::sleep_for(4 * kQuiet);
    EXPECT_EQ(nCalls.load(), 1);
    watch.Stop();
    EXPECT_FALSE(watch.IsWatching());
    GetParam().fnSave(strPath);
    std::this_thread::sleep_for(4 * kQuiet);
    EXPECT_EQ(nCalls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FileWatchTest,
    ::testing::Values(
        // As ddrescue saves: a new file renamed over the name, the old one a moment as .bak.
        SaveCase{"RenameOver",
                 [](const std::string& strPath) {
                     test::WriteBytes(strPath + ".new", Bytes(200, '2'));
                     std::filesystem::rename(U8(strPath), U8(strPath + ".bak"));
                     std::filesystem::rename(U8(strPath + ".new"), U8(strPath));
                     std::filesystem::remove(U8(strPath + ".bak"));
                 }},
        SaveCase{"InPlace",
                 [](const std::string& strPath) { test::WriteBytes(strPath, Bytes(100, '3')); }},
        SaveCase{"Removed",
                 [](const std::string& strPath) { std::filesystem::remove(U8(strPath)); }}),
    [](const ::testing::TestParamInfo<SaveCase>& param) { return param.param.pszName; });

TEST(FileWatchOthersTest, OtherFilesOfTheFolderCallNothing) {
    TempDir dir;
    const std::string strPath = dir.File("disk.mapfile");
    test::WriteBytes(strPath, Bytes(100, '1'));
    std::atomic<int> nCalls = 0;
    platform::CFileWatch watch;
    ASSERT_TRUE(watch.Start(strPath, kQuiet, [&] { ++nCalls; }));
    // The image beside it, and a name that only begins like the mapfile's.
    test::WriteBytes(dir.File("disk.img"), Bytes(4096, 0));
    test::WriteBytes(dir.File("disk.mapfile.bak"), Bytes(10, 0));
    std::filesystem::remove(U8(dir.File("disk.mapfile.bak")));
    std::this_thread::sleep_for(6 * kQuiet);
    EXPECT_EQ(nCalls.load(), 0);
    // Then the mapfile itself.
    test::WriteBytes(strPath, Bytes(100, '2'));
    EXPECT_TRUE(WaitFor([&] { return nCalls.load() == 1; }));
}

TEST(FileWatchOthersTest, AFolderThatDoesNotExistIsRefused) {
    TempDir dir;
    platform::CFileWatch watch;
    EXPECT_FALSE(watch.Start(dir.File("none") + "/disk.mapfile", kQuiet, [] {}));
    EXPECT_FALSE(watch.IsWatching());
}

} // namespace
