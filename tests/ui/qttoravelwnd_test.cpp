// The Qt window of the dialog driven through its real widgets: its wiring to the behaviour. Message
// boxes and the About box are answered by an application-wide event filter the moment they are
// shown, which also records what they show.
#include "dialog/dialogtestkit.h"
#include "dialog/toraveldlg.h"
#include "support/testfiles.h"
#include "ui/qt/aboutdlg.h"
#include "ui/qt/appsetup.h"
#include "ui/qt/qttoravelwnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <QtTest>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace toravel;
using toravel::test::GatedDlg;
using toravel::test::MapFiles;

namespace {

// The user's home and configuration folder of this run, which no test may write into.
QString g_strUserHome;

// Every file and folder under a folder, by path.
QStringList FilesUnder(const QString& strFolder) {
    QStringList files;
    QDirIterator it(strFolder,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    files.sort();
    return files;
}

// The open file dialog, or nullptr.
QFileDialog* OpenFileDialog() {
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        auto* pDialog = qobject_cast<QFileDialog*>(pWidget);
        if (pDialog != nullptr && pDialog->isVisible()) {
            return pDialog;
        }
    }
    return nullptr;
}

// What the real file chooser showed while it was open.
struct SeenChooser {
    bool bOpen = false;
    bool bQtDialog = false; // Qt's own dialog, not the desktop's
    bool bListed = false;   // the listing of the folder was complete
    QString strDir;
    QStringList headers;
    QString strFolderType; // the type column of a folder
    QString strFileSize;   // the size column of a 100-byte file
    QString strFileDate;   // its date column
    bool bColumnsFit = false;
    QString strWidths; // section size / contents width of the size, type and date columns
};

// Reads the open file dialog once its listing of strFileName and strFolderName is complete, then
// chooses strFileName with the dialog's own Open button (or cancels when it cannot).
SeenChooser ReadAndChoose(const QString& strFileName, const QString& strFolderName) {
    SeenChooser seen;
    QFileDialog* pDialog = OpenFileDialog();
    if (pDialog == nullptr) {
        if (QWidget* pModal = QApplication::activeModalWidget()) {
            pModal->close();
        }
        return seen;
    }
    seen.bOpen = true;
    seen.bQtDialog = pDialog->testOption(QFileDialog::DontUseNativeDialog);
    seen.strDir = pDialog->directory().canonicalPath();
    auto* pView = pDialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (pView == nullptr) {
        pDialog->reject();
        return seen;
    }
    const QAbstractItemModel* pModel = pView->model();
    const auto row = [&](const QString& strName) {
        for (int nRow = 0; nRow < pModel->rowCount(pView->rootIndex()); ++nRow) {
            const QModelIndex index = pModel->index(nRow, 0, pView->rootIndex());
            if (index.data().toString() == strName) {
                return index;
            }
        }
        return QModelIndex();
    };
    const auto text = [&](const QModelIndex& index, int nColumn) {
        return index.siblingAtColumn(nColumn).data().toString();
    };
    const auto fit = [&] {
        bool bFit = true;
        seen.strWidths.clear();
        for (int nColumn : {1, 2, 3}) {
            const int nSection = pView->header()->sectionSize(nColumn);
            const int nContents =
                std::max(static_cast<QAbstractItemView*>(pView)->sizeHintForColumn(nColumn),
                         pView->header()->sectionSizeHint(nColumn));
            seen.strWidths += QStringLiteral("%1/%2 ").arg(nSection).arg(nContents);
            bFit = bFit && nSection >= nContents;
        }
        return bFit;
    };
    seen.bListed = QTest::qWaitFor(
        [&] {
            const QModelIndex file = row(strFileName);
            const QModelIndex folder = row(strFolderName);
            return file.isValid() && folder.isValid() && !text(file, 1).isEmpty() &&
                   !text(file, 3).isEmpty() && !text(folder, 2).isEmpty();
        },
        10000);
    // The header fits its sections to new contents after the rows have arrived.
    seen.bColumnsFit = seen.bListed && QTest::qWaitFor(fit, 5000);
    for (int nColumn = 0; nColumn < pModel->columnCount(pView->rootIndex()); ++nColumn) {
        seen.headers << pModel->headerData(nColumn, Qt::Horizontal).toString();
    }
    seen.strFolderType = text(row(strFolderName), 2);
    seen.strFileSize = text(row(strFileName), 1);
    seen.strFileDate = text(row(strFileName), 3);

    auto* pName = pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* pButtons = pDialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (pName == nullptr || pButtons == nullptr ||
        pButtons->button(QDialogButtonBox::Open) == nullptr) {
        pDialog->reject();
        return seen;
    }
    pName->setText(strFileName);
    pButtons->button(QDialogButtonBox::Open)->click();
    if (pDialog->isVisible()) {
        pDialog->reject();
    }
    return seen;
}

struct ShownBox {
    QString strTitle;
    QString strText;
    int nIcon = 0;          // QMessageBox::Icon, or -1 for the About box
    QStringList buttons;    // button texts
    bool bOwnerOpen = true; // the main dialog was still open when the box showed
    int nWidth = 0;         // the box's width as shown
    int nCaptionWidth = 0;  // the width its caption's text needs
};

// Records and answers every message box and About box as it is shown.
class BoxAnswerer : public QObject {
public:
    QList<ShownBox> boxes;
    QPointer<QDialog> pOwner;
    bool bAnswer = true; // false: message boxes stay open until closed otherwise

    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        if (pEvent->type() != QEvent::Show) {
            return false;
        }
        if (auto* pBox = qobject_cast<QMessageBox*>(pObject)) {
            ShownBox shown{pBox->windowTitle(), pBox->text(), pBox->icon(), {}, OwnerOpen()};
            shown.nWidth = pBox->width();
            shown.nCaptionWidth = pBox->fontMetrics().horizontalAdvance(pBox->windowTitle());
            for (QAbstractButton* pButton : pBox->buttons()) {
                shown.buttons << pButton->text();
            }
            boxes << shown;
            if (bAnswer) {
                QTimer::singleShot(0, pBox, [pBox] { pBox->button(QMessageBox::Ok)->click(); });
            }
        } else if (auto* pAbout = qobject_cast<CAboutDlg*>(pObject)) {
            ShownBox shown{pAbout->windowTitle(), {}, -1, {}, OwnerOpen()};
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
    bool OwnerOpen() const { return pOwner && pOwner->isVisible() && pOwner->result() == 0; }
};

QLineEdit* Edit(const CQtToravelWnd& wnd, int nId) {
    return qobject_cast<QLineEdit*>(wnd.GetDlgItem(nId));
}
QPushButton* Button(const CQtToravelWnd& wnd, int nId) {
    return qobject_cast<QPushButton*>(wnd.GetDlgItem(nId));
}
QString Status(const CQtToravelWnd& wnd) {
    return qobject_cast<QLabel*>(wnd.GetDlgItem(1008))->text();
}
int Bar(const CQtToravelWnd& wnd) {
    return qobject_cast<QProgressBar*>(wnd.GetDlgItem(1007))->value();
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
    return QTest::qWaitForWindowActive(&dlg);
}

enum class State { Idle, Running, Cancelling, Stopping };

State GetState(const CToravelDlg& dlg) {
    if (dlg.m_bConverting == 0) {
        return State::Idle;
    }
    if (dlg.m_bStopRequested != 0) {
        return State::Stopping;
    }
    return dlg.m_bCancelRequested != 0 ? State::Cancelling : State::Running;
}

void TypePaths(CQtToravelWnd& wnd, const std::string& strSource, const std::string& strDest,
               const std::string& strParams) {
    for (auto [nId, strPath] : {std::pair{1002, QString::fromStdString(strSource)},
                                {1003, QString::fromStdString(strDest)},
                                {1004, QString::fromStdString(strParams)}}) {
        Edit(wnd, nId)->clear();
        QTest::keyClicks(Edit(wnd, nId), strPath);
    }
}

} // namespace

class ToravelDlgTest : public QObject {
    Q_OBJECT

private:
    BoxAnswerer m_Answerer;

private slots:
    void initTestCase() { qApp->installEventFilter(&m_Answerer); }
    void init() { m_Answerer.boxes.clear(); }

    void initialState() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        QVERIFY(ShowActive(wnd));
        QCOMPARE(wnd.windowTitle(), Text("ToravelMap"));
        for (int nId : {1002, 1003, 1004}) {
            QVERIFY(Edit(wnd, nId)->text().isEmpty());
        }
        QCOMPARE(Bar(wnd), 0);
        auto* pBar = qobject_cast<QProgressBar*>(wnd.GetDlgItem(1007));
        QCOMPARE(pBar->minimum(), 0);
        QCOMPARE(pBar->maximum(), 100);
        QCOMPARE(Status(wnd), Text("请选择指定文件路径"));
        QCOMPARE(QApplication::focusWidget(), wnd.GetDlgItem(1000));
        QCOMPARE(wnd.minimumSize(), wnd.maximumSize()); // fixed size
        QVERIFY(!(wnd.windowFlags() & Qt::WindowMinMaxButtonsHint));
        for (int nId : {1000, 1001, 1005, 1006, 1009}) {
            QVERIFY(!Button(wnd, nId)->autoDefault() && !Button(wnd, nId)->isDefault());
        }
        QCOMPARE(Button(wnd, 1001)->text(), Text("开始"));
        QCOMPARE(Button(wnd, 1006)->text(), Text("取消"));
    }

    void tabOrder() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        QVERIFY(ShowActive(wnd));
        QList<int> ids;
        for (int i = 0; i < 8; ++i) {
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
        CQtToravelWnd wnd(dlg);
        bool bChooserCalled = false;
        wnd.SetFileChooser([&](QWidget*, const QString&, const QString&, const QString&, bool) {
            bChooserCalled = true;
            return std::optional<QString>();
        });
        QVERIFY(ShowActive(wnd));
        QWidget* pTarget = nId == 102 ? static_cast<QWidget*>(&wnd) : wnd.GetDlgItem(nId);
        pTarget->setFocus();
        QTest::keyClick(pTarget, Qt::Key(nKey));
        QTest::keyClick(pTarget, Qt::Key(nKey), Qt::KeypadModifier);
        QCoreApplication::processEvents();
        QVERIFY(wnd.isVisible());
        QCOMPARE(wnd.result(), 0);
        QVERIFY(m_Answerer.boxes.isEmpty()); // no button pressed: Start would have refused
        QVERIFY(!bChooserCalled);
    }

    // 取消 and a close request reach the behaviour: while idle, each ends the dialog with IDCANCEL.
    void cancelAndCloseWhileIdleEndTheDialog() {
        for (bool bByButton : {true, false}) {
            CToravelDlg dlg;
            CQtToravelWnd wnd(dlg);
            QVERIFY(ShowActive(wnd));
            if (bByButton) {
                QTest::mouseClick(Button(wnd, 1006), Qt::LeftButton);
            } else {
                wnd.close();
            }
            QVERIFY(!wnd.isVisible());
            QCOMPARE(wnd.result(), int(kIdCancel));
            QVERIFY(m_Answerer.boxes.isEmpty());
        }
    }

    // A Browse writes its own row only; a cancelled Browse changes nothing.
    void browse_data() {
        QTest::addColumn<int>("nButton");
        QTest::addColumn<int>("nEdit");
        QTest::addColumn<QString>("strTitle");
        QTest::addColumn<QString>("strFilter");
        QTest::addColumn<bool>("bMustExist"); // the params file may be a new one
        QTest::newRow("udma") << 1000 << 1002 << Text("请选择UDMA Map 文件")
                              << "UDMA Map.bin File (*.bin)" << true;
        QTest::newRow("velmar") << 1005 << 1003 << Text("请选择Kestrix.Map文件路径")
                                << "Kestrix.Map File (*.Map)" << true;
        QTest::newRow("params") << 1009 << 1004 << Text("请选择Kestrix.Params文件路径")
                                << "Kestrix.Params File (*.Params)" << false;
    }
    void browse() {
        QFETCH(int, nButton);
        QFETCH(int, nEdit);
        QFETCH(QString, strTitle);
        QFETCH(QString, strFilter);
        QFETCH(bool, bMustExist);
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        std::optional<QString> answer;
        QString strAskedTitle;
        QString strAskedFilter;
        QString strAskedDir;
        bool bAskedMustExist = !bMustExist;
        wnd.SetFileChooser([&](QWidget*, const QString& strT, const QString& strF,
                               const QString& strD, bool bExisting) {
            strAskedTitle = strT;
            strAskedFilter = strF;
            strAskedDir = strD;
            bAskedMustExist = bExisting;
            return answer;
        });
        wnd.show();
        TypePaths(wnd, "typed-1", "typed-2", "typed-3");

        QTest::mouseClick(Button(wnd, nButton), Qt::LeftButton); // cancelled
        QCOMPARE(strAskedTitle, strTitle);
        QCOMPARE(strAskedFilter, strFilter);
        QCOMPARE(bAskedMustExist, bMustExist);
        QCOMPARE(Edit(wnd, 1002)->text(), QStringLiteral("typed-1"));
        QCOMPARE(Edit(wnd, 1003)->text(), QStringLiteral("typed-2"));
        QCOMPARE(Edit(wnd, 1004)->text(), QStringLiteral("typed-3"));

        answer = QStringLiteral("/maps/文件 1");
        QTest::mouseClick(Button(wnd, nButton), Qt::LeftButton);
        for (int nId : {1002, 1003, 1004}) {
            const QString strExpected =
                nId == nEdit ? *answer : QStringLiteral("typed-%1").arg(nId - 1001);
            QCOMPARE(Edit(wnd, nId)->text(), strExpected);
        }
        // The next chooser of the row opens in the folder of its path.
        QTest::mouseClick(Button(wnd, nButton), Qt::LeftButton);
        QCOMPARE(strAskedDir, QStringLiteral("/maps"));
        QVERIFY(m_Answerer.boxes.isEmpty());
    }

    // The Browse button's own chooser: Qt's file dialog in the folder of the row's path, Chinese in
    // every column whatever the system's locale, its columns wide enough for what they show; it
    // fills the row, and no settings file is written.
    void theRealChooser() {
        test::TempDir dir;
        std::filesystem::create_directory(dir.Path() / "盘 1");
        const QString strFile = QString::fromStdString(dir.File("udma.bin"));
        test::WriteBytes(strFile.toStdString(), test::Bytes(100, 0));
        const QStringList userFiles = FilesUnder(g_strUserHome);
        {
            CToravelDlg dlg;
            CQtToravelWnd wnd(dlg);
            wnd.show();
            Edit(wnd, 1002)->setText(QString::fromStdString(dir.File("gone.bin")));
            SeenChooser seen;
            QTimer::singleShot(0, &wnd, [&] { seen = ReadAndChoose("udma.bin", Text("盘 1")); });
            Button(wnd, 1000)->click(); // returns once the chooser has closed

            QVERIFY(seen.bOpen);
            QVERIFY(seen.bQtDialog);
            QVERIFY(seen.bListed);
            QCOMPARE(seen.strDir,
                     QDir(QString::fromStdString(test::Utf8(dir.Path()))).canonicalPath());
            QCOMPARE(seen.headers.mid(0, 4),
                     (QStringList{Text("名称"), Text("体积"), Text("类型"), Text("修改日期")}));
            QCOMPARE(seen.strFolderType, Text("文件夹"));
            QCOMPARE(seen.strFileSize, Text("100 字节"));
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2} \\d{2}:\\d{2}$"))
                         .match(seen.strFileDate)
                         .hasMatch(),
                     qPrintable(seen.strFileDate));
            QVERIFY2(seen.bColumnsFit, qPrintable(seen.strWidths));
            QCOMPARE(Edit(wnd, 1002)->text(), strFile);
        }
        QCOMPARE(FilesUnder(g_strUserHome), userFiles);
        QVERIFY(m_Answerer.boxes.isEmpty());
    }

    void longStatusTextsKeepTheWindowsSize() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        QVERIFY(ShowActive(wnd));
        auto* pLabel = static_cast<QLabel*>(wnd.GetDlgItem(kIdcStatus));
        const QSize windowSize = wnd.size();
        const int nLabelHeight = pLabel->height();

        const std::string strLong =
            "保存文件/maps/" + std::string(400, 'x') + "/盘 1/udma.Map失败！";
        wnd.SetItemText(kIdcStatus, strLong);
        QCoreApplication::processEvents();
        QCOMPARE(wnd.GetItemText(kIdcStatus), strLong); // the whole text stays the dialog's
        QCOMPARE(pLabel->toolTip(), Text(strLong.c_str()));
        QVERIFY(pLabel->text().startsWith(Text("保存文件/maps/")));
        QVERIFY(pLabel->text().endsWith(Text("udma.Map失败！")));
        QVERIFY(pLabel->text().contains(QChar(0x2026)));
        QCOMPARE(pLabel->height(), nLabelHeight);
        QCOMPARE(wnd.size(), windowSize);

        wnd.SetItemText(kIdcStatus, "转换完毕"); // a short text: whole, no tooltip
        QCoreApplication::processEvents();
        QCOMPARE(pLabel->text(), Text("转换完毕"));
        QVERIFY(pLabel->toolTip().isEmpty());
        QCOMPARE(wnd.size(), windowSize);
    }

    void droppedFilesFillTheRows() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        QVERIFY(ShowActive(wnd));
        const auto drop = [&](const QStringList& files, const QPoint& pos) {
            QMimeData mime;
            QList<QUrl> urls;
            for (const QString& strFile : files) {
                urls << QUrl::fromLocalFile(strFile);
            }
            mime.setUrls(urls);
            QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&wnd, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&wnd, &dropped);
        };
        // On the window: by extension.
        const auto centre = [&](QWidget* pItem) {
            return pItem->mapTo(&wnd, pItem->rect().center());
        };
        drop({"/m/a.bin", "/m/b.Map", "/m/c.Params"}, centre(Button(wnd, kIdcStart)));
        QCOMPARE(Edit(wnd, 1002)->text(), QStringLiteral("/m/a.bin"));
        QCOMPARE(Edit(wnd, 1003)->text(), QStringLiteral("/m/b.Map"));
        QCOMPARE(Edit(wnd, 1004)->text(), QStringLiteral("/m/c.Params"));
        // On a row: that row, whatever the name.
        drop({"/m/any.name"}, centre(Edit(wnd, 1003)));
        QCOMPARE(Edit(wnd, 1003)->text(), QStringLiteral("/m/any.name"));
        QCOMPARE(Edit(wnd, 1002)->text(), QStringLiteral("/m/a.bin"));
        QVERIFY(m_Answerer.boxes.isEmpty());
    }

    void boxesAreWideEnoughForTheirCaption() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        QVERIFY(ShowActive(wnd));
        wnd.ShowMessage("转换已取消", kMbIconInformation);
        QCOMPARE(m_Answerer.boxes.size(), 1);
        QVERIFY(m_Answerer.boxes[0].nCaptionWidth > 0);
        QVERIFY(m_Answerer.boxes[0].nWidth >= m_Answerer.boxes[0].nCaptionWidth + 100);
    }

    void openBoxesCloseAtOnce() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        wnd.show();
        m_Answerer.bAnswer = false;
        bool bInnerReturned = false;
        // A box opened while another is open; closing them ends both modal runs.
        QTimer::singleShot(0, &wnd, [&] {
            QTimer::singleShot(0, &wnd, [&] { wnd.CloseMessageBoxes(); });
            wnd.ShowMessage("正在停止转换，请稍后！", kMbIconInformation);
            bInnerReturned = true;
        });
        wnd.ShowMessage("正在取消转换，请稍后！", kMbIconInformation);
        m_Answerer.bAnswer = true;
        QVERIFY(bInnerReturned);
        QCOMPARE(m_Answerer.boxes.size(), 2);
        QVERIFY(wnd.findChildren<QMessageBox*>().isEmpty());
    }

    void aboutFromTheMenu() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        wnd.show();
        for (unsigned nCommand : {16u, 31u, 32u, 0xF060u - 0xF060u + 15u}) {
            m_Answerer.boxes.clear();
            dlg.OnSysCommand(nCommand);
            QCOMPARE(m_Answerer.boxes.size(), nCommand >= 16 && nCommand <= 31 ? 1 : 0);
        }
        // The context menu carries the entry where the window menu cannot.
        QAction* pAction = nullptr;
        for (QAction* pCandidate : wnd.findChildren<QAction*>()) {
            if (pCandidate->text() == Text("关于 Toravel(&A)...")) {
                pAction = pCandidate;
            }
        }
        QVERIFY(pAction != nullptr);
        m_Answerer.boxes.clear();
        pAction->trigger();
        QCOMPARE(m_Answerer.boxes.size(), 1);
        QCOMPARE(m_Answerer.boxes[0].strTitle, Text("关于 Toravel"));
        QVERIFY(wnd.isVisible());
        QCOMPARE(Status(wnd), Text("请选择指定文件路径"));
    }

    // A whole run: paths typed, Start, ticks while it runs, the completion box, the bar at 100.
    void wholeConversion() {
        MapFiles maps;
        GatedDlg dlg;
        CQtToravelWnd wnd(dlg);
        m_Answerer.pOwner = &wnd;
        wnd.show();
        TypePaths(wnd, maps.strSource, maps.strDest, maps.strParams);
        dlg.Close();
        QTest::mouseClick(Button(wnd, 1001), Qt::LeftButton);
        QTRY_VERIFY(dlg.Waiting());
        QCOMPARE(Status(wnd), Text("开始转换统计, 用时0秒, 当前 LBA = 0, MaxLba = 299999"));
        QTRY_COMPARE_WITH_TIMEOUT(
            Status(wnd), Text("转换进度1%，用时1秒，剩余0秒，当前 LBA = 0，MaxLba = 299999"), 5000);
        QCOMPARE(Bar(wnd), 1);
        dlg.Open();
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        QCOMPARE(m_Answerer.boxes.size(), 1);
        QVERIFY(m_Answerer.boxes[0].strText.startsWith(Text("转换完毕，用时")));
        QCOMPARE(m_Answerer.boxes[0].nIcon,
                 int(QMessageBox::Warning)); // no icon asked: exclamation
        QCOMPARE(Bar(wnd), 100);
        QVERIFY(Status(wnd).startsWith(Text("转换完毕，用时")));
        QVERIFY(Status(wnd).endsWith(Text("秒，当前 LBA = 299999，MaxLba = 299999")));
        QCOMPARE(test::ReadBytes(maps.strParams)[212], 3);
        QCOMPARE(GetState(dlg), State::Idle);
        QVERIFY(wnd.isVisible());
    }

    // Cancel during a run: the cancel notice stays while ticks only count time, then the job's
    // cancel report.
    void cancelDuringRun() {
        MapFiles maps;
        GatedDlg dlg;
        CQtToravelWnd wnd(dlg);
        wnd.show();
        TypePaths(wnd, maps.strSource, maps.strDest, maps.strParams);
        dlg.Close();
        QTest::mouseClick(Button(wnd, 1001), Qt::LeftButton);
        QTRY_VERIFY(dlg.Waiting());
        QTest::mouseClick(Button(wnd, 1006), Qt::LeftButton);
        QCOMPARE(Status(wnd), Text("正在取消转换，请稍后..."));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_nElapsedMs >= 1000u, 5000); // a tick came
        QCOMPARE(Status(wnd), Text("正在取消转换，请稍后..."));
        QTest::mouseClick(Button(wnd, 1006), Qt::LeftButton);
        QCOMPARE(m_Answerer.Texts(), QStringList{Text("正在取消转换，请稍后！")});
        dlg.Open();
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        QCOMPARE(m_Answerer.Texts().last(), Text("转换已取消"));
        QVERIFY(Status(wnd).startsWith(Text("转换取消，用时")));
        QCOMPARE(test::ReadBytes(maps.strDest), test::Bytes(300000, 0));
        QCOMPARE(GetState(dlg), State::Idle);
        QVERIFY(wnd.isVisible());
    }

    // A close request during a run that then fails (another program cuts the destination short):
    // no cancel report, the failure box appears while the dialog is still open, and the dialog
    // ends only after it.
    void closeDuringRunWithFailingParams() {
        MapFiles maps;
        GatedDlg dlg;
        CQtToravelWnd wnd(dlg);
        m_Answerer.pOwner = &wnd;
        wnd.show();
        TypePaths(wnd, maps.strSource, maps.strDest, maps.strParams);
        dlg.Close();
        QTest::mouseClick(Button(wnd, 1001), Qt::LeftButton);
        QTRY_VERIFY(dlg.Waiting());
        std::filesystem::resize_file(maps.strDest, 1000);
        wnd.close();
        QCOMPARE(Status(wnd), Text("正在停止转换，请稍后..."));
        QVERIFY(wnd.isVisible());
        wnd.close();
        QCOMPARE(m_Answerer.Texts(), QStringList{Text("正在停止转换，请稍后！")});
        dlg.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!wnd.isVisible(), 5000);
        QCOMPARE(wnd.result(), kIdCancel);
        QVERIFY(!dlg.IsWorkerRunning());
        const QString strFailure =
            Text("保存文件") + QString::fromStdString(maps.strDest) + Text("失败！");
        QCOMPARE(m_Answerer.Texts(), (QStringList{Text("正在停止转换，请稍后！"), strFailure}));
        QCOMPARE(m_Answerer.boxes.last().nIcon, int(QMessageBox::Information));
        QVERIFY(m_Answerer.boxes.last().bOwnerOpen);
    }

    // A path of one blank passes the checks: the run starts and its open fails.
    void blankPathStartsARun() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        wnd.show();
        TypePaths(wnd, " ", " ", " ");
        QTest::mouseClick(Button(wnd, 1001), Qt::LeftButton);
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        QCOMPARE(m_Answerer.Texts(),
                 QStringList{Text("打开文件 失败！\n原因：文件或文件夹不存在")});
    }

    // A failure's box names the system's reason on a line of its own; the status line shows the
    // failure text alone.
    void aFailureBoxNamesTheReason() {
        MapFiles maps;
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        wnd.show();
        const std::string strMissing = maps.dir.File("缺少.bin");
        TypePaths(wnd, "", maps.strDest, maps.strParams);
        Edit(wnd, 1002)->setText(QString::fromStdString(strMissing)); // not typable in Latin-1
        QTest::mouseClick(Button(wnd, 1001), Qt::LeftButton);
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        const QString strFailure = Text(("打开文件" + strMissing + "失败！").c_str());
        QCOMPARE(m_Answerer.Texts(), QStringList{strFailure + Text("\n原因：文件或文件夹不存在")});
        QCOMPARE(Status(wnd), strFailure);
    }

    // A run refused or failed puts the bar back at 0 from where the last run left it; a Velmar
    // map of the wrong size has both sizes as its reason.
    void aRefusedOrFailedRunResetsTheBar() {
        MapFiles maps;
        test::WriteBytes(maps.strDest, test::Bytes(1000, 0));
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        wnd.show();
        wnd.SetProgressPos(100);
        TypePaths(wnd, maps.strSource, maps.strDest, maps.strParams);
        QTest::mouseClick(Button(wnd, 1001), Qt::LeftButton);
        QTRY_VERIFY(!dlg.IsWorkerRunning());
        QCOMPARE(m_Answerer.Texts(), QStringList{QString::fromStdString(
                                         "文件" + maps.strDest +
                                         "不是相匹配的Kestrix.Map文件！\n原因：文件大小为 "
                                         "1000 字节，应为 300000 字节")});
        QCOMPARE(Bar(wnd), 0);
        wnd.SetProgressPos(100);
        TypePaths(wnd, "", "", "");
        QTest::mouseClick(Button(wnd, 1001), Qt::LeftButton);
        QCOMPARE(Bar(wnd), 0);
    }

    // Under a window manager: a dialog's title bar with the close box and the window menu, no
    // minimise or maximise box, and a size that cannot change.
    void theTitleBarOffersCloseOnly() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        QVERIFY(ShowActive(wnd));
        QCOMPARE(wnd.windowFlags(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        QCOMPARE(wnd.minimumSize(), wnd.maximumSize());
        QCOMPARE(wnd.size(), wnd.maximumSize());
        QCOMPARE(wnd.windowHandle()->flags() & Qt::WindowMinMaxButtonsHint, Qt::WindowFlags());
    }

    // Every label shows its whole text; a path set by the dialog shows its end, the file's name.
    void labelsShowTheirWholeTextAndPathsTheirEnd() {
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        QVERIFY(ShowActive(wnd));
        for (QLabel* pLabel : wnd.findChildren<QLabel*>()) {
            QVERIFY2(pLabel->width() >= pLabel->sizeHint().width() || pLabel->wordWrap(),
                     qPrintable(pLabel->text()));
        }
        const std::string strPath = "/srv/maps/" + std::string(120, 'x') + "/udma.bin";
        wnd.SetItemText(kIdcUdmaPath, strPath);
        QCOMPARE(Edit(wnd, 1002)->cursorPosition(), int(strPath.size()));
        if (const char* pszFolder = std::getenv("TORAVEL_SCREENSHOT_DIR")) {
            // The window as the README shows it: the rows filled and a finished run.
            TypePaths(wnd, "/srv/maps/udma.bin", "/srv/maps/velmar.Map", "/srv/maps/task.Params");
            wnd.SetProgressPos(100);
            wnd.SetItemText(kIdcStatus, "转换完毕，用时0秒，当前 LBA = 2999999，MaxLba = 2999999");
            QCoreApplication::processEvents();
            wnd.grab().save(QString::fromLocal8Bit(pszFolder) + "/toravel-qt.png");
        }
    }
};

int main(int argc, char** argv) {
    // Whatever Qt and fontconfig keep at run time stays in this run's own folder.
    test::TempDir runtime;
    for (const char* pszVariable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        qputenv(pszVariable, QByteArray::fromStdString(runtime.Path().string()));
    }
    // The user's home and configuration folder, where settings would go: a folder of their own.
    test::TempDir home;
    g_strUserHome = QString::fromStdString(test::Utf8(home.Path()));
    for (const char* pszVariable : {"HOME", "XDG_CONFIG_HOME"}) {
        qputenv(pszVariable, QByteArray::fromStdString(home.Path().string()));
    }
    QApplication app(argc, argv);
    QTranslator translator;
    if (!PrepareApplication(app, translator)) {
        qWarning("Qt's Chinese translation is missing");
        return 1;
    }
    ToravelDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qttoravelwnd_test.moc"
