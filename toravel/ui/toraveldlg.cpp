/*
 * Runs the conversion job on a worker thread while the dialog stays responsive. Start copies the
 * edit boxes into the job's paths, checks them and launches the thread; the job reports back
 * through host operations that block the worker until the dialog's thread has carried them out.
 * Cancel and close only raise flags for the job to see. The dialog ends once m_bWorkerRunning is
 * clear: a request that comes earlier is remembered and completed by OnWorkerFinished, which the
 * worker's last signal triggers.
 */
#include "toraveldlg.h"

#include "texts.h"
#include "ui_aboutdlg.h"
#include "ui_toraveldlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QTimerEvent>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace toravel {

namespace {

// The About entry of the system menu.
const char* const kAboutMenuText = "关于 Toravel(&A)...";

QString Text(const char* pszText) {
    return QString::fromUtf8(pszText);
}

std::optional<QString> ChooseFileWithQt(QWidget* pParent, const QString& strTitle,
                                        const QString& strFilter) {
    const QString strPath = QFileDialog::getOpenFileName(pParent, strTitle, QString(), strFilter);
    // Qt reports a cancelled dialog as an empty string; it becomes nullopt here, so Browse can
    // leave the row as it was.
    return strPath.isEmpty() ? std::nullopt : std::optional<QString>(strPath);
}

} // namespace

void ShowAppMessageBox(QWidget* pParent, const QString& strText, std::uint32_t nType) {
    QMessageBox box(nType == kMbIconInformation ? QMessageBox::Information : QMessageBox::Warning,
                    QCoreApplication::applicationName(), strText, QMessageBox::Ok, pParent);
    // exec runs a nested event loop: timers and calls queued by the worker are still served while
    // the box is open.
    box.exec();
}

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent), m_pUi(new Ui::CAboutDlg) {
    m_pUi->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    m_pUi->iconLabel->setPixmap(windowIcon().pixmap(32, 32));
}

CAboutDlg::~CAboutDlg() {
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    // The same holds in CToravelDlg.
    delete m_pUi;
}

CToravelDlg::CToravelDlg(QWidget* pParent)
    : QDialog(pParent), m_pUi(new Ui::CToravelDlg), m_fnChooseFile(ChooseFileWithQt) {
    m_pUi->setupUi(this);
    m_ctrlProgress = m_pUi->progressBar;
    // No minimise or maximise box, no sizing border: a fixed dialog with a close box.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    connect(m_pUi->startButton, &QPushButton::clicked, this, &CToravelDlg::OnBnClickedStart);
    connect(m_pUi->cancelButton, &QPushButton::clicked, this,
            &CToravelDlg::OnBnClickedCancelConvert);
    connect(m_pUi->browseUdmaButton, &QPushButton::clicked, this,
            &CToravelDlg::OnBnClickedBrowseUdma);
    connect(m_pUi->browseVelmarButton, &QPushButton::clicked, this,
            &CToravelDlg::OnBnClickedBrowseVelmar);
    connect(m_pUi->browseParamsButton, &QPushButton::clicked, this,
            &CToravelDlg::OnBnClickedBrowseParams);
    // Queued, so that the slot runs on the dialog's thread. A direct call would run it on the
    // worker, which would then try to join itself.
    connect(this, &CToravelDlg::WorkerFinished, this, &CToravelDlg::OnWorkerFinished,
            Qt::QueuedConnection);

    installEventFilter(this);
    for (QWidget* pChild : findChildren<QWidget*>()) {
        // Key events go to the focused control first, so the filter has to sit on each child as
        // well as on the dialog. Only children that exist at this point are covered; a control
        // added later needs its own.
        pChild->installEventFilter(this);
    }
    OnInitDialog();
}

CToravelDlg::~CToravelDlg() {
    // A worker may still be reporting through this dialog: serve it until it has returned.
    while (m_bWorkerRunning.load()) {
        // Joining at once could deadlock, as the worker may be blocked in a call that this thread
        // has to run. The call returns when no events are left, so the flag is tested again even
        // if none arrives.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // A std::thread that is still joinable when destroyed ends the program, hence the join even
    // though the worker has cleared its flag.
    if (m_Worker.joinable()) {
        m_Worker.join();
    }
    delete m_pUi;
}

void CToravelDlg::OnInitDialog() {
    UpdateData(false);

    m_pAboutAction = new QAction(Text(kAboutMenuText), this);
    connect(m_pAboutAction, &QAction::triggered, this, [this] { OnSysCommand(kIdmAboutBox); });
#ifdef Q_OS_WIN
    // winId creates the native window if there is none yet, so that there is a system menu to
    // extend. Its entry comes back as WM_SYSCOMMAND in nativeEvent, while the context menu's
    // action calls OnSysCommand directly.
    if (HMENU hSysMenu = ::GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const std::wstring strAboutMenu = Text(kAboutMenuText).toStdWString();
        ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(hSysMenu, MF_STRING, kIdmAboutBox, strAboutMenu.c_str());
    }
#endif

    m_ctrlProgress->setRange(0, 100);
    m_ctrlProgress->setValue(0);
    m_pUi->browseUdmaButton->setFocus(Qt::OtherFocusReason);
}

QWidget* CToravelDlg::GetDlgItem(int nId) const {
    for (QWidget* pChild : findChildren<QWidget*>()) {
        // A widget without the property reads as 0, so 0 can't serve as a control id.
        if (pChild->property("controlId").toInt() == nId) {
            return pChild;
        }
    }
    return nullptr;
}

// Handles labels and line edits; for an unknown id or another kind of control both casts give null
// and nothing happens.
void CToravelDlg::SetDlgItemText(int nId, const QString& strText) {
    QWidget* pItem = GetDlgItem(nId);
    if (auto* pLabel = qobject_cast<QLabel*>(pItem)) {
        pLabel->setText(strText);
    } else if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        pEdit->setText(strText);
    }
}

// Start must save before it converts, since StartConvert reads the members and not the boxes.
void CToravelDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        SetPaths({m_pUi->udmaEdit->text().toStdString(), m_pUi->velmarEdit->text().toStdString(),
                  m_pUi->paramsEdit->text().toStdString()});
        return;
    }
    const ConvertPaths paths = GetPaths();
    m_pUi->udmaEdit->setText(QString::fromStdString(paths.strUdmaMapPath));
    m_pUi->velmarEdit->setText(QString::fromStdString(paths.strVelmarMapPath));
    m_pUi->paramsEdit->setText(QString::fromStdString(paths.strParamsPath));
}

bool CToravelDlg::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (PreTranslateMessage(pEvent)) {
        return true;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

// With these keys gone, Escape doesn't reach QDialog's own handling, which would reject the
// dialog, and Enter doesn't press a default button. Key_Return is the main key, Key_Enter the one
// on the keypad.
bool CToravelDlg::PreTranslateMessage(QEvent* pEvent) {
    if (pEvent->type() != QEvent::KeyPress) {
        return false;
    }
    const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
    return nKey == Qt::Key_Escape || nKey == Qt::Key_Return || nKey == Qt::Key_Enter;
}

void CToravelDlg::contextMenuEvent(QContextMenuEvent* pEvent) {
    QMenu menu(this);
    menu.addAction(m_pAboutAction);
    menu.exec(pEvent->globalPos());
}

#ifdef Q_OS_WIN
bool CToravelDlg::nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult) {
    const MSG* pMsg = static_cast<const MSG*>(pMessage);
    // Windows uses the low four bits of a WM_SYSCOMMAND wParam itself, so they are masked off:
    // 0x0013 & 0xFFF0 is 0x0010 and matches, while SC_CLOSE (0xF060) goes on to QDialog.
    if (pMsg->message == WM_SYSCOMMAND && (pMsg->wParam & 0xFFF0) == kIdmAboutBox) {
        OnSysCommand(static_cast<unsigned>(pMsg->wParam));
        *pResult = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, pMessage, pResult);
}
#endif

void CToravelDlg::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
    }
}

void CToravelDlg::timerEvent(QTimerEvent* pEvent) {
    for (int nIDEvent : {kCloseTimer, kProgressTimer}) {
        // Maps Qt's timer id back to the dialog's own, which is also the index into m_nTimerIds; a
        // further timer needs a larger array.
        if (m_nTimerIds[nIDEvent] != 0 && m_nTimerIds[nIDEvent] == pEvent->timerId()) {
            OnTimer(nIDEvent);
        }
    }
    QDialog::timerEvent(pEvent);
}

void CToravelDlg::OnTimer(int nIDEvent) {
    if (nIDEvent == kCloseTimer) {
        OnCloseTimer();
    } else if (nIDEvent == kProgressTimer) {
        OnProgressTimer();
    }
}

void CToravelDlg::SetTimer(int nIDEvent, int nElapseMs) {
    // Stops a timer already running under this id; otherwise its Qt id would be overwritten and it
    // would go on firing with no way to stop it.
    KillTimer(nIDEvent);
    m_nTimerIds[nIDEvent] = startTimer(nElapseMs, Qt::PreciseTimer);
}

void CToravelDlg::KillTimer(int nIDEvent) {
    if (m_nTimerIds[nIDEvent] != 0) {
        killTimer(m_nTimerIds[nIDEvent]);
        m_nTimerIds[nIDEvent] = 0;
    }
}

void CToravelDlg::OnBnClickedStart() {
    UpdateData(true);
    StartConvert();
}

bool CToravelDlg::StartConvert() {
    const ConvertPaths paths = GetPaths();
    const std::pair<const std::string*, const char*> checks[] = {
        {&paths.strUdmaMapPath, texts::kChooseUdmaMap},
        {&paths.strVelmarMapPath, texts::kChooseVelmarMap},
        {&paths.strParamsPath, texts::kChooseParams},
    };
    // The first empty path in table order gives the message, so the user is asked for one file at
    // a time.
    for (const auto& [pstrPath, pszRefusal] : checks) {
        if (pstrPath->empty()) {
            ShowAppMessageBox(this, Text(pszRefusal), kMbIconInformation);
            return false;
        }
    }
    // A worker still finishing its last report counts as running, so runs never overlap.
    if (m_bConverting.load() != 0 || m_bWorkerRunning.load()) {
        ShowAppMessageBox(this, Text(texts::kBusy), kMbIconInformation);
        return false;
    }
    // The last worker may have cleared its flag before OnWorkerFinished has joined it. Assigning
    // to a std::thread that is still joinable calls std::terminate, so it is joined first.
    if (m_Worker.joinable()) {
        m_Worker.join(); // returned already
    }
    // Running from here on, before the thread exists: a second Start is refused, and Cancel or
    // a close request act on the run instead of ending the dialog under it.
    m_bConverting.store(1);
    m_bWorkerRunning.store(true);
    try {
        m_Worker = std::thread([this] {
            ConvertThreadProc(static_cast<CConvertJob*>(this));
            // Cleared before the signal, so that EndDialog, when called from OnWorkerFinished, no
            // longer finds this worker running.
            m_bWorkerRunning.store(false);
            emit WorkerFinished();
        });
    } catch (const std::system_error&) {
        // Both flags are taken back, as no worker exists to clear them: left set, they would have
        // each later Start refused as busy and keep the dialog from ending.
        m_bWorkerRunning.store(false);
        m_bConverting.store(0);
        ShowAppMessageBox(this, Text(texts::kThreadFailed), kMbIconInformation);
        return false;
    }
    return true;
}

// While a run is under way this asks the job to stop but leaves the window open, unlike OnCancel.
// A second press only shows a message.
void CToravelDlg::OnBnClickedCancelConvert() {
    if (m_bConverting.load() == 0) {
        EndDialog();
        return;
    }
    if (m_bCancelRequested.load() != 0) {
        ShowAppMessageBox(this, Text(texts::kCancelPending), kMbIconInformation);
        return;
    }
    m_bCancelRequested.store(1);
    SetDlgItemText(1008, Text(texts::kCancelling));
}

// QDialog's close event calls reject, so the close box lands in OnCancel; if the dialog is still
// visible afterwards, Qt ignores the close.
void CToravelDlg::reject() {
    OnCancel();
}

void CToravelDlg::OnCancel() {
    if (m_bConverting.load() == 0) {
        EndDialog();
        return;
    }
    if (m_bStopRequested.load() != 0) {
        ShowAppMessageBox(this, Text(texts::kStopPending), kMbIconInformation);
        return;
    }
    m_nElapsedMs.store(0);
    // Set before m_bCancelRequested, so a thread that sees this request's cancel also finds the
    // stop flag set.
    m_bStopRequested.store(1);
    m_bCancelRequested.store(1);
    KillTimer(kProgressTimer);
    // Polls m_bConverting once a second rather than waiting here, which would block the worker's
    // reports. If the job clears it after 2.3 seconds, the ticks at 1 and 2 seconds return and the
    // one at 3 seconds ends the dialog.
    SetTimer(kCloseTimer, 1000);
    SetDlgItemText(1008, Text(texts::kStopping));
}

void CToravelDlg::OnCloseTimer() {
    if (m_bConverting.load() != 0) {
        return;
    }
    KillTimer(kCloseTimer);
    EndDialog();
}

// m_bConverting may be 0 while the worker is still in its last report, which needs this dialog;
// m_bWorkerRunning therefore decides.
void CToravelDlg::EndDialog() {
    if (m_bWorkerRunning.load()) {
        m_bEndPending = true; // ends once the job has made its last report
        return;
    }
    // Calls done and not reject, which is overridden here and would lead back into OnCancel.
    QDialog::done(kIdCancel);
}

void CToravelDlg::OnWorkerFinished() {
    if (m_Worker.joinable()) {
        m_Worker.join();
    }
    if (m_bEndPending) {
        m_bEndPending = false;
        // Goes through EndDialog again, so the end is put off once more should a worker be running
        // by then.
        EndDialog();
    }
}

// Stores the path in both the job and the edit box. pEdit must be a QLineEdit, as the cast is
// unchecked, and pfnSetPath the setter of the same row.
void CToravelDlg::Browse(const QString& strFilter, const QString& strTitle, QWidget* pEdit,
                         void (CConvertJob::*pfnSetPath)(std::string)) {
    const std::optional<QString> strPath = m_fnChooseFile(this, strTitle, strFilter);
    if (!strPath) {
        return;
    }
    // Only this row changes: text typed into the other boxes stays as typed.
    (this->*pfnSetPath)(strPath->toStdString());
    static_cast<QLineEdit*>(pEdit)->setText(*strPath);
}

void CToravelDlg::OnBnClickedBrowseUdma() {
    Browse(QStringLiteral("UDMA Map.bin File (*.bin)"), Text("请选择UDMA Map 文件"),
           m_pUi->udmaEdit, &CConvertJob::SetUdmaMapPath);
}

void CToravelDlg::OnBnClickedBrowseVelmar() {
    Browse(QStringLiteral("Kestrix.Map File (*.Map)"), Text("请选择Kestrix.Map文件路径"),
           m_pUi->velmarEdit, &CConvertJob::SetVelmarMapPath);
}

void CToravelDlg::OnBnClickedBrowseParams() {
    Browse(QStringLiteral("Kestrix.Params File (*.Params)"), Text("请选择Kestrix.Params文件路径"),
           m_pUi->paramsEdit, &CConvertJob::SetParamsPath);
}

// Blocks the caller until fn has run, which is why the lambdas below may capture their arguments
// by reference. The thread test is needed because a blocking queued call to one's own thread
// deadlocks.
void CToravelDlg::RunOnDialogThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
    }
}

void CToravelDlg::SetStatusText(const std::string& strText) {
    RunOnDialogThread([&] { SetDlgItemText(1008, QString::fromStdString(strText)); });
}

void CToravelDlg::SetProgressPos(int nPos) {
    RunOnDialogThread([&] { m_ctrlProgress->setValue(nPos); });
}

void CToravelDlg::StartProgressTimer() {
    // Qt timers can be started and stopped only from their object's thread, so the worker can't
    // call SetTimer or KillTimer itself.
    RunOnDialogThread([&] { SetTimer(kProgressTimer, 1000); });
}

void CToravelDlg::StopProgressTimer() {
    RunOnDialogThread([&] { KillTimer(kProgressTimer); });
}

void CToravelDlg::ShowMessageBox(const std::string& strText, std::uint32_t nType) {
    // The worker waits here until the user has closed the box.
    RunOnDialogThread([&] { ShowAppMessageBox(this, QString::fromStdString(strText), nType); });
}

} // namespace toravel
