// CQtMapViewWnd: the map view's window on Qt Widgets: 浏览, 返回, 全盘, the overview strip, the
// lanes, the per-head table, the status line, the bar and 取消. It forwards its events to
// CMapViewDlg and offers it the window operations; it decides nothing itself.
#pragma once

#include "ui/qt/filechooser.h"
#include "ui/qt/headtablewidget.h"
#include "ui/qt/statuslabel.h"
#include "ui/qt/windowscaffold.h"
#include "view/mapviewdlg.h"

#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace toravel {

class CLaneWidget;

class CQtMapViewWnd : public QWidget, public CMapViewWindow {
    Q_OBJECT
public:
    using FileChooser = QtFileChooser;

    // Builds the window and attaches dlg, which must outlive the window.
    explicit CQtMapViewWnd(CMapViewDlg& dlg, QWidget* pParent = nullptr);
    // The same, owning its behaviour: for a view opened from the main dialog, which goes with the
    // window (Qt::WA_DeleteOnClose).
    explicit CQtMapViewWnd(std::unique_ptr<CMapViewDlg> pDlg, QWidget* pParent = nullptr);
    // Cancels a read and serves its worker until it has returned.
    ~CQtMapViewWnd() override;

    CMapViewDlg& Dlg() { return m_Dlg; }
    void SetFileChooser(FileChooser fnChooser) { m_fnChooseFile = std::move(fnChooser); }
    // Asks for a file to save: title, filter, the path to start from. The default is Qt's own
    // save dialog, which asks before it names an existing file.
    using SaveChooser =
        std::function<std::optional<QString>(QWidget* pParent, const QString& strTitle,
                                             const QString& strFilter, const QString& strPath)>;
    void SetSaveChooser(SaveChooser fnChooser) { m_fnChooseSave = std::move(fnChooser); }
    // The button with a text, or nullptr.
    QPushButton* Button(const QString& strText) const;

    // The parts, for tests.
    CLaneWidget* Picture() const { return m_pPicture; }
    CLaneWidget* Overview() const { return m_pOverview; }
    CHeadTableWidget* TableWidget() const { return m_pTable; }
    QPushButton* BackButton() const { return m_pBack; }
    QPushButton* CancelButton() const { return m_pCancel; }
    QProgressBar* ProgressBar() const { return m_pProgress; }
    CStatusLabel* StatusLabel() const { return m_pStatus; }
    QCheckBox* FollowBox() const { return m_pFollow; }
    QCheckBox* RescueColoursBox() const { return m_pRescueColours; }
    QLineEdit* GoToEdit() const { return m_pGoToEdit; }

    // CMapViewWindow
    void SetCaption(const std::string& strText) override;
    void SetStatusText(const std::string& strText) override;
    void SetReading(bool bReading) override;
    void SetProgressPos(int nPos) override;
    void ShowTable(const view::HeadTable& table) override;
    void ShowPicture(const view::LaneImage& lanes) override;
    void ShowOverview(const view::LaneImage& lanes, unsigned nMarkFrom, unsigned nMarkTo) override;
    void SetBackEnabled(bool bEnabled) override;
    void ShowPosition(int nColumn, int nOverviewColumn) override;
    void SetFollowTimer(bool bOn) override;
    void ShowMessage(const std::string& strText, std::uint32_t nType) override;
    std::optional<std::string> ChooseFile(const std::string& strTitle, const FileFilter& filter,
                                          const std::string& strInitialDir,
                                          bool bMustExist) override;
    std::optional<std::string> ChooseSaveFile(const std::string& strTitle, const FileFilter& filter,
                                              const std::string& strInitialPath) override;
    std::uint16_t SelectedHeads() const override;
    std::vector<unsigned> TableOrder() const override;
    void AppendSystemMenu(unsigned nCommand, const std::string& strText) override;
    void ShowAboutBox() override;
    void EndDialog() override;
    void ServeUntil(const std::function<bool()>& fnDone) override;
    void RunOnWindowThread(const std::function<void()>& fn) override;
    void PostToWindowThread(std::function<void()> fn) override;

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    void Build();

    std::unique_ptr<CMapViewDlg> m_pOwnedDlg;
    CMapViewDlg& m_Dlg;
    FileChooser m_fnChooseFile;
    SaveChooser m_fnChooseSave;
    CLaneWidget* m_pPicture = nullptr;
    CLaneWidget* m_pOverview = nullptr;
    CHeadTableWidget* m_pTable = nullptr;
    QPushButton* m_pBrowse = nullptr;
    QPushButton* m_pBack = nullptr;
    QPushButton* m_pWhole = nullptr;
    QPushButton* m_pCancel = nullptr;
    QCheckBox* m_pFollow = nullptr;
    QCheckBox* m_pRescueColours = nullptr;
    QProgressBar* m_pProgress = nullptr;
    CStatusLabel* m_pStatus = nullptr;
    QLineEdit* m_pGoToEdit = nullptr; // the go-to box beside the overview, with 转到
    QAction* m_pAboutAction = nullptr;
    int m_nFollowTimer = 0; // Qt's id of the follow timer, 0 while stopped
    bool m_bEnding = false;
    bool m_bInCloseEvent = false;
};

} // namespace toravel
