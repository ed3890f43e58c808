/*
 * Builds the map view's window from child widgets and passes what happens in them to a
 * CMapViewDlg, which answers through the CMapViewWindow operations implemented here. Control runs
 * in a loop: a click, drag, timer tick or drop calls the dialog, and the dialog calls back to show
 * lanes, table, status or position. Both constructors end in Build, which creates and connects the
 * widgets before it attaches the window, and the destructor detaches it again. Closing is shared
 * between closeEvent and EndDialog through two flags, so that the dialog can delay it.
 */
#include "qtmapviewwnd.h"

#include "aboutdlg.h"
#include "convert/convertjob.h"
#include "filechooser.h"
#include "flowlayout.h"
#include "lanewidget.h"
#include "qttext.h"
#include "statuslabel.h"
#include "view/viewtexts.h"
#include "windowscaffold.h"
#include "windowthread.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimerEvent>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace toravel {

CQtMapViewWnd::CQtMapViewWnd(CMapViewDlg& dlg, QWidget* pParent)
    : QWidget(pParent, Qt::Window), m_Dlg(dlg), m_fnChooseFile(ChooseFileWithQt) {
    Build();
}

// m_pOwnedDlg is declared before m_Dlg in the class, so the pointer is already moved in when m_Dlg
// is bound to what it points to. Swapping those two members would dereference an empty pointer.
CQtMapViewWnd::CQtMapViewWnd(std::unique_ptr<CMapViewDlg> pDlg, QWidget* pParent)
    : QWidget(pParent, Qt::Window), m_pOwnedDlg(std::move(pDlg)), m_Dlg(*m_pOwnedDlg),
      m_fnChooseFile(ChooseFileWithQt) {
    setAttribute(Qt::WA_DeleteOnClose);
    Build();
}

// Detach comes in the destructor's body, where the child widgets still exist and an owned dialog
// has not been destroyed yet: members go after the body, and QWidget deletes the children after
// that. Calls the dialog makes to the window while detaching therefore still find their widgets.
CQtMapViewWnd::~CQtMapViewWnd() {
    m_Dlg.Detach();
}

void CQtMapViewWnd::Build() {
    // Created in the order they are seen, row by row, which is the order Tab goes through them.
    m_pBrowse = new QPushButton(ToQString(texts::kViewBrowse), this);
    m_pBack = new QPushButton(ToQString(texts::kViewBack), this);
    m_pWhole = new QPushButton(ToQString(texts::kViewWhole), this);
    // Buttons held in locals are owned by the window as their Qt parent, so nothing deletes them
    // by hand; Button() can still find them by their text.
    auto* pMapfile = new QPushButton(ToQString(texts::kViewOpenMapfile), this);
    m_pFollow = new QCheckBox(ToQString(texts::kViewTableFollows), this);
    // Checked: the lanes by rescue status while a mapfile is shown; cleared: by UDMA code.
    m_pRescueColours = new QCheckBox(ToQString(texts::kViewColourByRescue), this);
    // Set before toggled is connected below, so the dialog is not told of this initial state.
    m_pRescueColours->setChecked(true);
    m_pRescueColours->setToolTip(ToQString(texts::kViewRescueLegend));
    auto* pSavePicture = new QPushButton(ToQString(texts::kViewSavePicture), this);
    auto* pSaveTable = new QPushButton(ToQString(texts::kViewSaveTable), this);
    auto* pSaveDomain = new QPushButton(ToQString(texts::kViewSaveDomain), this);
    auto* pSaveInverse = new QPushButton(ToQString(texts::kViewSaveDomainInvert), this);
    auto* pSavePlan = new QPushButton(ToQString(texts::kViewSavePlan), this);
    m_pOverview = new CLaneWidget(true, this);
    // Beside the overview, after it in the Tab order: an LBA to centre the range on.
    m_pGoToEdit = new QLineEdit(this);
    m_pGoToEdit->setPlaceholderText(QStringLiteral("LBA"));
    m_pGoToEdit->setMaximumWidth(160);
    auto* pGoTo = new QPushButton(ToQString(texts::kViewGoTo), this);
    m_pPicture = new CLaneWidget(false, this);
    m_pTable = new CHeadTableWidget(this);
    m_pStatus = new CStatusLabel(kStatusLines, this);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setRange(0, 100);
    m_pCancel = new QPushButton(ToQString(texts::kViewCancel), this);
    // Qt's dialog returns an empty string when it is cancelled; that becomes nullopt, so a caller
    // need not test for an empty path.
    m_fnChooseSave = [](QWidget* pParent, const QString& strTitle, const QString& strFilter,
                        const QString& strPath) -> std::optional<QString> {
        const QString strChosen = QFileDialog::getSaveFileName(
            pParent, strTitle, strPath, strFilter, nullptr, QFileDialog::DontUseNativeDialog);
        return strChosen.isEmpty() ? std::nullopt : std::optional<QString>(strChosen);
    };

    // On as many rows as the window's width calls for, so that it can be made narrow.
    auto* pTools = new CFlowLayout;
    pTools->AddWidget(m_pBrowse, true);
    pTools->AddWidget(m_pBack);
    pTools->AddWidget(m_pWhole);
    pTools->AddWidget(pMapfile, true);
    pTools->AddWidget(m_pFollow, true);
    pTools->AddWidget(m_pRescueColours, true);
    pTools->AddWidget(pSavePicture, true);
    pTools->AddWidget(pSaveTable);
    pTools->AddWidget(pSaveDomain, true);
    pTools->AddWidget(pSaveInverse);
    pTools->AddWidget(pSavePlan, true);
    auto* pSplitter = new QSplitter(Qt::Vertical, this);
    // addWidget makes the splitter the parent of both widgets in place of the window. ShowTable
    // depends on this: it finds the splitter as the table's parent.
    pSplitter->addWidget(m_pPicture);
    pSplitter->addWidget(m_pTable);
    // The table keeps the height its rows need (ShowTable); the lanes take the rest.
    pSplitter->setStretchFactor(0, 1);
    pSplitter->setStretchFactor(1, 0);
    pSplitter->setChildrenCollapsible(false);
    pSplitter->setSizes({360, 180});
    auto* pBottom = new QHBoxLayout;
    pBottom->addWidget(m_pStatus, 1);
    pBottom->addWidget(m_pProgress);
    pBottom->addWidget(m_pCancel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pTools);
    auto* pOverviewRow = new QHBoxLayout;
    pOverviewRow->addWidget(m_pOverview, 1);
    pOverviewRow->addWidget(m_pGoToEdit);
    pOverviewRow->addWidget(pGoTo);
    pLayout->addLayout(pOverviewRow);
    pLayout->addWidget(pSplitter, 1);
    pLayout->addLayout(pBottom);
    // Wide enough for the table of a disk of some 20 TB with a mapfile shown.
    resize(1600, 900);
    setAcceptDrops(true);

    connect(m_pBrowse, &QPushButton::clicked, this, [this] { m_Dlg.OnBnClickedBrowse(); });
    connect(m_pBack, &QPushButton::clicked, this, [this] { m_Dlg.ZoomBack(); });
    connect(m_pWhole, &QPushButton::clicked, this, [this] { m_Dlg.ZoomWhole(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { m_Dlg.OnBnClickedCancel(); });
    connect(pMapfile, &QPushButton::clicked, this, [this] { m_Dlg.OnBnClickedBrowseMapfile(); });
    connect(pSavePicture, &QPushButton::clicked, this, [this] { m_Dlg.OnSavePicture(); });
    connect(pSaveTable, &QPushButton::clicked, this, [this] { m_Dlg.OnSaveTable(); });
    connect(pSaveDomain, &QPushButton::clicked, this, [this] { m_Dlg.OnSaveDomain(false); });
    connect(pSaveInverse, &QPushButton::clicked, this, [this] { m_Dlg.OnSaveDomain(true); });
    connect(pSavePlan, &QPushButton::clicked, this, [this] { m_Dlg.OnSavePlan(); });
    // toggled, unlike clicked, is also emitted when code changes the box with setChecked, so such
    // a change reaches the dialog too.
    connect(m_pFollow, &QCheckBox::toggled, this,
            [this](bool bOn) { m_Dlg.SetTableFollowsRange(bOn); });
    connect(m_pRescueColours, &QCheckBox::toggled, this,
            [this](bool bOn) { m_Dlg.SetRescueColours(bOn); });
    // The shortcut works wherever the focus is in this window, except that a focused QLineEdit
    // claims Backspace for its own editing. Deleting a digit in the go-to box thus does not zoom
    // back.
    auto* pBackKey = new QShortcut(QKeySequence(Qt::Key_Backspace), this);
    connect(pBackKey, &QShortcut::activated, this, [this] { m_Dlg.ZoomBack(); });
    connect(m_pPicture, &CLaneWidget::columnsChanged, this,
            [this](unsigned nColumns) { m_Dlg.OnResize(nColumns); });
    connect(m_pPicture, &CLaneWidget::columnsDragged, this,
            [this](unsigned x0, unsigned x1) { m_Dlg.ZoomColumns(x0, x1); });
    connect(m_pPicture, &CLaneWidget::wheelTurned, this,
            [this](unsigned x, int nSteps) { m_Dlg.ZoomWheel(x, nSteps); });
    // An empty text from PointerText hides the tooltip, as QToolTip does for any empty string.
    connect(m_pPicture, &CLaneWidget::hovered, this,
            [this](unsigned x, unsigned nLane, QPoint globalPos) {
                QToolTip::showText(globalPos, ToQString(m_Dlg.PointerText(x, nLane)), m_pPicture);
            });
    // One handler for the button and for Return in the box. The text goes on as typed; nothing
    // here checks that it is a number.
    const auto goTo = [this] { m_Dlg.GoToLba(m_pGoToEdit->text().toStdString()); };
    connect(pGoTo, &QPushButton::clicked, this, goTo);
    connect(m_pGoToEdit, &QLineEdit::returnPressed, this, goTo);
    // Keys and the horizontal wheel move the range in the same way from either lane widget, so
    // both get the same connections. The drag, wheel and press signals differ between the two and
    // are connected singly.
    for (CLaneWidget* pLanes : {m_pPicture, m_pOverview}) {
        connect(pLanes, &CLaneWidget::panned, this, [this](int nSteps) { m_Dlg.Pan(nSteps); });
        connect(pLanes, &CLaneWidget::pagesPanned, this,
                [this](int nPages) { m_Dlg.PanPages(nPages); });
        connect(pLanes, &CLaneWidget::endPressed, this,
                [this](bool bEnd) { bEnd ? m_Dlg.PanToEnd() : m_Dlg.PanToStart(); });
    }
    connect(m_pOverview, &CLaneWidget::overviewPressed, this,
            [this](unsigned x) { m_Dlg.OverviewPress(x); });
    connect(m_pOverview, &CLaneWidget::overviewDragged, this,
            [this](unsigned x) { m_Dlg.OverviewDrag(x); });

    // Attached last, because from here on the dialog can call any window operation, and those use
    // the widgets without testing for null. The column count is then passed once by hand; later
    // widths arrive through columnsChanged.
    m_Dlg.Attach(*this);
    m_Dlg.OnResize(m_pPicture->Columns());
}

void CQtMapViewWnd::SetCaption(const std::string& strText) {
    setWindowTitle(ToQString(strText));
}

void CQtMapViewWnd::SetStatusText(const std::string& strText) {
    m_pStatus->SetStatus(ToQString(strText));
}

void CQtMapViewWnd::SetReading(bool bReading) {
    m_pProgress->setVisible(bReading);
    m_pCancel->setVisible(bReading);
    m_pBrowse->setEnabled(!bReading);
}

void CQtMapViewWnd::SetProgressPos(int nPos) {
    m_pProgress->setValue(nPos);
}

// Fills the table, then divides the splitter's height anew, which replaces a division the user has
// dragged.
void CQtMapViewWnd::ShowTable(const view::HeadTable& table) {
    m_pTable->SetTable(table);
    // The table as high as its rows need, as far as the lanes keep a lane's height.
    auto* pSplitter = qobject_cast<QSplitter*>(m_pTable->parentWidget());
    const QList<int> sizes = pSplitter != nullptr ? pSplitter->sizes() : QList<int>();
    if (sizes.size() == 2 && sizes[0] + sizes[1] > 0) {
        const int nTotal = sizes[0] + sizes[1];
        // With a lane pitch of, say, 40 and 540 pixels in all, a table needing 200 gets 200 and
        // the lanes 340; one needing 600 is held to 500, leaving the lanes 40. The max keeps the
        // limit from going negative when the total is less than one pitch.
        const int nTable = std::min(m_pTable->NeededHeight(),
                                    std::max(0, nTotal - static_cast<int>(insight::kLanePitch)));
        pSplitter->setSizes({nTotal - nTable, nTable});
    }
}

void CQtMapViewWnd::ShowPicture(const view::LaneImage& lanes) {
    m_pPicture->SetLanes(lanes);
}

void CQtMapViewWnd::ShowOverview(const view::LaneImage& lanes, unsigned nMarkFrom,
                                 unsigned nMarkTo) {
    m_pOverview->SetLanes(lanes);
    m_pOverview->SetMark(nMarkFrom, nMarkTo);
}

void CQtMapViewWnd::SetBackEnabled(bool bEnabled) {
    m_pBack->setEnabled(bEnabled);
}

// The two columns are separate because picture and overview cover different ranges; either can be
// -1 without the other.
void CQtMapViewWnd::ShowPosition(int nColumn, int nOverviewColumn) {
    m_pPicture->SetPosition(nColumn);
    m_pOverview->SetPosition(nOverviewColumn);
}

// Repeating a call changes nothing: a second start neither restarts the three seconds nor
// overwrites the id, which would leave the first timer running with no way to stop it. If
// startTimer fails it returns 0, so the timer counts as stopped and the next call tries again.
void CQtMapViewWnd::SetFollowTimer(bool bOn) {
    if (bOn && m_nFollowTimer == 0) {
        m_nFollowTimer = startTimer(3000);
    } else if (!bOn && m_nFollowTimer != 0) {
        killTimer(m_nFollowTimer);
        m_nFollowTimer = 0;
    }
}

void CQtMapViewWnd::timerEvent(QTimerEvent* pEvent) {
    if (m_nFollowTimer != 0 && pEvent->timerId() == m_nFollowTimer) {
        m_Dlg.OnFollowTimer();
    }
    QWidget::timerEvent(pEvent);
}

void CQtMapViewWnd::ShowMessage(const std::string& strText, std::uint32_t nType) {
    RunMessageBox(this, strText, nType);
}

std::optional<std::string> CQtMapViewWnd::ChooseFile(const std::string& strTitle,
                                                     const FileFilter& filter,
                                                     const std::string& strInitialDir,
                                                     bool bMustExist) {
    return ChosenPath(m_fnChooseFile(this, ToQString(strTitle), ChooserFilter(filter),
                                     ToQString(strInitialDir), bMustExist));
}

std::optional<std::string> CQtMapViewWnd::ChooseSaveFile(const std::string& strTitle,
                                                         const FileFilter& filter,
                                                         const std::string& strInitialPath) {
    return ChosenPath(m_fnChooseSave(this, ToQString(strTitle), ChooserFilter(filter),
                                     ToQString(strInitialPath)));
}

// Sets bit n for head n, so heads 0 and 3 give 1 | 8 = 9. Several selected cells naming the same
// head set the same bit, and an empty selection gives 0.
std::uint16_t CQtMapViewWnd::SelectedHeads() const {
    std::uint16_t nHeads = 0;
    for (const QTableWidgetItem* pItem : m_pTable->selectedItems()) {
        nHeads |= static_cast<std::uint16_t>(1u << pItem->data(Qt::UserRole + 1).toUInt());
    }
    return nHeads;
}

// Reads the rows from top to bottom, so the result follows the order the table shows. The test is
// for a valid value, not for a nonzero one, because 0 is itself a head number.
std::vector<unsigned> CQtMapViewWnd::TableOrder() const {
    std::vector<unsigned> heads;
    for (int r = 0; r < m_pTable->rowCount(); ++r) {
        // The totals row names no head.
        const QTableWidgetItem* pItem = m_pTable->item(r, 0);
        if (pItem != nullptr && pItem->data(Qt::UserRole + 1).isValid()) {
            heads.push_back(pItem->data(Qt::UserRole + 1).toUInt());
        }
    }
    return heads;
}

// Searches all descendants and returns the first button whose text matches exactly.
QPushButton* CQtMapViewWnd::Button(const QString& strText) const {
    for (QPushButton* pButton : findChildren<QPushButton*>()) {
        if (pButton->text() == strText) {
            return pButton;
        }
    }
    return nullptr;
}

void CQtMapViewWnd::AppendSystemMenu(unsigned nCommand, const std::string& strText) {
    m_pAboutAction =
        NewMenuEntry(this, strText, [this, nCommand] { m_Dlg.OnSysCommand(nCommand); });
}

void CQtMapViewWnd::contextMenuEvent(QContextMenuEvent* pEvent) {
    ShowContextMenu(this, pEvent->globalPos(), {m_pAboutAction});
}

void CQtMapViewWnd::ShowAboutBox() {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
}

// The flag is set before close(), since close() calls closeEvent, which reads it. When the dialog
// calls this from within OnClose, a close event is already being handled: setting the flag is
// enough, and that event is then accepted.
void CQtMapViewWnd::EndDialog() {
    m_bEnding = true;
    if (!m_bInCloseEvent) {
        close();
    }
}

void CQtMapViewWnd::closeEvent(QCloseEvent* pEvent) {
    // The behaviour decides: at once, or once a read under way has stopped (then EndDialog
    // closes the window again).
    if (!m_bEnding) {
        m_bInCloseEvent = true;
        m_Dlg.OnClose();
        m_bInCloseEvent = false;
    }
    // Ignoring the event keeps the window open until EndDialog. Accepting it closes the window,
    // and one that owns its dialog is then deleted by WA_DeleteOnClose.
    pEvent->setAccepted(m_bEnding);
}

void CQtMapViewWnd::ServeUntil(const std::function<bool()>& fnDone) {
    ServeEventsUntil(fnDone);
}

void CQtMapViewWnd::RunOnWindowThread(const std::function<void()>& fn) {
    RunOnThreadOf(this, fn);
}

// Returns before fn has run, even when called on the window's own thread: fn waits for the event
// loop. Whatever it captures must therefore outlive this call.
void CQtMapViewWnd::PostToWindowThread(std::function<void()> fn) {
    // Queued to this window: dropped by Qt if the window goes first.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void CQtMapViewWnd::dragEnterEvent(QDragEnterEvent* pEvent) {
    AcceptFileDrag(pEvent);
}

// The position of the drop is not passed on, so it makes no difference where in the window the
// files land.
void CQtMapViewWnd::dropEvent(QDropEvent* pEvent) {
    m_Dlg.OnDropFiles(DroppedFiles(pEvent));
}

} // namespace toravel
