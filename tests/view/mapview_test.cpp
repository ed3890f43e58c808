// The map view's behaviour through a fake window: the summary's answers against a plain count of
// the same bytes, and the view's reading, cancelling, zooming, hover text and refusals.
#include "ddrescue/rescuecursor.h"
#include "ddrescue/rescueindex.h"
#include "fakeviewwindow.h"
#include "formattext.h"
#include "insight/mapstats.h"
#include "insight/rescuepicture.h"
#include "platform/platform.h"
#include "support/childprocess.h"
#include "support/pngchunks.h"
#include "support/stbimage.h"
#include "support/testfiles.h"
#include "texts.h"
#include "version.h"
#include "view/blockinspector.h"
#include "view/lanepicture.h"
#include "view/mapviewdlg.h"
#include "view/viewtexts.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#ifndef _WIN32
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

using namespace toravel;
using namespace toravel::ddrescue;
using namespace toravel::insight;
using toravel::test::Bytes;
using toravel::test::CFakeViewWindow;
using toravel::test::TempDir;
using toravel::test::WriteText;

namespace {

// A map's LBAs: stretches of one head and code, a few heads, with odd LBAs of other codes and
// stretches of no head; the same for the same seed.
Bytes MapBytes(std::uint64_t nLbas, EMapFormat nFormat, std::uint32_t nSeed = 7) {
    Bytes bytes;
    bytes.reserve(nLbas);
    std::uint32_t x = nSeed;
    const auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    while (bytes.size() < nLbas) {
        const unsigned nHead = next() % 9 == 0 ? 15 : next() % 4;
        const unsigned nNibble =
            nFormat == EMapFormat::Udma ? nHead : (nHead == 15 ? 0 : nHead + 1);
        const std::size_t nRun = 1 + next() % 3000;
        for (std::size_t i = 0; i < nRun && bytes.size() < nLbas; ++i) {
            const unsigned nCode = next() % 50 == 0 ? next() % 16 : nHead % 3;
            bytes.push_back(static_cast<std::uint8_t>(nNibble << 4 | nCode));
        }
    }
    return bytes;
}

// Writes a map of bytes as its format stores it; its path.
std::string WriteMap(const TempDir& dir, const Bytes& bytes, EMapFormat nFormat) {
    const std::string strPath = dir.File(nFormat == EMapFormat::Udma ? "disk.bin" : "disk.Map");
    Bytes file = bytes;
    if (nFormat == EMapFormat::Udma) {
        file.resize(bytes.size() + 2047, 0xEE);
    }
    test::WriteBytes(strPath, file);
    return strPath;
}

// What CMapStats says of the LBAs [nFirst, nFirst + nCount).
CMapStats StatsOf(const Bytes& bytes, std::uint64_t nFirst, std::uint64_t nCount,
                  EMapFormat nFormat) {
    CMapStats stats(nFormat);
    stats.Add(bytes.data() + nFirst, nCount, nFirst, nFirst == 0 ? -1 : bytes[nFirst - 1]);
    return stats;
}

void ExpectHeadsEqual(const std::array<HeadStats, 16>& heads, const CMapStats& stats) {
    for (unsigned h = 0; h < 16; ++h) {
        const HeadStats want = stats.Head(h);
        SCOPED_TRACE("head " + std::to_string(h));
        EXPECT_EQ(heads[h].nLbas, want.nLbas);
        EXPECT_EQ(heads[h].nCodes, want.nCodes);
        if (want.nLbas != 0) {
            EXPECT_EQ(heads[h].nFirstLba, want.nFirstLba);
            EXPECT_EQ(heads[h].nLastLba, want.nLastLba);
        }
    }
}

// Each column's counts equal a plain count of the bytes between its bounds, and the columns cover
// their LBAs without gap.
void ExpectColumnsCount(const view::ViewColumns& columns, const Bytes& bytes) {
    for (std::size_t x = 0; x < columns.Size(); ++x) {
        ColumnCounts want{};
        ASSERT_LT(columns.first[x], columns.ColumnEnd(x));
        for (std::uint64_t i = columns.first[x]; i < columns.ColumnEnd(x); ++i) {
            ++want[bytes[i]];
        }
        ASSERT_EQ(columns.counts[x], want) << "column " << x;
    }
}

// The summary's size is bounded whatever the map: each bucket's own 64 bytes, every value's count
// and every head's place, at most 64 MiB however many LBAs.
constexpr std::uint64_t kMostBucketBytes = 64 + 256 * 4 + 16 * 12;
static_assert(view::CMapSummary::kMaxBuckets * kMostBucketBytes <= 64u << 20);

std::atomic<bool> g_bNoCancel = false;

struct SummaryCase {
    std::uint64_t nLbas;
    EMapFormat nFormat;
};

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

// Maps of one LBA per bucket, of a few, and of many: every range's table is exact, every zoom's
// columns count exactly the LBAs between their bounds.
TEST_P(SummaryTest, AnswersEqualPlainCounts) {
    const auto [nLbas, nFormat] = GetParam();
    TempDir dir;
    const Bytes bytes = MapBytes(nLbas, nFormat);
    const std::string strPath = WriteMap(dir, bytes, nFormat);
    CFileMapping map;
    std::uint64_t nOpened = 0;
    std::string strFailure;
    ASSERT_TRUE(OpenMap(map, strPath, nFormat, nOpened, strFailure)) << strFailure;
    ASSERT_EQ(nOpened, nLbas);
    view::CMapSummary summary;
    bool bCancelled = true;
    ASSERT_TRUE(summary.Build(map, nLbas, nFormat, g_bNoCancel, {}, bCancelled, strFailure))
        << strFailure;
    EXPECT_FALSE(bCancelled);
    EXPECT_LE(summary.Buckets(), view::CMapSummary::kMaxBuckets);
    EXPECT_GE(summary.Buckets() * summary.BucketLbas(), nLbas);
    EXPECT_LE(summary.MemoryBytes(), summary.Buckets() * kMostBucketBytes);

    const std::uint64_t nB = summary.BucketLbas();
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
        {0, nLbas},
        {0, 1},
        {nLbas - 1, 1},
        {nB, nB},
        {nB - 1, 2 * nB + 2},
        {3, nLbas / 3},
        {nLbas / 2, 777},
        {1, nLbas - 2},
        {nLbas - 4 * nB - 1, 4 * nB + 1},
    };
    for (const auto& [nFirst, nCount] : ranges) {
        SCOPED_TRACE("range " + std::to_string(nFirst) + "+" + std::to_string(nCount));
        std::array<HeadStats, 16> heads{};
        ASSERT_TRUE(summary.HeadsOf(map, nFirst, nCount, heads, strFailure)) << strFailure;
        ExpectHeadsEqual(heads, StatsOf(bytes, nFirst, nCount, nFormat));
        for (unsigned nColumns : {1u, 7u, 300u}) {
            view::ViewColumns columns;
            ASSERT_TRUE(summary.Columns(map, nFirst, nCount, nColumns, columns, strFailure));
            ASSERT_EQ(columns.Size(), std::min<std::uint64_t>(nColumns, nCount));
            ExpectColumnsCount(columns, bytes);
            if (columns.bFromSummary) {
                EXPECT_EQ(columns.first[0] % nB, 0u);
                EXPECT_TRUE(columns.nEnd % nB == 0 || columns.nEnd == nLbas);
            } else {
                for (unsigned x = 0; x < columns.Size(); ++x) {
                    EXPECT_EQ(columns.first[x],
                              nFirst +
                                  ColumnFirstLba(nCount, static_cast<unsigned>(columns.Size()), x));
                }
                EXPECT_EQ(columns.nEnd, nFirst + nCount);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, SummaryTest,
                         ::testing::Values(SummaryCase{20000, EMapFormat::Udma},
                                           SummaryCase{70001, EMapFormat::Velmar},
                                           SummaryCase{3000017, EMapFormat::Udma}));

class MapViewTest : public ::testing::Test {
protected:
    void SetUp() override { dlg.Attach(wnd); }
    void TearDown() override { dlg.Detach(); }

    // Opens a map of nLbas LBAs and serves the window until it is read.
    void Open(std::uint64_t nLbas, EMapFormat nFormat = EMapFormat::Udma) {
        bytes = MapBytes(nLbas, nFormat);
        strPath = WriteMap(dir, bytes, nFormat);
        ASSERT_TRUE(dlg.OpenMap(strPath));
        WaitForWorker();
    }
    void WaitForWorker() {
        wnd.ServeUntil([this] { return !dlg.IsWorkerRunning(); });
    }

    TempDir dir;
    Bytes bytes;
    std::string strPath;
    CFakeViewWindow wnd;
    CMapViewDlg dlg;
};

TEST_F(MapViewTest, StartsWithoutMapAndAboutEntry) {
    EXPECT_EQ(wnd.strCaption, "映射概况");
    EXPECT_EQ(wnd.strStatus, "请选择或拖入 Map 文件");
    EXPECT_FALSE(wnd.bReading);
    ASSERT_EQ(wnd.menu.size(), 1u);
    EXPECT_EQ(wnd.menu[0].second, "关于 Toravel(&A)...");
    EXPECT_TRUE(dlg.OnSysCommand(wnd.menu[0].first));
    EXPECT_EQ(wnd.nAboutShown, 1);
    EXPECT_FALSE(dlg.OnSysCommand(0xF060));
}

TEST_F(MapViewTest, ReadShowsTableAndLanesOfWholeMap) {
    dlg.OnResize(500);
    Open(1234567);
    ASSERT_TRUE(dlg.HasMap());
    EXPECT_EQ(wnd.strCaption, "映射概况 - disk.bin");
    EXPECT_FALSE(wnd.bReading);
    EXPECT_EQ(wnd.positions.back(), 100);
    // The table's figures are those of the map's stats, its rows the heads present.
    const CMapStats stats = StatsOf(bytes, 0, bytes.size(), EMapFormat::Udma);
    ExpectHeadsEqual(dlg.TableHeads(), stats);
    std::vector<unsigned> present;
    for (unsigned h = 0; h < 16; ++h) {
        if (stats.Head(h).nLbas != 0) {
            present.push_back(h);
        }
    }
    EXPECT_EQ(wnd.table.rowHeads, present);
    EXPECT_EQ(wnd.table.header.size(), view::kHeadColumns);
    const HeadStats head0 = stats.Head(0);
    EXPECT_EQ(wnd.table.rows[0][view::kColLbas].strText, Thousands(head0.nLbas));
    EXPECT_EQ(wnd.table.rows[0][view::kColOutside].strText,
              FormatShare(head0.nLbas - head0.nCodes[0], head0.nLbas));
    // One lane per head present, 500 columns; the overview marks all of it.
    EXPECT_EQ(wnd.lanes.laneHeads, present);
    EXPECT_EQ(wnd.lanes.nWidth, 500u);
    EXPECT_EQ(wnd.lanes.nHeight, present.size() * kLanePitch);
    EXPECT_EQ(wnd.nMarkFrom, 0u);
    EXPECT_EQ(wnd.nMarkTo, 499u);
    EXPECT_EQ(wnd.strStatus, "文件" + strPath +
                                 "，LBA 数 1,234,567（LBA 0 至 1,234,566），显示 LBA 0 至 "
                                 "1,234,566（1,234,567 个 LBA）");
}

TEST_F(MapViewTest, LanesShowEachHeadsComposition) {
    // Head 1 at LBAs 0-3 (three of code 0, one of code 5), head 2 at LBAs 4-7 of code 2.
    dlg.OnResize(2);
    bytes = {0x10, 0x10, 0x15, 0x10, 0x22, 0x22, 0x22, 0x22};
    strPath = WriteMap(dir, bytes, EMapFormat::Udma);
    ASSERT_TRUE(dlg.OpenMap(strPath));
    WaitForWorker();
    ASSERT_EQ(wnd.lanes.laneHeads, (std::vector<unsigned>{1, 2}));
    // Lane of head 1, column 0: code 0 at the bottom (24 rows), code 5 above it (8 rows).
    EXPECT_EQ(wnd.lanes.At(0, kLaneHeight - 1), kCodePalette[0]);
    EXPECT_EQ(wnd.lanes.At(0, 0), kCodePalette[5]);
    EXPECT_EQ(wnd.lanes.At(0, kLaneHeight - 25), kCodePalette[5]);
    EXPECT_EQ(wnd.lanes.At(0, kLaneHeight - 24), kCodePalette[0]);
    // Column 1 has no LBA of head 1; the lane of head 2 has none in column 0.
    EXPECT_EQ(wnd.lanes.At(1, 0), kEmptyLane);
    EXPECT_EQ(wnd.lanes.At(0, kLanePitch), kEmptyLane);
    EXPECT_EQ(wnd.lanes.At(1, kLanePitch), kCodePalette[2]);
    EXPECT_EQ(wnd.lanes.At(0, kLaneHeight + 1), kBackground);

    EXPECT_EQ(dlg.HoverText(0, 0), "LBA 0 至 3\n磁头 1：码 0 75.00%，码 5 25.00%");
    EXPECT_EQ(dlg.HoverText(1, 0), "LBA 4 至 7\n磁头 1：此处没有该磁头的 LBA");
    EXPECT_EQ(dlg.HoverText(1, 1), "LBA 4 至 7\n磁头 2：码 2 100.00%");
    EXPECT_EQ(dlg.HoverText(2, 0), "");
    EXPECT_EQ(dlg.HoverText(0, 2), "");
    EXPECT_EQ(wnd.table.rows[0][view::kColCodes].strText, "0 5");
    EXPECT_EQ(wnd.table.rows[0][view::kColOutside].strText, "25.00%");
}

TEST_F(MapViewTest, ZoomInBackWheelAndDownToOneLba) {
    dlg.OnResize(400);
    Open(2000003);
    dlg.SetTableFollowsRange(true);
    const CMapViewDlg::Range whole = dlg.Shown();
    EXPECT_FALSE(wnd.bBackEnabled);

    // Dragging over columns 100 to 149 shows their LBAs, counted exactly.
    const std::uint64_t nFirst = dlg.Columns().first[100];
    const std::uint64_t nEnd = dlg.Columns().ColumnEnd(149);
    dlg.ZoomColumns(149, 100);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{nFirst, nEnd - nFirst}));
    EXPECT_TRUE(wnd.bBackEnabled);
    ExpectColumnsCount(dlg.Columns(), bytes);
    ExpectHeadsEqual(dlg.TableHeads(), StatsOf(bytes, nFirst, nEnd - nFirst, EMapFormat::Udma));
    EXPECT_LE(wnd.nMarkFrom, 100u);
    EXPECT_GE(wnd.nMarkTo, 149u);
    EXPECT_LT(wnd.nMarkTo - wnd.nMarkFrom, 60u);

    // The wheel halves the range, keeping the LBA under the pointer in its place.
    const CMapViewDlg::Range dragged = dlg.Shown();
    const std::uint64_t nUnder = dlg.Columns().first[200];
    dlg.ZoomWheel(200, 1);
    EXPECT_EQ(dlg.Shown().nCount, dragged.nCount / 2);
    EXPECT_LE(dlg.Shown().nFirst, nUnder);
    EXPECT_LT(nUnder - dlg.Shown().nFirst, dlg.Shown().nCount);

    // Down to one LBA: one column, that LBA's byte.
    dlg.ZoomTo({1999999, 1});
    ASSERT_EQ(dlg.Columns().Size(), 1u);
    EXPECT_EQ(dlg.Columns().first[0], 1999999u);
    ExpectColumnsCount(dlg.Columns(), bytes);
    ExpectHeadsEqual(dlg.TableHeads(), StatsOf(bytes, 1999999, 1, EMapFormat::Udma));
    dlg.ZoomWheel(0, 40);
    EXPECT_EQ(dlg.Shown().nCount, 1u);

    // Back through each range, then nothing more to go back to.
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown().nCount, dragged.nCount / 2);
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), dragged);
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), whole);
    EXPECT_FALSE(wnd.bBackEnabled);
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), whole);

    // Out with the wheel never goes past the map; the whole map again.
    dlg.ZoomTo({500, 1000});
    dlg.ZoomWheel(0, -60);
    EXPECT_EQ(dlg.Shown(), whole);
    dlg.ZoomTo({500, 1000});
    dlg.ZoomWhole();
    EXPECT_EQ(dlg.Shown(), whole);
    ExpectHeadsEqual(dlg.TableHeads(), StatsOf(bytes, 0, bytes.size(), EMapFormat::Udma));
}

// The table of a zoomed range, following the range, says what toravel-cli stats --range says of
// the same LBAs: at the map's start and end, one LBA, and a range that cuts runs.
TEST_F(MapViewTest, ZoomedTableIsStatsOfTheRange) {
    dlg.OnResize(300);
    Open(2000003, EMapFormat::Velmar);
    dlg.SetTableFollowsRange(true);
    for (const CMapViewDlg::Range range :
         {CMapViewDlg::Range{0, 1000}, CMapViewDlg::Range{123457, 700001},
          CMapViewDlg::Range{1000000, 1}, CMapViewDlg::Range{1990000, 10003}}) {
        const std::string strRange =
            std::to_string(range.nFirst) + "-" + std::to_string(range.nFirst + range.nCount - 1);
        SCOPED_TRACE(strRange);
        dlg.ZoomTo(range);
        ASSERT_EQ(dlg.Shown(), range);
        const test::ChildRun run =
            test::RunChild({TORAVEL_CLI, "stats", "--json", "-q", strPath, "--range", strRange});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const nlohmann::json json = nlohmann::json::parse(run.strOut);
        ASSERT_EQ(json["lbas"], range.nCount);
        std::array<bool, 16> bListed{};
        for (const nlohmann::json& head : json["heads"]) {
            const unsigned h = head["head"].is_null() ? 15 : head["head"].get<unsigned>();
            SCOPED_TRACE("head " + std::to_string(h));
            bListed[h] = true;
            const HeadStats& shown = dlg.TableHeads()[h];
            EXPECT_EQ(shown.nLbas, head["lbas"]);
            EXPECT_EQ(shown.nFirstLba, head["firstLba"]);
            EXPECT_EQ(shown.nLastLba, head["lastLba"]);
            for (unsigned c = 0; c < 16; ++c) {
                EXPECT_EQ(shown.nCodes[c], head["codes"][c]) << "code " << c;
            }
        }
        for (unsigned h = 0; h < 16; ++h) {
            EXPECT_EQ(dlg.TableHeads()[h].nLbas != 0, bListed[h]) << "head " << h;
        }
        EXPECT_EQ(wnd.table.rowHeads.size(), json["heads"].size());
    }
}

TEST_F(MapViewTest, CancelKeepsMapShownBefore) {
    dlg.OnResize(100);
    Open(30000);
    const Bytes small = bytes;
    const std::string strSmall = strPath;
    // A second, larger map, cancelled at its first progress step.
    TempDir other;
    const Bytes large = MapBytes(8 << 20, EMapFormat::Velmar);
    const std::string strLarge = WriteMap(other, large, EMapFormat::Velmar);
    bool bRefused = false;
    wnd.fnOnProgress = [&] {
        if (wnd.nPos > 0 && !bRefused) {
            EXPECT_TRUE(wnd.bReading);
            // While it reads, another map is refused.
            EXPECT_FALSE(dlg.OpenMap(strSmall));
            bRefused = true;
            dlg.OnBnClickedCancel();
        }
    };
    ASSERT_TRUE(dlg.OpenMap(strLarge));
    EXPECT_TRUE(dlg.IsReading());
    WaitForWorker();
    EXPECT_TRUE(bRefused);
    EXPECT_EQ(wnd.boxes, std::vector<std::string>{"正在读取，请稍后再操作！"});
    EXPECT_FALSE(wnd.bReading);
    EXPECT_EQ(wnd.strStatus, "已取消读取文件" + strLarge + "。");
    EXPECT_EQ(dlg.LbaCount(), small.size());
    EXPECT_EQ(wnd.strCaption, "映射概况 - disk.bin");
}

TEST_F(MapViewTest, CloseDuringReadEndsOnceWorkerReturned) {
    const Bytes large = MapBytes(8 << 20, EMapFormat::Udma);
    strPath = WriteMap(dir, large, EMapFormat::Udma);
    wnd.fnOnProgress = [&] {
        if (wnd.nPos > 0 && wnd.nEnded == 0) {
            dlg.OnClose();
            EXPECT_EQ(wnd.nEnded, 0); // not under the running worker
        }
    };
    ASSERT_TRUE(dlg.OpenMap(strPath));
    WaitForWorker();
    EXPECT_EQ(wnd.nEnded, 1);
    EXPECT_FALSE(dlg.HasMap());
    dlg.OnClose();
    EXPECT_EQ(wnd.nEnded, 2);
}

TEST_F(MapViewTest, BrowseAndDropOpenTheChosenMap) {
    bytes = MapBytes(5000, EMapFormat::Velmar);
    strPath = WriteMap(dir, bytes, EMapFormat::Velmar);
    dlg.OnBnClickedBrowse(); // cancelled: nothing read
    EXPECT_EQ(wnd.chooserTitles, std::vector<std::string>{"请选择 Map 文件"});
    EXPECT_FALSE(dlg.IsWorkerRunning());
    wnd.chooserAnswer = strPath;
    dlg.OnBnClickedBrowse();
    WaitForWorker();
    EXPECT_EQ(dlg.LbaCount(), 5000u);
    ExpectHeadsEqual(dlg.TableHeads(), StatsOf(bytes, 0, 5000, EMapFormat::Velmar));

    const Bytes udma = MapBytes(7000, EMapFormat::Udma, 3);
    const std::string strUdma = WriteMap(dir, udma, EMapFormat::Udma);
    dlg.OnDropFiles({strUdma, strPath});
    WaitForWorker();
    EXPECT_EQ(dlg.LbaCount(), 7000u);
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(MapViewTest, UnreadableMapsAreRefusedByName) {
    const std::string strMissing = dir.File("missing.bin");
    const std::string strShort = dir.File("short.bin");
    test::WriteBytes(strShort, Bytes(100, 0));
    const std::string strEmpty = dir.File("empty.Map");
    test::WriteBytes(strEmpty, {});
    // Each refusal with its reason on the line after it, where its own text does not say why.
    std::vector<std::pair<std::string, std::string>> cases = {
        {strMissing, FormatText(texts::kOpenFailed, {strMissing}) + "\n原因：文件或文件夹不存在"},
        {strShort, FormatText(texts::kNotUdmaMap, {strShort})},
        {strEmpty, FormatText(texts::kOpenFailed, {strEmpty}) + "\n原因：文件是空的（0 字节）"},
    };
#ifndef _WIN32
    const std::string strFifo = dir.File("fifo.bin");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0666), 0);
    cases.emplace_back(strFifo, FormatText(texts::kOpenFailed, {strFifo}) +
                                    "\n原因：不是普通文件（管道、套接字或设备）");
#endif
    for (const auto& [strFile, strText] : cases) {
        wnd.boxes.clear();
        ASSERT_TRUE(dlg.OpenMap(strFile));
        WaitForWorker();
        EXPECT_EQ(wnd.boxes, std::vector<std::string>{strText});
        EXPECT_EQ(wnd.strStatus, strText);
        EXPECT_FALSE(dlg.HasMap());
    }
    // A name whose extension names no format is refused before anything is read.
    const std::string strDat = dir.File("disk.dat");
    test::WriteBytes(strDat, Bytes(4096, 0));
    wnd.boxes.clear();
    EXPECT_FALSE(dlg.OpenMap(strDat));
    EXPECT_EQ(wnd.boxes, std::vector<std::string>{FormatText(texts::kViewNoFormat, {strDat})});
    EXPECT_FALSE(dlg.HasMap());
}

#ifndef _WIN32
// Opens the writing end of a FIFO when the test still runs a minute after it began, so that a
// view that waits for another party to open the FIFO fails the test instead of hanging it.
class CFifoWatch {
public:
    explicit CFifoWatch(std::string strFifo) : m_strFifo(std::move(strFifo)) {}
    ~CFifoWatch() {
        {
            std::lock_guard guard(m_Mutex);
            m_bDone = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    CFifoWatch(const CFifoWatch&) = delete;
    CFifoWatch& operator=(const CFifoWatch&) = delete;
    bool Opened() const { return m_bOpened.load(); }

private:
    void Watch() {
        std::unique_lock lock(m_Mutex);
        if (m_Changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_bDone; })) {
            return;
        }
        const int fd = ::open(m_strFifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            m_bOpened = true;
            ::close(fd);
        }
    }

    std::string m_strFifo;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bDone = false;
    std::atomic<bool> m_bOpened = false;
    std::thread m_Thread{[this] { Watch(); }};
};

// A FIFO dropped on the window, whatever its name, is refused at once with its reason (nothing
// waits for another party to open it), and the window closes on request.
TEST_F(MapViewTest, ADroppedFifoIsRefusedAtOnce) {
    const auto refusal = [](const std::string& strFifo) {
        return std::vector<std::string>{FormatText(texts::kOpenFailed, {strFifo}) +
                                        "\n原因：不是普通文件（管道、套接字或设备）"};
    };
    for (const char* pszName : {"rescue.mapfile", "fifo.Map", "fifo.bin", "rescue.log"}) {
        SCOPED_TRACE(pszName);
        if (std::string(pszName) == "rescue.log") {
            Open(1000); // a mapfile is dropped over a map
        }
        const std::string strFifo = dir.File(pszName);
        ASSERT_EQ(::mkfifo(strFifo.c_str(), 0666), 0);
        const CFifoWatch watch(strFifo);
        wnd.boxes.clear();
        dlg.OnDropFiles({strFifo});
        WaitForWorker();
        EXPECT_FALSE(watch.Opened()) << "the view waited for the FIFO";
        EXPECT_EQ(wnd.boxes, refusal(strFifo));
    }
    // The same FIFO chosen as the mapfile: refused with its reason too.
    const std::string strFifo = dir.File("rescue.log");
    const CFifoWatch watch(strFifo);
    wnd.boxes.clear();
    wnd.chooserAnswer = strFifo;
    dlg.OnBnClickedBrowseMapfile();
    WaitForWorker();
    EXPECT_FALSE(watch.Opened()) << "the view waited for the FIFO";
    EXPECT_EQ(wnd.boxes, refusal(strFifo));
    EXPECT_EQ(dlg.Rescue(), nullptr);
    EXPECT_EQ(dlg.LbaCount(), 1000u);
    dlg.OnClose();
    EXPECT_EQ(wnd.nEnded, 1);
}
#endif

TEST_F(MapViewTest, ActionsWriteThePictureTheTableAndADomain) {
    dlg.OnResize(300);
    Open(200000);
    // The picture: the lanes of the range shown, with where they come from.
    dlg.ZoomTo({1000, 50000});
    wnd.saveAnswer = dir.File("lanes.png");
    dlg.OnSavePicture();
    EXPECT_TRUE(wnd.bReading);
    WaitForWorker();
    EXPECT_FALSE(wnd.bReading);
    EXPECT_EQ(wnd.saveSuggested.back(), dir.File("disk.png"));
    const auto chunks = test::ReadPngChunks(test::ReadBytes(dir.File("lanes.png")));
    ASSERT_FALSE(chunks.empty());
    const auto provenance = test::PngTexts(chunks);
    EXPECT_EQ(provenance.at("Map file"), strPath);
    EXPECT_EQ(provenance.at("LBAs"), "200000");
    // The range shown, as the status line names it: exact, where the lanes' columns may snap to
    // the summary's stretches.
    EXPECT_EQ(provenance.at("LBA range"), "1000-50999");
    // The whole picture, margins, axis and legend included: its size from the PNG's header.
    ASSERT_EQ(chunks[0].strType, "IHDR");
    const auto headerWord = [&](std::size_t i) {
        const auto& d = chunks[0].data;
        return std::uint32_t{d[i]} << 24 | std::uint32_t{d[i + 1]} << 16 |
               std::uint32_t{d[i + 2]} << 8 | d[i + 3];
    };
    EXPECT_EQ(headerWord(0), kLeft + 300 + kRight);
    EXPECT_GT(headerWord(4), wnd.lanes.nHeight + kAxisHeight);
    // The notice under the lines of the range shown.
    EXPECT_EQ(wnd.strStatus, "文件" + strPath +
                                 "，LBA 数 200,000（LBA 0 至 199,999），显示 LBA 1,000 至 50,999"
                                 "（50,000 个 LBA）\n" +
                                 FormatText(texts::kPictureWritten,
                                            {dir.File("lanes.png"), headerWord(0), headerWord(4)}));

    // The table as CSV, in UTF-8.
    wnd.saveAnswer = dir.File("heads.csv");
    dlg.OnSaveTable();
    const Bytes csv = test::ReadBytes(dir.File("heads.csv"));
    const std::string strFirst = "\xEF\xBB\xBFMap 文件," + strPath + ",LBA 范围,0-199999\r\n";
    EXPECT_EQ(std::string(csv.begin(), csv.end()), strFirst + view::TableCsv(wnd.table));
    EXPECT_EQ(std::string(csv.begin() + static_cast<std::ptrdiff_t>(strFirst.size()),
                          csv.begin() + static_cast<std::ptrdiff_t>(strFirst.size()) + 6),
              "磁头");

    // A domain of heads 1 and 3, and its inverse: their LBAs finished, in bytes.
    const CMapStats stats = StatsOf(bytes, 0, bytes.size(), EMapFormat::Udma);
    const std::uint64_t nChosen = stats.Head(1).nLbas + stats.Head(3).nLbas;
    wnd.nSelectedHeads = 1 << 1 | 1 << 3;
    for (bool bInvert : {false, true}) {
        const std::string strDomain = dir.File(bInvert ? "inverse.mapfile" : "domain.mapfile");
        wnd.saveAnswer = strDomain;
        dlg.OnSaveDomain(bInvert);
        WaitForWorker();
        CRescueMapIndex index;
        std::string strFailure;
        ASSERT_TRUE(index.Open(strDomain, strFailure, ScanThreads())) << strFailure;
        const std::uint64_t nFinished = (bInvert ? bytes.size() - nChosen : nChosen) * 512;
        EXPECT_EQ(index.StatusBytes(ERescueStatus::Finished), nFinished);
        EXPECT_EQ(index.End(), bytes.size() * 512);
    }
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(MapViewTest, ActionsRefuseWithoutAMapHeadsOrOntoTheMap) {
    wnd.saveAnswer = dir.File("x.png");
    dlg.OnSavePicture();
    dlg.OnSaveDomain(false);
    EXPECT_EQ(wnd.boxes, (std::vector<std::string>{"请先打开 Map 文件！", "请先打开 Map 文件！"}));
    wnd.boxes.clear();
    Open(5000);
    dlg.OnSaveDomain(false);
    EXPECT_EQ(wnd.boxes, std::vector<std::string>{"请先在表格中选择磁头！"});
    // Onto the map itself: refused, the map as it was.
    wnd.boxes.clear();
    wnd.saveAnswer = strPath;
    dlg.OnSaveTable();
    EXPECT_EQ(wnd.boxes,
              std::vector<std::string>{FormatText(texts::kSameFile, {strPath, strPath})});
    Bytes file = bytes;
    file.resize(bytes.size() + 2047, 0xEE);
    EXPECT_EQ(test::ReadBytes(strPath), file);
    // A chooser cancelled writes nothing and says nothing.
    wnd.boxes.clear();
    wnd.saveAnswer.reset();
    dlg.OnSaveTable();
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A ddrescue mapfile over LBAs [0, nFinished) finished, the next nBad bad, the rest non-tried;
// ddrescue stands at the first bad LBA. bCutOff leaves the last line without its newline, as a
// save cut short does.
std::string Mapfile(std::uint64_t nLbas, std::uint64_t nFinished, std::uint64_t nBad,
                    bool bCutOff = false) {
    const auto line = [](std::uint64_t nPos, std::uint64_t nSize, char cStatus) {
        char sz[64];
        std::snprintf(sz, sizeof sz, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(nPos * 512),
                      static_cast<unsigned long long>(nSize * 512), cStatus);
        return nSize == 0 ? std::string() : std::string(sz);
    };
    char szStatus[64];
    std::snprintf(szStatus, sizeof szStatus, "0x%08llX  -  1\n",
                  static_cast<unsigned long long>(nFinished * 512));
    std::string strText =
        "# Mapfile. Created by GNU ddrescue\n# Command line: ddrescue /dev/sdb disk.img "
        "disk.mapfile\n" +
        std::string(szStatus) + line(0, nFinished, '+') + line(nFinished, nBad, '-') +
        line(nFinished + nBad, nLbas - nFinished - nBad, '?');
    if (bCutOff) {
        strText.pop_back();
    }
    return strText;
}

TEST_F(MapViewTest, MapfileShowsRescueStatusPerHeadAndIsFollowed) {
    dlg.OnResize(100);
    EXPECT_FALSE(dlg.OpenMapfile(dir.File("none.mapfile")));
    EXPECT_EQ(wnd.boxes, std::vector<std::string>{"请先打开 Map 文件，再选择 ddrescue 映射！"});
    wnd.boxes.clear();
    Open(100000);
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, Mapfile(100000, 32768, 4096));
    // Saved an hour ago: no save can hide within its clock's tick.
    const auto savedBefore = [&] {
        std::filesystem::last_write_time(std::filesystem::u8path(strMapfile),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(1));
    };
    savedBefore();
    // Dropped, it is taken for a mapfile by its text.
    dlg.OnDropFiles({strMapfile});
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);
    // Followed: by the folder's watch, else by the timer.
    EXPECT_NE(wnd.bFollowing, dlg.IsWatchingMapfile());
    const auto expectShares = [&](std::uint64_t nFinished, std::uint64_t nBad) {
        ASSERT_EQ(wnd.table.header.size(), view::kRescueHeadColumns);
        EXPECT_EQ(wnd.table.header[view::kColFinished], "已完成");
        for (std::size_t r = 0; r < wnd.table.rows.size(); ++r) {
            const unsigned h = wnd.table.rowHeads[r];
            const std::uint64_t nHead =
                StatsOf(bytes, 0, bytes.size(), EMapFormat::Udma).Head(h).nLbas;
            const std::uint64_t nDone =
                StatsOf(bytes, 0, nFinished, EMapFormat::Udma).Head(h).nLbas;
            const std::uint64_t nBadHere =
                StatsOf(bytes, nFinished, nBad, EMapFormat::Udma).Head(h).nLbas;
            SCOPED_TRACE("head " + std::to_string(h));
            const auto cell = [&](std::uint64_t nLbas) {
                return Thousands(nLbas * 512) + " (" + FormatShare(nLbas, nHead) + ")";
            };
            EXPECT_EQ(wnd.table.rows[r][view::kColFinished].strText, cell(nDone));
            EXPECT_EQ(wnd.table.rows[r][view::kColBad].strText, cell(nBadHere));
            EXPECT_EQ(wnd.table.rows[r][view::kColNonTried].strText,
                      cell(nHead - nDone - nBadHere));
        }
    };
    expectShares(32768, 4096);
    // ddrescue's position, LBA 32768, marked in its column.
    EXPECT_EQ(wnd.nPositionColumn, 32);
    EXPECT_EQ(wnd.nPositionOverview, 32);
    EXPECT_NE(
        wnd.strStatus.find("ddrescue 映射" + strMapfile +
                           "：当前位置 LBA 32,768（重试，第 1 遍），扇区大小 512 字节（默认值）"),
        std::string::npos);

    // Unchanged: a tick reads nothing. Saved again, to the same size: the next tick reads it.
    dlg.OnFollowTimer();
    EXPECT_FALSE(dlg.IsWorkerRunning());
    WriteText(strMapfile, Mapfile(100000, 65536, 100));
    ASSERT_EQ(view::StampOf(strMapfile).nSize, dlg.Rescue()->stamp.nSize);
    dlg.OnFollowTimer();
    WaitForWorker();
    expectShares(65536, 100);
    // Saved again within the same second as that reading: read again all the same, even where
    // the file's clock counts whole seconds.
    WriteText(strMapfile, Mapfile(100000, 65536, 200));
    dlg.OnFollowTimer();
    WaitForWorker();
    expectShares(65536, 200);
    EXPECT_EQ(wnd.nPositionColumn, 65);

    // Half-written, then renamed away for a moment: the last good reading stays, the line says so.
    const std::string strCut = Mapfile(100000, 70000, 0, true);
    for (bool bGone : {false, true}) {
        if (bGone) {
            std::filesystem::rename(std::filesystem::u8path(strMapfile),
                                    std::filesystem::u8path(strMapfile + ".bak"));
        } else {
            WriteText(strMapfile, strCut);
        }
        dlg.OnFollowTimer();
        WaitForWorker();
        EXPECT_TRUE(dlg.RescueStale());
        expectShares(65536, 200);
        EXPECT_NE(wnd.strStatus.find("暂时无法读取 ddrescue 映射，显示的是上次读取的结果："),
                  std::string::npos);
        // Tried again at the timer's ticks, even where the folder is watched.
        EXPECT_TRUE(wnd.bFollowing);
    }
    EXPECT_TRUE(wnd.boxes.empty());
    WriteText(strMapfile, Mapfile(100000, 80000, 0));
    dlg.OnFollowTimer();
    WaitForWorker();
    EXPECT_FALSE(dlg.RescueStale());
    expectShares(80000, 0);
    EXPECT_NE(wnd.bFollowing, dlg.IsWatchingMapfile());
    // The table that follows the range shown has no rescue columns (they count the whole map).
    dlg.SetTableFollowsRange(true);
    EXPECT_EQ(wnd.table.header.size(), view::kHeadColumns);
}

// Every action's output is checked against every file the view holds, whatever the lanes show:
// the picture, the table and a domain saved onto the mapfile shown are refused with the rescue
// colours on or off, and while the mapfile is still being read; the mapfile stays as it was.
TEST_F(MapViewTest, NoActionWritesOverTheMapfileShown) {
    dlg.OnResize(100);
    Open(1000);
    const std::string strMapfile = dir.File("disk.mapfile");
    const std::string strText = Mapfile(1000, 100, 10);
    WriteText(strMapfile, strText);
    wnd.nSelectedHeads = 0xFFFF;
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"picture", [&] { dlg.OnSavePicture(); }},
        {"table", [&] { dlg.OnSaveTable(); }},
        {"domain", [&] { dlg.OnSaveDomain(false); }},
    };
    for (const char* pszStage : {"being read", "rescue colours", "code colours"}) {
        const std::string strStage = pszStage;
        ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
        if (strStage != "being read") {
            WaitForWorker();
            ASSERT_NE(dlg.Rescue(), nullptr);
            dlg.SetRescueColours(strStage == "rescue colours");
        }
        for (const auto& [pszAction, fnAction] : actions) {
            SCOPED_TRACE(strStage + ": " + pszAction);
            wnd.boxes.clear();
            wnd.saveAnswer = strMapfile;
            fnAction();
            EXPECT_EQ(wnd.boxes, std::vector<std::string>{
                                     FormatText(texts::kSameFile, {strMapfile, strMapfile})});
        }
        WaitForWorker();
        EXPECT_TRUE(test::ReadBytes(strMapfile) == Bytes(strText.begin(), strText.end()))
            << "the mapfile was written over";
    }
}

TEST_F(MapViewTest, AMapfileThatCannotBeReadIsRefusedOnce) {
    dlg.OnResize(100);
    Open(1000);
    const std::string strMapfile = dir.File("cut.mapfile");
    WriteText(strMapfile, Mapfile(1000, 10, 10, true));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_EQ(wnd.boxes.size(), 1u);
    EXPECT_NE(wnd.boxes[0].find("不是完整的 ddrescue 映射"), std::string::npos);
    EXPECT_EQ(dlg.Rescue(), nullptr);
    EXPECT_FALSE(wnd.bFollowing);
}

// A mapfile of the given blocks (position and size in bytes, status), ddrescue at nPos.
std::string MapfileOf(const std::vector<std::tuple<std::uint64_t, std::uint64_t, char>>& blocks,
                      std::uint64_t nPos = 0) {
    std::string strText =
        "# Mapfile. Created by GNU ddrescue\n# Command line: ddrescue /dev/sdb disk.img "
        "disk.mapfile\n" +
        std::to_string(nPos) + "  ?  1\n";
    for (const auto& [nBlockPos, nSize, cStatus] : blocks) {
        strText += std::to_string(nBlockPos) + "  " + std::to_string(nSize) + "  " +
                   std::string(1, cStatus) + "\n";
    }
    return strText;
}

// Blocks of every status over a map of nLbas LBAs of 512 bytes: some split inside a sector, the
// last LBAs in no block.
std::vector<std::tuple<std::uint64_t, std::uint64_t, char>> EveryStatus(std::uint64_t nLbas) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, char>> blocks;
    const char szStatus[] = "+-?*/+?+";
    std::uint64_t nPos = 0;
    const std::uint64_t nEnd = (nLbas - nLbas / 50) * 512;
    for (unsigned i = 0; nPos < nEnd; ++i) {
        const std::uint64_t nSize =
            std::min<std::uint64_t>(nEnd - nPos, (1 + (i * 7919) % 97) * nLbas / 300 + 300);
        blocks.emplace_back(nPos, nSize, szStatus[i % 8]);
        nPos += nSize;
    }
    return blocks;
}

// Each column's bytes per head and status, counted afresh by CRescueStats from the map's bytes.
std::vector<view::HeadRescue> RescueCounts(const view::ViewColumns& columns, const Bytes& bytes,
                                           const std::string& strMapfile) {
    CRescueMapIndex index;
    std::string strFailure;
    EXPECT_TRUE(index.Open(strMapfile, strFailure, ScanThreads())) << strFailure;
    CRescueCursor cursor(index);
    std::vector<view::HeadRescue> rescue(columns.Size());
    for (std::size_t x = 0; x < columns.Size(); ++x) {
        CRescueStats stats(EMapFormat::Udma, 512);
        const std::uint64_t nFirst = columns.first[x];
        EXPECT_TRUE(stats.Add(bytes.data() + nFirst,
                              static_cast<std::size_t>(columns.ColumnEnd(x) - nFirst), nFirst,
                              cursor, strFailure))
            << strFailure;
        for (unsigned h = 0; h < 16; ++h) {
            rescue[x][h] = stats.Head(h);
        }
    }
    return rescue;
}

// The lanes of image equal the lanes that picture draws from its plot's left edge.
void ExpectLanesAsPicture(const view::LaneImage& lanes, const Picture& picture) {
    ASSERT_EQ(lanes.laneHeads, picture.laneHeads);
    ASSERT_EQ(lanes.nWidth, picture.nColumns);
    for (unsigned nLane = 0; nLane < lanes.laneHeads.size(); ++nLane) {
        for (unsigned x = 0; x < lanes.nWidth; ++x) {
            for (unsigned r = 0; r < kLaneHeight; ++r) {
                const unsigned y = nLane * kLanePitch + r;
                ASSERT_EQ(lanes.At(x, y), picture.At(kLeft + x, kTop + y))
                    << "lane " << nLane << " column " << x << " row " << r;
            }
        }
    }
}

TEST_F(MapViewTest, LanesByRescueStatusAreThoseOfPictureMapfile) {
    dlg.OnResize(500);
    Open(30000);
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, MapfileOf(EveryStatus(30000), 5000 * 512));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);
    EXPECT_TRUE(dlg.RescueColours());
    // What toravel-cli picture --mapfile draws at the same width.
    CFileMapping map;
    std::uint64_t nLbas = 0;
    std::string strFailure;
    ASSERT_TRUE(OpenMap(map, strPath, EMapFormat::Udma, nLbas, strFailure));
    CRescueMapIndex index;
    ASSERT_TRUE(index.Open(strMapfile, strFailure, ScanThreads())) << strFailure;
    Picture rescuePicture;
    std::vector<RescueBytes> laneBytes;
    ASSERT_TRUE(DrawRescuePicture(map, nLbas, EMapFormat::Udma, index, 512, 500, rescuePicture,
                                  laneBytes, {}, strFailure));
    ExpectLanesAsPicture(wnd.lanes, rescuePicture);
    ExpectLanesAsPicture(wnd.overview, rescuePicture);
    EXPECT_NE(wnd.strStatus.find(texts::kViewRescueLegend), std::string::npos);
    // Back to the codes: the lanes of toravel-cli picture, and no colours explained.
    Picture codePicture;
    ASSERT_TRUE(DrawPicture(map, nLbas, EMapFormat::Udma, 500, codePicture, {}, strFailure));
    dlg.SetRescueColours(false);
    ExpectLanesAsPicture(wnd.lanes, codePicture);
    ExpectLanesAsPicture(wnd.overview, codePicture);
    EXPECT_EQ(wnd.strStatus.find(texts::kViewRescueLegend), std::string::npos);
    dlg.SetRescueColours(true);
    ExpectLanesAsPicture(wnd.lanes, rescuePicture);
}

// A PNG's size and RGB pixels; empty when it cannot be read.
struct PngPixels {
    int nWidth = 0;
    int nHeight = 0;
    Bytes rgb;
};
PngPixels PixelsOf(const std::string& strPng) {
    const Bytes png = test::ReadBytes(strPng);
    PngPixels pixels;
    int nChannels = 0;
    stbi_uc* p = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &pixels.nWidth,
                                       &pixels.nHeight, &nChannels, 3);
    if (p != nullptr) {
        pixels.rgb.assign(p, p + std::size_t{3} * static_cast<unsigned>(pixels.nWidth) *
                                     static_cast<unsigned>(pixels.nHeight));
        stbi_image_free(p);
    }
    return pixels;
}

// The picture saved from the view is the one toravel-cli picture draws of the range shown at the
// window's width, pixel for pixel: by code, by rescue status with a mapfile shown, and by code
// again when the lanes show the codes over the mapfile; and it says where it comes from.
TEST_F(MapViewTest, SavedPictureIsThatOfPictureCommand) {
    dlg.OnResize(260);
    Open(400000);
    const std::string strMapfile = dir.File("rescue.mapfile");
    WriteText(strMapfile, MapfileOf(EveryStatus(400000), 5000 * 512));
    struct Case {
        CMapViewDlg::Range range;
        bool bMapfileShown;
        bool bByRescue;
    };
    const Case cases[] = {{{0, 400000}, false, false},
                          {{12345, 100000}, false, false},
                          {{0, 400000}, true, true},
                          {{399000, 1000}, true, true},
                          {{399000, 1000}, true, false}};
    int nCase = 0;
    for (const Case& c : cases) {
        const std::string strRange = std::to_string(c.range.nFirst) + "-" +
                                     std::to_string(c.range.nFirst + c.range.nCount - 1);
        SCOPED_TRACE(strRange + (c.bMapfileShown ? " with the mapfile" : "") +
                     (c.bByRescue ? " by rescue status" : ""));
        if (c.bMapfileShown && dlg.Rescue() == nullptr) {
            ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
            WaitForWorker();
            ASSERT_NE(dlg.Rescue(), nullptr);
        }
        dlg.SetRescueColours(c.bByRescue);
        dlg.ZoomTo(c.range);
        ASSERT_EQ(dlg.Shown(), c.range);
        const std::string strSaved = dir.File("view" + std::to_string(nCase) + ".png");
        const std::string strCli = dir.File("cli" + std::to_string(nCase++) + ".png");
        wnd.saveAnswer = strSaved;
        dlg.OnSavePicture();
        WaitForWorker();
        ASSERT_TRUE(wnd.boxes.empty()) << wnd.boxes[0];
        std::vector<std::string> args = {TORAVEL_CLI, "picture", "-q",      strPath, strCli,
                                         "--range",   strRange,  "--width", "260"};
        if (c.bByRescue) {
            args.insert(args.end(), {"--mapfile", strMapfile});
        }
        const test::ChildRun run = test::RunChild(args);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const PngPixels saved = PixelsOf(strSaved);
        const PngPixels cli = PixelsOf(strCli);
        ASSERT_FALSE(cli.rgb.empty());
        EXPECT_EQ(saved.nWidth, cli.nWidth);
        EXPECT_EQ(saved.nHeight, cli.nHeight);
        EXPECT_TRUE(saved.rgb == cli.rgb) << "the pixels differ";
        // Where it comes from: what the command line's picture says, the same; then the command
        // line that draws it, and this program.
        const auto savedTexts = test::PngTexts(test::ReadPngChunks(test::ReadBytes(strSaved)));
        const auto cliTexts = test::PngTexts(test::ReadPngChunks(test::ReadBytes(strCli)));
        for (const char* pszKey :
             {"Map file", "Map format", "LBAs", "LBA range", "Rescue mapfile", "Sector size"}) {
            ASSERT_EQ(savedTexts.count(pszKey), cliTexts.count(pszKey)) << pszKey;
            if (cliTexts.count(pszKey) != 0) {
                EXPECT_EQ(savedTexts.at(pszKey), cliTexts.at(pszKey)) << pszKey;
            }
        }
        EXPECT_EQ(savedTexts.at("LBA range"), strRange);
        EXPECT_EQ(savedTexts.count("Rescue mapfile") != 0, c.bByRescue);
        EXPECT_EQ(savedTexts.at("Command line"),
                  "toravel-cli picture " + strPath + " " + strSaved + " --range " + strRange +
                      " --width 260" + (c.bByRescue ? " --mapfile " + strMapfile : ""));
        EXPECT_EQ(savedTexts.at("Software"), std::string("Toravel ") + TORAVEL_VERSION);
        EXPECT_EQ(savedTexts.count("Creation Time"), 1u);
    }
}

TEST_F(MapViewTest, ZoomedRescueLanesCountEachColumnExactly) {
    dlg.OnResize(300);
    Open(3000017);
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, MapfileOf(EveryStatus(3000017)));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);
    // The whole map from the summary's buckets, then zooms finer than a bucket read afresh, down
    // to single LBAs, and one across a block split inside a sector.
    const CMapViewDlg::Range ranges[] = {
        {0, 3000017}, {12345, 1000000}, {1500000, 20000}, {2999000, 1017}, {777, 300}};
    for (const CMapViewDlg::Range& range : ranges) {
        SCOPED_TRACE("range " + std::to_string(range.nFirst) + "+" + std::to_string(range.nCount));
        dlg.ZoomTo(range);
        const auto want = RescueCounts(dlg.Columns(), bytes, strMapfile);
        ASSERT_EQ(dlg.ColumnRescue().size(), dlg.Columns().Size());
        for (std::size_t x = 0; x < want.size(); ++x) {
            ASSERT_EQ(dlg.ColumnRescue()[x], want[x]) << "column " << x;
        }
        EXPECT_EQ(wnd.lanes.rgb, view::DrawRescueLanes(want, wnd.lanes.laneHeads).rgb);
    }
    EXPECT_LE(dlg.Rescue()->summary.MemoryBytes(), std::uint64_t{8} << 20);
}

TEST_F(MapViewTest, HoverGivesTheColumnsRescueStatuses) {
    // Head 1 at LBAs 0-3 (three of code 0, one of code 5), head 2 at LBAs 4-7 of code 2; LBAs 0-2
    // finished, LBA 3 bad, LBAs 4-5 non-tried and half of LBA 6 non-scraped, the rest in no block.
    dlg.OnResize(2);
    bytes = {0x10, 0x10, 0x15, 0x10, 0x22, 0x22, 0x22, 0x22};
    strPath = WriteMap(dir, bytes, EMapFormat::Udma);
    ASSERT_TRUE(dlg.OpenMap(strPath));
    WaitForWorker();
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile,
              MapfileOf({{0, 1536, '+'}, {1536, 512, '-'}, {2048, 1024, '?'}, {3072, 256, '/'}}));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    EXPECT_EQ(dlg.HoverText(0, 0), "LBA 0 至 3\n磁头 1：码 0 75.00%，码 5 25.00%\n"
                                   "救援状态：已完成 75.00%，坏扇区 25.00%");
    EXPECT_EQ(dlg.HoverText(1, 1), "LBA 4 至 7\n磁头 2：码 2 100.00%\n"
                                   "救援状态：未尝试 50.00%，未刮削 12.50%，不在映射中 37.50%");
    // The lane of head 1, column 0: finished at the bottom (24 rows), bad above it.
    EXPECT_EQ(wnd.lanes.At(0, kLaneHeight - 1),
              kRescuePalette[static_cast<unsigned>(ERescueStatus::Finished)]);
    EXPECT_EQ(wnd.lanes.At(0, 0), kRescuePalette[static_cast<unsigned>(ERescueStatus::BadSector)]);
    EXPECT_EQ(wnd.lanes.At(1, 0), kEmptyLane);
    // By code: the codes' colours, the statuses still in the hover.
    dlg.SetRescueColours(false);
    EXPECT_EQ(wnd.lanes.At(0, 0), kCodePalette[5]);
    EXPECT_NE(dlg.HoverText(0, 0).find("救援状态：已完成 75.00%"), std::string::npos);
}

TEST_F(MapViewTest, MapfileChangedOnDiskIsReadWithoutThePoll) {
    dlg.OnResize(100);
    Open(100000);
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, Mapfile(100000, 10000, 100));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);
    // Followed by the folder's watch: the timer stays off, and is never ticked here.
    ASSERT_TRUE(dlg.IsWatchingMapfile());
    EXPECT_FALSE(wnd.bFollowing);
    const auto finished = [&] {
        return dlg.Rescue()->heads[0][static_cast<unsigned>(ERescueStatus::Finished)] +
               dlg.Rescue()->heads[1][static_cast<unsigned>(ERescueStatus::Finished)] +
               dlg.Rescue()->heads[2][static_cast<unsigned>(ERescueStatus::Finished)] +
               dlg.Rescue()->heads[3][static_cast<unsigned>(ERescueStatus::Finished)] +
               dlg.Rescue()->heads[15][static_cast<unsigned>(ERescueStatus::Finished)];
    };
    const auto waitForFinished = [&](std::uint64_t nLbas) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        wnd.ServeUntil([&] {
            return (finished() == nLbas * 512 && !dlg.IsWorkerRunning()) ||
                   std::chrono::steady_clock::now() > deadline;
        });
        EXPECT_EQ(finished(), nLbas * 512);
    };
    // As ddrescue saves: a new file renamed over the name, the old one kept as .bak a moment.
    const std::string strNew = dir.File("disk.mapfile.new");
    WriteText(strNew, Mapfile(100000, 40000, 100));
    std::filesystem::copy_file(std::filesystem::u8path(strMapfile),
                               std::filesystem::u8path(strMapfile + ".bak"));
    std::filesystem::rename(std::filesystem::u8path(strNew), std::filesystem::u8path(strMapfile));
    std::filesystem::remove(std::filesystem::u8path(strMapfile + ".bak"));
    waitForFinished(40000);
    // Rewritten in place.
    WriteText(strMapfile, Mapfile(100000, 70000, 100));
    waitForFinished(70000);
    EXPECT_FALSE(dlg.RescueStale());
    EXPECT_FALSE(wnd.bFollowing);
    EXPECT_TRUE(wnd.boxes.empty());
}

// The mapfile stays ddrescue's to save while the view keeps its reading and zooms through it: a
// new file renamed over its name (MoveFileEx with MOVEFILE_REPLACE_EXISTING on Windows, which
// refuses to replace a file any handle holds open) and its removal both succeed, and the view
// then reads the file at the name again; a failure names the mapfile, not the view's own copy.
TEST_F(MapViewTest, MapfileHeldOpenCanBeRenamedOverAndRemoved) {
    dlg.OnResize(100);
    Open(100000);
    const std::string strMapfile = dir.File("disk.mapfile");
    // Saved an hour ago: each later save shows in the file's time.
    const auto savedBefore = [&](const std::string& strFile) {
        std::filesystem::last_write_time(std::filesystem::u8path(strFile),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(1));
    };
    WriteText(strMapfile, Mapfile(100000, 10000, 100));
    savedBefore(strMapfile);
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);
    // A zoom finer than the summary: its statuses read through the file the view holds.
    const CMapViewDlg::Range fine{9990, 30};
    std::vector<std::string> copies;
    const auto expectFineZoom = [&] {
        dlg.ZoomWhole();
        dlg.ZoomTo(fine);
        ASSERT_FALSE(dlg.Columns().bFromSummary);
        ASSERT_NE(dlg.Rescue()->pIndex, nullptr);
        // The copy the view reads is held by its handle alone. Its name went at once (on Windows
        // it lasts until the handle closes), so no file is left in the temporary folder however
        // often the mapfile is read.
        ASSERT_FALSE(dlg.Rescue()->strCopyPath.empty());
        copies.push_back(dlg.Rescue()->strCopyPath);
#ifndef _WIN32
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(copies.back())));
#endif
        const auto want = RescueCounts(dlg.Columns(), bytes, strMapfile);
        ASSERT_EQ(dlg.ColumnRescue().size(), want.size());
        for (std::size_t x = 0; x < want.size(); ++x) {
            ASSERT_EQ(dlg.ColumnRescue()[x], want[x]) << "column " << x;
        }
    };
    expectFineZoom();
    const auto finished = [&] {
        std::uint64_t nBytes = 0;
        for (const RescueBytes& head : dlg.Rescue()->heads) {
            nBytes += head[static_cast<unsigned>(ERescueStatus::Finished)];
        }
        return nBytes;
    };
    EXPECT_EQ(finished(), 10000u * 512);

    // Renamed over.
    WriteText(strMapfile + ".new", Mapfile(100000, 20000, 100));
    ASSERT_TRUE(platform::RenameFile(strMapfile + ".new", strMapfile, true))
        << platform::LastSystemError();
    dlg.OnFollowTimer();
    WaitForWorker();
    EXPECT_FALSE(dlg.RescueStale());
    EXPECT_EQ(finished(), 20000u * 512);
    expectFineZoom();
    // The first reading's copy went with the reading.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(copies.front())));

    // Removed: the last good reading stays; the file made anew there is read.
    ASSERT_TRUE(platform::RemoveFile(strMapfile)) << platform::LastSystemError();
    dlg.OnFollowTimer();
    WaitForWorker();
    EXPECT_TRUE(dlg.RescueStale());
    EXPECT_EQ(finished(), 20000u * 512);
    // Cut off in the middle of a save: refused, naming the mapfile.
    WriteText(strMapfile, Mapfile(100000, 25000, 100, true));
    dlg.OnFollowTimer();
    WaitForWorker();
    EXPECT_TRUE(dlg.RescueStale());
    EXPECT_NE(wnd.strStatus.find("不是完整的 ddrescue 映射"), std::string::npos) << wnd.strStatus;
    EXPECT_NE(wnd.strStatus.find(strMapfile), wnd.strStatus.rfind(strMapfile)) << wnd.strStatus;
    EXPECT_EQ(wnd.strStatus.find("toravel-view-"), std::string::npos) << wnd.strStatus;
    WriteText(strMapfile, Mapfile(100000, 30000, 100));
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::u8path(strMapfile)));
    dlg.OnFollowTimer();
    WaitForWorker();
    EXPECT_FALSE(dlg.RescueStale());
    EXPECT_EQ(finished(), 30000u * 512);
    expectFineZoom();
    EXPECT_TRUE(wnd.boxes.empty());
}

// The block lines of a ddrescue mapfile, its comments left out.
std::vector<std::string> BlockLines(const std::string& strPath) {
    std::ifstream in(std::filesystem::u8path(strPath), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string strLine; std::getline(in, strLine);) {
        if (!strLine.empty() && strLine[0] != '#') {
            lines.push_back(strLine);
        }
    }
    return lines;
}

TEST_F(MapViewTest, DomainLeavesOutWhatTheMapfileFinishedAsTheCommandLine) {
    dlg.OnResize(200);
    Open(200000);
    const std::string strMapfile = dir.File("rescue.mapfile");
    WriteText(strMapfile, MapfileOf(EveryStatus(200000), 4096));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);
    wnd.nSelectedHeads = 1 << 1 | 1 << 15;
    for (bool bInvert : {false, true}) {
        SCOPED_TRACE(bInvert ? "inverted" : "plain");
        const std::string strDomain = dir.File(bInvert ? "inverse.mapfile" : "domain.mapfile");
        const std::string strCli = dir.File(bInvert ? "cli-inverse.mapfile" : "cli.mapfile");
        wnd.saveAnswer = strDomain;
        dlg.OnSaveDomain(bInvert);
        EXPECT_TRUE(wnd.bReading);
        WaitForWorker();
        EXPECT_FALSE(wnd.bReading);
        std::vector<std::string> args = {TORAVEL_CLI, "domain",   strPath, "--head", "1,none",
                                         "--mapfile", strMapfile, "-o",    strCli};
        if (bInvert) {
            args.push_back("--invert");
        }
        const test::ChildRun run = test::RunChild(args);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const auto lines = BlockLines(strDomain);
        ASSERT_GT(lines.size(), 2u);
        EXPECT_EQ(lines, BlockLines(strCli));
        EXPECT_NE(wnd.strStatus.find(strDomain), std::string::npos);
    }
    EXPECT_TRUE(wnd.boxes.empty());

    // All of the heads chosen already finished: refused like the command line, nothing written.
    WriteText(strMapfile, MapfileOf({{0, 200000 * 512, '+'}}));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    wnd.saveAnswer = dir.File("nothing.mapfile");
    dlg.OnSaveDomain(false);
    WaitForWorker();
    EXPECT_EQ(wnd.boxes, std::vector<std::string>{
                             FormatText(texts::kDomainAllRescued, {strPath, strMapfile})});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(dir.File("nothing.mapfile"))));
    // Onto the mapfile itself, by any action: refused by its identity, the mapfile as it was (one
    // that leaves the heads chosen something to rescue, or the domain is refused before).
    WriteText(strMapfile, MapfileOf(EveryStatus(200000), 4096));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    const Bytes mapfileBefore = test::ReadBytes(strMapfile);
    wnd.saveAnswer = strMapfile;
    for (const auto& action : std::vector<std::function<void()>>{[&] { dlg.OnSaveDomain(false); },
                                                                 [&] { dlg.OnSaveTable(); },
                                                                 [&] { dlg.OnSavePicture(); }}) {
        wnd.boxes.clear();
        action();
        WaitForWorker();
        EXPECT_EQ(wnd.boxes,
                  std::vector<std::string>{FormatText(texts::kSameFile, {strMapfile, strMapfile})});
        EXPECT_EQ(test::ReadBytes(strMapfile), mapfileBefore);
    }
}

// ddrescue renames a new mapfile over the one shown: before the view has read it again, an output
// chosen onto the mapfile's name, by any action, is refused as the mapfile itself, and ddrescue's
// new mapfile is kept and then read.
TEST_F(MapViewTest, OutputOntoAMapfileJustRenamedOverIsRefused) {
    dlg.OnResize(100);
    Open(100000);
    const std::string strMapfile = dir.File("disk.mapfile");
    // Each save an hour ago and a minute later than the one before, so that each shows.
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    WriteText(strMapfile, Mapfile(100000, 10000, 100));
    std::filesystem::last_write_time(std::filesystem::u8path(strMapfile), hourAgo);
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    ASSERT_NE(dlg.Rescue(), nullptr);
    wnd.nSelectedHeads = 1 << 1;
    wnd.saveAnswer = strMapfile;
    const auto finished = [&] {
        std::uint64_t nBytes = 0;
        for (const RescueBytes& head : dlg.Rescue()->heads) {
            nBytes += head[static_cast<unsigned>(ERescueStatus::Finished)];
        }
        return nBytes;
    };
    std::uint64_t nSave = 0;
    for (const auto& action : std::vector<std::function<void()>>{[&] { dlg.OnSaveDomain(false); },
                                                                 [&] { dlg.OnSaveTable(); },
                                                                 [&] { dlg.OnSavePicture(); }}) {
        ++nSave;
        SCOPED_TRACE(nSave);
        const std::uint64_t nFinished = 10000 + nSave * 10000;
        const std::string strNew = strMapfile + ".new";
        WriteText(strNew, Mapfile(100000, nFinished, 100));
        std::filesystem::last_write_time(std::filesystem::u8path(strNew),
                                         hourAgo + std::chrono::minutes(nSave));
        ASSERT_TRUE(platform::RenameFile(strNew, strMapfile, true)) << platform::LastSystemError();
        const Bytes saved = test::ReadBytes(strMapfile);
        wnd.boxes.clear();
        action();
        WaitForWorker();
        EXPECT_TRUE(test::ReadBytes(strMapfile) == saved) << "ddrescue's mapfile written over";
        ASSERT_EQ(wnd.boxes,
                  std::vector<std::string>{FormatText(texts::kSameFile, {strMapfile, strMapfile})});
        dlg.OnFollowTimer();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        wnd.ServeUntil([&] {
            return (finished() == nFinished * 512 && !dlg.IsWorkerRunning()) ||
                   std::chrono::steady_clock::now() > deadline;
        });
        EXPECT_EQ(finished(), nFinished * 512);
    }
}

// 取消 while a domain is written or a picture drawn: nothing written, the line says so.
TEST_F(MapViewTest, CancelledDomainOrPictureWritesNothing) {
    const Bytes large = MapBytes(16 << 20, EMapFormat::Udma);
    strPath = WriteMap(dir, large, EMapFormat::Udma);
    dlg.OnResize(1000);
    ASSERT_TRUE(dlg.OpenMap(strPath));
    WaitForWorker();
    wnd.nSelectedHeads = 1 << 0;
    const std::string strShown = wnd.strStatus;
    for (bool bPicture : {false, true}) {
        const std::string strOut = dir.File(bPicture ? "cancelled.png" : "cancelled.mapfile");
        SCOPED_TRACE(strOut);
        wnd.saveAnswer = strOut;
        wnd.positions.clear();
        wnd.fnOnProgress = [&] {
            if (wnd.nPos > 0) {
                dlg.OnBnClickedCancel();
            }
        };
        if (bPicture) {
            dlg.OnSavePicture();
        } else {
            dlg.OnSaveDomain(false);
        }
        WaitForWorker();
        wnd.fnOnProgress = nullptr;
        EXPECT_EQ(wnd.strStatus, strShown + "\n" +
                                     FormatText(bPicture ? texts::kViewPictureCancelled
                                                         : texts::kViewDomainCancelled,
                                                {strOut}));
        EXPECT_TRUE(wnd.boxes.empty());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// A share in the table is never rounded to all or to none, as toravel-cli writes it: 100.00% is
// every LBA (or byte) and 0.00% none; one bad sector among 100,000 and a head of one LBA show as
// ">99.99%" and "<0.01%".
TEST(HeadTableTest, SharesNeverRoundToAllOrNone) {
    std::array<HeadStats, 16> heads{};
    heads[0] = {0, 100000, {}, 0, 99999, 2};
    heads[0].nCodes[1] = 99999;
    heads[0].nCodes[5] = 1;
    heads[1] = {1, 1, {}, 100000, 100000, 1};
    heads[1].nCodes[1] = 1;
    std::array<RescueBytes, 16> rescue{};
    rescue[0][static_cast<unsigned>(ERescueStatus::Finished)] = 99999 * 512;
    rescue[0][static_cast<unsigned>(ERescueStatus::BadSector)] = 512;
    rescue[1][static_cast<unsigned>(ERescueStatus::Finished)] = 512;
    const view::HeadTable table = view::BuildHeadTable(heads, 100001, &rescue);
    ASSERT_EQ(table.rows.size(), 2u);
    const auto text = [&](std::size_t nRow, unsigned nColumn) {
        return table.rows[nRow][nColumn].strText;
    };
    EXPECT_EQ(text(0, view::kColShare), ">99.99%");
    EXPECT_EQ(text(0, view::kColOutside), "<0.01%");
    EXPECT_EQ(text(0, view::kColFinished), "51,199,488 (>99.99%)");
    EXPECT_EQ(text(0, view::kColBad), "512 (<0.01%)");
    EXPECT_EQ(text(0, view::kColNonTried), "0 (0.00%)");
    EXPECT_EQ(text(1, view::kColShare), "<0.01%");
    EXPECT_EQ(text(1, view::kColOutside), "0.00%");
    EXPECT_EQ(text(1, view::kColFinished), "512 (100.00%)");
}

TEST(HeadTableTest, CsvQuotesWhatNeedsIt) {
    view::HeadTable table;
    table.header = {"磁头", "a,b"};
    table.rows = {{{"0", 0}, {"say \"x\"", 0}}};
    EXPECT_EQ(view::TableCsv(table), "磁头,\"a,b\"\r\n0,\"say \"\"x\"\"\"\r\n");
}

} // namespace

// The axis under the lanes has the saved picture's ticks for the range shown.
void ExpectAxisOfRange(const view::LaneImage& lanes, const CMapViewDlg& dlg) {
    const auto ticks = AxisTicks(dlg.Shown().nCount, static_cast<unsigned>(dlg.Columns().Size()),
                                 dlg.Shown().nFirst);
    ASSERT_EQ(lanes.axis.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(lanes.axis[i].nColumn, ticks[i].nColumn);
        EXPECT_EQ(lanes.axis[i].strLabel, ticks[i].strLabel);
    }
}

TEST_F(MapViewTest, KeysAndWheelMoveAlongTheDiskAsOneStepBack) {
    dlg.OnResize(400);
    Open(100000);
    ExpectAxisOfRange(wnd.lanes, dlg);
    dlg.ZoomTo({40000, 1000});
    ExpectAxisOfRange(wnd.lanes, dlg);
    const std::string strFirstLabel = wnd.lanes.axis.front().strLabel;
    // An arrow (or a wheel step) moves an eighth of the range, a page the whole range; a run of
    // them is one step of 返回.
    dlg.Pan(1);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{40125, 1000}));
    dlg.Pan(3);
    dlg.PanPages(-2);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{38500, 1000}));
    ExpectAxisOfRange(wnd.lanes, dlg);
    EXPECT_NE(wnd.lanes.axis.front().strLabel, strFirstLabel);
    ExpectHeadsEqual(dlg.TableHeads(), StatsOf(bytes, 0, bytes.size(), EMapFormat::Udma));
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{40000, 1000}));
    // Home and End are a step each; a pan never leaves the map; a zoom ends a run.
    dlg.PanToEnd();
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{99000, 1000}));
    dlg.Pan(1);
    dlg.PanPages(5);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{99000, 1000}));
    dlg.PanToStart();
    dlg.Pan(-1);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{0, 1000}));
    dlg.Pan(2);
    dlg.ZoomTo({250, 100});
    dlg.Pan(-1);
    dlg.Pan(-1);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{226, 100}));
    // A page is the whole range also where an eighth of it is not a whole number of LBAs.
    dlg.PanPages(1);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{326, 100}));
    const CMapViewDlg::Range back[] = {{250, 100},    {250, 1000},   {0, 1000},
                                       {99000, 1000}, {40000, 1000}, {0, 100000}};
    for (const CMapViewDlg::Range& range : back) {
        dlg.ZoomBack();
        EXPECT_EQ(dlg.Shown(), range);
    }
    EXPECT_FALSE(wnd.bBackEnabled);
}

TEST_F(MapViewTest, GoToLbaCentresTheRangeOrRefusesTheText) {
    dlg.OnResize(400);
    Open(100000);
    dlg.ZoomTo({40000, 1000});
    struct Case {
        const char* pszText;
        std::uint64_t nFirst; // the range's first LBA after it, or nothing moved when refused
        const char* pszBox;
    };
    const Case cases[] = {
        {"50000", 49500, nullptr},
        {" 0x1F4 ", 0, nullptr},
        {"0XC350", 49500, nullptr},
        {"99999", 99000, nullptr},
        {"100000", 99000, "LBA 100000 超出 Map 的范围：其最后一个 LBA 为 99999！"},
        {" 0x186A0", 99000, "LBA 0x186A0 超出 Map 的范围：其最后一个 LBA 为 99999！"},
        {"12a", 99000, "“12a”不是合法的 LBA：请输入十进制数，或 0x 开头的十六进制数！"},
        {"", 99000, "“”不是合法的 LBA：请输入十进制数，或 0x 开头的十六进制数！"},
        {"0x", 99000, "“0x”不是合法的 LBA：请输入十进制数，或 0x 开头的十六进制数！"},
        {"-5", 99000, "“-5”不是合法的 LBA：请输入十进制数，或 0x 开头的十六进制数！"},
        {"18446744073709551616", 99000,
         "“18446744073709551616”不是合法的 LBA：请输入十进制数，或 0x 开头的十六进制数！"},
    };
    for (const Case& c : cases) {
        wnd.boxes.clear();
        EXPECT_EQ(dlg.GoToLba(c.pszText), c.pszBox == nullptr) << c.pszText;
        EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{c.nFirst, 1000})) << c.pszText;
        EXPECT_EQ(wnd.boxes,
                  c.pszBox ? std::vector<std::string>{c.pszBox} : std::vector<std::string>{})
            << c.pszText;
    }
    // Each jump is a step of 返回.
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{49500, 1000}));
}

TEST_F(MapViewTest, OverviewPressCentresAndItsDragMovesTheFrame) {
    dlg.OnResize(400);
    Open(40000); // 100 LBAs an overview column
    dlg.ZoomTo({0, 400});
    EXPECT_EQ(wnd.nMarkTo, 3u);
    // Pressed outside the frame: centred on the middle of the column pressed.
    dlg.OverviewPress(200);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{19850, 400}));
    EXPECT_EQ(wnd.nMarkFrom, 198u);
    // Dragged on: the frame follows the pointer; the press and the drag are one step back.
    dlg.OverviewDrag(210);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{20850, 400}));
    dlg.OverviewDrag(399);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{39600, 400}));
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{0, 400}));
    // Pressed inside the frame: held where it was pressed, nothing moved until dragged.
    dlg.OverviewPress(1);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{0, 400}));
    dlg.OverviewDrag(5);
    dlg.OverviewDrag(6);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{500, 400}));
    dlg.OverviewDrag(0);
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{0, 400}));
    dlg.OverviewDrag(3);
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{0, 400}));
    dlg.ZoomBack();
    EXPECT_EQ(dlg.Shown(), (CMapViewDlg::Range{0, 40000}));
}

TEST_F(MapViewTest, InspectorNamesTheBlocksUnderThePointer) {
    // Head 1 at LBAs 0-3, head 2 at LBAs 4-7; the middle block spans both heads.
    dlg.OnResize(2);
    bytes = {0x10, 0x10, 0x15, 0x10, 0x22, 0x22, 0x22, 0x22};
    strPath = WriteMap(dir, bytes, EMapFormat::Udma);
    ASSERT_TRUE(dlg.OpenMap(strPath));
    WaitForWorker();
    EXPECT_EQ(dlg.InspectText(0, 0), "");
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, MapfileOf({{0, 1024, '+'}, {1024, 2048, '*'}, {3072, 1024, '/'}}));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    EXPECT_EQ(dlg.InspectText(0, 1), "映射块 0x00000000  0x00000400  +（已完成），磁头 1\n"
                                     "映射块 0x00000400  0x00000800  *（未修剪），磁头 1、2");
    EXPECT_EQ(dlg.PointerText(1, 1), dlg.HoverText(1, 1) +
                                         "\n映射块 0x00000400  0x00000800  *（未修剪），磁头 1、2"
                                         "\n映射块 0x00000C00  0x00000400  /（未刮削），磁头 2");
    EXPECT_EQ(dlg.InspectText(2, 0), "");
    EXPECT_EQ(dlg.InspectText(0, 2), "");
    EXPECT_EQ(view::MapfileHex(0x123456789ABull), "0x123456789AB");
}

TEST_F(MapViewTest, InspectorNamesBlocksOnlyWhereFew) {
    dlg.OnResize(10);
    Open(1000);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, char>> blocks;
    for (std::uint64_t nLba = 0; nLba < 1000; ++nLba) {
        blocks.emplace_back(nLba * 512, 512, nLba % 2 ? '-' : '+');
    }
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, MapfileOf(blocks));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    EXPECT_EQ(dlg.InspectText(3, 0), "此处的映射块多于 4 个，放大后逐块显示");
    dlg.ZoomTo({997, 3});
    ASSERT_EQ(dlg.Columns().Size(), 3u);
    const std::string strHead = view::HeadName(bytes[998] >> 4);
    EXPECT_EQ(dlg.InspectText(1, 0), "映射块 0x0007CC00  0x00000200  +（已完成），磁头 " + strHead);
    EXPECT_EQ(dlg.InspectText(2, 0), "映射块 0x0007CE00  0x00000200  -（坏扇区），磁头 " +
                                         view::HeadName(bytes[999] >> 4));
}

// An action's notice is the status area's last line, under the lines of the map and the mapfile
// shown, until another action starts (its chooser cancelled or not); the area never holds more
// lines than the window keeps for it.
TEST_F(MapViewTest, ANoticeBelongsToTheActionThatWroteIt) {
    const auto lines = [](const std::string& strText) {
        return 1 + std::count(strText.begin(), strText.end(), '\n');
    };
    dlg.OnResize(100);
    Open(100000);
    const std::string strMapfile = dir.File("disk.mapfile");
    WriteText(strMapfile, Mapfile(100000, 32768, 4096));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    const std::string strTable = dir.File("heads.csv");
    const std::string strTableNotice = FormatText(texts::kViewTableWritten, {strTable});
    const std::vector<std::pair<std::string, std::function<void()>>> actions = {
        {"picture", [&] { dlg.OnSavePicture(); }},
        {"table", [&] { dlg.OnSaveTable(); }},
        {"domain", [&] { dlg.OnSaveDomain(false); }},
        {"inverse domain", [&] { dlg.OnSaveDomain(true); }},
        {"colours", [&] { dlg.SetRescueColours(!dlg.RescueColours()); }},
        {"table follows", [&] { dlg.SetTableFollowsRange(false); }},
        {"mapfile", [&] { dlg.OpenMapfile(strMapfile); }},
    };
    wnd.nSelectedHeads = 1;
    for (const auto& [strAction, action] : actions) {
        SCOPED_TRACE(strAction);
        const std::string strShown = wnd.strStatus;
        wnd.saveAnswer = strTable;
        dlg.OnSaveTable();
        EXPECT_EQ(wnd.strStatus, strShown + "\n" + strTableNotice);
        EXPECT_LE(lines(wnd.strStatus), CMapViewWindow::kStatusLines);
        wnd.saveAnswer.reset();
        action();
        WaitForWorker();
        EXPECT_EQ(wnd.strStatus.find(strTableNotice), std::string::npos) << wnd.strStatus;
        EXPECT_LE(lines(wnd.strStatus), CMapViewWindow::kStatusLines);
    }
    EXPECT_TRUE(wnd.boxes.empty());

    // The imaging plan's notice of two lines under four of a mapfile that covers half the map: the
    // notice whole at the end, the status's first lines above it.
    WriteText(strMapfile, Mapfile(50000, 32768, 4096));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    const std::string strShown = wnd.strStatus;
    ASSERT_EQ(lines(strShown), 4);
    wnd.nSelectedHeads = 0;
    wnd.saveAnswer = dir.File("disk.plan");
    dlg.OnSavePlan();
    WaitForWorker();
    ASSERT_TRUE(wnd.boxes.empty()) << wnd.boxes.front();
    EXPECT_EQ(lines(wnd.strStatus), CMapViewWindow::kStatusLines);
    const std::size_t nNotice = wnd.strStatus.find("已写出成像计划" + dir.File("disk.plan"));
    ASSERT_NE(nNotice, std::string::npos) << wnd.strStatus;
    EXPECT_EQ(lines(wnd.strStatus.substr(nNotice)), 2);
    EXPECT_EQ(wnd.strStatus.substr(0, nNotice), strShown.substr(0, strShown.rfind('\n') + 1));
}

// The saved table is the table as the window shows it: its rows in the order the user sorted
// them, under a line naming the map, the LBAs the figures count and the mapfile with its sector
// size.
TEST_F(MapViewTest, SavedTableKeepsTheWindowsOrderAndSaysWhatItCounts) {
    dlg.OnResize(100);
    Open(100000);
    const std::string strMapfile = dir.File("disk.mapfile");
    // Its sector size from its command line.
    WriteText(strMapfile, "# Command line: ddrescue -b 4096 /dev/sdb disk.img disk.mapfile\n"
                          "0  ?  1\n0  " +
                              std::to_string(100000 * 4096) + "  +\n");
    const std::string strCsv = dir.File("heads.csv");
    const auto saved = [&] {
        wnd.saveAnswer = strCsv;
        dlg.OnSaveTable();
        const Bytes csv = test::ReadBytes(strCsv);
        return std::string(csv.begin(), csv.end());
    };
    const std::vector<unsigned> order(wnd.table.rowHeads.rbegin(), wnd.table.rowHeads.rend());
    ASSERT_GT(order.size(), 2u);
    wnd.tableOrder = order;
    // The first line, then the heads' rows from the window's top.
    const auto firstCells = [](const std::string& strText) {
        std::vector<std::string> cells;
        std::size_t nLine = 0;
        while (nLine < strText.size()) {
            const std::size_t nEnd = strText.find("\r\n", nLine);
            const std::string strLine = strText.substr(nLine, nEnd - nLine);
            cells.push_back(strLine.substr(0, strLine.find(',')));
            nLine = nEnd + 2;
        }
        return cells;
    };
    std::string strText = saved();
    EXPECT_EQ(strText.substr(0, strText.find("\r\n")),
              "\xEF\xBB\xBFMap 文件," + strPath + ",LBA 范围,0-99999");
    std::vector<std::string> expected = {"\xEF\xBB\xBFMap 文件", "磁头"};
    for (unsigned h : order) {
        expected.push_back(h == 15 ? wnd.table.rows.back()[0].strText : std::to_string(h));
    }
    // The totals row stays last.
    expected.push_back(wnd.table.totals[0].strText);
    EXPECT_EQ(firstCells(strText), expected);

    // With a mapfile and the table following a zoom: the range shown, the mapfile, its sector
    // size from its command line.
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    dlg.ZoomTo({2000, 30000});
    dlg.SetTableFollowsRange(true);
    wnd.tableOrder.clear();
    strText = saved();
    EXPECT_EQ(strText.substr(0, strText.find("\r\n")), "\xEF\xBB\xBFMap 文件," + strPath +
                                                           ",LBA 范围,2000-31999,ddrescue 映射," +
                                                           strMapfile + ",扇区大小,4096");
    EXPECT_EQ(strText.substr(strText.find("\r\n") + 2), view::TableCsv(wnd.table));
    EXPECT_TRUE(wnd.boxes.empty());
}

// With the table following the range shown, a domain is of that range, as toravel-cli domain
// --range writes it, and its command line says so; a domain that would mark nothing finished is
// refused before the file chooser opens.
TEST_F(MapViewTest, DomainOfTheRangeShownAndRefusalsBeforeTheChooser) {
    dlg.OnResize(200);
    Open(200000);
    const std::string strMapfile = dir.File("rescue.mapfile");
    WriteText(strMapfile, MapfileOf(EveryStatus(200000), 4096));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    dlg.ZoomTo({30000, 70000});
    dlg.SetTableFollowsRange(true);
    wnd.nSelectedHeads = 1 << 1 | 1 << 15;
    const std::string strDomain = dir.File("range.mapfile");
    const std::string strCli = dir.File("cli.mapfile");
    wnd.saveAnswer = strDomain;
    dlg.OnSaveDomain(false);
    WaitForWorker();
    ASSERT_TRUE(wnd.boxes.empty()) << wnd.boxes.front();
    const test::ChildRun run =
        test::RunChild({TORAVEL_CLI, "domain", strPath, "--head", "1,none", "--range",
                        "30000-99999", "--mapfile", strMapfile, "-o", strCli});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(BlockLines(strDomain), BlockLines(strCli));
    const Bytes domain = test::ReadBytes(strDomain);
    EXPECT_NE(std::string(domain.begin(), domain.end())
                  .find(" --range 30000-99999 --mapfile " + strMapfile + "\n"),
              std::string::npos);

    // Every head's LBAs finished: refused, the chooser never asked; every head chosen for the
    // inverse: nothing chosen, refused likewise.
    WriteText(strMapfile, MapfileOf({{0, 200000 * 512, '+'}}));
    ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
    WaitForWorker();
    dlg.SetTableFollowsRange(false);
    const std::size_t nChoosers = wnd.chooserTitles.size();
    wnd.saveAnswer = dir.File("nothing.mapfile");
    dlg.OnSaveDomain(false);
    wnd.nSelectedHeads = 0xFFFF;
    dlg.OnSaveDomain(true);
    // The same for the range shown, with the table following it, whose columns the lanes count
    // exactly.
    wnd.nSelectedHeads = 0xFFFF;
    dlg.ZoomTo({30000, 1000});
    dlg.SetTableFollowsRange(true);
    dlg.OnSaveDomain(false);
    EXPECT_EQ(wnd.boxes,
              (std::vector<std::string>{
                  FormatText(texts::kDomainAllRescued, {strPath, strMapfile}),
                  FormatText(texts::kDomainEmpty, {strPath}),
                  FormatText(texts::kDomainAllRescuedInRange,
                             {strPath, std::uint64_t{30000}, std::uint64_t{30999}, strMapfile})}));
    EXPECT_EQ(wnd.chooserTitles.size(), nChoosers);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(dir.File("nothing.mapfile"))));
}
