// A window for CToravelDlg that records what the dialog does to it. Calls from another thread wait
// in a queue until the test's thread serves them, as with a real window's blocking queued call.
#pragma once

#include "dialog/dialogwindow.h"
#include "support/callqueue.h"

#include <map>
#include <vector>

namespace toravel::test {

class CFakeWindow : public CDialogWindow {
public:
    struct Box {
        std::string strText;
        std::uint32_t nType = 0;
        bool bOnWindowThread = false;
        int nBarPos = -1; // the bar's position when it showed
    };

    // Control texts by id; the status line starts as the template has it.
    std::map<int, std::string> texts{{kIdcStatus, "请选择指定文件路径"}};
    int nLower = -1;
    int nUpper = -1;
    int nPos = -1;
    std::map<int, unsigned> timers; // running timers and their periods
    std::vector<Box> boxes;
    std::vector<std::pair<unsigned, std::string>> menu;
    std::vector<std::pair<unsigned, std::string>> mapViewMenu;
    std::vector<std::string> mapViews; // the map of each map view opened
    int nAboutShown = 0;
    std::optional<int> nEndResult;
    int nBoxesClosed = 0;      // calls of CloseMessageBoxes
    int nBoxesClosedAtEnd = 0; // of those, the calls before EndDialog
    // What the next file chooser answers, and what each one was asked.
    std::optional<std::string> chooserAnswer;
    std::vector<std::pair<std::string, FileFilter>> chooserCalls;
    std::vector<std::string> chooserFolders; // the initial folder of each
    std::vector<bool> chooserMustExist;      // whether each takes existing files only

    std::string GetItemText(int nId) const override;
    void SetItemText(int nId, const std::string& strText) override { texts[nId] = strText; }
    void SetProgressRange(int nLow, int nHigh) override {
        nLower = nLow;
        nUpper = nHigh;
    }
    void SetProgressPos(int nNewPos) override { nPos = nNewPos; }
    void SetTimer(int nIDEvent, unsigned nElapseMs) override { timers[nIDEvent] = nElapseMs; }
    void KillTimer(int nIDEvent) override { timers.erase(nIDEvent); }
    void ShowMessage(const std::string& strText, std::uint32_t nType) override;
    std::optional<std::string> ChooseFile(const std::string& strTitle, const FileFilter& filter,
                                          const std::string& strInitialDir,
                                          bool bMustExist) override;
    void AppendSystemMenu(unsigned nCommand, const std::string& strText) override {
        menu.emplace_back(nCommand, strText);
    }
    void AppendMapViewMenu(unsigned nCommand, const std::string& strText) override {
        mapViewMenu.emplace_back(nCommand, strText);
    }
    void ShowMapView(const std::string& strMapPath) override { mapViews.push_back(strMapPath); }
    void ShowAboutBox() override { ++nAboutShown; }
    void CloseMessageBoxes() override { ++nBoxesClosed; }
    void EndDialog(int nResult) override {
        nEndResult = nResult;
        nBoxesClosedAtEnd = nBoxesClosed;
    }
    void ServeUntil(const std::function<bool()>& fnDone) override { m_Calls.ServeUntil(fnDone); }
    void RunOnWindowThread(const std::function<void()>& fn) override { m_Calls.Run(fn); }

    // Texts of the message boxes shown so far.
    std::vector<std::string> BoxTexts() const;

private:
    CCallQueue m_Calls;
};

} // namespace toravel::test
