// CQtToravelWnd: the main dialog's window on Qt Widgets. It shows the form, forwards its events to
// CToravelDlg and offers it the window operations; it decides nothing itself.
#pragma once

#include "dialog/toraveldlg.h"
#include "ui/qt/windowscaffold.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QMessageBox;
class QProgressBar;

namespace Ui {
class CToravelDlg;
} // namespace Ui

namespace toravel {

class CQtToravelWnd : public QDialog, public CDialogWindow {
    Q_OBJECT
public:
    using FileChooser = QtFileChooser;

    // Builds the window from its form and attaches dlg, which must outlive the window.
    explicit CQtToravelWnd(CToravelDlg& dlg, QWidget* pParent = nullptr);
    // Serves a worker that is still running until it has returned.
    ~CQtToravelWnd() override;

    // The control with a given id (1000 to 1009), or nullptr.
    QWidget* GetDlgItem(int nId) const;
    // Replaces the file chooser of the Browse buttons (the default is ChooseFileWithQt).
    void SetFileChooser(FileChooser fnChooser) { m_fnChooseFile = std::move(fnChooser); }

    // CDialogWindow
    std::string GetItemText(int nId) const override;
    void SetItemText(int nId, const std::string& strText) override;
    void SetProgressRange(int nLower, int nUpper) override;
    void SetProgressPos(int nPos) override;
    void SetTimer(int nIDEvent, unsigned nElapseMs) override;
    void KillTimer(int nIDEvent) override;
    void ShowMessage(const std::string& strText, std::uint32_t nType) override;
    void CloseMessageBoxes() override;
    std::optional<std::string> ChooseFile(const std::string& strTitle, const FileFilter& filter,
                                          const std::string& strInitialDir,
                                          bool bMustExist) override;
    void AppendSystemMenu(unsigned nCommand, const std::string& strText) override;
    void AppendMapViewMenu(unsigned nCommand, const std::string& strText) override;
    void ShowMapView(const std::string& strMapPath) override;
    void ShowAboutBox() override;
    void EndDialog(int nResult) override;
    void ServeUntil(const std::function<bool()>& fnDone) override;
    void RunOnWindowThread(const std::function<void()>& fn) override;

protected:
    void timerEvent(QTimerEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    CToravelDlg& m_Dlg;
    Ui::CToravelDlg* m_pUi;
    QAction* m_pAboutAction = nullptr;
    QAction* m_pMapViewAction = nullptr;
    FileChooser m_fnChooseFile;
    QString m_strStatus;                   // the status line's whole text
    std::vector<QMessageBox*> m_OpenBoxes; // the boxes of ShowMessage now open, oldest first
    int m_nTimerIds[2] = {0, 0};           // Qt's ids of timers 0 and 1, 0 while stopped
};

} // namespace toravel
