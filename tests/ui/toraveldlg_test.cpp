// The dialog driven through its real widgets. Message boxes and the About box are answered by an
// application-wide event filter the moment they are shown, which also records what they show.
#include "support/testfiles.h"
#include "ui/appsetup.h"
#include "ui/toraveldlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <condition_variable>
#include <mutex>

using namespace toravel;

namespace {

// Drives the converter's main dialog as a user would, by typing, clicking and closing, then checks
// the status line, the progress bar, the boxes shown and the files left on disk. Each test builds
// its own dialog, while one BoxAnswerer, installed on the application, serves them all and is
// emptied before each test function or data row. The action table forces the dialog's state flags
// without starting a job. Tests that act during a real run use GatedDlg in a fixed order: close
// the gate, press Start, wait until the job stands at the gate, act, then open it. main sets up
// the environment and the translated application before the first test.
struct ShownBox {
    QString strTitle;
    QString strText;
    int nIcon = 0;          // QMessageBox::Icon, or -1 for the About box
    QStringList buttons;    // button texts
    bool bOwnerOpen = true; // the main dialog was still open when the box showed
};

// Records and answers every message box and About box as it is shown.
class BoxAnswerer : public QObject {
public:
    QList<ShownBox> boxes;
    // The dialog whose state OwnerOpen() records. It becomes null by itself when that dialog is
    // destroyed. A test that never sets it gets bOwnerOpen false for its boxes.
    QPointer<QDialog> pOwner;

    // Sees every event in the application, reacts to Show only and returns false on every path, so
    // the box still handles its own event.
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        if (pEvent->type() != QEvent::Show) {
            return false;
        }
        if (auto* pBox = qobject_cast<QMessageBox*>(pObject)) {
            ShownBox shown{pBox->windowTitle(), pBox->text(), pBox->icon(), {}, OwnerOpen()};
            for (QAbstractButton* pButton : pBox->buttons()) {
                shown.buttons << pButton->text();
            }
            boxes << shown;
            // The click is queued instead of made here, because the box is still in the middle of
            // being shown. With pBox as the timer's context, the click is dropped if the box is
            // destroyed first. The box must have an OK button, since the result of button() is
            // used unchecked.
            QTimer::singleShot(0, pBox, [pBox] { pBox->button(QMessageBox::Ok)->click(); });
        } else if (auto* pAbout = qobject_cast<CAboutDlg*>(pObject)) {
            ShownBox shown{pAbout->windowTitle(), {}, -1, {}, OwnerOpen()};
            // An About box has no single text, so its non-empty labels are joined with '|' in
            // child order. The table in actionsByState_data expects exactly that form, with the
            // version line first and the description after the bar.
            QStringList texts;
            for (QLabel* pLabel : pAbout->findChildren<QLabel*>()) {
                if (!pLabel->text().isEmpty()) {
                    texts << pLabel->text();
                }
            }
            shown.strText = texts.join('|');
            for (QPushButton* pButton : pAbout->findChildren<QPushButton*>()) {
                shown.buttons << pButton->text();
            }
            boxes << shown;
            QTimer::singleShot(0, pAbout, [pAbout] { pAbout->findChild<QPushButton*>()->click(); });
        }
        return false;
    }

    QStringList Texts() const {
        QStringList texts;
        for (const ShownBox& box : boxes) {
            texts << box.strText;
        }
        return texts;
    }

private:
    // Open means visible and with no result code stored yet, so a dialog that has already ended
    // with a code does not count.
    bool OwnerOpen() const { return pOwner && pOwner->isVisible() && pOwner->result() == 0; }
};

// A dialog whose job waits before its translation loop until the test lets it go on, so that a
// run stays in progress while the test acts.
class GatedDlg : public CToravelDlg {
public:
    // Runs before the mutex and the condition variable are destroyed. A check that fails returns
    // from the test at once, perhaps with the job still held, and this lets the job go on.
    ~GatedDlg() override { Open(); }
    // Must be called before Start is pressed; otherwise the job may already be past the gate. The
    // gate begins open, so a GatedDlg that is never closed behaves like the plain dialog.
    void Close() {
        std::lock_guard lock(m_Mutex);
        m_bOpen = false;
    }
    void Open() {
        {
            std::lock_guard lock(m_Mutex);
            m_bOpen = true;
        }
        m_Gate.notify_all();
    }
    // Polled by the tests after Start. Once it returns true, the job stands at the gate and stays
    // there until Open().
    bool Waiting() {
        std::lock_guard lock(m_Mutex);
        return m_bWaiting;
    }

protected:
    void SetProgressPos(int nPos) override {
        // Position 0 is the one the job reports before its loop, so it alone is held, and other
        // positions pass straight through. The wait gives up the mutex, which is what lets the
        // test call Waiting() and Open() meanwhile. If the gate is open, the wait returns without
        // giving up the mutex, so Waiting() never sees the flag set.
        if (nPos == 0) {
            std::unique_lock lock(m_Mutex);
            m_bWaiting = true;
            m_Gate.wait(lock, [this] { return m_bOpen; });
            m_bWaiting = false;
        }
        CToravelDlg::SetProgressPos(nPos);
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Gate;
    bool m_bOpen = true;
    bool m_bWaiting = false;
};

// Controls are found by number: 1002, 1003 and 1004 are the path fields for source, destination
// and params, and 1000, 1005 and 1009 are their Browse buttons. 1001 is Start and 1006 is Cancel.
// A number that belongs to another kind of control gives null.
QLineEdit* Edit(const CToravelDlg& dlg, int nId) {
    return qobject_cast<QLineEdit*>(dlg.GetDlgItem(nId));
}
QPushButton* Button(const CToravelDlg& dlg, int nId) {
    return qobject_cast<QPushButton*>(dlg.GetDlgItem(nId));
}
QString Status(const CToravelDlg& dlg) {
    return qobject_cast<QLabel*>(dlg.GetDlgItem(1008))->text();
}
int Bar(const CToravelDlg& dlg) {
    return qobject_cast<QProgressBar*>(dlg.GetDlgItem(1007))->value();
}

QString Text(const char* psz) {
    return QString::fromUtf8(psz);
}

// Shows the dialog and gives it the keyboard focus; an X server without a window manager does not
// activate new windows by itself.
bool ShowActive(QDialog& dlg) {
    dlg.show();
    dlg.raise();
    dlg.activateWindow();
    // False if the window has not become active before Qt's time limit. Tests that look at the
    // focus widget must check this, as without an active window there is none.
    return QTest::qWaitForWindowActive(&dlg);
}

enum class State { Idle, Running, Cancelling, Stopping };

// Sets the flags only: no job starts and the status line does not change. The flags build on each
// other, so in the order converting, cancel, stop, Running is 1,0,0, Cancelling 1,1,0 and Stopping
// 1,1,1.
void SetState(CToravelDlg& dlg, State nState) {
    dlg.m_bConverting = nState != State::Idle ? 1 : 0;
    dlg.m_bCancelRequested = nState == State::Cancelling || nState == State::Stopping ? 1 : 0;
    dlg.m_bStopRequested = nState == State::Stopping ? 1 : 0;
}

State GetState(const CToravelDlg& dlg) {
    if (dlg.m_bConverting == 0) {
        return State::Idle;
    }
    // Stop is tested before cancel because Stopping has both flags set and would otherwise be read
    // as Cancelling.
    if (dlg.m_bStopRequested != 0) {
        return State::Stopping;
    }
    return dlg.m_bCancelRequested != 0 ? State::Cancelling : State::Running;
}

// A small map set on disk: 300,000 LBAs with heads 0 to 2.
struct MapFiles {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in order of declaration. Tests declare their MapFiles before the dialog, so the dialog is
    // destroyed while the folder still exists.
    test::TempDir dir;
    QString strSource = QString::fromStdString(dir.File("udma.bin"));
    QString strDest = QString::fromStdString(dir.File("velmar.Map"));
    QString strParams = QString::fromStdString(dir.File("task.Params"));
    test::Bytes source;

    MapFiles() {
        // The high four bits hold the head and the low four a changing code; i = 5 gives 2 << 4 |
        // 5 = 0x25. The file has 302,047 bytes, 2,047 more than the map has LBAs, and the status
        // lines in wholeConversion expect MaxLba = 299999 all the same.
        for (int i = 0; i < 300000 + 2047; ++i) {
            source.push_back(static_cast<std::uint8_t>((i % 3) << 4 | (i % 16)));
        }
        test::WriteBytes(strSource.toStdString(), source);
        test::WriteBytes(strDest.toStdString(), test::Bytes(300000, 0));
        // The filler 0x11 differs from the 3 that wholeConversion expects at offset 212, so that
        // check can pass only if the run wrote the byte.
        test::WriteBytes(strParams.toStdString(), test::Bytes(248, 0x11));
    }
};

void TypePaths(CToravelDlg& dlg, const QString& strSource, const QString& strDest,
               const QString& strParams) {
    for (auto [nId, strPath] : {std::pair{1002, strSource}, {1003, strDest}, {1004, strParams}}) {
        // keyClicks adds to what is in the field, so the old text has to go first. An empty path
        // therefore leaves the field empty.
        Edit(dlg, nId)->clear();
        QTest::keyClicks(Edit(dlg, nId), strPath);
    }
}

} // namespace

// addColumn and QFETCH carry State inside a QVariant, which needs this declaration at global scope
// and ahead of its first use.
Q_DECLARE_METATYPE(State)

class ToravelDlgTest : public QObject {
    Q_OBJECT

private:
    BoxAnswerer m_Answerer;

private slots:
    void initTestCase() { qApp->installEventFilter(&m_Answerer); }
    // Qt Test calls this before each test function and again before each data row, so a test sees
    // only its own boxes.
    void init() { m_Answerer.boxes.clear(); }

    void initialState() {
        CToravelDlg dlg;
        QVERIFY(ShowActive(dlg));
        QCOMPARE(dlg.windowTitle(), Text("ToravelMap"));
        for (int nId : {1002, 1003, 1004}) {
            QVERIFY(Edit(dlg, nId)->text().isEmpty());
        }
        QCOMPARE(Bar(dlg), 0);
        auto* pBar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(1007));
        QCOMPARE(pBar->minimum(), 0);
        QCOMPARE(pBar->maximum(), 100);
        QCOMPARE(Status(dlg), Text("请选择指定文件路径"));
        QCOMPARE(QApplication::focusWidget(), dlg.GetDlgItem(1000));
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize()); // fixed size
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
        // Qt makes the push buttons of a dialog auto-default unless told otherwise, and Enter
        // would then press one of them.
        for (int nId : {1000, 1001, 1005, 1006, 1009}) {
            QVERIFY(!Button(dlg, nId)->autoDefault() && !Button(dlg, nId)->isDefault());
        }
        QCOMPARE(Button(dlg, 1001)->text(), Text("开始"));
        QCOMPARE(Button(dlg, 1006)->text(), Text("取消"));
    }

    void tabOrder() {
        CToravelDlg dlg;
        QVERIFY(ShowActive(dlg));
        QList<int> ids;
        for (int i = 0; i < 8; ++i) {
            // The key goes to whichever widget has the focus at that moment, so each pass moves on
            // from the last. Starting at 1000, eight presses end at 1000 again, which shows that
            // the order is a closed ring.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ids << QApplication::focusWidget()->property("controlId").toInt();
        }
        QCOMPARE(ids, (QList<int>{1001, 1002, 1003, 1005, 1006, 1004, 1009, 1000}));
    }

    void escapeAndEnterDoNothing_data() {
        QTest::addColumn<int>("nId");
        QTest::addColumn<int>("nKey");
        for (int nId : {1002, 1000, 1001, 1006, 102}) {
            for (int nKey : {int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
                QTest::addRow("control %d key %x", nId, nKey) << nId << nKey;
            }
        }
    }
    void escapeAndEnterDoNothing() {
        QFETCH(int, nId);
        QFETCH(int, nKey);
        CToravelDlg dlg;
        bool bChooserCalled = false;
        // Stands in for the file dialog, so a key that did press Browse would be noticed in the
        // flag instead of leaving the test stuck in a modal window.
        dlg.SetFileChooser([&](QWidget*, const QString&, const QString&) {
            bChooserCalled = true;
            return std::optional<QString>();
        });
        QVERIFY(ShowActive(dlg));
        // 102 is the number these rows use for the dialog itself; the other numbers are looked up
        // as controls.
        QWidget* pTarget = nId == 102 ? static_cast<QWidget*>(&dlg) : dlg.GetDlgItem(nId);
        pTarget->setFocus();
        QTest::keyClick(pTarget, Qt::Key(nKey));
        QTest::keyClick(pTarget, Qt::Key(nKey), Qt::KeypadModifier);
        QCoreApplication::processEvents();
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QVERIFY(m_Answerer.boxes.isEmpty()); // no button pressed: Start would have refused
        QVERIFY(!bChooserCalled);
    }

    // The action-by-state table: Start, Cancel, close request, Browse and About in each state.
    void actionsByState_data() {
        QTest::addColumn<State>("nState");
        QTest::addColumn<QString>("strAction");
        QTest::addColumn<QString>("strBox");    // the message box shown, if any
        QTest::addColumn<State>("nAfter");      // the state afterwards
        QTest::addColumn<QString>("strStatus"); // the status line afterwards
        QTest::addColumn<bool>("bEnded");       // the dialog ended
        const QString strInitial = Text("请选择指定文件路径");
        const QString strBusy = Text("正在转换，请稍后再操作！");
        const QString strCancelPending = Text("正在取消转换，请稍后！");
        const QString strCancelling = Text("正在取消转换，请稍后...");
        const QString strStopping = Text("正在停止转换，请稍后...");
        const QString strStopPending = Text("正在停止转换，请稍后！");
        const std::pair<const char*, State> states[] = {{"idle", State::Idle},
                                                        {"running", State::Running},
                                                        {"cancelling", State::Cancelling},
                                                        {"stopping", State::Stopping}};
        for (const auto& [pszState, nState] : states) {
            // Six rows for the idle state and seven for each of the others, 27 in all. The two
            // rows with empty fields expect the same "please choose" box in every state, so those
            // checks must come before the check for a running conversion.
            const bool bIdle = nState == State::Idle;
            // Returns a pointer because a lambda's deduced return type drops the reference, and
            // the row object cannot be copied. The rows below therefore begin with *row(...).
            auto row = [&](const char* pszAction) {
                return &QTest::addRow("%s, %s", pszState, pszAction);
            };
            *row("start, all empty") << nState << "start-empty" << Text("请选择Udma Map文件！")
                                     << nState << strInitial << false;
            *row("start, params empty")
                << nState << "start-no-params" << Text("请选择Kestrix.Params文件路径！") << nState
                << strInitial << false;
            // Left out for the idle state, where Start with all fields filled begins a real run;
            // blankPathStartsARun covers that.
            if (!bIdle) {
                *row("start, filled")
                    << nState << "start-filled" << strBusy << nState << strInitial << false;
            }
            switch (nState) {
            case State::Idle:
                *row("cancel") << nState << "cancel" << QString() << nState << strInitial << true;
                *row("close") << nState << "close" << QString() << nState << strInitial << true;
                break;
            // The first request while running shows no box: it moves the state on and changes the
            // status line.
            case State::Running:
                *row("cancel") << nState << "cancel" << QString() << State::Cancelling
                               << strCancelling << false;
                *row("close") << nState << "close" << QString() << State::Stopping << strStopping
                              << false;
                break;
            // A second Cancel only brings up a box, but a close request still goes further, from
            // cancelling to stopping.
            case State::Cancelling:
                *row("cancel") << nState << "cancel" << strCancelPending << nState << strInitial
                               << false;
                *row("close") << nState << "close" << QString() << State::Stopping << strStopping
                              << false;
                break;
            // Nothing goes beyond stopping: both requests are answered with a box and leave state
            // and status alone. Cancel keeps its own wording here, different from that for close.
            case State::Stopping:
                *row("cancel") << nState << "cancel" << strCancelPending << nState << strInitial
                               << false;
                *row("close") << nState << "close" << strStopPending << nState << strInitial
                              << false;
                break;
            }
            *row("browse") << nState << "browse" << QString() << nState << strInitial << false;
            *row("about") << nState << "about"
                          << Text("Toravel，1.0 版|UDMA Map 到 Velmar Map 的转换工具") << nState
                          << strInitial << false;
        }
    }
    void actionsByState() {
        QFETCH(State, nState);
        QFETCH(QString, strAction);
        QFETCH(QString, strBox);
        QFETCH(State, nAfter);
        QFETCH(QString, strStatus);
        QFETCH(bool, bEnded);

        CToravelDlg dlg;
        m_Answerer.pOwner = &dlg;
        QString strChosen;
        dlg.SetFileChooser([&](QWidget*, const QString&, const QString&) {
            strChosen = QStringLiteral("/maps/chosen.bin");
            return std::optional<QString>(strChosen);
        });
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Comes after the dialog is shown and right before the action, so the action meets exactly
        // the state named in the row.
        SetState(dlg, nState);

        if (strAction == "start-empty") {
            QTest::mouseClick(Button(dlg, 1001), Qt::LeftButton);
        } else if (strAction == "start-no-params") {
            TypePaths(dlg, "a.bin", "b.Map", "");
            QTest::mouseClick(Button(dlg, 1001), Qt::LeftButton);
        } else if (strAction == "start-filled") {
            TypePaths(dlg, "a.bin", "b.Map", "c.Params");
            QTest::mouseClick(Button(dlg, 1001), Qt::LeftButton);
            // The flags claim a run while no job exists, so a worker here would mean that Start
            // had ignored them.
            QVERIFY(!dlg.IsWorkerRunning());
        } else if (strAction == "cancel") {
            QTest::mouseClick(Button(dlg, 1006), Qt::LeftButton);
        } else if (strAction == "close") {
            dlg.close();
        } else if (strAction == "browse") {
            QTest::mouseClick(Button(dlg, 1000), Qt::LeftButton);
            QCOMPARE(Edit(dlg, 1002)->text(), strChosen);
        } else if (strAction == "about") {
            dlg.OnSysCommand(CToravelDlg::kIdmAboutBox);
        }

        // No event loop runs between the action and these checks, so a box must have been shown
        // and answered before the action returned.
        if (strBox.isEmpty()) {
            QVERIFY(m_Answerer.boxes.isEmpty());
        } else {
            QCOMPARE(m_Answerer.boxes.size(), 1);
            QCOMPARE(m_Answerer.boxes[0].strText, strBox);
            if (strAction == "about") {
                QCOMPARE(m_Answerer.boxes[0].strTitle, Text("关于 Toravel"));
                QCOMPARE(m_Answerer.boxes[0].buttons, QStringList{Text("确定")});
            } else {
                QCOMPARE(m_Answerer.boxes[0].nIcon, int(QMessageBox::Information));
                QCOMPARE(m_Answerer.boxes[0].strTitle, QCoreApplication::applicationName());
                QCOMPARE(m_Answerer.boxes[0].buttons, QStringList{Text("确定")});
            }
        }
        QCOMPARE(GetState(dlg), nAfter);
        QCOMPARE(Status(dlg), strStatus);
        QCOMPARE(!dlg.isVisible() && dlg.result() == kIdCancel, bEnded);
        SetState(dlg, State::Idle); // lets a close poll end the dialog
    }

    // A Browse writes its own row only; a cancelled Browse changes nothing.
    void browse_data() {
        QTest::addColumn<int>("nButton");
        QTest::addColumn<int>("nEdit");
        QTest::addColumn<QString>("strTitle");
        QTest::addColumn<QString>("strFilter");
        QTest::newRow("udma") << 1000 << 1002 << Text("请选择UDMA Map 文件")
                              << "UDMA Map.bin File (*.bin)";
        QTest::newRow("velmar") << 1005 << 1003 << Text("请选择Kestrix.Map文件路径")
                                << "Kestrix.Map File (*.Map)";
        QTest::newRow("params") << 1009 << 1004 << Text("请选择Kestrix.Params文件路径")
                                << "Kestrix.Params File (*.Params)";
    }
    void browse() {
        QFETCH(int, nButton);
        QFETCH(int, nEdit);
        QFETCH(QString, strTitle);
        QFETCH(QString, strFilter);
        CToravelDlg dlg;
        // Captured by reference, so one chooser serves both halves of the test: while empty it
        // answers as a cancelled dialog, and once set it returns a path.
        std::optional<QString> answer;
        QString strAskedTitle;
        QString strAskedFilter;
        dlg.SetFileChooser([&](QWidget*, const QString& strT, const QString& strF) {
            strAskedTitle = strT;
            strAskedFilter = strF;
            return answer;
        });
        dlg.show();
        TypePaths(dlg, "typed-1", "typed-2", "typed-3");

        QTest::mouseClick(Button(dlg, nButton), Qt::LeftButton); // cancelled
        QCOMPARE(strAskedTitle, strTitle);
        QCOMPARE(strAskedFilter, strFilter);
        QCOMPARE(Edit(dlg, 1002)->text(), QStringLiteral("typed-1"));
        QCOMPARE(Edit(dlg, 1003)->text(), QStringLiteral("typed-2"));
        QCOMPARE(Edit(dlg, 1004)->text(), QStringLiteral("typed-3"));

        // The blank and the Chinese characters check that a chosen path reaches the field
        // unchanged.
        answer = QStringLiteral("/maps/文件 1");
        QTest::mouseClick(Button(dlg, nButton), Qt::LeftButton);
        for (int nId : {1002, 1003, 1004}) {
            // Field 1002 was typed as typed-1, 1003 as typed-2 and 1004 as typed-3, hence the 1001
            // taken off. In the velmar row, 1003 must hold the chosen path and the other two their
            // typed text.
            const QString strExpected =
                nId == nEdit ? *answer : QStringLiteral("typed-%1").arg(nId - 1001);
            QCOMPARE(Edit(dlg, nId)->text(), strExpected);
        }
        QVERIFY(m_Answerer.boxes.isEmpty());
    }

    void aboutFromTheMenu() {
        CToravelDlg dlg;
        dlg.show();
        // Any command from 16 to 31 (0x10 to 0x1F, alike but for the low four bits) must open the
        // About box. Both ends of that range are tried along with their neighbours outside it, 32
        // and 15, the last expression coming to 15.
        for (unsigned nCommand : {16u, 31u, 32u, 0xF060u - 0xF060u + 15u}) {
            // All commands run within one test function, so init() does not clear the list between
            // them.
            m_Answerer.boxes.clear();
            dlg.OnSysCommand(nCommand);
            QCOMPARE(m_Answerer.boxes.size(), nCommand >= 16 && nCommand <= 31 ? 1 : 0);
        }
        // The context menu carries the entry where the window menu cannot.
        QAction* pAction = nullptr;
        // text() keeps the '&' of the keyboard shortcut, so the text compared must include it.
        for (QAction* pCandidate : dlg.findChildren<QAction*>()) {
            if (pCandidate->text() == Text("关于 Toravel(&A)...")) {
                pAction = pCandidate;
            }
        }
        QVERIFY(pAction != nullptr);
        m_Answerer.boxes.clear();
        pAction->trigger();
        QCOMPARE(m_Answerer.boxes.size(), 1);
        QCOMPARE(m_Answerer.boxes[0].strTitle, Text("关于 Toravel"));
        QVERIFY(dlg.isVisible());
        QCOMPARE(Status(dlg), Text("请选择指定文件路径"));
    }

    // A whole run: paths typed, Start, ticks while it runs, the completion box, the bar at 100.
    void wholeConversion() {
        MapFiles maps;
        GatedDlg dlg;
        m_Answerer.pOwner = &dlg;
        dlg.show();
        TypePaths(dlg, maps.strSource, maps.strDest, maps.strParams);
        dlg.Close();
        QTest::mouseClick(Button(dlg, 1001), Qt::LeftButton);
        // The macro runs the event loop while it polls, so the dialog keeps working while the job
        // goes to its gate.
        QTRY_VERIFY(dlg.Waiting());
        QCOMPARE(Status(dlg), Text("开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = 299999"));
        // The job is still held, so this text can only come from the dialog's own one-second tick:
        // the time and the percentage move while the current LBA stays 0.
        QTRY_COMPARE_WITH_TIMEOUT(
            Status(dlg), Text("转换进度1%，用时1秒，剩余0秒，当前 LBA = 0，MaxLba = 299999"),
            5000);
        QCOMPARE(Bar(dlg), 1);
        dlg.Open();
        // Polling also lets the completion box appear and be answered; the checks below rely on it
        // having been recorded by the time the worker is gone.
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        QCOMPARE(m_Answerer.boxes.size(), 1);
        QVERIFY(m_Answerer.boxes[0].strText.startsWith(Text("转换完毕，用时")));
        QCOMPARE(m_Answerer.boxes[0].nIcon,
                 int(QMessageBox::Warning)); // no icon asked: exclamation
        QCOMPARE(Bar(dlg), 100);
        QVERIFY(Status(dlg).startsWith(Text("转换完毕，用时")));
        QVERIFY(Status(dlg).endsWith(Text("秒，当前 LBA = 299999，MaxLba = 299999")));
        // The map's heads are 0, 1 and 2, and the params file must now hold 3 in this byte.
        QCOMPARE(test::ReadBytes(maps.strParams.toStdString())[212], 3);
        QCOMPARE(GetState(dlg), State::Idle);
        QVERIFY(dlg.isVisible());
    }

    // Cancel during a run: the cancel notice stays while ticks only count time, then the job's
    // cancel report.
    void cancelDuringRun() {
        MapFiles maps;
        GatedDlg dlg;
        dlg.show();
        TypePaths(dlg, maps.strSource, maps.strDest, maps.strParams);
        dlg.Close();
        QTest::mouseClick(Button(dlg, 1001), Qt::LeftButton);
        QTRY_VERIFY(dlg.Waiting());
        QTest::mouseClick(Button(dlg, 1006), Qt::LeftButton);
        QCOMPARE(Status(dlg), Text("正在取消转换，请稍后..."));
        // Waits for the elapsed time itself, as the status line must not change and so cannot show
        // that a tick has passed.
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_nElapsedMs >= 1000u, 5000); // a tick came
        QCOMPARE(Status(dlg), Text("正在取消转换，请稍后..."));
        QTest::mouseClick(Button(dlg, 1006), Qt::LeftButton);
        // Exactly one box so far: the first Cancel gave none, and the second gave this one.
        QCOMPARE(m_Answerer.Texts(), QStringList{Text("正在取消转换，请稍后！")});
        dlg.Open();
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        QCOMPARE(m_Answerer.Texts().last(), Text("转换已取消"));
        QVERIFY(Status(dlg).startsWith(Text("转换取消，用时")));
        // The job was cancelled before its loop, so the destination must still be the zeros that
        // MapFiles wrote.
        QCOMPARE(test::ReadBytes(maps.strDest.toStdString()), test::Bytes(300000, 0));
        QCOMPARE(GetState(dlg), State::Idle);
        QVERIFY(dlg.isVisible());
    }

    // A close request during a run that then fails (another program cuts the destination short):
    // no cancel report, the failure box appears while the dialog is still open, and the dialog
    // ends only after it.
    void closeDuringRunWithFailingParams() {
        MapFiles maps;
        GatedDlg dlg;
        // Needed for the last check: without an owner, bOwnerOpen would be false whatever the
        // dialog did.
        m_Answerer.pOwner = &dlg;
        dlg.show();
        TypePaths(dlg, maps.strSource, maps.strDest, maps.strParams);
        dlg.Close();
        QTest::mouseClick(Button(dlg, 1001), Qt::LeftButton);
        QTRY_VERIFY(dlg.Waiting());
        // Done while the job is held at the gate, so the file shrinks from 300,000 to 1,000 bytes
        // after the run has begun and before its loop.
        std::filesystem::resize_file(maps.strDest.toStdString(), 1000);
        dlg.close();
        QCOMPARE(Status(dlg), Text("正在停止转换，请稍后..."));
        // A close request during a run only asks the job to stop; the dialog has to stay open
        // until the job has ended.
        QVERIFY(dlg.isVisible());
        dlg.close();
        QCOMPARE(m_Answerer.Texts(), QStringList{Text("正在停止转换，请稍后！")});
        dlg.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 5000);
        QCOMPARE(dlg.result(), kIdCancel);
        QVERIFY(!dlg.IsWorkerRunning());
        const QString strFailure = Text("保存文件") + maps.strDest + Text("失败！");
        QCOMPARE(m_Answerer.Texts(), (QStringList{Text("正在停止转换，请稍后！"), strFailure}));
        QCOMPARE(m_Answerer.boxes.last().nIcon, int(QMessageBox::Information));
        // The value was recorded when the box was shown. By now the dialog is hidden, so asking it
        // directly would tell nothing about the order.
        QVERIFY(m_Answerer.boxes.last().bOwnerOpen);
    }

    // A path of one blank passes the checks: the run starts and its open fails.
    void blankPathStartsARun() {
        CToravelDlg dlg;
        dlg.show();
        TypePaths(dlg, " ", " ", " ");
        QTest::mouseClick(Button(dlg, 1001), Qt::LeftButton);
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        // The blank in the middle is the path itself, set between the words for "open file" and
        // "failed".
        QCOMPARE(m_Answerer.Texts(), QStringList{Text("打开文件 失败！")});
    }
};

int main(int argc, char** argv) {
    // Whatever Qt and fontconfig keep at run time stays in this run's own folder.
    test::TempDir runtime;
    // Set before the QApplication is created, so that Qt finds these folders from its start. The
    // folder is declared before the application and is therefore removed only after it is gone.
    for (const char* pszVariable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        qputenv(pszVariable, QByteArray::fromStdString(runtime.Path().string()));
    }
    QApplication app(argc, argv);
    QTranslator translator;
    // The tests compare the box buttons with 确定, Qt's own OK button in Chinese, so without the
    // translation they could not pass and the program ends early.
    if (!PrepareApplication(app, translator)) {
        qWarning("Qt's Chinese translation is missing");
        return 1;
    }
    ToravelDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "toraveldlg_test.moc"
