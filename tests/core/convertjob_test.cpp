#include "convert/byterule.h"
#include "convert/convertjob.h"
#include "mapping/filemapping.h"
#ifdef TORAVEL_FAULTY_IO
#include "support/faultyio.h"
#include "support/swapopen.h"
#endif
#include "support/openaccess.h"
#include "support/testfiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace toravel {
namespace {

using test::Bytes;
using test::MessageText;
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

    // The regular files of the set's folder, by name, with their bytes (links not followed).
    using Files = std::map<std::string, Bytes>;
    Files Snapshot() const {
        Files files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                files[test::Utf8(entry.path().filename())] =
                    test::ReadBytes(test::Utf8(entry.path()));
            }
        }
        return files;
    }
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

// A path that reaches a file through "..".
std::string ThroughParent(const TempDir& dir, const std::string& strName) {
    return test::Utf8(dir.Path() / ".." / dir.Path().filename() / strName);
}

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// Refusals before anything is translated: nothing is created or written, in particular no file
// that another path names as well, and nothing waits for another party (a FIFO).
TEST(ConvertJob, FailuresBeforeTheLoop) {
    const char* kOpen = "打开文件%s失败！";
    const char* kSame = "文件%s与文件%s是同一个文件！";
    const char* kLoad = "加载文件%s失败！";
    constexpr int kAny = -1;
    struct Case {
        const char* pszName;
        std::function<void(MapSet&)> setup;
        std::function<std::string(const MapSet&)> text;
        int nSystemError = kAny;
    };
    auto open = [kOpen](std::string MapSet::*pPath) {
        return [kOpen, pPath](const MapSet& m) { return MessageText(kOpen, m.*pPath); };
    };
    auto same = [kSame](std::string MapSet::*pFirst, std::string MapSet::*pSecond) {
        return [kSame, pFirst, pSecond](const MapSet& m) {
            return MessageText(kSame, m.*pFirst, m.*pSecond);
        };
    };
    auto load = [kLoad](const MapSet& m) { return MessageText(kLoad, m.strParams); };
    const auto src = &MapSet::strSource;
    const auto dst = &MapSet::strDest;
    const auto par = &MapSet::strParams;
    std::vector<Case> cases = {
        {"missing source", [](MapSet& m) { std::filesystem::remove(m.strSource); }, open(src)},
        {"empty source", [](MapSet& m) { test::WriteBytes(m.strSource, {}); }, open(src)},
        {"source of 2047 bytes", [](MapSet& m) { test::WriteBytes(m.strSource, Bytes(2047, 1)); },
         [](const MapSet& m) {
             return MessageText("文件%s不是合法的Udma Map文件！", m.strSource);
         }},
        {"missing destination", [](MapSet& m) { std::filesystem::remove(m.strDest); }, open(dst)},
        {"empty destination", [](MapSet& m) { test::WriteBytes(m.strDest, {}); }, open(dst)},
        {"destination one byte short",
         [](MapSet& m) { test::WriteBytes(m.strDest, Bytes(999, 0x77)); },
         [](const MapSet& m) {
             return MessageText("文件%s不是相匹配的Kestrix.Map文件！", m.strDest);
         }},
        {"destination one byte long",
         [](MapSet& m) { test::WriteBytes(m.strDest, Bytes(1001, 0x77)); },
         [](const MapSet& m) {
             return MessageText("文件%s不是相匹配的Kestrix.Map文件！", m.strDest);
         }},
        // One file named twice, however it is reached.
        {"source as destination", [](MapSet& m) { m.strDest = m.strSource; }, same(src, dst), 0},
        {"source as destination through ..",
         [](MapSet& m) { m.strDest = ThroughParent(m.dir, "udma.bin"); }, same(src, dst), 0},
        {"destination a hard link of the source",
         [](MapSet& m) {
             m.strDest = m.dir.File("link.Map");
             std::filesystem::create_hard_link(test::Utf8(m.strSource), m.strDest);
         },
         same(src, dst), 0},
        {"source as params", [](MapSet& m) { m.strParams = m.strSource; }, same(src, par), 0},
        {"destination as params", [](MapSet& m) { m.strParams = m.strDest; }, same(dst, par), 0},
        {"destination as params through ..",
         [](MapSet& m) { m.strParams = ThroughParent(m.dir, "velmar.Map"); }, same(dst, par), 0},
        {"params a hard link of the source",
         [](MapSet& m) {
             m.strParams = m.dir.File("link.Params");
             std::filesystem::create_hard_link(m.strSource, m.strParams);
         },
         same(src, par), 0},
        // Files of the wrong kind.
        {"source a folder", [](MapSet& m) { m.strSource = test::Utf8(m.dir.Path()); }, open(src)},
        {"destination a folder", [](MapSet& m) { m.strDest = test::Utf8(m.dir.Path()); },
         open(dst)},
        {"params a folder", [](MapSet& m) { m.strParams = test::Utf8(m.dir.Path()); }, load},
        {"source a device", [](MapSet& m) { m.strSource = kNullDevice; }, open(src), 0},
        {"destination a device", [](MapSet& m) { m.strDest = kNullDevice; }, open(dst), 0},
        {"params a device", [](MapSet& m) { m.strParams = kNullDevice; }, load, 0},
        // A params file that can never be written or created.
        {"params in a missing folder",
         [](MapSet& m) { m.strParams = m.dir.File("missing/task.Params"); }, load},
    };
#ifndef _WIN32
    auto symlink = [](const std::string& strTarget, const std::string& strLink) {
        std::filesystem::create_symlink(strTarget, strLink);
    };
    auto fifo = [](MapSet& m, std::string MapSet::*pPath) {
        m.*pPath = m.dir.File("fifo");
        ASSERT_EQ(::mkfifo((m.*pPath).c_str(), 0666), 0);
    };
    const std::vector<Case> posixCases = {
        {"destination a symlink to the source",
         [symlink](MapSet& m) {
             m.strDest = m.dir.File("link.Map");
             symlink(m.strSource, m.strDest);
         },
         same(src, dst), 0},
        {"params a symlink to the source",
         [symlink](MapSet& m) {
             m.strParams = m.dir.File("link.Params");
             symlink(m.strSource, m.strParams);
         },
         same(src, par), 0},
        {"params a symlink to the destination, through ..",
         [symlink](MapSet& m) {
             m.strParams = m.dir.File("link.Params");
             symlink("../" + m.dir.Path().filename().string() + "/velmar.Map", m.strParams);
         },
         same(dst, par), 0},
        {"source a FIFO", [fifo, src](MapSet& m) { fifo(m, src); }, open(src), 0},
        {"destination a FIFO", [fifo, dst](MapSet& m) { fifo(m, dst); }, open(dst), 0},
        {"params a FIFO", [fifo, par](MapSet& m) { fifo(m, par); }, load, 0},
        {"source a folder (error code)", [](MapSet& m) { m.strSource = test::Utf8(m.dir.Path()); },
         open(src), EISDIR},
    };
    cases.insert(cases.end(), posixCases.begin(), posixCases.end());
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(1000);
        c.setup(maps);
        const MapSet::Files before = maps.Snapshot();
        RecordingHost host;
        maps.SetPaths(host);
        EXPECT_FALSE(host.Convert());

        const std::string strText = c.text(maps);
        EXPECT_EQ(host.events,
                  (std::vector<std::string>{"status:" + strText, "box:64:" + strText}));
        EXPECT_EQ(host.LastRun().strFailure, strText);
        if (c.nSystemError != kAny) {
            EXPECT_EQ(host.LastRun().nSystemError, c.nSystemError);
        }
        // Nothing is created, nothing translated, no file changed.
        EXPECT_EQ(maps.Snapshot(), before);
        ExpectIdle(host);
    }
}

#ifdef TORAVEL_FAULTY_IO
// Another file renamed into the destination's place after its checks, just before the run opens
// it for writing: the run refuses it, and neither that file nor the one checked is written.
TEST(ConvertJob, AFilePutInTheDestinationsPlaceAfterItsChecksIsRefused) {
    MapSet maps(1000);
    const std::string strChecked = maps.dir.File("checked.Map"); // keeps the checked file
    std::filesystem::create_hard_link(maps.strDest, strChecked);
    const std::string strOther = maps.dir.File("other.Map");
    test::WriteBytes(strOther, Bytes(1000, 0x55));
    RecordingHost host;
    maps.SetPaths(host);
    {
        test::ScopedSwapBeforeOpen swap(maps.strDest, strOther);
        EXPECT_FALSE(host.Convert());
        EXPECT_EQ(swap.Swaps(), 1);
    }
    const std::string strText = MessageText("打开文件%s失败！", maps.strDest);
    EXPECT_EQ(host.events, (std::vector<std::string>{"status:" + strText, "box:64:" + strText}));
    EXPECT_EQ(host.LastRun().nSystemError, 0);
    EXPECT_EQ(test::ReadBytes(maps.strDest), Bytes(1000, 0x55));
    EXPECT_EQ(test::ReadBytes(strChecked), Bytes(1000, 0x77));
    EXPECT_EQ(test::ReadBytes(maps.strParams), Params(0xEE));
    ExpectIdle(host);
}
#endif

#ifdef TORAVEL_FAULTY_IO
// A drive that fails while the maps are translated or forced to the disk: the run ends with the
// failure alone, never with a completion report over bytes that did not reach the file, and the
// params are not touched. The report says exactly how far the run got: a write that filled the
// disk part-way through a block counts the bytes it wrote and no more, and nothing after them
// is written.
TEST(ConvertJob, ReadAndWriteFailuresDuringTheLoop) {
    constexpr std::uint64_t kTwoBlocks = 2 * CConvertJob::kIoBytes;
    constexpr std::uint64_t kPartial = 875'476; // of the third block, on a filling disk
    struct Case {
        const char* pszName;
        test::FaultCall nCall;
        const char* pszFile;
        int nErrno;
        std::uint64_t nAllowed; // bytes of the faulty call that go through
        const char* pszFormat;
        std::uint64_t nTranslated;
    };
    const Case cases[] = {
        {"destination full", test::FaultCall::Write, "velmar.Map", ENOSPC, kTwoBlocks,
         "保存文件%s失败！", kTwoBlocks},
        {"destination full within a block", test::FaultCall::Write, "velmar.Map", ENOSPC,
         kTwoBlocks + kPartial, "保存文件%s失败！", kTwoBlocks + kPartial},
        {"source unreadable", test::FaultCall::Read, "udma.bin", EIO, kTwoBlocks,
         "加载文件%s失败！", kTwoBlocks},
        // Written, but never confirmed by storage: nothing is claimed.
        {"destination not forced to the disk", test::FaultCall::Flush, "velmar.Map", EIO, 0,
         "保存文件%s失败！", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(5'000'000);
        // Heads that only bytes after the failure point name (a head of 9, then one of 5 just
        // inside a partly written block).
        const std::uint64_t nAfter = c.nTranslated + 1000;
        if (nAfter < maps.source.size()) {
            test::PatchBytes(maps.strSource, nAfter, {0x93});
            maps.source[nAfter] = 0x93;
        }
        test::PatchBytes(maps.strSource, kTwoBlocks + 10, {0x51});
        maps.source[kTwoBlocks + 10] = 0x51;
        RecordingHost host;
        maps.SetPaths(host);
        {
            test::ScopedFault fault(c.nCall, c.pszFile, c.nErrno, c.nAllowed);
            EXPECT_FALSE(host.Convert());
            EXPECT_GT(fault.Failures(), 0);
        }

        const std::string strText = MessageText(c.pszFormat, maps.dir.File(c.pszFile));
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
        EXPECT_EQ(host.LastRun().nSystemError, c.nErrno);
        ExpectIdle(host);

        // How far the run got: the LBAs reported are exactly those whose bytes are in the file.
        EXPECT_EQ(host.LastRun().nTranslatedLbas, c.nTranslated);
        EXPECT_EQ(host.m_nCurLba, c.nTranslated > 0 ? c.nTranslated - 1 : 0);
        const Bytes dest = test::ReadBytes(maps.strDest);
        ASSERT_EQ(dest.size(), 5'000'000u);
        const auto nDone = static_cast<std::ptrdiff_t>(c.nTranslated);
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + nDone),
                  Translated(maps.source, c.nTranslated));
        if (c.nCall != test::FaultCall::Flush) {
            // (After a flush that failed, what was written may or may not be in the file.)
            EXPECT_EQ(Bytes(dest.begin() + nDone, dest.end()),
                      Bytes(dest.size() - c.nTranslated, 0x77));
        }
        // Heads 0, 1 and 2, and 5 where its byte was written; never 9.
        EXPECT_EQ(host.LastRun().nHeadCount, c.nTranslated == 0                ? 0
                                             : c.nTranslated > kTwoBlocks + 10 ? 4
                                                                               : 3);
    }
}

// A drive that cannot write a spot of the destination reports it only when the write-back of
// that spot is awaited, long after the bytes were handed over. The failed run claims the 8 MiB
// stretches whose write-back storage confirmed, and no further: never the bytes that only reached
// the cache.
TEST(ConvertJob, WriteBackFailureClaimsOnlyConfirmedStretches) {
    constexpr std::uint64_t kMiB = 1 << 20;
    constexpr std::uint64_t kLbas = 40 * kMiB;
    struct Case {
        const char* pszName;
        std::uint64_t nBadSpot;
        std::uint64_t nClaimed;
    };
    const Case cases[] = {
        // Awaited while the stretch after it is started: 24 MiB were confirmed before.
        {"in the fourth stretch", 30 * kMiB, 24 * kMiB},
        // In the last stretch, which only the final flush awaits.
        {"in the last stretch", 36 * kMiB, 32 * kMiB},
        {"in the first stretch", 5 * kMiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(kLbas);
        // Head 5 just inside the claim, head 9 just outside it.
        if (c.nClaimed > 0) {
            test::PatchBytes(maps.strSource, c.nClaimed - 1000, {0x51});
            maps.source[c.nClaimed - 1000] = 0x51;
        }
        test::PatchBytes(maps.strSource, c.nClaimed + 1000, {0x93});
        maps.source[c.nClaimed + 1000] = 0x93;
        RecordingHost host;
        maps.SetPaths(host);
        {
            test::ScopedFault fault(test::FaultCall::WriteBack, "velmar.Map", EIO, c.nBadSpot);
            EXPECT_FALSE(host.Convert());
            EXPECT_EQ(fault.Failures(), 1);
        }
        const std::string strText = MessageText("保存文件%s失败！", maps.strDest);
        EXPECT_EQ(host.LastRun().strFailure, strText);
        EXPECT_EQ(host.LastRun().nSystemError, EIO);
        EXPECT_EQ(host.events.back(), "box:64:" + strText);
        EXPECT_EQ(host.LastRun().nTranslatedLbas, c.nClaimed);
        EXPECT_EQ(host.m_nCurLba, c.nClaimed > 0 ? c.nClaimed - 1 : 0);
        EXPECT_EQ(host.LastRun().nHeadCount, c.nClaimed > 0 ? 4 : 0); // 0, 1, 2 and 5; never 9
        const auto nClaimed = static_cast<std::size_t>(c.nClaimed);
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, 0, nClaimed), Translated(maps.source, nClaimed));
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(0xEE));
        ExpectIdle(host);
    }
}

#endif

// A params file that cannot be loaded or saved after the translation: the run is a failure, and
// no completion is reported, since done is said only of bytes that are on the disk.
#ifdef TORAVEL_FAULTY_IO
TEST(ConvertJob, ParamsFailuresAfterTheLoop) {
    enum class Fault { Read, Write, Flush };
    struct Case {
        const char* pszName;
        Fault nFault;
        const char* pszFormat;
    };
    const Case cases[] = {
        {"unreadable", Fault::Read, "加载文件%s失败！"},
        {"disk full", Fault::Write, "保存文件%s失败！"},
        {"flush fails", Fault::Flush, "保存文件%s失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(1000);
        test::ScopedFault fault(c.nFault == Fault::Flush   ? test::FaultCall::Flush
                                : c.nFault == Fault::Write ? test::FaultCall::Write
                                                           : test::FaultCall::Read,
                                "task.Params", c.nFault == Fault::Write ? ENOSPC : EIO);
        RecordingHost host;
        maps.SetPaths(host);
        EXPECT_FALSE(host.Convert());

        const std::string strFailure = MessageText(c.pszFormat, maps.strParams);
        const std::vector<std::string> expected = {
            "status:开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = 999",
            "timer:start",
            "pos:0",
            "timer:stop",
            "status:" + strFailure,
            "box:64:" + strFailure,
        };
        EXPECT_EQ(host.events, expected);
        EXPECT_EQ(test::ReadBytes(maps.strDest), Translated(maps.source, 1000));
        EXPECT_EQ(host.LastRun().nOutcome, ERunOutcome::Failed);
        EXPECT_EQ(host.LastRun().nSystemError, c.nFault == Fault::Write ? ENOSPC : EIO);
        ExpectIdle(host);
    }
}
#endif

// A params file that exists but can never be written is refused before the translation, not
// after a long run; one that is missing is created.
TEST(ConvertJob, ParamsFileThatCannotBeWrittenIsRefusedFirst) {
    MapSet maps(1000);
    test::MakeReadOnly(maps.strParams);
    {
        test::ScopedFilePermissions permissions;
        RecordingHost host;
        maps.SetPaths(host);
        EXPECT_FALSE(host.Convert());
        const std::string strText = MessageText("保存文件%s失败！", maps.strParams);
        EXPECT_EQ(host.events,
                  (std::vector<std::string>{"status:" + strText, "box:64:" + strText}));
        EXPECT_EQ(test::ReadBytes(maps.strDest), Bytes(1000, 0x77));
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(0xEE));
    }

    std::filesystem::permissions(maps.strParams, std::filesystem::perms::owner_all);
    std::filesystem::remove(maps.strParams);
    RecordingHost host;
    maps.SetPaths(host);
    EXPECT_TRUE(host.Convert()) << host.LastRun().strFailure;
    Bytes created(248, 0);
    created[212] = 3;
    EXPECT_EQ(test::ReadBytes(maps.strParams), created);
}

// A params file holds one record of 248 bytes. Any other file named as the params file (another
// disk's read-only map given by a slip of the Tab key, a text, a record cut short or lengthened)
// is refused before anything is written, with its size and the record's as the reason; an empty
// file is taken as missing and receives a new record.
TEST(ConvertJob, ParamsFilesThatHoldNoRecord) {
    struct Case {
        const char* pszName;
        std::function<void(MapSet&)> setup;
        std::uint64_t nRefusedSize; // 0: accepted
        Bytes result = {};          // the params file after an accepted run
    };
    auto sized = [](std::size_t nSize) {
        return [nSize](MapSet& m) { test::WriteBytes(m.strParams, Bytes(nSize, 0x5A)); };
    };
    Bytes newRecord(248, 0);
    newRecord[212] = 3;
    std::vector<Case> cases = {
        {"another disk's read-only map",
         [](MapSet& m) {
             m.strParams = m.dir.File("disk2.bin");
             test::WriteBytes(m.strParams, Bytes(3000 + 2047, 0x21));
             test::MakeReadOnly(m.strParams);
         },
         5047},
        {"a MiB", sized(1 << 20), 1 << 20},
        {"249 bytes", sized(249), 249},
        {"247 bytes", sized(247), 247},
        {"empty", sized(0), 0, newRecord},
        {"a record", [](MapSet&) {}, 0, Params(3)},
        {"missing", [](MapSet& m) { std::filesystem::remove(m.strParams); }, 0, newRecord},
    };
#ifndef _WIN32
    cases.push_back({"a symlink to a copy of a text file",
                     [](MapSet& m) {
                         const std::string strText = m.dir.File("passwd");
                         const std::string strLine = "root:x:0:0:root:/root:/bin/bash\n";
                         test::WriteText(strText, strLine);
                         m.strParams = m.dir.File("link.Params");
                         std::filesystem::create_symlink(strText, m.strParams);
                     },
                     32});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(3000);
        c.setup(maps);
        const MapSet::Files before = maps.Snapshot();
        RecordingHost host;
        maps.SetPaths(host);
        if (c.nRefusedSize == 0) {
            EXPECT_TRUE(host.Convert()) << host.LastRun().strFailure;
            EXPECT_EQ(test::ReadBytes(maps.strParams), c.result);
            continue;
        }
        EXPECT_FALSE(host.Convert());
        const std::string strText = MessageText("加载文件%s失败！", maps.strParams);
        EXPECT_EQ(host.events,
                  (std::vector<std::string>{"status:" + strText, "box:64:" + strText}));
        EXPECT_EQ(host.LastRun().strReason,
                  "文件大小为" + std::to_string(c.nRefusedSize) + "字节，应为248字节");
        EXPECT_EQ(host.LastRun().nSystemError, 0);
        EXPECT_EQ(maps.Snapshot(), before);
        ExpectIdle(host);
    }
}

#ifdef TORAVEL_FAULTY_IO
// A params file this run must create, or fill from empty, gets its record on the disk before the
// translation starts: a disk without room for it fails at once. A params file this run made and
// could not complete is not left behind: a created one is removed, an empty one left empty.
TEST(ConvertJob, NewParamsRecordBeforeTheRunAndUndoneAfterAFailure) {
    struct Case {
        const char* pszName;
        bool bExists; // an empty params file, else none
        test::FaultCall nCall;
        const char* pszFile;
        int nErrno;
        const char* pszFormat;
        bool bTranslationStarted;
    };
    const Case cases[] = {
        {"no room for a new params file", false, test::FaultCall::Write, "task.Params", ENOSPC,
         "加载文件%s失败！", false},
        {"no room to fill an empty one", true, test::FaultCall::Write, "task.Params", ENOSPC,
         "加载文件%s失败！", false},
        {"a new params file not forced to the disk", false, test::FaultCall::Flush, "task.Params",
         EIO, "加载文件%s失败！", false},
        {"a new params file, then a destination full", false, test::FaultCall::Write, "velmar.Map",
         ENOSPC, "保存文件%s失败！", true},
        {"an empty params file, then a destination full", true, test::FaultCall::Write,
         "velmar.Map", ENOSPC, "保存文件%s失败！", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MapSet maps(3000);
        if (c.bExists) {
            test::WriteBytes(maps.strParams, {});
        } else {
            std::filesystem::remove(maps.strParams);
        }
        RecordingHost host;
        maps.SetPaths(host);
        {
            test::ScopedFault fault(c.nCall, c.pszFile, c.nErrno);
            EXPECT_FALSE(host.Convert());
            EXPECT_GT(fault.Failures(), 0);
        }
        const std::string strText = MessageText(c.pszFormat, maps.dir.File(c.pszFile));
        EXPECT_EQ(host.LastRun().strFailure, strText);
        EXPECT_EQ(host.LastRun().nSystemError, c.nErrno);
        EXPECT_EQ(host.events.front().starts_with("status:开始转换统计"), c.bTranslationStarted);
        if (!c.bTranslationStarted) {
            EXPECT_EQ(test::ReadBytes(maps.strDest), Bytes(3000, 0x77));
        }
        EXPECT_EQ(std::filesystem::exists(maps.strParams), c.bExists);
        if (c.bExists) {
            EXPECT_EQ(std::filesystem::file_size(maps.strParams), 0u);
        }
        ExpectIdle(host);
    }
}

// What a failed run undoes is only the params file it made: another file renamed into that place
// during the run is kept as it is.
TEST(ConvertJob, UndoLeavesAParamsFileRenamedIntoItsPlace) {
    class RenamingHost : public RecordingHost {
    public:
        std::function<void()> fnOnStart;

    protected:
        void SetStatusText(const std::string& strText) override {
            RecordingHost::SetStatusText(strText);
            if (fnOnStart && strText.starts_with("开始转换统计")) {
                std::exchange(fnOnStart, nullptr)();
            }
        }
    };
    for (const bool bEmpty : {false, true}) {
        SCOPED_TRACE(bEmpty ? "an empty params file filled" : "a params file created");
        MapSet maps(3000);
        if (bEmpty) {
            test::WriteBytes(maps.strParams, {});
        } else {
            std::filesystem::remove(maps.strParams);
        }
        const std::string strOther = maps.dir.File("other.Params");
        test::WriteBytes(strOther, Params(7));
        RenamingHost host;
        maps.SetPaths(host);
        host.fnOnStart = [&] { std::filesystem::rename(strOther, maps.strParams); };
        {
            test::ScopedFault fault(test::FaultCall::Write, "velmar.Map", ENOSPC);
            EXPECT_FALSE(host.Convert());
            EXPECT_GT(fault.Failures(), 0);
        }
        EXPECT_EQ(host.LastRun().strFailure, MessageText("保存文件%s失败！", maps.strDest));
        EXPECT_FALSE(std::filesystem::exists(strOther));
        ASSERT_TRUE(std::filesystem::exists(maps.strParams));
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(7));
        ExpectIdle(host);
    }
}
#endif

// Two runs never write into one file: while a run holds its destination and params file, a second
// run that names either is refused at once, and the first run is unharmed.
TEST(ConvertJob, SecondRunOnAFileInUseIsRefused) {
    MapSet first(3000);
    MapSet second(3000);
    struct SecondRun {
        std::string strDest;
        std::string strParams;
        std::string strExpected;
    };
    const std::vector<SecondRun> runs = {
        {first.strDest, second.strParams,
         MessageText("文件%s正在被另一个转换使用！", first.strDest)},
        {second.strDest, first.strParams,
         MessageText("文件%s正在被另一个转换使用！", first.strParams)},
    };
    // The first run's host starts the second runs once its files are open.
    class NestingHost : public RecordingHost {
    public:
        std::function<void()> fnOnStart;

    protected:
        void SetStatusText(const std::string& strText) override {
            RecordingHost::SetStatusText(strText);
            if (fnOnStart && strText.starts_with("开始转换统计")) {
                std::exchange(fnOnStart, nullptr)();
            }
        }
    };
    NestingHost host;
    first.SetPaths(host);
    std::vector<RunReport> reports;
    host.fnOnStart = [&] {
        for (const SecondRun& run : runs) {
            RecordingHost other;
            other.SetPaths({second.strSource, run.strDest, run.strParams});
            EXPECT_FALSE(other.Convert());
            reports.push_back(other.LastRun());
            EXPECT_EQ(other.events, (std::vector<std::string>{"status:" + run.strExpected,
                                                              "box:64:" + run.strExpected}));
        }
    };
    EXPECT_TRUE(host.Convert()) << host.LastRun().strFailure;
    ASSERT_EQ(reports.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(reports[i].strFailure, runs[i].strExpected);
        EXPECT_NE(reports[i].nSystemError, 0);
    }
    EXPECT_EQ(test::ReadBytes(first.strDest), Translated(first.source, 3000));
    EXPECT_EQ(test::ReadBytes(first.strParams), Params(3));
    EXPECT_EQ(test::ReadBytes(second.strDest), Bytes(3000, 0x77));
    EXPECT_EQ(test::ReadBytes(second.strParams), Params(0xEE));

    // Once the first run has ended, the files are free again.
    RecordingHost later;
    later.SetPaths({second.strSource, first.strDest, first.strParams});
    EXPECT_TRUE(later.Convert()) << later.LastRun().strFailure;
}

// The source is opened for reading only, even where it could be written: while the run holds its
// files, the process has the destination open for writing and the source not.
TEST(ConvertJob, SourceIsNeverOpenedForWriting) {
    MapSet maps(3000);
    class ProbingHost : public RecordingHost {
    public:
        std::string strSource;
        std::string strDest;
        int nProbes = 0;

    protected:
        void SetStatusText(const std::string& strText) override {
            RecordingHost::SetStatusText(strText);
            if (strText.starts_with("开始转换统计")) {
                ++nProbes;
                EXPECT_FALSE(test::HeldOpenForWriting(strSource));
                EXPECT_TRUE(test::HeldOpenForWriting(strDest)); // the probe itself works
            }
        }
    };
    ProbingHost host;
    host.strSource = maps.strSource;
    host.strDest = maps.strDest;
    maps.SetPaths(host);
    EXPECT_TRUE(host.Convert()) << host.LastRun().strFailure;
    EXPECT_EQ(host.nProbes, 1);
    EXPECT_EQ(test::ReadBytes(maps.strSource), maps.source);
}

#ifndef _WIN32
// A destination that another program cuts short during the run ends the run with a failure and is
// never lengthened again with zeros. (On Windows the run's mapping object forbids the truncation.)
TEST(ConvertJob, DestinationTruncatedDuringTheRun) {
    MapSet maps(5'000'000);
    class TruncatingHost : public RecordingHost {
    public:
        std::string strDest;

    protected:
        void SetStatusText(const std::string& strText) override {
            RecordingHost::SetStatusText(strText);
            if (strText.starts_with("开始转换统计")) {
                std::filesystem::resize_file(strDest, 3'000'000);
            }
        }
    };
    TruncatingHost host;
    host.strDest = maps.strDest;
    maps.SetPaths(host);
    EXPECT_FALSE(host.Convert());
    const std::string strText = MessageText("保存文件%s失败！", maps.strDest);
    EXPECT_EQ(host.LastRun().strFailure, strText);
    EXPECT_EQ(host.LastRun().nSystemError, 0);
    EXPECT_EQ(std::filesystem::file_size(maps.strDest), 3'000'000u);
    EXPECT_EQ(test::ReadBytes(maps.strParams), Params(0xEE));
}
#endif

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

// Maps of several windows: bytes around every window boundary; and a map whose last LBA is the
// first of a new window, so that the loop's last step is a window of one byte.
TEST(ConvertJob, MapsOfSeveralWindows) {
    struct Case {
        std::uint64_t nLbas;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> heads; // patches: offset, head
        std::uint8_t btHeadCount;
    };
    const Case cases[] = {
        {2 * W + 5000, {{W, 3}, {2 * W, 5}, {2 * W + 5000 - 32, 7}}, 4}, // heads 0, 3, 5 and 7
        {W + 1, {{W - 100, 4}, {W + 32, 6}}, 3},                         // heads 0, 4 and 6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nLbas);
        BigMapSet maps(c.nLbas);
        for (const auto& [nOffset, nHead] : c.heads) {
            maps.Patch(nOffset, nHead);
        }
        RecordingHost host;
        host.SetPaths({maps.strSource, maps.strDest, maps.strParams});
        ASSERT_TRUE(host.Convert()) << host.LastRun().strFailure;

        for (const auto& [nOffset, bytes] : maps.patches) {
            // Within the map only: a patch may reach into the source's tail.
            const auto nLength =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), c.nLbas - nOffset));
            EXPECT_EQ(test::ReadBytesAt(maps.strDest, nOffset, nLength), Translated(bytes, nLength))
                << nOffset;
        }
        // Zero bytes elsewhere: head 0, code 0.
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, 0, 16), Bytes(16, 0x10));
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, W - 4096, 16), Bytes(16, 0x10));
        EXPECT_EQ(test::ReadBytesAt(maps.strDest, c.nLbas - 1, 1).at(0) >> 4,
                  c.nLbas == W + 1 ? 7 : 8);
        EXPECT_EQ(test::ReadBytes(maps.strParams), Params(c.btHeadCount));
        EXPECT_EQ(host.m_nCurLba, c.nLbas - 1);
        EXPECT_EQ(host.LastRun().nTranslatedLbas, c.nLbas);
    }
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

#ifdef TORAVEL_FAULTY_IO
// A cancel that lands inside a block, on a source whose bytes all differ from the destination's:
// the destination is translated exactly up to the LBA reported, and every byte after it is as it
// was. The cancel comes as the source's second block is read, so the run stops after the first
// publish block of it.
TEST(ConvertJob, ACancelInsideABlockLeavesTheExactPrefix) {
    constexpr std::uint64_t kTranslated = CConvertJob::kIoBytes + CConvertJob::kPublishLbas;
    const std::size_t nLbas = 3 * CConvertJob::kIoBytes + 5000;
    MapSet maps(nLbas); // no source byte is 0x77
    const Bytes before = test::ReadBytes(maps.strDest);
    RecordingHost host;
    maps.SetPaths(host);
    {
        test::ScopedReadWatch watch("udma.bin", [&host](std::uint64_t nOffset) {
            if (nOffset == CConvertJob::kIoBytes) {
                host.m_bCancelRequested = 1;
            }
        });
        EXPECT_TRUE(host.Convert()) << host.LastRun().strFailure;
    }
    EXPECT_EQ(host.LastRun().nOutcome, ERunOutcome::Cancelled);
    ASSERT_EQ(host.LastRun().nTranslatedLbas, kTranslated);
    EXPECT_EQ(host.m_nCurLba, kTranslated - 1);
    EXPECT_EQ(host.events.back(), "box:0:转换已取消");

    Bytes expected = Translated(maps.source, kTranslated);
    expected.insert(expected.end(), before.begin() + kTranslated, before.end());
    const Bytes dest = test::ReadBytes(maps.strDest);
    ASSERT_EQ(dest.size(), expected.size());
    const auto [itDest, itExpected] = std::mismatch(dest.begin(), dest.end(), expected.begin());
    EXPECT_TRUE(itDest == dest.end())
        << "LBA " << itDest - dest.begin() << " differs, " << kTranslated << " translated";
}
#endif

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

    // While the last bytes are forced to the disk, a tick says so.
    host.events.clear();
    host.m_bCancelRequested = 0;
    host.m_bFlushing = 1;
    host.OnProgressTimer();
    EXPECT_EQ(host.events, (std::vector<std::string>{"status:正在写入磁盘，请稍后..."}));
    EXPECT_EQ(host.m_nElapsedMs, 3000u);
}

// A host that keeps the run's time by a clock: a tick held up (the process stopped and continued)
// shows the clock's time, not one more second.
TEST(ConvertJob, ProgressTickByClock) {
    RecordingHost host;
    host.m_nCurLba = 5'000'000;
    host.m_nMaxLba = 99'999'999;
    host.OnProgressTimer(1000);
    host.OnProgressTimer(20'476);
    EXPECT_EQ(host.m_nElapsedMs, 20'476u);
    EXPECT_EQ(host.events.at(2).substr(0, host.events[2].find("剩余")),
              "status:转换进度6%，用时20秒，");
}

} // namespace
} // namespace toravel
