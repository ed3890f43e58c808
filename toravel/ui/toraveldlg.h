// CToravelDlg: the program's one working window, and the host of the conversion job; CAboutDlg:
// the About box.
#pragma once

#include "convert/convertjob.h"

#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class QAction;
class QLabel;
class QProgressBar;

namespace Ui {
class CToravelDlg;
class CAboutDlg;
} // namespace Ui

namespace toravel {

// Results of a dialog's run, as the window system numbers them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Shows a modal message box over pParent: an OK button, the application's name as its caption,
// the information icon for kMbIconInformation and the exclamation icon otherwise. Returns when the
// user has closed it.
void ShowAppMessageBox(QWidget* pParent, const QString& strText, std::uint32_t nType);

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
    ~CAboutDlg() override;

private:
    Ui::CAboutDlg* m_pUi;
};

class CToravelDlg : public QDialog, public CConvertJob {
    Q_OBJECT
public:
    // Asks for one file to open: the dialog's title and a filter such as "Name (*.ext)". Returns
    // the full path, or nothing when the user cancelled.
    using FileChooser = std::function<std::optional<QString>(
        QWidget* pParent, const QString& strTitle, const QString& strFilter)>;

    // The timers of the dialog.
    static constexpr int kCloseTimer = 0;
    static constexpr int kProgressTimer = 1;
    // The About entry's command.
    static constexpr unsigned kIdmAboutBox = 0x0010;

    explicit CToravelDlg(QWidget* pParent = nullptr);
    ~CToravelDlg() override;

    // The control with a given id (1000 to 1009), or nullptr.
    QWidget* GetDlgItem(int nId) const;

    // Replaces the file chooser of the Browse buttons (the default is Qt's file dialog).
    void SetFileChooser(FileChooser fnChooser) { m_fnChooseFile = std::move(fnChooser); }

    // The system menu's commands: 16 to 31 open the About box.
    void OnSysCommand(unsigned nID);

    // The button handlers.
    void OnBnClickedStart();
    void OnBnClickedCancelConvert();
    void OnBnClickedBrowseUdma();
    void OnBnClickedBrowseVelmar();
    void OnBnClickedBrowseParams();

    // The close request and the Cancel button while idle end here.
    void OnCancel();

    // Starts a run of the job on a worker thread, after the checks of the Start button. False
    // (after its message box) when a path is empty, a run is under way or no thread can start.
    bool StartConvert();

    // Copies the edit boxes into the path members (bSaveAndValidate) or the members into the boxes.
    void UpdateData(bool bSaveAndValidate);

    // Whether a worker thread is still running (the job may be past clearing m_bConverting).
    bool IsWorkerRunning() const { return m_bWorkerRunning.load(); }

signals:
    // Emitted on the dialog's thread once a worker thread has returned.
    void WorkerFinished();

protected:
    // The job's host operations; called from the worker, they run on the dialog's thread.
    void SetStatusText(const std::string& strText) override;
    void SetProgressPos(int nPos) override;
    void StartProgressTimer() override;
    void StopProgressTimer() override;
    void ShowMessageBox(const std::string& strText, std::uint32_t nType) override;

    void timerEvent(QTimerEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult) override;
#endif

private:
    void OnInitDialog();
    // Drops the key-down of Escape and Enter before any control of the dialog sees it.
    bool PreTranslateMessage(QEvent* pEvent);
    void OnTimer(int nIDEvent);
    void OnCloseTimer();
    void SetTimer(int nIDEvent, int nElapseMs);
    void KillTimer(int nIDEvent);
    void SetDlgItemText(int nId, const QString& strText);
    void Browse(const QString& strFilter, const QString& strTitle, QWidget* pEdit,
                void (CConvertJob::*pfnSetPath)(std::string));
    // Ends the dialog with IDCANCEL once no worker thread runs any more.
    void EndDialog();
    void OnWorkerFinished();
    // Runs fn on the dialog's thread and returns once it is done.
    void RunOnDialogThread(const std::function<void()>& fn);

    Ui::CToravelDlg* m_pUi;
    QProgressBar* m_ctrlProgress;
    QAction* m_pAboutAction = nullptr;
    FileChooser m_fnChooseFile;
    int m_nTimerIds[2] = {0, 0}; // Qt's ids of timers 0 and 1, 0 while stopped
    std::thread m_Worker;
    std::atomic<bool> m_bWorkerRunning = false;
    bool m_bEndPending = false;
};

} // namespace toravel
