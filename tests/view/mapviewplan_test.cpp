// The map view's imaging plan through a fake window: the folder it writes is the one toravel-cli
// plan writes for the same map, mapfile and order, in this build (so under Wine too); the stages
// are marked on the lanes before the folder is asked for; and the names it refuses.
#include "fakeviewwindow.h"
#include "formattext.h"
#include "insight/mappicture.h"
#include "support/childprocess.h"
#include "support/testfiles.h"
#include "texts.h"
#include "version.h"
#include "view/mapviewdlg.h"
#include "view/stagelanes.h"
#include "view/viewtexts.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace toravel;
using toravel::test::Bytes;
using toravel::test::CFakeViewWindow;
using toravel::test::TempDir;

namespace {

constexpr std::uint64_t kLbas = 120'000;
constexpr unsigned kDeadHead = 2;
constexpr unsigned kWeakHead = 1;

// Four heads taking turns every 1,000 LBAs: head 2 dead (every LBA code 4), head 1 weak (one LBA
// in eight code 3), heads 0 and 3 healthy (code 0); a UDMA map with its 2,047 bytes of trailer.
Bytes PlanMapBytes() {
    Bytes bytes;
    for (std::uint64_t nLba = 0; nLba < kLbas; ++nLba) {
        const auto nHead = static_cast<unsigned>(nLba / 1000 % 4);
        const unsigned nCode = nHead == kDeadHead ? 4 : nHead == kWeakHead && nLba % 8 == 0 ? 3 : 0;
        bytes.push_back(static_cast<std::uint8_t>(nHead << 4 | nCode));
    }
    bytes.resize(bytes.size() + 2047, 0xEE);
    return bytes;
}

// A mapfile of ddrescue -b 512 over the map: its first quarter finished, the rest non-tried.
std::string RescueText() {
    const std::uint64_t nFinished = kLbas / 4 * 512;
    return "# Mapfile. Created by GNU ddrescue\n# Command line: ddrescue -b 512 /dev/sdb disk.img "
           "disk.mapfile\n0  ?  1\n0  " +
           std::to_string(nFinished) + "  +\n" + std::to_string(nFinished) + "  " +
           std::to_string(kLbas * 512 - nFinished) + "  ?\n";
}

std::string ReadText(const std::string& strPath) {
    const Bytes bytes = test::ReadBytes(strPath);
    return std::string(bytes.begin(), bytes.end());
}

// Every file of a folder by name, its bytes as text.
std::map<std::string, std::string> FolderFiles(const std::string& strFolder) {
    std::map<std::string, std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::u8path(strFolder))) {
        files[test::Utf8(entry.path().filename())] = ReadText(test::Utf8(entry.path()));
    }
    return files;
}

std::string Replaced(std::string strText, const std::string& strFrom, const std::string& strTo) {
    for (std::size_t nAt = strText.find(strFrom); nAt != std::string::npos;
         nAt = strText.find(strFrom, nAt + strTo.size())) {
        strText.replace(nAt, strFrom.size(), strTo);
    }
    return strText;
}

// SOURCE_DATE_EPOCH set for the test, in its own process and so in the children it starts: the
// files' times are the same whoever writes them.
class CSourceDate {
public:
    CSourceDate() { Set("1700000000"); }
    ~CSourceDate() { Set(""); }
    CSourceDate(const CSourceDate&) = delete;
    CSourceDate& operator=(const CSourceDate&) = delete;

private:
    static void Set(const char* pszValue) {
#ifdef _WIN32
        _putenv_s("SOURCE_DATE_EPOCH", pszValue);
#else
        if (*pszValue == '\0') {
            unsetenv("SOURCE_DATE_EPOCH");
        } else {
            setenv("SOURCE_DATE_EPOCH", pszValue, 1);
        }
#endif
    }
};

class MapViewPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.Attach(wnd);
        test::WriteBytes(strMap, PlanMapBytes());
        const std::string strRescue = RescueText();
        test::WriteBytes(strMapfile, Bytes(strRescue.begin(), strRescue.end()));
        dlg.OnResize(300);
        ASSERT_TRUE(dlg.OpenMap(strMap));
        WaitForWorker();
        ASSERT_TRUE(dlg.HasMap());
    }
    void TearDown() override { dlg.Detach(); }

    void WaitForWorker() {
        wnd.ServeUntil([this] { return !dlg.IsWorkerRunning(); });
    }
    void ShowMapfile() {
        ASSERT_TRUE(dlg.OpenMapfile(strMapfile));
        WaitForWorker();
        ASSERT_NE(dlg.Rescue(), nullptr);
    }
    // 写出成像计划... with the chooser answering answer; the boxes it showed.
    std::vector<std::string> SavePlan(const std::optional<std::string>& answer) {
        wnd.boxes.clear();
        wnd.saveAnswer = answer;
        dlg.OnSavePlan();
        WaitForWorker();
        EXPECT_FALSE(wnd.bReading);
        return wnd.boxes;
    }

    CSourceDate sourceDate;
    TempDir dir;
    std::string strMap = dir.File("disk.bin");
    std::string strMapfile = dir.File("disk.mapfile");
    CFakeViewWindow wnd;
    CMapViewDlg dlg;
};

// The folder written from the view holds the files toravel-cli plan writes for the same map,
// mapfile, order and folder, byte for byte but for the program named as their writer.
TEST_F(MapViewPlanTest, PlanFolderIsThatOfPlanCommand) {
    struct Case {
        bool bMapfile;
        std::uint16_t nSelected;
        std::string strOrder;             // --order as the selection gives it
        std::vector<unsigned> tableOrder; // the window's rows from the top; empty: the table's
    };
    const std::vector<Case> cases = {
        {false, 0, "", {}},
        {true, 0, "", {}},
        {true, 1u << kDeadHead | 1u << kWeakHead, "1,2", {}},
        // Sorted by the user: the selected heads in the order the window shows them.
        {true, 1u << kDeadHead | 1u << kWeakHead, "2,1", {3, 2, 0, 1}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        if (c.bMapfile) {
            ShowMapfile();
        }
        wnd.nSelectedHeads = c.nSelected;
        wnd.tableOrder = c.tableOrder;
        const std::string strFolder = dir.File("plan" + std::to_string(i) + ".plan");
        EXPECT_TRUE(SavePlan(strFolder).empty());
        EXPECT_EQ(wnd.saveSuggested.back(), dir.File("disk.plan"));
        EXPECT_NE(wnd.strStatus.find(strFolder), std::string::npos) << wnd.strStatus;
        // The stages stay marked, and listed, once written.
        EXPECT_NE(dlg.PlanStages(), view::kNoStages);
        EXPECT_NE(wnd.strStatus.find(FormatText(texts::kPlanStageNumber, {1u})), std::string::npos);
        const std::map<std::string, std::string> view = FolderFiles(strFolder);
        ASSERT_TRUE(view.count("plan.sh") == 1 && view.count("stage1.domain") == 1);

        // The command line's plan into the same folder, the view's moved aside.
        std::filesystem::rename(std::filesystem::u8path(strFolder),
                                std::filesystem::u8path(strFolder + ".view"));
        std::vector<std::string> args = {TORAVEL_CLI, "plan", strMap, "-o", strFolder};
        if (c.bMapfile) {
            args.insert(args.end(), {"--mapfile", strMapfile});
        }
        if (!c.strOrder.empty()) {
            args.insert(args.end(), {"--order", c.strOrder});
        }
        const test::ChildRun run = test::RunChild(args);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const std::map<std::string, std::string> cli = FolderFiles(strFolder);
        ASSERT_EQ(view.size(), cli.size());
        for (const auto& [strName, strText] : cli) {
            SCOPED_TRACE(strName);
            ASSERT_EQ(view.count(strName), 1u);
            EXPECT_EQ(Replaced(view.at(strName), "Toravel " TORAVEL_VERSION,
                               "toravel-cli " TORAVEL_VERSION),
                      strText);
        }
        EXPECT_NE(view.at("plan.txt").find("Toravel " TORAVEL_VERSION), std::string::npos);
    }
}

// The stages are on the lanes before the folder is asked for, and stay there, the chooser
// cancelled, until another range is shown: each lane's gap in its stage's colour, the dead
// head's the last stage.
TEST_F(MapViewPlanTest, StagesAreMarkedOnTheLanesBeforeTheFolderIsAsked) {
    EXPECT_EQ(dlg.PlanStages(), view::kNoStages);
    EXPECT_TRUE(SavePlan(std::nullopt).empty());
    EXPECT_EQ(wnd.saveSuggested.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(dir.File("disk.plan"))));
    const view::HeadStages stages = dlg.PlanStages();
    EXPECT_EQ(stages[0], 0);
    EXPECT_EQ(stages[3], 0);
    EXPECT_EQ(stages[kWeakHead], 1);
    EXPECT_EQ(stages[kDeadHead], 2);
    EXPECT_NE(wnd.strStatus.find(FormatText(texts::kViewPlanStage, {3u, "磁头 2", "坏"})),
              std::string::npos)
        << wnd.strStatus;
    const auto gapColour = [&](unsigned nLane) {
        return wnd.lanes.At(wnd.lanes.nWidth - 1,
                            nLane * insight::kLanePitch + insight::kLaneHeight);
    };
    ASSERT_EQ(wnd.lanes.laneHeads, (std::vector<unsigned>{0, 1, 2, 3}));
    for (unsigned nLane = 0; nLane < 4; ++nLane) {
        EXPECT_EQ(gapColour(nLane), view::StageColour(stages[wnd.lanes.laneHeads[nLane]]));
    }
    EXPECT_NE(view::StageColour(0), view::StageColour(2));

    dlg.ZoomTo({0, kLbas / 2});
    EXPECT_EQ(dlg.PlanStages(), view::kNoStages);
    for (unsigned nLane = 0; nLane < 4; ++nLane) {
        EXPECT_EQ(gapColour(nLane), insight::kBackground);
    }
}

// A folder that is not a plan's, a plan folder named itself, and the mapfile are refused with
// nothing changed; a plan folder's plan.sh chosen (the chooser asked to replace it) replaces that
// plan.
TEST_F(MapViewPlanTest, RefusesOtherFoldersAndTheMapfileAndReplacesAPlanByItsScript) {
    ShowMapfile();
    const std::string strPlan = dir.File("disk.plan");
    ASSERT_TRUE(SavePlan(strPlan).empty());
    const std::string strForeign = dir.File("notes");
    std::filesystem::create_directory(std::filesystem::u8path(strForeign));
    test::WriteBytes(strForeign + "/notes.txt", Bytes{'x'});
    const std::string strRescueBefore = ReadText(strMapfile);
    const std::map<std::string, std::string> planBefore = FolderFiles(strPlan);
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {strForeign, FormatText(texts::kViewPlanFolderForeign, {strForeign})},
        {strPlan, FormatText(texts::kViewPlanFolderNotEmpty, {strPlan})},
        {strMapfile, FormatText(texts::kSameFile, {strMapfile, strMapfile})},
        {strForeign + "/plan.sh", FormatText(texts::kViewPlanFolderForeign, {strForeign})},
    };
    for (const auto& [strChosen, strRefusal] : refusals) {
        SCOPED_TRACE(strChosen);
        EXPECT_EQ(SavePlan(strChosen), std::vector<std::string>{strRefusal});
    }
    EXPECT_EQ(FolderFiles(strForeign), (std::map<std::string, std::string>{{"notes.txt", "x"}}));
    EXPECT_EQ(ReadText(strMapfile), strRescueBefore);
    EXPECT_EQ(FolderFiles(strPlan), planBefore);

    wnd.nSelectedHeads = 1u << kDeadHead;
    EXPECT_TRUE(SavePlan(strPlan + "/plan.sh").empty());
    const std::string strScript = ReadText(strPlan + "/plan.sh");
    EXPECT_NE(strScript.find(" -o " + strPlan + " --mapfile " + strMapfile + " --order 2 --force"),
              std::string::npos)
        << strScript;
    EXPECT_NE(FolderFiles(strPlan), planBefore);
}

// 取消 while the map is read: no folder asked for; while the folder is asked for: nothing written.
// The line says which.
TEST_F(MapViewPlanTest, CancelledPlanWritesNothing) {
    const std::string strFolder = dir.File("cancelled.plan");
    wnd.fnOnProgress = [&] {
        if (wnd.nPos > 0) {
            dlg.OnBnClickedCancel();
        }
    };
    EXPECT_TRUE(SavePlan(strFolder).empty());
    wnd.fnOnProgress = nullptr;
    EXPECT_TRUE(wnd.saveSuggested.empty());
    EXPECT_EQ(wnd.strStatus.substr(wnd.strStatus.rfind('\n') + 1),
              FormatText(texts::kViewCancelled, {strMap}));

    wnd.fnOnSaveChooser = [&] { dlg.OnBnClickedCancel(); };
    EXPECT_TRUE(SavePlan(strFolder).empty());
    EXPECT_EQ(wnd.saveSuggested.size(), 1u);
    EXPECT_EQ(wnd.strStatus.substr(wnd.strStatus.rfind('\n') + 1),
              FormatText(texts::kViewPlanCancelled, {strFolder}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(strFolder)));
}

} // namespace
