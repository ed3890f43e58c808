#include "convert/byterule.h"
#include "convert/convertjob.h"
#include "mapping/filemapping.h"
#ifdef TORAVEL_FAULTY_IO
#include "support/faultyio.h"
#endif
#include "support/testfiles.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace toravel {
namespace {

using test::Bytes;
using test::TempDir;

constexpr std::uint64_t W = CFileMapping::kWindowSize;

// A host that writes down every host operation, in order.
class RecordingHost : public CConvertJob {
public:
    std::vector<std::string> events;
    bool bTimerRunning = false;

protected:
    void SetStatusText(const std::string& strText) override {
        events.push_back("status:" + strText);
    }
    void SetProgressPos(int nPos) override { events.push_back("pos:" + std::to_string(nPos)); }
    void StartProgressTimer() override {
        bTimerRunning = true;
        events.push_back("timer:start");
    }
    void StopProgressTimer() override {
        bTimerRunning = false;
        events.push_back("timer:stop");
    }
    void ShowMessageBox(const std::string& strText, std::uint32_t nType) override {
        events.push_back("box:" + std::to_string(nType) + ":" + strText);
    }
};

void ExpectIdle(const RecordingHost& host) {
    EXPECT_EQ(host.m_bConverting, 0u);
    EXPECT_EQ(host.m_bCancelRequested, 0u);
    EXPECT_EQ(host.m_bStopRequested, 0u);
    EXPECT_FALSE(host.bTimerRunning);
}

Bytes Translated(const Bytes& source, std::size_t nCount) {
    Bytes out(nCount);
    HeadMask nMask = 0;
    for (std::size_t i = 0; i < nCount; ++i) {
        out[i] = TranslateMapByte(source[i], nMask);
    }
    return out;
}

Bytes Params(std::uint8_t btHeadCount) {
    Bytes bytes(248);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    bytes[212] = btHeadCount;
    return bytes;
}

// A small map set: nLbas LBAs using heads 0 to 2 (and some bytes with none), a tail that names
// heads 10 to 14, a destination of 0x77 bytes and a params file.
struct MapSet {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");
    Bytes source;

    explicit MapSet(std::size_t nLbas) {
        for (std::size_t i = 0; i < nLbas; ++i) {
            source.push_back(
                static_cast<std::uint8_t>(i % 7 == 6 ? 0xF2 : (i % 3) << 4 | (i % 16)));
        }
        for (std::size_t i = 0; i < 2047; ++i) {
            source.push_back(static_cast<std::uint8_t>((10 + i % 5) << 4 | 3));
        }
        test::WriteBytes(strSource, source);
        test::WriteBytes(strDest, Bytes(nLbas, 0x77));
        test::WriteBytes(strParams, Params(0xEE));
    }
    void SetPaths(CConvertJob& job) const { job.SetPaths({strSource, strDest, strParams}); }
};

TEST(ConvertJob, CompletedRun) {
    for (std::size_t nLbas : {std::size_t{1}, std::size_t{5000}, std::size_t{300000}}) {
        SCOPED_TRACE(nLbas);
        MapSet maps(nLbas);
        RecordingHost host;
        maps.SetPaths(host);
        EXPECT_TRUE(host.Convert());

        const std::string strMax = std::to_string(nLbas - 1);
        const std::vector<std::string> expected = {
            "status:开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = " + strMax,
            "timer:start",
            "pos:0",
            "timer:stop",
            "pos:100",
            "status:转换完毕，用时0秒，当前 LBA = " + strMax + "，MaxLba = " + strMax,
            "box:0:转换完毕，用时0秒",
        };
        EXPECT_EQ(host.events, expected);
        EXPECT_EQ(test::ReadBytes(maps.strDest), Translated(maps.source, nLbas));
        // Heads 0, 1 and 2 at most; the tail's heads do not count.
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(nLbas == 1 ? 1 : 3));
        EXPECT_EQ(host.m_nCurLba, nLbas - 1);
        EXPECT_EQ(host.LastRun().nTranslatedLbas, nLbas);
        EXPECT_EQ(host.LastRun().nOutcome, ERunOutcome::Completed);
        ExpectIdle(host);
    }
}

// Requests made before the loop's first test: nothing is translated, the params are still
// written (no heads), and only a cancel is reported.
TEST(ConvertJob, CancelAndStopBeforeTheFirstLba) {
    for (bool bStop : {false, true}) {
        SCOPED_TRACE(bStop ? "stop" : "cancel");
        MapSet maps(3000);
        RecordingHost host;
        maps.SetPaths(host);
        host.m_bCancelRequested = 1;
        host.m_bStopRequested = bStop ? 1 : 0;
        EXPECT_TRUE(host.Convert());

        std::vector<std::string> expected = {
            "status:开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = 2999",
            "timer:start",
            "pos:0",
            "timer:stop",
        };
        if (!bStop) {
            expected.push_back("status:转换取消，用时0秒，当前 LBA = 0，MaxLba = 2999");
            expected.push_back("box:0:转换已取消");
        }
        EXPECT_EQ(host.events, expected);
        EXPECT_EQ(test::ReadBytes(maps.strDest), Bytes(3000, 0x77));
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(0));
        EXPECT_EQ(host.LastRun().nOutcome, bStop ? ERunOutcome::Stopped : ERunOutcome::Cancelled);
        EXPECT_EQ(host.LastRun().nTranslatedLbas, 0u);
        ExpectIdle(host);
    }
}

TEST(ConvertJob, FailuresBeforeTheLoop) {
    struct Case {
        const char* pszName;
        std::function<void(MapSet&)> setup;
        const char* pszFormat;
        bool bNamesSource;
    };
    const Case cases[] = {
        {"missing source", [](MapSet& m) { std::filesystem::remove(m.strSource); },
         "打开文件%s失败！", true},
        {"empty source", [](MapSet& m) { test::WriteBytes(m.strSource, {}); }, "打开文件%s失败！",
         true},
        {"source of 2047 bytes", [](MapSet& m) { test::WriteBytes(m.strSource, Bytes(2047, 1)); },
         "文件%s不是合法的Udma Map文件！", true},
        {"missing destination", [](MapSet& m) { std::filesystem::remove(m.strDest); },
         "打开文件%s失败！", false},
        {"empty destination", [](MapSet& m) { test::WriteBytes(m.strDest, {}); },
         "打开文件%s失败！", false},
        {"destination one byte short",
         [](MapSet& m) { test::WriteBytes(m.strDest, Bytes(999, 0x77)); },
         "文件%s不是相匹配的Kestrix.Map文件！", false},
        {"destination one byte long",
         [](MapSet& m) { test::WriteBytes(m.strDest, Bytes(1001, 0x77)); },
         "文件%s不是相匹配的Kestrix.Map文件！", false},
        {"source as destination", [](MapSet& m) { m.strDest = m.strSource; },
         "文件%s不是相匹配的Kestrix.Map文件！", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(1000);
        c.setup(maps);
        const bool bSourceExisted = std::filesystem::exists(maps.strSource);
        const bool bDestExisted = std::filesystem::exists(maps.strDest);
        RecordingHost host;
        maps.SetPaths(host);
        EXPECT_FALSE(host.Convert());

        std::string strText = c.pszFormat;
        strText.replace(strText.find("%s"), 2, c.bNamesSource ? maps.strSource : maps.strDest);
        EXPECT_EQ(host.events,
                  (std::vector<std::string>{"status:" + strText, "box:64:" + strText}));
        EXPECT_EQ(host.LastRun().strFailure, strText);
        // Nothing is created, nothing translated, the params untouched.
        EXPECT_EQ(std::filesystem::exists(maps.strSource), bSourceExisted);
        EXPECT_EQ(std::filesystem::exists(maps.strDest), bDestExisted);
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(0xEE));
        ExpectIdle(host);
    }
}

#ifdef TORAVEL_FAULTY_IO
// A drive that fails while the maps are translated: the run ends with the failure alone, never with
// a completion report over bytes that did not reach the file, and the params are not touched.
TEST(ConvertJob, ReadAndWriteFailuresDuringTheLoop) {
    struct Case {
        const char* pszName;
        test::FaultCall nCall;
        const char* pszFile;
        int nErrno;
        const char* pszFormat;
    };
    const Case cases[] = {
        {"destination full", test::FaultCall::Write, "velmar.Map", ENOSPC, "保存文件%s失败！"},
        {"source unreadable", test::FaultCall::Read, "udma.bin", EIO, "加载文件%s失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(5'000'000);
        RecordingHost host;
        maps.SetPaths(host);
        test::ScopedFault fault(c.nCall, c.pszFile, c.nErrno, 2 * CConvertJob::kIoBytes);
        EXPECT_FALSE(host.Convert());
        EXPECT_GT(fault.Failures(), 0);

        std::string strText = c.pszFormat;
        strText.replace(strText.find("%s"), 2, maps.dir.File(c.pszFile));
        const std::vector<std::string> expected = {
            "status:开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = 4999999",
            "timer:start",
            "pos:0",
            "timer:stop",
            "status:" + strText,
            "box:64:" + strText,
        };
        EXPECT_EQ(host.events, expected);
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(0xEE));
        EXPECT_EQ(host.LastRun().nOutcome, ERunOutcome::Failed);
        ExpectIdle(host);
    }
}

#endif

// A params file that cannot be loaded or saved: the completion report comes first, then the
// failure, and the run is a failure.
TEST(ConvertJob, ParamsFailuresAfterACompletedRun) {
    enum class Fault { None, Write, Flush };
    struct Case {
        const char* pszName;
        Fault nFault;
        const char* pszFormat;
    };
    const Case cases[] = {
        {"unloadable", Fault::None, "加载文件%s失败！"},
#ifdef TORAVEL_FAULTY_IO
        {"disk full", Fault::Write, "保存文件%s失败！"},
        {"flush fails", Fault::Flush, "保存文件%s失败！"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(1000);
        if (c.nFault == Fault::None) {
            maps.strParams = test::Utf8(maps.dir.Path()); // a folder cannot be loaded
        }
#ifdef TORAVEL_FAULTY_IO
        std::optional<test::ScopedFault> fault;
        if (c.nFault != Fault::None) {
            fault.emplace(c.nFault == Fault::Flush ? test::FaultCall::Flush
                                                   : test::FaultCall::Write,
                          "task.Params", c.nFault == Fault::Flush ? EIO : ENOSPC);
        }
#endif
        RecordingHost host;
        maps.SetPaths(host);
        EXPECT_FALSE(host.Convert());

        std::string strFailure = c.pszFormat;
        strFailure.replace(strFailure.find("%s"), 2, maps.strParams);
        const std::vector<std::string> expected = {
            "status:开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = 999",
            "timer:start",
            "pos:0",
            "timer:stop",
            "pos:100",
            "status:转换完毕，用时0秒，当前 LBA = 999，MaxLba = 999",
            "box:0:转换完毕，用时0秒",
            "status:" + strFailure,
            "box:64:" + strFailure,
        };
        EXPECT_EQ(host.events, expected);
        EXPECT_EQ(test::ReadBytes(maps.strDest), Translated(maps.source, 1000));
        EXPECT_EQ(host.LastRun().nOutcome, ERunOutcome::Failed);
        ExpectIdle(host);
    }
}

TEST(ConvertJob, ReadOnlySourceIsConvertedAndLeftAlone) {
    MapSet maps(4000);
    test::MakeReadOnly(maps.strSource);
    const auto mtime = std::filesystem::last_write_time(maps.strSource);
    test::ScopedFilePermissions permissions;
    RecordingHost host;
    maps.SetPaths(host);
    EXPECT_TRUE(host.Convert());
    EXPECT_EQ(test::ReadBytes(maps.strDest), Translated(maps.source, 4000));
    EXPECT_EQ(test::ReadBytes(maps.strSource), maps.source);
    EXPECT_EQ(std::filesystem::last_write_time(maps.strSource), mtime);
}

// Paths in Chinese, with blanks, and files that other programs hold open for reading and writing.
TEST(ConvertJob, ChinesePathsAndSharedFiles) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.Path() / std::filesystem::path(u8"映射 文件"));
    const std::string strSource = dir.File("映射 文件/源 映射.bin");
    const std::string strDest = dir.File("映射 文件/目标.Map");
    const std::string strParams = dir.File("映射 文件/任务.Params");
    Bytes source(5000 + 2047, 0x23);
    test::WriteBytes(strSource, source);
    test::WriteBytes(strDest, Bytes(5000, 0));
    test::WriteBytes(strParams, Params(0xEE));
    // Held open by someone else meanwhile, with read and write sharing.
    std::fstream other(std::filesystem::path(std::u8string(strDest.begin(), strDest.end())),
                       std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(other.is_open());

    RecordingHost host;
    host.SetPaths({strSource, strDest, strParams});
    EXPECT_TRUE(host.Convert()) << host.LastRun().strFailure;
    EXPECT_EQ(test::ReadBytes(strDest), Bytes(5000, 0x36));
    EXPECT_EQ(test::ReadBytes(strParams), Params(1));

    // A failure names the path as given.
    std::filesystem::remove(
        std::filesystem::path(std::u8string(strSource.begin(), strSource.end())));
    RecordingHost failing;
    failing.SetPaths({strSource, strDest, strParams});
    EXPECT_FALSE(failing.Convert());
    EXPECT_EQ(failing.LastRun().strFailure, "打开文件" + strSource + "失败！");
}

// Bytes around every window boundary of a map of more than two windows, the last one short.
struct BigMapSet {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");
    std::uint64_t nLbas;
    std::vector<std::pair<std::uint64_t, Bytes>> patches;

    explicit BigMapSet(std::uint64_t nLbasIn) : nLbas(nLbasIn) {
        test::MakeSparse(strSource, nLbas + 2047);
        test::MakeSparse(strDest, nLbas);
        test::WriteBytes(strParams, Params(0xEE));
    }
    // Puts bytes of one head around an offset of the source.
    void Patch(std::uint64_t nOffset, std::uint8_t nHead) {
        Bytes bytes(64);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(nHead << 4 | (i % 16));
        }
        test::PatchBytes(strSource, nOffset - 32, bytes);
        patches.emplace_back(nOffset - 32, bytes);
    }
};

TEST(ConvertJob, MapsOfSeveralWindows) {
    BigMapSet maps(2 * W + 5000);
    maps.Patch(W, 3);
    maps.Patch(2 * W, 5);
    maps.Patch(maps.nLbas - 32, 7); // the last LBAs
    RecordingHost host;
    host.SetPaths({maps.strSource, maps.strDest, maps.strParams});
    ASSERT_TRUE(host.Convert());

    for (const auto& [nOffset, bytes] : maps.patches) {
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, nOffset, bytes.size()),
                  Translated(bytes, bytes.size()))
            << nOffset;
    }
    // Zero bytes elsewhere: head 0, code 0.
    EXPECT_EQ(test::ReadBytesAt(maps.strDest, 0, 16), Bytes(16, 0x10));
    EXPECT_EQ(test::ReadBytesAt(maps.strDest, W + 4096, 16), Bytes(16, 0x10));
    EXPECT_EQ(test::ReadBytes(maps.strParams), Params(4)); // heads 0, 3, 5 and 7
    EXPECT_EQ(host.m_nCurLba, maps.nLbas - 1);
}

// A map of more than 4 GiB: 64-bit LBAs in every text, windows beyond the 4 GiB offset. It writes
// 4 GiB, so the sanitizer builds leave it out.
TEST(ConvertJob, LargeMapBeyondFourGiB) {
    const std::uint64_t nLbas = (std::uint64_t{1} << 32) + 3 * W / 2;
    BigMapSet maps(nLbas);
    maps.Patch(std::uint64_t{1} << 32, 4);
    maps.Patch(nLbas - 32, 12);
    RecordingHost host;
    host.SetPaths({maps.strSource, maps.strDest, maps.strParams});
    ASSERT_TRUE(host.Convert()) << host.LastRun().strFailure;
    for (const auto& [nOffset, bytes] : maps.patches) {
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, nOffset, bytes.size()),
                  Translated(bytes, bytes.size()))
            << nOffset;
    }
    const std::string strMax = std::to_string(nLbas - 1);
    EXPECT_EQ(host.events[0], "status:开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = " + strMax);
    EXPECT_EQ(host.events[5],
              "status:转换完毕，用时0秒，当前 LBA = " + strMax + "，MaxLba = " + strMax);
    EXPECT_EQ(test::ReadBytes(maps.strParams), Params(3)); // heads 0, 4 and 12
}

// A cancel from another thread lands mid-run: the destination holds translated bytes exactly up
// to the LBA reported and untouched bytes after it, and the head count covers the translated
// part alone. The cancel races a fast job, so a run that finished first is tried again.
TEST(ConvertJob, CancelFromAnotherThreadMidRun) {
    const std::uint64_t nLbas = 3 * W + 12345;
    const std::uint64_t nCancelAt = W + 3 * CConvertJob::kPublishLbas + 17;
    bool bCancelledMidRun = false;
    for (int nAttempt = 0; nAttempt < 3 && !bCancelledMidRun; ++nAttempt) {
        BigMapSet maps(nLbas);
        test::PatchBytes(maps.strDest, 0, {0x99}); // to see LBA 0 translated
        maps.Patch(1000, 2);
        maps.Patch(3 * W, 9); // beyond the cancel: must not be counted
        // Untouched bytes after the cancel: a marker every MiB of the destination's far part.
        for (std::uint64_t nOffset = 2 * W; nOffset < nLbas; nOffset += 1 << 20) {
            test::PatchBytes(maps.strDest, nOffset, {0x99});
        }
        RecordingHost host;
        host.SetPaths({maps.strSource, maps.strDest, maps.strParams});

        std::atomic<bool> bDone = false;
        std::thread worker([&host, &bDone] {
            CConvertJob::ConvertThreadProc(&host);
            bDone = true;
        });
        while (host.m_nCurLba.load() < nCancelAt && !bDone) {
        }
        host.m_bCancelRequested = 1;
        worker.join();
        ExpectIdle(host);

        const std::uint64_t nLast = host.m_nCurLba;
        if (host.LastRun().nOutcome != ERunOutcome::Cancelled || nLast + 1 >= nLbas) {
            continue;
        }
        bCancelledMidRun = true;
        EXPECT_GE(nLast + 1, nCancelAt);
        EXPECT_EQ(host.events.back(), "box:0:转换已取消");
        EXPECT_EQ(host.events[host.events.size() - 2],
                  "status:转换取消，用时0秒，当前 LBA = " + std::to_string(nLast) +
                      "，MaxLba = " + std::to_string(nLbas - 1));
        // Translated exactly up to nLast, untouched after it.
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, 0, 1), Bytes{0x10});
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, nLast, 1), Bytes{0x10});
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, nLast + 1, 1), Bytes{0x00});
        for (std::uint64_t nOffset = 2 * W; nOffset < nLbas; nOffset += 1 << 20) {
            EXPECT_EQ(test::ReadBytesAt(maps.strDest, nOffset, 1), Bytes{0x99}) << nOffset;
        }
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(2)); // heads 0 and 2, not 9
    }
    EXPECT_TRUE(bCancelledMidRun) << "the cancel never landed before the end of the run";
}

// The progress tick's texts, as the host sees them.
TEST(ConvertJob, ProgressTick) {
    RecordingHost host;
    host.m_nCurLba = 5'000'000;
    host.m_nMaxLba = 99'999'999;
    host.OnProgressTimer();
    EXPECT_EQ(host.events,
              (std::vector<std::string>{
                  "status:转换进度6%，用时1秒，剩余18秒，当前 LBA = 5000000，MaxLba = 99999999",
                  "pos:6"}));
    EXPECT_EQ(host.m_nLastLba, 5'000'000u);
    EXPECT_EQ(host.m_nElapsedMs, 1000u);

    // While a cancel is requested a tick only counts time.
    host.events.clear();
    host.m_bCancelRequested = 1;
    host.m_nCurLba = 6'000'000;
    host.OnProgressTimer();
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(host.m_nLastLba, 5'000'000u);
    EXPECT_EQ(host.m_nElapsedMs, 2000u);
}

} // namespace
} // namespace toravel
