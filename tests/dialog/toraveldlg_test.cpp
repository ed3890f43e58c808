// The main dialog's behaviour through a fake window: every action in every conversion state, the
// handlers' steps, and whole runs on a worker thread.
#include "dialog/toraveldlg.h"
#include "dialogtestkit.h"
#include "fakewindow.h"
#include "support/testfiles.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace toravel;
using toravel::test::CFakeWindow;
using toravel::test::GatedDlg;
using toravel::test::MapFiles;

namespace {

enum class State { Idle, Running, Cancelling, Stopping };

const char* StateName(State nState) {
    switch (nState) {
    case State::Idle:
        return "Idle";
    case State::Running:
        return "Running";
    case State::Cancelling:
        return "Cancelling";
    case State::Stopping:
        return "Stopping";
    }
    return "";
}

void SetState(CToravelDlg& dlg, State nState) {
    dlg.m_bConverting = nState != State::Idle ? 1 : 0;
    dlg.m_bCancelRequested = nState == State::Cancelling || nState == State::Stopping ? 1 : 0;
    dlg.m_bStopRequested = nState == State::Stopping ? 1 : 0;
}

State GetState(const CToravelDlg& dlg) {
    if (dlg.m_bConverting == 0) {
        return State::Idle;
    }
    if (dlg.m_bStopRequested != 0) {
        return State::Stopping;
    }
    return dlg.m_bCancelRequested != 0 ? State::Cancelling : State::Running;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { dlg.Attach(wnd); }
    void TearDown() override {
        dlg.Open(GatedDlg::kBeforeLoop);
        dlg.Open(GatedDlg::kBeforeBox);
        dlg.Detach();
    }

    void Type(const std::string& strSource, const std::string& strDest,
              const std::string& strParams) {
        wnd.texts[kIdcUdmaPath] = strSource;
        wnd.texts[kIdcVelmarPath] = strDest;
        wnd.texts[kIdcParamsPath] = strParams;
    }
    // Serves the window until the worker's last call; then, like a real window, its timer ticks
    // may still come.
    void WaitForWorker() {
        wnd.ServeUntil([this] { return !dlg.IsWorkerRunning(); });
    }
    // Serves the window until fnDone holds.
    void ServeUntil(const std::function<bool()>& fnDone) { wnd.ServeUntil(fnDone); }

    CFakeWindow wnd;
    GatedDlg dlg;
};

// ---------------------------------------------------------------------------------------------
// Each action in each state: the box shown, the state and status line after, whether it ended.

struct ActionRow {
    State nState;
    std::string strAction;
    std::string strBox; // the message box shown, if any
    State nAfter;
    std::string strStatus;
    bool bEnded;
};

std::ostream& operator<<(std::ostream& os, const ActionRow& row) {
    return os << StateName(row.nState) << ", " << row.strAction;
}

std::vector<ActionRow> ActionRows() {
    const std::string strInitial = "请选择指定文件路径";
    std::vector<ActionRow> rows;
    for (State nState : {State::Idle, State::Running, State::Cancelling, State::Stopping}) {
        rows.push_back({nState, "start-empty", "请选择Udma Map文件！", nState, strInitial, false});
        rows.push_back({nState, "start-no-params", "请选择Kestrix.Params文件路径！", nState,
                        strInitial, false});
        if (nState != State::Idle) {
            rows.push_back(
                {nState, "start-filled", "正在转换，请稍后再操作！", nState, strInitial, false});
        }
        switch (nState) {
        case State::Idle:
            rows.push_back({nState, "cancel", "", nState, strInitial, true});
            rows.push_back({nState, "close", "", nState, strInitial, true});
            break;
        case State::Running:
            rows.push_back(
                {nState, "cancel", "", State::Cancelling, "正在取消转换，请稍后...", false});
            rows.push_back(
                {nState, "close", "", State::Stopping, "正在停止转换，请稍后...", false});
            break;
        case State::Cancelling:
            rows.push_back({nState, "cancel", "正在取消转换，请稍后！", nState, strInitial, false});
            rows.push_back(
                {nState, "close", "", State::Stopping, "正在停止转换，请稍后...", false});
            break;
        case State::Stopping:
            rows.push_back({nState, "cancel", "正在取消转换，请稍后！", nState, strInitial, false});
            rows.push_back({nState, "close", "正在停止转换，请稍后！", nState, strInitial, false});
            break;
        }
        rows.push_back({nState, "browse", "", nState, strInitial, false});
        rows.push_back({nState, "about", "", nState, strInitial, false});
    }
    return rows;
}

class ActionsByState : public DialogTest, public ::testing::WithParamInterface<ActionRow> {};

TEST_P(ActionsByState, DoesWhatTheStateCallsFor) {
    const ActionRow& row = GetParam();
    wnd.chooserAnswer = "/maps/chosen.bin";
    SetState(dlg, row.nState);
    wnd.timers[CToravelDlg::kProgressTimer] = 1000; // a run's tick, where one runs

    if (row.strAction == "start-empty") {
        Type("", "", "");
        dlg.OnBnClickedStart();
    } else if (row.strAction == "start-no-params") {
        Type("a.bin", "b.Map", "");
        dlg.OnBnClickedStart();
    } else if (row.strAction == "start-filled") {
        Type("a.bin", "b.Map", "c.Params");
        dlg.OnBnClickedStart();
        EXPECT_FALSE(dlg.IsWorkerRunning());
    } else if (row.strAction == "cancel") {
        dlg.OnBnClickedCancelConvert();
    } else if (row.strAction == "close") {
        dlg.OnCancel();
    } else if (row.strAction == "browse") {
        dlg.OnBnClickedBrowseUdma();
        EXPECT_EQ(wnd.texts[kIdcUdmaPath], "/maps/chosen.bin");
        EXPECT_EQ(dlg.GetPaths().strUdmaMapPath, "/maps/chosen.bin");
    } else if (row.strAction == "about") {
        EXPECT_TRUE(dlg.OnSysCommand(kIdmAboutBox));
        EXPECT_EQ(wnd.nAboutShown, 1);
    }

    if (row.strBox.empty()) {
        EXPECT_TRUE(wnd.boxes.empty());
    } else {
        ASSERT_EQ(wnd.boxes.size(), 1u);
        EXPECT_EQ(wnd.boxes[0].strText, row.strBox);
        EXPECT_EQ(wnd.boxes[0].nType, kMbIconInformation);
        EXPECT_TRUE(wnd.boxes[0].bOnWindowThread);
    }
    EXPECT_EQ(GetState(dlg), row.nAfter);
    EXPECT_EQ(wnd.texts[kIdcStatus], row.strStatus);
    EXPECT_EQ(wnd.nEndResult.has_value(), row.bEnded);
    if (row.bEnded) {
        EXPECT_EQ(*wnd.nEndResult, kIdCancel);
        EXPECT_EQ(wnd.nBoxesClosedAtEnd, 1); // no notice box outlives the dialog
    }
    // A close request that stops a run swaps the progress tick for the close poll.
    const bool bStopped =
        row.strAction == "close" && row.nState != State::Stopping && row.nAfter == State::Stopping;
    EXPECT_EQ(wnd.timers.count(CToravelDlg::kCloseTimer), bStopped ? 1u : 0u);
    EXPECT_EQ(wnd.timers.count(CToravelDlg::kProgressTimer), bStopped ? 0u : 1u);
    if (bStopped) {
        EXPECT_EQ(wnd.timers[CToravelDlg::kCloseTimer], 1000u);
        EXPECT_EQ(dlg.m_nElapsedMs, 0u);
    }
    SetState(dlg, State::Idle);
}

INSTANTIATE_TEST_SUITE_P(Dialog, ActionsByState, ::testing::ValuesIn(ActionRows()));

// ---------------------------------------------------------------------------------------------
// The handlers' own steps.

TEST_F(DialogTest, InitDialogAddsTheAboutEntryAndSetsTheBar) {
    ASSERT_EQ(wnd.menu.size(), 1u);
    EXPECT_EQ(wnd.menu[0].first, 16u);
    EXPECT_EQ(wnd.menu[0].second, "关于 Toravel(&A)...");
    EXPECT_EQ(wnd.nLower, 0);
    EXPECT_EQ(wnd.nUpper, 100);
    EXPECT_EQ(wnd.nPos, 0);
    for (int nId : {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath}) {
        EXPECT_EQ(wnd.texts[nId], "");
    }
    EXPECT_TRUE(wnd.timers.empty());
}

TEST_F(DialogTest, OnlyTheKeyDownOfEscapeAndEnterIsDropped) {
    const struct {
        unsigned nMessage;
        unsigned nKey;
        bool bDropped;
    } cases[] = {
        {0x0100, 0x1B, true},  {0x0100, 0x0D, true},  {0x0101, 0x1B, false}, {0x0101, 0x0D, false},
        {0x0100, 0x09, false}, {0x0100, 0x20, false}, {0x0102, 0x0D, false}, {0x0104, 0x73, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CToravelDlg::PreTranslateMessage(c.nMessage, c.nKey), c.bDropped)
            << std::hex << c.nMessage << " " << c.nKey;
    }
}

TEST_F(DialogTest, SystemCommandsSixteenToThirtyOneOpenTheAboutBox) {
    for (unsigned nCommand : {16u, 17u, 31u}) {
        EXPECT_TRUE(dlg.OnSysCommand(nCommand));
    }
    for (unsigned nCommand : {0u, 15u, 32u, 0xF060u, 0xF100u}) {
        EXPECT_FALSE(dlg.OnSysCommand(nCommand));
    }
    EXPECT_EQ(wnd.nAboutShown, 3);
}

// The map view's entry stands before the About entry; it opens the view with the first row's
// UDMA map, else the second row's Velmar map, as the boxes hold them now.
TEST_F(DialogTest, MapViewEntryOpensTheViewWithTheFirstFilledRow) {
    ASSERT_EQ(wnd.mapViewMenu.size(), 1u);
    EXPECT_EQ(wnd.mapViewMenu[0].first, kIdmMapView);
    EXPECT_EQ(wnd.mapViewMenu[0].second, "映射概况...");
    EXPECT_EQ(kIdmMapView & 0xFFF0, kIdmMapView);
    EXPECT_NE(kIdmMapView & 0xFFF0, kIdmAboutBox);
    const struct {
        std::string strUdma;
        std::string strVelmar;
        std::string strOpened;
    } cases[] = {
        {"a.bin", "b.Map", "a.bin"}, {"", "b.Map", "b.Map"}, {" ", "b.Map", " "}, {"", "", ""}};
    for (const auto& c : cases) {
        Type(c.strUdma, c.strVelmar, "");
        wnd.mapViews.clear();
        EXPECT_TRUE(dlg.OnSysCommand(kIdmMapView));
        EXPECT_EQ(wnd.mapViews, std::vector<std::string>{c.strOpened});
    }
    EXPECT_EQ(wnd.nAboutShown, 0);
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(DialogTest, BrowseAsksWithTitleAndFilterAndWritesItsOwnRowOnly) {
    struct Row {
        void (CToravelDlg::*pfnBrowse)();
        int nEdit;
        std::string strTitle;
        std::string strName;
        std::string strPattern;
    };
    const Row rows[] = {
        {&CToravelDlg::OnBnClickedBrowseUdma, kIdcUdmaPath, "请选择UDMA Map 文件",
         "UDMA Map.bin File", "*.bin"},
        {&CToravelDlg::OnBnClickedBrowseVelmar, kIdcVelmarPath, "请选择Kestrix.Map文件路径",
         "Kestrix.Map File", "*.Map"},
        {&CToravelDlg::OnBnClickedBrowseParams, kIdcParamsPath, "请选择Kestrix.Params文件路径",
         "Kestrix.Params File", "*.Params"},
    };
    for (const Row& row : rows) {
        Type("typed-1", "typed-2", "typed-3");
        wnd.chooserCalls.clear();
        wnd.chooserAnswer.reset(); // cancelled: nothing changes
        (dlg.*row.pfnBrowse)();
        ASSERT_EQ(wnd.chooserCalls.size(), 1u);
        EXPECT_EQ(wnd.chooserCalls[0].first, row.strTitle);
        EXPECT_EQ(wnd.chooserCalls[0].second.strName, row.strName);
        EXPECT_EQ(wnd.chooserCalls[0].second.strPattern, row.strPattern);
        EXPECT_EQ(wnd.texts[kIdcUdmaPath], "typed-1");
        EXPECT_EQ(wnd.texts[kIdcVelmarPath], "typed-2");
        EXPECT_EQ(wnd.texts[kIdcParamsPath], "typed-3");

        wnd.chooserAnswer = "/maps/文件 1";
        (dlg.*row.pfnBrowse)();
        for (int nId : {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath}) {
            const std::string strExpected =
                nId == row.nEdit ? "/maps/文件 1" : "typed-" + std::to_string(nId - 1001);
            EXPECT_EQ(wnd.texts[nId], strExpected);
        }
    }
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(DialogTest, StartCopiesTheBoxesAsTyped) {
    SetState(dlg, State::Running); // refused after the copy
    Type(" src ", "dst\t", "\xE5\x8F\x82.Params");
    dlg.OnBnClickedStart();
    const ConvertPaths paths = dlg.GetPaths();
    EXPECT_EQ(paths.strUdmaMapPath, " src ");
    EXPECT_EQ(paths.strVelmarMapPath, "dst\t");
    EXPECT_EQ(paths.strParamsPath, "\xE5\x8F\x82.Params");
    EXPECT_EQ(wnd.BoxTexts(), std::vector<std::string>{"正在转换，请稍后再操作！"});
    SetState(dlg, State::Idle);
}

TEST_F(DialogTest, TheCloseTimerEndsTheDialogOnlyOnceTheRunHasEnded) {
    SetState(dlg, State::Running);
    dlg.OnCancel();
    dlg.OnTimer(CToravelDlg::kCloseTimer);
    EXPECT_FALSE(wnd.nEndResult.has_value());
    EXPECT_EQ(wnd.timers.count(CToravelDlg::kCloseTimer), 1u);
    dlg.OnCancel(); // a second close request: its notice box is open when the poll ends the run
    EXPECT_EQ(wnd.BoxTexts(), std::vector<std::string>{"正在停止转换，请稍后！"});
    EXPECT_EQ(wnd.nBoxesClosed, 0);
    SetState(dlg, State::Idle); // the job has cleared its flags
    dlg.OnTimer(CToravelDlg::kCloseTimer);
    EXPECT_EQ(wnd.nEndResult, kIdCancel);
    EXPECT_EQ(wnd.nBoxesClosedAtEnd, 1); // the notice closes with the dialog
    EXPECT_TRUE(wnd.timers.empty());
}

TEST_F(DialogTest, TheProgressTimerShowsProgressUnlessCancelled) {
    SetState(dlg, State::Running);
    dlg.m_nMaxLba = 199;
    dlg.m_nCurLba = 99;
    dlg.OnTimer(CToravelDlg::kProgressTimer);
    EXPECT_EQ(dlg.m_nElapsedMs, 1000u);
    EXPECT_EQ(wnd.texts[kIdcStatus].rfind("转换进度50%，用时1秒", 0), 0u) << wnd.texts[kIdcStatus];
    EXPECT_EQ(wnd.nPos, 50);
    SetState(dlg, State::Cancelling);
    wnd.texts[kIdcStatus] = "正在取消转换，请稍后...";
    dlg.OnTimer(CToravelDlg::kProgressTimer);
    EXPECT_EQ(dlg.m_nElapsedMs, 2000u);
    EXPECT_EQ(wnd.texts[kIdcStatus], "正在取消转换，请稍后...");
    dlg.OnTimer(7); // no such timer: nothing
    EXPECT_EQ(dlg.m_nElapsedMs, 2000u);
    SetState(dlg, State::Idle);
}

// ---------------------------------------------------------------------------------------------
// Whole runs on the worker thread.

TEST_F(DialogTest, AWholeRunReportsOnTheWindowThread) {
    MapFiles maps;
    Type(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close(GatedDlg::kBeforeLoop);
    dlg.OnBnClickedStart();
    EXPECT_TRUE(dlg.IsWorkerRunning());
    ServeUntil([&] { return dlg.Waiting(GatedDlg::kBeforeLoop); });
    EXPECT_EQ(wnd.texts[kIdcStatus], "开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = 299999");
    EXPECT_EQ(wnd.timers[CToravelDlg::kProgressTimer], 1000u);
    dlg.OnTimer(CToravelDlg::kProgressTimer);
    EXPECT_EQ(wnd.texts[kIdcStatus], "转换进度1%，用时1秒，剩余0秒，当前 LBA = 0，MaxLba = 299999");
    // A second Start while it runs is refused.
    dlg.OnBnClickedStart();
    EXPECT_EQ(wnd.BoxTexts(), std::vector<std::string>{"正在转换，请稍后再操作！"});
    dlg.Open(GatedDlg::kBeforeLoop);
    WaitForWorker();

    ASSERT_EQ(wnd.boxes.size(), 2u);
    EXPECT_EQ(wnd.boxes[1].strText.rfind("转换完毕，用时", 0), 0u);
    EXPECT_EQ(wnd.boxes[1].nType, kMbOk);
    EXPECT_TRUE(wnd.boxes[1].bOnWindowThread);
    EXPECT_EQ(wnd.nPos, 100);
    EXPECT_EQ(wnd.timers.count(CToravelDlg::kProgressTimer), 0u);
    EXPECT_EQ(GetState(dlg), State::Idle);
    EXPECT_FALSE(wnd.nEndResult.has_value());
    EXPECT_EQ(test::ReadBytes(maps.strParams)[212], 3);
    // The next run may start at once.
    dlg.OnBnClickedStart();
    WaitForWorker();
    EXPECT_EQ(wnd.boxes.size(), 3u);
}

TEST_F(DialogTest, ACancelledRunReportsItsCancellation) {
    MapFiles maps;
    Type(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close(GatedDlg::kBeforeLoop);
    dlg.OnBnClickedStart();
    ServeUntil([&] { return dlg.Waiting(GatedDlg::kBeforeLoop); });
    dlg.OnBnClickedCancelConvert();
    EXPECT_EQ(wnd.texts[kIdcStatus], "正在取消转换，请稍后...");
    dlg.OnTimer(CToravelDlg::kProgressTimer);
    EXPECT_EQ(wnd.texts[kIdcStatus], "正在取消转换，请稍后...");
    dlg.Open(GatedDlg::kBeforeLoop);
    WaitForWorker();
    EXPECT_EQ(wnd.BoxTexts(), std::vector<std::string>{"转换已取消"});
    EXPECT_EQ(wnd.texts[kIdcStatus].rfind("转换取消，用时", 0), 0u);
    EXPECT_EQ(test::ReadBytes(maps.strDest), test::Bytes(300000, 0));
    EXPECT_FALSE(wnd.nEndResult.has_value());
}

// A file named as the params file that holds no record is refused before anything is written,
// the dialog's way: the failure text in the status line and a box.
TEST_F(DialogTest, AParamsFileThatHoldsNoRecordIsRefusedBeforeTheRun) {
    MapFiles maps;
    test::WriteBytes(maps.strParams, test::Bytes(249, 0x11));
    Type(maps.strSource, maps.strDest, maps.strParams);
    dlg.OnBnClickedStart();
    WaitForWorker();
    const std::string strText = "加载文件" + maps.strParams + "失败！";
    EXPECT_EQ(wnd.texts[kIdcStatus], strText);
    ASSERT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(wnd.boxes[0].strText, strText + "\n原因：文件大小为249字节，应为248字节");
    EXPECT_EQ(dlg.LastRun().strReason, "文件大小为249字节，应为248字节");
    EXPECT_EQ(test::ReadBytes(maps.strDest), test::Bytes(300000, 0));
    EXPECT_EQ(test::ReadBytes(maps.strParams), test::Bytes(249, 0x11));
    EXPECT_EQ(GetState(dlg), State::Idle);
}

// A close request during a run whose params cannot be written: no cancel report, the failure box
// while the dialog is still open, and the end only after it, at the close poll's tick.
TEST_F(DialogTest, ACloseDuringARunEndsTheDialogAfterTheJobsLastReport) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program cut a file short while a run holds it";
#endif
    MapFiles maps;
    Type(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close(GatedDlg::kBeforeLoop);
    dlg.Close(GatedDlg::kBeforeBox);
    dlg.OnBnClickedStart();
    ServeUntil([&] { return dlg.Waiting(GatedDlg::kBeforeLoop); });
    // Another program cuts the destination short: the run ends with a failure.
    std::filesystem::resize_file(maps.strDest, 1000);
    dlg.OnCancel();
    EXPECT_EQ(wnd.texts[kIdcStatus], "正在停止转换，请稍后...");
    dlg.OnCancel();
    EXPECT_EQ(wnd.BoxTexts(), std::vector<std::string>{"正在停止转换，请稍后！"});
    dlg.Open(GatedDlg::kBeforeLoop);
    // The job has cleared its flags and waits to show its failure: the dialog must not end under
    // it, neither by the poll nor by 取消.
    ServeUntil([&] { return dlg.Waiting(GatedDlg::kBeforeBox); });
    EXPECT_EQ(GetState(dlg), State::Idle);
    dlg.OnTimer(CToravelDlg::kCloseTimer);
    dlg.OnBnClickedCancelConvert();
    EXPECT_FALSE(wnd.nEndResult.has_value());
    EXPECT_EQ(wnd.nBoxesClosed, 0);
    dlg.Open(GatedDlg::kBeforeBox);
    WaitForWorker();
    EXPECT_EQ(wnd.nEndResult, kIdCancel);
    EXPECT_EQ(wnd.nBoxesClosedAtEnd, 1);
    const std::string strFailure = "保存文件" + maps.strDest + "失败！";
    EXPECT_EQ(wnd.BoxTexts(), (std::vector<std::string>{"正在停止转换，请稍后！", strFailure}));
    EXPECT_EQ(wnd.boxes.back().nType, kMbIconInformation);
}

// A Start pressed while the last run waits to show its failure (its flags already cleared) is
// refused at once: waiting for that worker would block the window thread its box needs, and the
// dialog would hang for good. The press comes from another thread, so that a press that waits
// shows as one that does not return; the deadline only turns that hang into a failure.
TEST_F(DialogTest, StartWhileTheLastBoxIsPendingIsRefusedAtOnce) {
    MapFiles maps;
    std::filesystem::remove(maps.strSource);
    Type(maps.strSource, maps.strDest, maps.strParams);
    dlg.Close(GatedDlg::kBeforeBox);
    dlg.OnBnClickedStart();
    ServeUntil([&] { return dlg.Waiting(GatedDlg::kBeforeBox); });
    EXPECT_EQ(GetState(dlg), State::Idle);
    EXPECT_TRUE(dlg.IsWorkerRunning());

    std::promise<void> pressed;
    std::future<void> returned = pressed.get_future();
    std::thread presser([&] {
        dlg.OnBnClickedStart();
        pressed.set_value();
    });
    const bool bReturned = returned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(bReturned) << "Start waited for the worker, which waits for the window";
    if (bReturned) {
        EXPECT_EQ(wnd.BoxTexts(), std::vector<std::string>{"正在转换，请稍后再操作！"});
        EXPECT_TRUE(dlg.IsWorkerRunning());
    }
    dlg.Open(GatedDlg::kBeforeBox);
    WaitForWorker();
    presser.join();
    WaitForWorker();
    // The refused press started no second run.
    const std::string strFailure = "打开文件" + maps.strSource + "失败！\n原因：文件或文件夹不存在";
    EXPECT_EQ(wnd.BoxTexts(), (std::vector<std::string>{"正在转换，请稍后再操作！", strFailure}));
}

TEST_F(DialogTest, APathOfOneBlankStartsARun) {
    Type(" ", " ", " ");
    dlg.OnBnClickedStart();
    WaitForWorker();
    ASSERT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(wnd.boxes[0].strText.rfind("打开文件 失败！\n原因：", 0), 0u) << wnd.boxes[0].strText;
    EXPECT_EQ(wnd.texts[kIdcStatus], "打开文件 失败！");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The file chooser's folder and the matching files.

TEST_F(DialogTest, TheChooserOpensInTheRowsFolderElseAnotherRowsElseTheLastChosen) {
    struct Case {
        void (CToravelDlg::*pfnBrowse)();
        std::string strSource, strDest, strParams;
        std::string strFolder;
    };
    const Case cases[] = {
        {&CToravelDlg::OnBnClickedBrowseVelmar, "/a/u.bin", "/b/v.Map", "/c/t.Params", "/b"},
        {&CToravelDlg::OnBnClickedBrowseVelmar, "/a/u.bin", "", "/c/t.Params", "/a"},
        {&CToravelDlg::OnBnClickedBrowseUdma, "", "v.Map", "/c/t.Params", "/c"},
        {&CToravelDlg::OnBnClickedBrowseParams, "/u.bin", "", "", "/"},
        {&CToravelDlg::OnBnClickedBrowseParams, "", "", "", ""}, // nothing chosen yet
    };
    for (const Case& c : cases) {
        Type(c.strSource, c.strDest, c.strParams);
        wnd.chooserFolders.clear();
        (dlg.*c.pfnBrowse)();
        ASSERT_EQ(wnd.chooserFolders.size(), 1u);
        EXPECT_EQ(wnd.chooserFolders[0], c.strFolder) << c.strSource << c.strDest << c.strParams;
    }

    // A file chosen in one row: the empty rows' choosers open where it was, even once it is gone.
    wnd.chooserAnswer = "/maps/盘 1/x.Params";
    dlg.OnBnClickedBrowseParams();
    Type("", "", "");
    wnd.chooserAnswer.reset();
    wnd.chooserFolders.clear();
    dlg.OnBnClickedBrowseUdma();
    ASSERT_EQ(wnd.chooserFolders.size(), 1u);
    EXPECT_EQ(wnd.chooserFolders[0], "/maps/盘 1");
}

TEST_F(DialogTest, AChosenBinFillsTheEmptyRowsWithTheFilesOfItsName) {
    toravel::test::TempDir dir;
    const std::string strBase = toravel::test::Utf8(dir.Path() / "盘 1");
    const std::string strOther = toravel::test::Utf8(dir.Path() / "other");
    for (const std::string& strFile : {strBase + ".bin", strBase + ".Map", strBase + ".Params",
                                       strOther + ".bin", strOther + ".Map"}) {
        toravel::test::WriteBytes(strFile, {});
    }
    std::filesystem::create_directory(dir.Path() / "folder.Map");
    struct Case {
        std::string strChosen;
        std::string strDestBefore, strParamsBefore;
        std::string strDest, strParams;
    };
    const Case cases[] = {
        {strBase + ".bin", "", "", strBase + ".Map", strBase + ".Params"},
        {strBase + ".bin", "typed", "", "typed", strBase + ".Params"}, // typed rows stay
        {strBase + ".bin", "", "typed", strBase + ".Map", "typed"},
        {strOther + ".bin", "", "", strOther + ".Map", ""}, // no params of that name
        {strBase + ".Map", "", "", "", ""},                 // not a .bin: nothing more
        {toravel::test::Utf8(dir.Path() / "folder.bin"), "", "", "", ""}, // a folder is no file
        {toravel::test::Utf8(dir.Path() / "missing.bin"), "", "", "", ""},
    };
    for (const Case& c : cases) {
        Type("typed-source", c.strDestBefore, c.strParamsBefore);
        dlg.UpdateData(true);
        wnd.chooserAnswer = c.strChosen;
        dlg.OnBnClickedBrowseUdma();
        EXPECT_EQ(wnd.texts[kIdcUdmaPath], c.strChosen);
        EXPECT_EQ(wnd.texts[kIdcVelmarPath], c.strDest) << c.strChosen;
        EXPECT_EQ(wnd.texts[kIdcParamsPath], c.strParams) << c.strChosen;
        // The members follow the boxes.
        const ConvertPaths paths = dlg.GetPaths();
        EXPECT_EQ(paths.strUdmaMapPath, c.strChosen);
        if (c.strDestBefore.empty()) {
            EXPECT_EQ(paths.strVelmarMapPath, c.strDest);
        }
        if (c.strParamsBefore.empty()) {
            EXPECT_EQ(paths.strParamsPath, c.strParams);
        }
    }
    // Only the UDMA row fills the others.
    Type("", "", "");
    wnd.chooserAnswer = strBase + ".bin";
    dlg.OnBnClickedBrowseParams();
    EXPECT_EQ(wnd.texts[kIdcUdmaPath], "");
    EXPECT_EQ(wnd.texts[kIdcVelmarPath], "");
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(DialogTest, DroppedFilesGoToTheRowOfTheirExtensionOrTheRowDroppedOn) {
    struct Case {
        std::vector<std::string> files;
        int nTarget;
        std::string strSource, strDest, strParams;
    };
    const Case cases[] = {
        {{"/m/a.bin", "/m/b.Map", "/m/c.Params"}, 0, "/m/a.bin", "/m/b.Map", "/m/c.Params"},
        {{"/m/C.PARAMS", "/m/readme.txt", "/m/A.BIN"}, 0, "/m/A.BIN", "", "/m/C.PARAMS"},
        {{"/m/readme.txt"}, 0, "", "", ""},
        {{"/m/any.name", "/m/b.Map"}, kIdcParamsPath, "", "", "/m/any.name"},
        {{"/m/a.bin"}, kIdcVelmarPath, "", "/m/a.bin", ""},
        {{"/m/b.Map"}, kIdcStart, "", "/m/b.Map", ""}, // not a row: by extension
    };
    for (const Case& c : cases) {
        Type("", "", "");
        dlg.OnDropFiles(c.files, c.nTarget);
        EXPECT_EQ(wnd.texts[kIdcUdmaPath], c.strSource) << c.files[0];
        EXPECT_EQ(wnd.texts[kIdcVelmarPath], c.strDest) << c.files[0];
        EXPECT_EQ(wnd.texts[kIdcParamsPath], c.strParams) << c.files[0];
    }
    EXPECT_EQ(dlg.GetPaths().strParamsPath, "/m/any.name"); // the members follow the boxes

    // Not during a run.
    for (State nState : {State::Running, State::Cancelling, State::Stopping}) {
        SetState(dlg, nState);
        Type("", "", "");
        dlg.OnDropFiles({"/m/a.bin"}, 0);
        dlg.OnDropFiles({"/m/a.bin"}, kIdcUdmaPath);
        EXPECT_EQ(wnd.texts[kIdcUdmaPath], "") << StateName(nState);
    }
    SetState(dlg, State::Idle);
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(DialogTest, ADroppedBinFillsTheEmptyRowsWithTheFilesOfItsName) {
    toravel::test::TempDir dir;
    const std::string strBase = toravel::test::Utf8(dir.Path() / "盘 2");
    for (const char* pszExtension : {".bin", ".Map", ".Params"}) {
        toravel::test::WriteBytes(strBase + pszExtension, {});
    }
    Type("", "", "typed");
    dlg.OnDropFiles({strBase + ".bin"}, 0);
    EXPECT_EQ(wnd.texts[kIdcUdmaPath], strBase + ".bin");
    EXPECT_EQ(wnd.texts[kIdcVelmarPath], strBase + ".Map");
    EXPECT_EQ(wnd.texts[kIdcParamsPath], "typed");
}

// ---------------------------------------------------------------------------------------------
// The reason of a failure, the choosers' kinds of name and matching files in any case.

TEST_F(DialogTest, AFailureBoxNamesTheSystemsReasonUnderTheTextTheStatusLineShowsAlone) {
    MapFiles maps;
    const std::string strMissing = maps.dir.File("缺少.bin");
    Type(strMissing, maps.strDest, maps.strParams);
    dlg.OnBnClickedStart();
    WaitForWorker();
    const std::string strFailure = "打开文件" + strMissing + "失败！";
    EXPECT_EQ(wnd.BoxTexts(), std::vector<std::string>{strFailure + "\n原因：文件或文件夹不存在"});
    EXPECT_EQ(wnd.boxes[0].nType, kMbIconInformation);
    EXPECT_EQ(wnd.texts[kIdcStatus], strFailure);

    // A Velmar map of the wrong size: both sizes on the reason line, no system error's.
    test::WriteBytes(maps.strDest, test::Bytes(1000, 0));
    Type(maps.strSource, maps.strDest, maps.strParams);
    wnd.boxes.clear();
    dlg.OnBnClickedStart();
    WaitForWorker();
    EXPECT_EQ(wnd.BoxTexts(),
              std::vector<std::string>{"文件" + maps.strDest + "不是相匹配的Kestrix.Map文件！\n" +
                                       "原因：文件大小为 1000 字节，应为 300000 字节"});
    EXPECT_EQ(wnd.texts[kIdcStatus], "文件" + maps.strDest + "不是相匹配的Kestrix.Map文件！");
}

// A run refused before it starts, refused by the job or failed leaves the bar at 0, not where an
// earlier run left it; the bar is back at 0 before the box shows.
TEST_F(DialogTest, ARefusedOrFailedRunPutsTheBarBackAtZero) {
    MapFiles maps;
    const std::string strMissing = maps.dir.File("missing.bin");
    const std::string strWrongSize = maps.dir.File("short.Map");
    test::WriteBytes(strWrongSize, test::Bytes(10, 0));
    const std::vector<std::vector<std::string>> cases = {
        {"", maps.strDest, maps.strParams},
        {maps.strSource, maps.strDest, ""},
        {strMissing, maps.strDest, maps.strParams},
        {maps.strSource, strWrongSize, maps.strParams},
    };
    for (const auto& paths : cases) {
        SCOPED_TRACE(paths[0] + " " + paths[1] + " " + paths[2]);
        wnd.nPos = 57;
        wnd.boxes.clear();
        Type(paths[0], paths[1], paths[2]);
        dlg.OnBnClickedStart();
        WaitForWorker();
        ASSERT_EQ(wnd.boxes.size(), 1u);
        EXPECT_EQ(wnd.boxes[0].nBarPos, 0);
        EXPECT_EQ(wnd.nPos, 0);
    }
}

TEST_F(DialogTest, TheMapChoosersTakeExistingFilesOnlyTheParamsChooserAlsoANewName) {
    dlg.OnBnClickedBrowseUdma();
    dlg.OnBnClickedBrowseVelmar();
    dlg.OnBnClickedBrowseParams();
    EXPECT_EQ(wnd.chooserMustExist, (std::vector<bool>{true, true, false}));
}

TEST_F(DialogTest, ABinFillsTheRowsWithTheFilesOfItsNameWhateverTheCaseOfTheirExtensions) {
    toravel::test::TempDir dir;
    const std::string strBase = toravel::test::Utf8(dir.Path() / "DISK2");
    for (const char* pszExtension : {".BIN", ".MAP", ".params"}) {
        toravel::test::WriteBytes(strBase + pszExtension, {});
    }
#ifdef _WIN32
    // Names that ignore case: the usual spelling names the same files.
    const std::string strMap = strBase + ".Map";
    const std::string strParams = strBase + ".Params";
#else
    const std::string strMap = strBase + ".MAP";
    const std::string strParams = strBase + ".params";
#endif
    wnd.chooserAnswer = strBase + ".BIN";
    dlg.OnBnClickedBrowseUdma();
    EXPECT_EQ(wnd.texts[kIdcVelmarPath], strMap);
    EXPECT_EQ(wnd.texts[kIdcParamsPath], strParams);
    EXPECT_EQ(dlg.GetPaths().strVelmarMapPath, strMap);

    Type("", "", "");
    dlg.OnDropFiles({strBase + ".BIN"}, 0);
    EXPECT_EQ(wnd.texts[kIdcVelmarPath], strMap);
    EXPECT_EQ(wnd.texts[kIdcParamsPath], strParams);
#ifndef _WIN32
    // Where names differ by case alone, the exact spelling comes first, else the first by name.
    toravel::test::WriteBytes(strBase + ".Map", {});
    toravel::test::WriteBytes(strBase + ".PARAMS", {});
    Type("", "", "");
    dlg.OnDropFiles({strBase + ".BIN"}, 0);
    EXPECT_EQ(wnd.texts[kIdcVelmarPath], strBase + ".Map");
    EXPECT_EQ(wnd.texts[kIdcParamsPath], strBase + ".PARAMS");
#endif
    // In a relative path too, from the current folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    Type("", "", "");
    dlg.OnDropFiles({"DISK2.BIN"}, 0);
    std::filesystem::current_path(previous);
    EXPECT_NE(wnd.texts[kIdcVelmarPath], "");
    EXPECT_EQ(wnd.texts[kIdcVelmarPath].rfind("DISK2.", 0), 0u);
    EXPECT_TRUE(wnd.boxes.empty());
}
