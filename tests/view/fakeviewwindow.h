// A window for CMapViewDlg that records what the view does to it. Calls from another thread wait in
// a queue until the test's thread serves them, as with a real window's blocking queued call; posted
// calls wait there too, without their poster waiting.
#pragma once

#include "support/callqueue.h"
#include "view/mapviewwindow.h"

#include <functional>
#include <vector>

namespace toravel::test {

class CFakeViewWindow : public CMapViewWindow {
public:
    std::string strCaption;
    std::string strStatus;
    bool bReading = false;
    int nPos = -1;
    std::vector<int> positions; // every progress position set
    view::HeadTable table;
    int nTablesShown = 0;
    view::LaneImage lanes;
    view::LaneImage overview;
    unsigned nMarkFrom = 0;
    unsigned nMarkTo = 0;
    bool bBackEnabled = false;
    int nPositionColumn = -1;
    int nPositionOverview = -1;
    bool bFollowing = false;
    std::vector<std::string> boxes;
    std::vector<std::pair<unsigned, std::string>> menu;
    int nAboutShown = 0;
    int nEnded = 0;
    std::optional<std::string> chooserAnswer;
    std::optional<std::string> saveAnswer;  // what the next save chooser answers
    std::vector<std::string> saveSuggested; // the path each save chooser was opened on
    std::uint16_t nSelectedHeads = 0;
    std::vector<unsigned> tableOrder; // the heads of the rows as the user sorted them
    std::vector<std::string> chooserTitles;
    // Called on the window's thread after each progress position is set.
    std::function<void()> fnOnProgress;
    // Called as each save chooser opens.
    std::function<void()> fnOnSaveChooser;

    void SetCaption(const std::string& strText) override { strCaption = strText; }
    void SetStatusText(const std::string& strText) override { strStatus = strText; }
    void SetReading(bool b) override { bReading = b; }
    void SetProgressPos(int nNewPos) override;
    void ShowTable(const view::HeadTable& newTable) override {
        table = newTable;
        ++nTablesShown;
    }
    void ShowPicture(const view::LaneImage& newLanes) override { lanes = newLanes; }
    void ShowOverview(const view::LaneImage& newLanes, unsigned nFrom, unsigned nTo) override {
        overview = newLanes;
        nMarkFrom = nFrom;
        nMarkTo = nTo;
    }
    void SetBackEnabled(bool b) override { bBackEnabled = b; }
    void ShowPosition(int nColumn, int nOverviewColumn) override {
        nPositionColumn = nColumn;
        nPositionOverview = nOverviewColumn;
    }
    void SetFollowTimer(bool bOn) override { bFollowing = bOn; }
    void ShowMessage(const std::string& strText, std::uint32_t) override {
        boxes.push_back(strText);
    }
    std::optional<std::string> ChooseFile(const std::string& strTitle, const FileFilter&,
                                          const std::string&, bool) override {
        chooserTitles.push_back(strTitle);
        return chooserAnswer;
    }
    std::optional<std::string> ChooseSaveFile(const std::string& strTitle, const FileFilter&,
                                              const std::string& strInitialPath) override {
        chooserTitles.push_back(strTitle);
        saveSuggested.push_back(strInitialPath);
        if (fnOnSaveChooser) {
            fnOnSaveChooser();
        }
        return saveAnswer;
    }
    std::uint16_t SelectedHeads() const override { return nSelectedHeads; }
    std::vector<unsigned> TableOrder() const override { return tableOrder; }
    void AppendSystemMenu(unsigned nCommand, const std::string& strText) override {
        menu.emplace_back(nCommand, strText);
    }
    void ShowAboutBox() override { ++nAboutShown; }
    void EndDialog() override { ++nEnded; }
    void ServeUntil(const std::function<bool()>& fnDone) override { m_Calls.ServeUntil(fnDone); }
    void RunOnWindowThread(const std::function<void()>& fn) override { m_Calls.Run(fn); }
    void PostToWindowThread(std::function<void()> fn) override { m_Calls.Post(std::move(fn)); }

private:
    CCallQueue m_Calls;
};

} // namespace toravel::test
