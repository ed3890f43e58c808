#include "qttoravelwnd.h"

#include "aboutdlg.h"
#include "filechooser.h"
#include "qtmapviewwnd.h"
#include "qttext.h"
#include "ui_toraveldlg.h"
#include "windowscaffold.h"
#include "windowthread.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpacerItem>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>

namespace toravel {

namespace {

// The text as the two-line status label can show it: whole when it fits, else shortened in the
// middle (where a failure text has its path) until it does.
QString FitToTwoLines(const QLabel& label, const QString& strText) {
    const QFontMetrics fm(label.font());
    const int nWidth = label.contentsRect().width();
    const int nMaxHeight = 2 * fm.lineSpacing();
    const auto fits = [&](const QString& str) {
        return fm.boundingRect(QRect(0, 0, nWidth, 1 << 20), Qt::TextWordWrap, str).height() <=
               nMaxHeight;
    };
    if (nWidth <= 0 || fits(strText)) {
        return strText;
    }
    QString strShown = strText;
    for (int nElideWidth = 2 * nWidth; nElideWidth > 0 && !fits(strShown);
         nElideWidth -= fm.averageCharWidth()) {
        strShown = fm.elidedText(strText, Qt::ElideMiddle, nElideWidth);
    }
    return strShown;
}

// The Windows key code that the dialog's key rule reads, 0 for keys it does not name.
unsigned VirtualKey(int nKey) {
    switch (nKey) {
    case Qt::Key_Escape:
        return CToravelDlg::kVkEscape;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return CToravelDlg::kVkReturn;
    default:
        return 0;
    }
}

} // namespace

CQtToravelWnd::CQtToravelWnd(CToravelDlg& dlg, QWidget* pParent)
    : QDialog(pParent), m_Dlg(dlg), m_pUi(new Ui::CToravelDlg), m_fnChooseFile(ChooseFileWithQt) {
    m_pUi->setupUi(this);
    // The status line keeps the height of two lines whatever it says.
    m_pUi->statusLabel->setFixedHeight(std::max(
        m_pUi->statusLabel->minimumHeight(), 2 * m_pUi->statusLabel->fontMetrics().lineSpacing() +
                                                 m_pUi->statusLabel->contentsMargins().top() +
                                                 m_pUi->statusLabel->contentsMargins().bottom()));
    m_strStatus = m_pUi->statusLabel->text();
    // Files dropped on the window or on a row reach the dialog, not the edit boxes' own text drop.
    setAcceptDrops(true);
    for (int nId : {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath}) {
        GetDlgItem(nId)->setAcceptDrops(false);
    }
    // A dialog's title bar with the close box and the system's own menu only: no minimise or
    // maximise box, no sizing border. Without CustomizeWindowHint a window manager would add
    // the boxes the flags leave out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    connect(m_pUi->startButton, &QPushButton::clicked, this, [this] { m_Dlg.OnBnClickedStart(); });
    connect(m_pUi->cancelButton, &QPushButton::clicked, this,
            [this] { m_Dlg.OnBnClickedCancelConvert(); });
    connect(m_pUi->browseUdmaButton, &QPushButton::clicked, this,
            [this] { m_Dlg.OnBnClickedBrowseUdma(); });
    connect(m_pUi->browseVelmarButton, &QPushButton::clicked, this,
            [this] { m_Dlg.OnBnClickedBrowseVelmar(); });
    connect(m_pUi->browseParamsButton, &QPushButton::clicked, this,
            [this] { m_Dlg.OnBnClickedBrowseParams(); });

    installEventFilter(this);
    for (QWidget* pChild : findChildren<QWidget*>()) {
        pChild->installEventFilter(this);
    }
    m_Dlg.Attach(*this);
    m_pUi->browseUdmaButton->setFocus(Qt::OtherFocusReason);
}

CQtToravelWnd::~CQtToravelWnd() {
    m_Dlg.Detach();
    delete m_pUi;
}

QWidget* CQtToravelWnd::GetDlgItem(int nId) const {
    for (QWidget* pChild : findChildren<QWidget*>()) {
        if (pChild->property("controlId").toInt() == nId) {
            return pChild;
        }
    }
    return nullptr;
}

std::string CQtToravelWnd::GetItemText(int nId) const {
    if (nId == kIdcStatus) {
        return m_strStatus.toStdString(); // the whole text, also when the label shortens it
    }
    QWidget* pItem = GetDlgItem(nId);
    if (auto* pLabel = qobject_cast<QLabel*>(pItem)) {
        return pLabel->text().toStdString();
    }
    if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        return pEdit->text().toStdString();
    }
    return {};
}

void CQtToravelWnd::SetItemText(int nId, const std::string& strText) {
    QWidget* pItem = GetDlgItem(nId);
    if (nId == kIdcStatus) {
        m_strStatus = ToQString(strText);
        const QString strShown = FitToTwoLines(*m_pUi->statusLabel, m_strStatus);
        m_pUi->statusLabel->setText(strShown);
        m_pUi->statusLabel->setToolTip(strShown == m_strStatus ? QString() : m_strStatus);
    } else if (auto* pLabel = qobject_cast<QLabel*>(pItem)) {
        pLabel->setText(ToQString(strText));
    } else if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        pEdit->setText(ToQString(strText));
    }
}

void CQtToravelWnd::SetProgressRange(int nLower, int nUpper) {
    m_pUi->progressBar->setRange(nLower, nUpper);
}

void CQtToravelWnd::SetProgressPos(int nPos) {
    m_pUi->progressBar->setValue(nPos);
}

void CQtToravelWnd::SetTimer(int nIDEvent, unsigned nElapseMs) {
    KillTimer(nIDEvent);
    m_nTimerIds[nIDEvent] = startTimer(static_cast<int>(nElapseMs), Qt::PreciseTimer);
}

void CQtToravelWnd::KillTimer(int nIDEvent) {
    if (m_nTimerIds[nIDEvent] != 0) {
        killTimer(m_nTimerIds[nIDEvent]);
        m_nTimerIds[nIDEvent] = 0;
    }
}

void CQtToravelWnd::ShowMessage(const std::string& strText, std::uint32_t nType) {
    QMessageBox* pOpen = nullptr;
    RunMessageBox(this, strText, nType, [&](QMessageBox& box) {
        // Wide enough for its caption beside the title bar's icon and buttons, which a short text
        // alone would not make it under a window manager.
        if (auto* pLayout = qobject_cast<QGridLayout*>(box.layout())) {
            const int nCaption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                                     .horizontalAdvance(box.windowTitle());
            pLayout->addItem(
                new QSpacerItem(nCaption + 160, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                pLayout->rowCount(), 0, 1, pLayout->columnCount());
        }
        pOpen = &box;
        m_OpenBoxes.push_back(pOpen);
    });
    std::erase(m_OpenBoxes, pOpen);
}

void CQtToravelWnd::CloseMessageBoxes() {
    // The newest first: each box's loop runs inside the one opened before it.
    for (auto it = m_OpenBoxes.rbegin(); it != m_OpenBoxes.rend(); ++it) {
        (*it)->done(QMessageBox::Ok);
    }
}

std::optional<std::string> CQtToravelWnd::ChooseFile(const std::string& strTitle,
                                                     const FileFilter& filter,
                                                     const std::string& strInitialDir,
                                                     bool bMustExist) {
    return ChosenPath(m_fnChooseFile(this, ToQString(strTitle), ChooserFilter(filter),
                                     ToQString(strInitialDir), bMustExist));
}

void CQtToravelWnd::AppendSystemMenu(unsigned nCommand, const std::string& strText) {
    // No window menu to reach from Qt: the dialog's context menu carries the entry.
    m_pAboutAction =
        NewMenuEntry(this, strText, [this, nCommand] { m_Dlg.OnSysCommand(nCommand); });
}

void CQtToravelWnd::AppendMapViewMenu(unsigned nCommand, const std::string& strText) {
    m_pMapViewAction =
        NewMenuEntry(this, strText, [this, nCommand] { m_Dlg.OnSysCommand(nCommand); });
}

void CQtToravelWnd::ShowMapView(const std::string& strMapPath) {
    // A window of its own, and a child of the dialog so that the dialog's modal run lets it take
    // input; it goes when closed, or with the dialog.
    auto* pView = new CQtMapViewWnd(std::make_unique<CMapViewDlg>(), this);
    pView->show();
    if (!strMapPath.empty()) {
        pView->Dlg().OpenMap(strMapPath);
    }
}

void CQtToravelWnd::contextMenuEvent(QContextMenuEvent* pEvent) {
    ShowContextMenu(this, pEvent->globalPos(), {m_pMapViewAction, m_pAboutAction});
}

void CQtToravelWnd::ShowAboutBox() {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
}

void CQtToravelWnd::EndDialog(int nResult) {
    QDialog::done(nResult);
}

void CQtToravelWnd::ServeUntil(const std::function<bool()>& fnDone) {
    ServeEventsUntil(fnDone);
}

void CQtToravelWnd::RunOnWindowThread(const std::function<void()>& fn) {
    RunOnThreadOf(this, fn);
}

bool CQtToravelWnd::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::KeyPress &&
        CToravelDlg::PreTranslateMessage(CToravelDlg::kWmKeyDown,
                                         VirtualKey(static_cast<QKeyEvent*>(pEvent)->key()))) {
        return true;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

void CQtToravelWnd::reject() {
    m_Dlg.OnCancel();
}

void CQtToravelWnd::timerEvent(QTimerEvent* pEvent) {
    for (int nIDEvent : {CToravelDlg::kCloseTimer, CToravelDlg::kProgressTimer}) {
        if (m_nTimerIds[nIDEvent] != 0 && m_nTimerIds[nIDEvent] == pEvent->timerId()) {
            m_Dlg.OnTimer(nIDEvent);
        }
    }
    QDialog::timerEvent(pEvent);
}

void CQtToravelWnd::dragEnterEvent(QDragEnterEvent* pEvent) {
    AcceptFileDrag(pEvent);
}

void CQtToravelWnd::dropEvent(QDropEvent* pEvent) {
    const std::vector<std::string> files = DroppedFiles(pEvent);
    int nTargetId = 0;
    const QWidget* pTarget = childAt(pEvent->position().toPoint());
    for (int nId : {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath}) {
        if (pTarget != nullptr && pTarget == GetDlgItem(nId)) {
            nTargetId = nId;
        }
    }
    m_Dlg.OnDropFiles(files, nTargetId);
}

} // namespace toravel
