// CToravelDlg: the main dialog's behaviour, without a toolkit. It owns the conversion state, hosts
// the conversion job and drives the window it is attached to; the window forwards its events here.
#pragma once

#include "convert/convertjob.h"
#include "dialog/dialogwindow.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace toravel {

class CToravelDlg : public CConvertJob {
public:
    // The timers of the dialog.
    static constexpr int kCloseTimer = 0;
    static constexpr int kProgressTimer = 1;
    // The window messages and keys that PreTranslateMessage reads.
    static constexpr unsigned kWmKeyDown = 0x0100;
    static constexpr unsigned kVkReturn = 0x0D;
    static constexpr unsigned kVkEscape = 0x1B;

    CToravelDlg() = default;
    // Detach must have been called before, when a window was attached.
    ~CToravelDlg() override;

    // Binds the dialog to its window, whose controls exist; then OnInitDialog. The window must
    // stay until Detach.
    void Attach(CDialogWindow& wnd);
    // Serves the window until no worker thread runs, then lets go of it. A window calls this
    // before it goes away.
    void Detach();

    // The window's first steps: the About entry in the system menu, the bar's range 0 to 100 at 0,
    // the path members in the edit boxes. True: the focus goes to the first tab stop.
    bool OnInitDialog();
    // True for a message the window must drop before any control sees it: the key-down of Escape
    // and of Enter.
    static bool PreTranslateMessage(unsigned nMessage, unsigned nKey);
    // The system menu's commands: 16 to 31 open the About box; 48 to 63 open the map view with
    // the UDMA map of the first row, or the Velmar map of the second row when the first is empty.
    // False for every other command, which the window handles as its platform does.
    bool OnSysCommand(unsigned nID);
    // The timer messages: 0 is the close poll, 1 the progress tick.
    void OnTimer(int nIDEvent);

    // The button handlers.
    void OnBnClickedStart();
    void OnBnClickedCancelConvert();
    void OnBnClickedBrowseUdma();
    void OnBnClickedBrowseVelmar();
    void OnBnClickedBrowseParams();
    // A close request (close box, system menu, Alt+F4).
    void OnCancel();
    // Files dropped on the window, as UTF-8 paths. Dropped on a row's edit box (nTargetId 1002 to
    // 1004), the first file goes to that row whatever its name; elsewhere each file goes to the
    // row of its extension (.bin, .Map, .Params, in any case) and others are left out. A .bin put
    // into the UDMA row fills the empty rows as a chosen one does. Nothing happens during a run.
    void OnDropFiles(const std::vector<std::string>& files, int nTargetId);

    // Starts a run of the job on a worker thread, after the checks of the Start button. False
    // (after its message box) when a path is empty, a run is under way or no thread can start;
    // the bar is back at 0 then, but while a run is under way.
    bool StartConvert();
    // Copies the edit boxes into the path members (bSaveAndValidate) or the members into the boxes.
    void UpdateData(bool bSaveAndValidate);

    // Whether a worker thread has yet to make its last call into the window (the job may be past
    // clearing m_bConverting).
    bool IsWorkerRunning() const { return m_bWorkerRunning.load(); }

protected:
    // The job's host operations; called from the worker, they run on the window's thread.
    void SetStatusText(const std::string& strText) override;
    void SetProgressPos(int nPos) override;
    void StartProgressTimer() override;
    void StopProgressTimer() override;
    void ShowMessageBox(const std::string& strText, std::uint32_t nType) override;
    // The failure text, and under it, on a line of its own, the run's reason when there is one
    // (LastRun().strReason, else the operating system's); the bar back at 0 before it shows.
    void ShowFailureBox(const std::string& strText, int nSystemError) override;

private:
    void OnCloseTimer();
    // Ends the dialog with IDCANCEL, once no worker thread runs any more.
    void EndDialog();
    // Runs on the window's thread as a worker's last call.
    void OnWorkerFinished();
    void Browse(const FileFilter& filter, const std::string& strTitle, int nEditId);
    // Puts strPath into the row of nEditId (its box and its path member). A .bin put into the UDMA
    // row also fills each empty other row with the .Map or .Params (in any case) of the same base
    // name in the same folder, when that file exists.
    void SetRowPath(int nEditId, const std::string& strPath);
    // The folder a file chooser for the row of nEditId opens in: that of the row's path, else of
    // another row's path, else the last folder chosen; empty when there is none.
    std::string InitialFolder(int nEditId) const;
    void JoinWorker();

    CDialogWindow* m_pWnd = nullptr;
    std::thread m_Worker;
    std::atomic<bool> m_bWorkerRunning = false;
    bool m_bEndPending = false;
    std::string m_strLastFolder; // the folder of the last file chosen in this dialog
};

} // namespace toravel
