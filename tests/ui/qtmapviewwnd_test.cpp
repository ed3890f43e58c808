// The Qt window of the map view driven through its real widgets: its wiring to the behaviour, and
// its entry in the main dialog's context menu.
#include "insight/rescuepicture.h"
#include "support/screenshotmaps.h"
#include "support/sixteenheads.h"
#include "support/testfiles.h"
#include "ui/qt/appsetup.h"
#include "ui/qt/lanewidget.h"
#include "ui/qt/qtmapviewwnd.h"
#include "ui/qt/qttoravelwnd.h"
#include "view/tablefile.h"
#include "view/viewtexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTranslator>
#include <QUrl>
#include <QtTest>
#include <cstdlib>
#include <filesystem>

using namespace toravel;
using toravel::test::Bytes;

namespace {

QString Text(const char* psz) {
    return QString::fromUtf8(psz);
}

// A UDMA map of 150,000 LBAs: head 0 at LBAs 0 to 99,999 (code 1), head 1 at the next 9,000
// (code 2, every tenth code 4), then 41,000 LBAs of head 3 (code 0).
Bytes SmallMap() {
    Bytes bytes;
    for (int i = 0; i < 150000; ++i) {
        bytes.push_back(i < 100000   ? 0x01
                        : i < 109000 ? static_cast<std::uint8_t>(i % 10 == 0 ? 0x14 : 0x12)
                                     : 0x30);
    }
    return bytes;
}

std::string WriteUdma(const test::TempDir& dir, const char* pszName, const Bytes& bytes) {
    Bytes file = bytes;
    file.resize(bytes.size() + 2047, 0);
    const std::string strPath = dir.File(pszName);
    test::WriteBytes(strPath, file);
    return strPath;
}

QAction* ActionNamed(QWidget& wnd, const char* pszText) {
    for (QAction* pAction : wnd.findChildren<QAction*>()) {
        if (pAction->text() == Text(pszText)) {
            return pAction;
        }
    }
    return nullptr;
}

void Read(CMapViewDlg& dlg) {
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsWorkerRunning(), 20000);
}

} // namespace

class MapViewWndTest : public QObject {
    Q_OBJECT

private slots:
    void readShowsTableAndLanesAtTheWidth() {
        test::TempDir dir;
        const std::string strMap = WriteUdma(dir, "disk.bin", SmallMap());
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        wnd.resize(900, 600);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        QCOMPARE(wnd.windowTitle(), Text("映射概况"));
        QVERIFY(!wnd.CancelButton()->isVisible());
        QVERIFY(dlg.OpenMap(strMap));
        QVERIFY(wnd.CancelButton()->isVisible());
        QVERIFY(wnd.ProgressBar()->isVisible());
        Read(dlg);
        QVERIFY(!wnd.CancelButton()->isVisible());
        QCOMPARE(wnd.windowTitle(), Text("映射概况 - disk.bin"));
        QCOMPARE(wnd.ProgressBar()->value(), 100);

        // Three heads and the totals row; sorted by LBA 数 as numbers, not as texts ("9,000"
        // before "100,000").
        QTableWidget* pTable = wnd.TableWidget();
        QCOMPARE(pTable->rowCount(), 4);
        QCOMPARE(pTable->horizontalHeaderItem(view::kColOutside)->text(), Text("主码以外"));
        pTable->sortItems(view::kColLbas, Qt::AscendingOrder);
        QCOMPARE(pTable->item(0, view::kColLbas)->text(), QStringLiteral("9,000"));
        QCOMPARE(pTable->item(1, view::kColLbas)->text(), QStringLiteral("41,000"));
        QCOMPARE(pTable->item(2, view::kColLbas)->text(), QStringLiteral("100,000"));
        QCOMPARE(pTable->item(3, view::kColLbas)->text(), QStringLiteral("150,000"));
        QCOMPARE(pTable->item(0, view::kColCodes)->text(), QStringLiteral("2 4"));
        QCOMPARE(pTable->item(0, view::kColOutside)->text(), QStringLiteral("10.00%"));

        // The lanes fill the picture's width; a wider window draws more columns.
        CLaneWidget* pPicture = wnd.Picture();
        QCOMPARE(static_cast<unsigned>(pPicture->Image().width()), pPicture->Columns());
        QCOMPARE(pPicture->Image().height(), 3 * static_cast<int>(insight::kLanePitch));
        const int nBefore = pPicture->Image().width();
        wnd.resize(1200, 600);
        QTRY_VERIFY(pPicture->Image().width() > nBefore);
        QCOMPARE(static_cast<unsigned>(pPicture->Image().width()), pPicture->Columns());
        QCOMPARE(wnd.Overview()->Image().width(), pPicture->Image().width());

        // Hover over head 1's lane, at the column of LBA 105,000.
        const CMapViewDlg::Range whole = dlg.Shown();
        const double fScale = static_cast<double>(pPicture->width() - CLaneWidget::kLabelWidth) /
                              pPicture->Image().width();
        const auto xOf = [&](std::uint64_t nLba) {
            const auto& first = dlg.Columns().first;
            const auto nColumn =
                std::upper_bound(first.begin(), first.end(), nLba) - first.begin() - 1;
            return CLaneWidget::kLabelWidth + static_cast<int>((nColumn + 0.5) * fScale);
        };
        const int yLane1 = static_cast<int>((insight::kLanePitch + insight::kLaneHeight / 2) *
                                            pPicture->height() / pPicture->Image().height());
        const auto place = pPicture->ColumnAndLane(QPoint(xOf(105000), yLane1));
        QVERIFY(place.has_value());
        QCOMPARE(place->second, 1u);
        QVERIFY(QString::fromStdString(dlg.HoverText(place->first, place->second))
                    .contains(Text("磁头 1：码 2 90")));

        // A drag zooms to its columns; Backspace goes back to the whole map.
        QVERIFY(!wnd.BackButton()->isEnabled());
        QTest::mousePress(pPicture, Qt::LeftButton, {}, QPoint(xOf(100000), yLane1));
        QTest::mouseMove(pPicture, QPoint(xOf(108000), yLane1));
        QTest::mouseRelease(pPicture, Qt::LeftButton, {}, QPoint(xOf(108000), yLane1));
        QVERIFY(dlg.Shown().nFirst <= 100000 && dlg.Shown().nFirst + dlg.Shown().nCount > 108000);
        QVERIFY(dlg.Shown().nCount < 12000);
        QVERIFY(wnd.BackButton()->isEnabled());
        // The table follows the range when asked: heads 0 and 1 only, and their totals.
        wnd.FollowBox()->setChecked(true);
        QVERIFY(pTable->rowCount() <= 3);
        wnd.activateWindow();
        QTest::keyClick(&wnd, Qt::Key_Backspace);
        QCOMPARE(dlg.Shown(), whole);
        QVERIFY(!wnd.BackButton()->isEnabled());
        QCOMPARE(pTable->rowCount(), 4);

        // The wheel: one step in halves the range.
        QWheelEvent wheel(QPointF(xOf(75000), yLane1),
                          pPicture->mapToGlobal(QPointF(xOf(75000), yLane1)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pPicture, &wheel);
        QCOMPARE(dlg.Shown().nCount, whole.nCount / 2);
        QTest::mouseClick(wnd.BackButton(), Qt::LeftButton);
        QCOMPARE(dlg.Shown(), whole);
    }

    void browseAndDropOpenMaps() {
        test::TempDir dir;
        const std::string strFirst = WriteUdma(dir, "first.bin", SmallMap());
        const std::string strSecond = WriteUdma(dir, "second.bin", Bytes(5000, 0x20));
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        QStringList titles;
        wnd.SetFileChooser([&](QWidget*, const QString& strTitle, const QString&, const QString&,
                               bool) -> std::optional<QString> {
            titles << strTitle;
            return QString::fromStdString(strFirst);
        });
        wnd.show();
        for (QPushButton* pButton : wnd.findChildren<QPushButton*>()) {
            if (pButton->text() == Text("浏览")) {
                QTest::mouseClick(pButton, Qt::LeftButton);
            }
        }
        QCOMPARE(titles, QStringList{Text("请选择 Map 文件")});
        Read(dlg);
        QCOMPARE(dlg.LbaCount(), 150000u);

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(strSecond))});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&wnd, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&wnd, &drop);
        Read(dlg);
        QCOMPARE(dlg.LbaCount(), 5000u);
        QCOMPARE(wnd.TableWidget()->rowCount(), 2);
        QCOMPARE(wnd.TableWidget()->item(0, view::kColHead)->text(), QStringLiteral("2"));
    }

    // Tab goes through the controls in the order they are seen: along the top row, then the table,
    // then 取消 (shown while a map is read).
    void tabGoesThroughTheControlsInTheOrderSeen() {
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        wnd.resize(960, 640);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        wnd.CancelButton()->show();
        QList<QWidget*> stops;
        for (QWidget* pWidget = wnd.nextInFocusChain(); pWidget != &wnd;
             pWidget = pWidget->nextInFocusChain()) {
            if (pWidget->isVisible() && pWidget->isEnabled() &&
                (pWidget->focusPolicy() & Qt::TabFocus) != 0) {
                stops << pWidget;
            }
        }
        QVERIFY(stops.size() >= 11);
        QCOMPARE(stops.front(), static_cast<QWidget*>(wnd.Button(Text("浏览"))));
        QVERIFY(stops.contains(wnd.TableWidget()));
        QCOMPARE(stops.back(), static_cast<QWidget*>(wnd.CancelButton()));
        for (qsizetype i = 1; i < stops.size(); ++i) {
            const QRect before(stops[i - 1]->mapTo(&wnd, QPoint(0, 0)), stops[i - 1]->size());
            const QRect after(stops[i]->mapTo(&wnd, QPoint(0, 0)), stops[i]->size());
            const bool bSameRow = std::abs(before.center().y() - after.center().y()) < 8;
            QVERIFY2(bSameRow ? after.left() > before.left() : after.top() >= before.bottom(),
                     qPrintable(stops[i - 1]->metaObject()->className() + QStringLiteral(" ") +
                                QString::number(i - 1) + QStringLiteral(" then ") +
                                stops[i]->metaObject()->className()));
        }
    }

    // The action buttons write through the save chooser; the domain takes the selected rows.
    void actionsWriteTheirFiles() {
        test::TempDir dir;
        const std::string strMap = WriteUdma(dir, "disk.bin", SmallMap());
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        QStringList suggested;
        QString strAnswer;
        wnd.SetSaveChooser([&](QWidget*, const QString&, const QString&,
                               const QString& strPath) -> std::optional<QString> {
            suggested << strPath;
            return strAnswer;
        });
        wnd.show();
        QVERIFY(dlg.OpenMap(strMap));
        Read(dlg);
        // The table as sorted in the window: by LBA 数, heads 1, 3 and 0.
        strAnswer = QString::fromStdString(dir.File("t.csv"));
        wnd.TableWidget()->sortItems(view::kColLbas, Qt::AscendingOrder);
        QTest::mouseClick(wnd.Button(Text("保存表格...")), Qt::LeftButton);
        QCOMPARE(suggested.back(), QString::fromStdString(dir.File("disk.csv")));
        const Bytes csv = test::ReadBytes(dir.File("t.csv"));
        const std::string strCsv(csv.begin(), csv.end());
        QCOMPARE(strCsv.substr(strCsv.find("\r\n") + 2),
                 view::TableCsv(view::InRowOrder(dlg.Table(), {1, 3, 0})));
        QCOMPARE(wnd.TableOrder(), (std::vector<unsigned>{1, 3, 0}));
        // Head 1's row selected: a domain of its 9,000 LBAs.
        QTableWidget* pTable = wnd.TableWidget();
        for (int r = 0; r < pTable->rowCount(); ++r) {
            if (pTable->item(r, view::kColHead)->text() == QStringLiteral("1")) {
                pTable->selectRow(r);
            }
        }
        strAnswer = QString::fromStdString(dir.File("d.mapfile"));
        QTest::mouseClick(wnd.Button(Text("写出域文件...")), Qt::LeftButton);
        Read(dlg); // written on the worker
        const Bytes domain = test::ReadBytes(dir.File("d.mapfile"));
        const std::string strDomain(domain.begin(), domain.end());
        QVERIFY(strDomain.find("0x030D4000  0x00465000  +") != std::string::npos);
        QVERIFY2(wnd.StatusLabel()->text().contains(Text("9000 个 LBA 标为完成")),
                 qPrintable(wnd.StatusLabel()->text()));
    }

    // 写出成像计划... writes the plan folder named in the save chooser, the selected head first.
    void planButtonWritesThePlanOfTheSelectedHeadFirst() {
        test::TempDir dir;
        const std::string strMap = WriteUdma(dir, "disk.bin", SmallMap());
        const std::string strFolder = dir.File("disk.plan");
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        QStringList suggested;
        wnd.SetSaveChooser([&](QWidget*, const QString&, const QString&,
                               const QString& strPath) -> std::optional<QString> {
            suggested << strPath;
            return QString::fromStdString(strFolder);
        });
        wnd.show();
        QVERIFY(dlg.OpenMap(strMap));
        Read(dlg);
        QTableWidget* pTable = wnd.TableWidget();
        for (int r = 0; r < pTable->rowCount(); ++r) {
            if (pTable->item(r, view::kColHead)->text() == QStringLiteral("3")) {
                pTable->selectRow(r);
            }
        }
        QTest::mouseClick(wnd.Button(Text("写出成像计划...")), Qt::LeftButton);
        Read(dlg);
        QCOMPARE(suggested, QStringList{QString::fromStdString(strFolder)});
        const Bytes script = test::ReadBytes(strFolder + "/plan.sh");
        QVERIFY(std::string(script.begin(), script.end()).find(" --order 3") != std::string::npos);
        QVERIFY(dlg.PlanStages()[3] != -1);
        QVERIFY2(wnd.StatusLabel()->text().contains(QString::fromStdString(strFolder)),
                 qPrintable(wnd.StatusLabel()->text()));
    }

    // A ddrescue mapfile dropped on the window: the rescue columns and ddrescue's position.
    void droppedMapfileShowsRescueStatus() {
        test::TempDir dir;
        const std::string strMap = WriteUdma(dir, "disk.bin", SmallMap());
        // 150,000 LBAs of 512 bytes: the first 100,000 finished, the rest non-tried.
        const std::string strMapfile = dir.File("rescue.log");
        const std::string strText = "# Mapfile\n0x030D4000  ?  1\n0x00000000  0x030D4000  +\n"
                                    "0x030D4000  0x01870000  ?\n";
        test::WriteText(strMapfile, strText);
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        wnd.resize(900, 600);
        wnd.show();
        QVERIFY(dlg.OpenMap(strMap));
        Read(dlg);
        QCOMPARE(wnd.Picture()->Position(), -1);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(strMapfile))});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&wnd, &enter);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&wnd, &drop);
        Read(dlg);
        QCOMPARE(dlg.LbaCount(), 150000u);
        QTableWidget* pTable = wnd.TableWidget();
        QCOMPARE(pTable->columnCount(), static_cast<int>(view::kRescueHeadColumns));
        pTable->sortItems(view::kColHead, Qt::AscendingOrder);
        QCOMPARE(pTable->item(0, view::kColFinished)->text(),
                 QStringLiteral("51,200,000 (100.00%)"));
        QCOMPARE(pTable->item(2, view::kColNonTried)->text(),
                 QStringLiteral("20,992,000 (100.00%)"));
        // LBA 100,000 is two thirds of the way: its column in both strips.
        const int nColumns = wnd.Picture()->Image().width();
        QVERIFY(std::abs(wnd.Picture()->Position() - nColumns * 2 / 3) <= 1);
        QVERIFY(std::abs(wnd.Overview()->Position() - nColumns * 2 / 3) <= 1);

        // The lanes by rescue status: head 0's first column finished; the box back to the codes.
        const auto colour = [](insight::Rgb rgb) { return qRgb(rgb.r, rgb.g, rgb.b); };
        const insight::Rgb finished =
            insight::kRescuePalette[static_cast<unsigned>(ddrescue::ERescueStatus::Finished)];
        QCOMPARE(wnd.Picture()->Image().pixel(0, insight::kLaneHeight - 1), colour(finished));
        QVERIFY(wnd.StatusLabel()->text().contains(Text(texts::kViewRescueLegend)));
        QVERIFY(wnd.RescueColoursBox()->isChecked());
        QCOMPARE(wnd.RescueColoursBox()->text(), Text("按救援状态着色"));
        QTest::mouseClick(wnd.RescueColoursBox(), Qt::LeftButton);
        QVERIFY(!dlg.RescueColours());
        QCOMPARE(wnd.Picture()->Image().pixel(0, insight::kLaneHeight - 1),
                 colour(insight::kCodePalette[1]));
        QTest::mouseClick(wnd.RescueColoursBox(), Qt::LeftButton);
        QVERIFY(dlg.RescueColours());

        // Saved again by a rename over it: read through the window's posted call, no timer.
        QVERIFY(dlg.IsWatchingMapfile());
        const std::string strAll = "# Mapfile\n0x04940000  ?  1\n0x00000000  0x04940000  +\n";
        test::WriteText(strMapfile + ".new", strAll);
        std::filesystem::rename(std::filesystem::u8path(strMapfile + ".new"),
                                std::filesystem::u8path(strMapfile));
        QTRY_VERIFY_WITH_TIMEOUT(
            dlg.Rescue()->heads[3][static_cast<unsigned>(ddrescue::ERescueStatus::Finished)] ==
                41000u * 512,
            20000);
    }

    // Keys on the clicked lanes, the horizontal wheel, the go-to box and the overview strip move
    // the range shown at its zoom; the lanes carry their LBA axis.
    void keysGoToBoxAndOverviewMoveTheRange() {
        test::TempDir dir;
        const std::string strMap = WriteUdma(dir, "disk.bin", SmallMap());
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        wnd.resize(900, 600);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        QVERIFY(dlg.OpenMap(strMap));
        Read(dlg);
        QVERIFY(!dlg.Columns().first.empty());
        dlg.ZoomTo({40000, 8000});
        CLaneWidget* pPicture = wnd.Picture();
        QCOMPARE(pPicture->focusPolicy(), Qt::ClickFocus);
        QTest::keyClick(pPicture, Qt::Key_Right);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{41000, 8000}));
        QTest::keyClick(pPicture, Qt::Key_PageUp);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{33000, 8000}));
        QTest::keyClick(wnd.Overview(), Qt::Key_End);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{142000, 8000}));
        QTest::keyClick(pPicture, Qt::Key_Home);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{0, 8000}));
        const QPointF at(CLaneWidget::kLabelWidth + 10, 10);
        QWheelEvent wheel(at, pPicture->mapToGlobal(at), QPoint(), QPoint(-240, 0), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pPicture, &wheel);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{2000, 8000}));
        QWheelEvent shifted(at, pPicture->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                            Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pPicture, &shifted);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{1000, 8000}));
        // The picture has room for its axis under the lanes; the image is the lanes alone.
        QCOMPARE(pPicture->Image().height(), 3 * static_cast<int>(insight::kLanePitch));

        // The go-to box: typed and 转到, or Enter.
        QLineEdit* pEdit = wnd.GoToEdit();
        QVERIFY(pEdit != nullptr);
        pEdit->setText(QStringLiteral("0x186A0"));
        QTest::mouseClick(wnd.Button(Text("转到")), Qt::LeftButton);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{96000, 8000}));
        pEdit->setText(QStringLiteral("20000"));
        QTest::keyClick(pEdit, Qt::Key_Return);
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{16000, 8000}));

        // The overview strip pressed far from the frame centres the range there.
        CLaneWidget* pOverview = wnd.Overview();
        const int xRight = pOverview->width() - 2;
        QTest::mousePress(pOverview, Qt::LeftButton, {}, QPoint(xRight, 20));
        QTest::mouseRelease(pOverview, Qt::LeftButton, {}, QPoint(xRight, 20));
        QCOMPARE(dlg.Shown(), (CMapViewDlg::Range{142000, 8000}));
    }

    // At the window's default size the table of every head and no head, with a mapfile, shows
    // every column and row whole without a scrollbar (and that of a 4 TB disk in a wider window);
    // the row chosen stays highlighted while another control has the focus.
    void tableFitsAtTheDefaultSize() {
        // A style whose selection without the focus is a faint grey, as some are.
        struct PaletteGuard {
            QPalette saved = QApplication::palette();
            ~PaletteGuard() { QApplication::setPalette(saved); }
        } guard;
        QPalette faint = guard.saved;
        faint.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0xE0, 0xE0, 0xE0));
        QApplication::setPalette(faint);
        test::TempDir dir;
        const test::SixteenHeadMaps maps = test::WriteSixteenHeadMaps(dir);
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        QVERIFY(dlg.OpenMap(maps.strMap));
        Read(dlg);
        QVERIFY(dlg.OpenMapfile(maps.strMapfile));
        Read(dlg);
        CHeadTableWidget* pTable = wnd.TableWidget();
        const auto expectFits = [&] {
            QCoreApplication::processEvents();
            QCOMPARE(pTable->columnCount(), static_cast<int>(view::kRescueHeadColumns));
            QCOMPARE(pTable->rowCount(), 17);
            QVERIFY(!pTable->horizontalScrollBar()->isVisible());
            QVERIFY(!pTable->verticalScrollBar()->isVisible());
            const QWidget* pViewport = pTable->viewport();
            for (int c = 0; c < pTable->columnCount(); ++c) {
                const int nWant = pTable->NeededWidth(c);
                QVERIFY2(pTable->columnWidth(c) >= nWant, qPrintable(QString::number(c)));
                QVERIFY2(pTable->columnViewportPosition(c) + nWant <= pViewport->width(),
                         qPrintable(QString::number(c)));
            }
            const int nLast = pTable->rowCount() - 1;
            QVERIFY(pTable->rowViewportPosition(0) >= 0);
            QVERIFY(pTable->rowViewportPosition(nLast) + pTable->rowHeight(nLast) <=
                    pViewport->height());
            QCOMPARE(pTable->item(nLast, view::kColHead)->text(), Text("合计"));
        };
        expectFits();
        QVERIFY(wnd.StatusLabel()->text().contains(Text("复制，第 1 遍")));
        // Sorted either way by a click on a title, the totals row stays last and the head chosen
        // stays chosen.
        pTable->selectRow(3);
        QCOMPARE(wnd.SelectedHeads(), std::uint16_t{1u << 3});
        QHeaderView* pHeader = pTable->horizontalHeader();
        for (int nClick = 0; nClick < 2; ++nClick) {
            QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, {},
                              QPoint(pHeader->sectionViewportPosition(view::kColHead) + 5,
                                     pHeader->height() / 2));
            QCOMPARE(pTable->item(0, view::kColHead)->text(), Text(nClick == 0 ? "0" : "无磁头"));
            QCOMPARE(pTable->item(15, view::kColHead)->text(), Text(nClick == 0 ? "无磁头" : "0"));
            QCOMPARE(pTable->item(16, view::kColHead)->text(), Text("合计"));
            QCOMPARE(wnd.SelectedHeads(), std::uint16_t{1u << 3});
        }
        // The row chosen keeps the selection's colour while another window is active.
        pTable->selectRow(2);
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QTRY_VERIFY(!wnd.isActiveWindow());
        const QRect rcCell = pTable->visualItemRect(pTable->item(2, view::kColHead));
        const QImage image = pTable->viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(rcCell.left() + 2, rcCell.center().y()),
                 pTable->palette().color(QPalette::Active, QPalette::Highlight));

        // A 4 TB disk's longer numbers, some 1,460 pixels of columns: whole at the default size
        // too.
        wnd.ShowTable(test::FourTerabyteTable());
        expectFits();
    }

    // With TORAVEL_SCREENSHOT_DIR set: the window over a map whose head 2 weakens towards its
    // end and the mapfile of a first ddrescue pass over it, for the README.
    void screenshotWhenAsked() {
        const char* pszFolder = std::getenv("TORAVEL_SCREENSHOT_DIR");
        if (pszFolder == nullptr) {
            QSKIP("TORAVEL_SCREENSHOT_DIR not set");
        }
        test::TempDir dir;
        const test::ScreenshotMaps maps = test::WriteScreenshotMaps(dir);
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        // The size of the Windows screenshot, which Wine's screen bounds.
        wnd.resize(1280, 800);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        QVERIFY(dlg.OpenMap(maps.strMap));
        Read(dlg);
        QVERIFY(dlg.OpenMapfile(maps.strMapfile));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Rescue() != nullptr && !dlg.IsWorkerRunning(), 20000);
        dlg.ZoomTo({1000000, 2000000});
        // The files' place as a technician's would be, not the test's temporary folder.
        wnd.SetStatusText(wnd.StatusLabel()
                              ->text()
                              .replace(QString::fromStdString(maps.strMapfile),
                                       QStringLiteral("/home/user/maps/disk.mapfile"))
                              .replace(QString::fromStdString(maps.strMap),
                                       QStringLiteral("/home/user/maps/disk.bin"))
                              .toStdString());
        QCoreApplication::processEvents();
        wnd.grab().save(QString::fromLocal8Bit(pszFolder) + "/mapview-qt.png");
    }

    // The window keeps the width it is given through every action, however long the paths and
    // notices; it can be made as narrow as the Win32 one (480 px); the status area keeps its
    // height and shortens a line longer than itself, its whole text then the tooltip.
    void keepsItsWidthThroughEveryAction() {
        test::TempDir dir;
        const std::string strFolder = dir.File(std::string(150, 'd'));
        std::filesystem::create_directory(std::filesystem::u8path(strFolder));
        const std::string strMap = strFolder + "/disk.bin";
        test::WriteBytes(strMap, [] {
            Bytes file = SmallMap();
            file.resize(file.size() + 2047, 0);
            return file;
        }());
        const std::string strMapfile = strFolder + "/rescue.log";
        test::WriteText(strMapfile, "# Mapfile\n0x030D4000  ?  1\n0x00000000  0x030D4000  +\n"
                                    "0x030D4000  0x01870000  ?\n");
        CMapViewDlg dlg;
        CQtMapViewWnd wnd(dlg);
        QString strAnswer;
        wnd.SetSaveChooser([&](QWidget*, const QString&, const QString&,
                               const QString&) -> std::optional<QString> { return strAnswer; });
        wnd.resize(800, 600);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        const int nStatusHeight = wnd.StatusLabel()->height();
        const auto settled = [&](const char* pszStep) {
            Read(dlg);
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::processEvents();
            }
            QVERIFY2(wnd.width() == 800, pszStep);
            QVERIFY2(wnd.StatusLabel()->height() == nStatusHeight, pszStep);
        };
        QVERIFY(dlg.OpenMap(strMap));
        settled("map");
        QVERIFY(dlg.OpenMapfile(strMapfile));
        settled("mapfile");
        strAnswer = QString::fromStdString(strFolder + "/" + std::string(80, 't') + ".csv");
        QTest::mouseClick(wnd.Button(Text("保存表格...")), Qt::LeftButton);
        settled("table");
        strAnswer = QString::fromStdString(strFolder + "/" + std::string(80, 'p') + ".png");
        QTest::mouseClick(wnd.Button(Text("保存图片...")), Qt::LeftButton);
        settled("picture");
        // Head 3, which the mapfile has not finished.
        for (int r = 0; r < wnd.TableWidget()->rowCount(); ++r) {
            if (wnd.TableWidget()->item(r, view::kColHead)->text() == QStringLiteral("3")) {
                wnd.TableWidget()->selectRow(r);
            }
        }
        strAnswer = QString::fromStdString(strFolder + "/" + std::string(80, 'm') + ".mapfile");
        QTest::mouseClick(wnd.Button(Text("写出域文件...")), Qt::LeftButton);
        settled("domain");
        QVERIFY(wnd.StatusLabel()->text().contains(strAnswer));

        // As narrow as the Win32 window; every line shortened to the status area's width.
        wnd.resize(480, 600);
        QTRY_COMPARE(wnd.width(), 480);
        const QStringList shown = wnd.StatusLabel()->ShownLines();
        QCOMPARE(shown.size(), static_cast<int>(wnd.StatusLabel()->text().count('\n') + 1));
        QVERIFY(shown.size() <= CMapViewWindow::kStatusLines);
        for (const QString& strLine : shown) {
            QVERIFY(wnd.StatusLabel()->fontMetrics().horizontalAdvance(strLine) <=
                    wnd.StatusLabel()->contentsRect().width());
        }
        QCOMPARE(wnd.StatusLabel()->toolTip(), wnd.StatusLabel()->text());
        QCOMPARE(wnd.StatusLabel()->height(), nStatusHeight);
        for (QPushButton* pButton : wnd.findChildren<QPushButton*>()) {
            if (pButton->isVisible()) {
                QVERIFY2(QRect(QPoint(0, 0), wnd.size()).contains(pButton->geometry()),
                         qPrintable(pButton->text()));
            }
        }
    }

    // The main dialog's context menu opens the view with the first row's map, else the second's.
    void openedFromTheDialogsMenu() {
        test::TempDir dir;
        const std::string strUdma = WriteUdma(dir, "udma.bin", SmallMap());
        const std::string strVelmar = dir.File("velmar.Map");
        test::WriteBytes(strVelmar, Bytes(3000, 0x31));
        CToravelDlg dlg;
        CQtToravelWnd wnd(dlg);
        wnd.show();
        QAction* pEntry = ActionNamed(wnd, "映射概况...");
        QVERIFY(pEntry != nullptr);
        const struct {
            std::string strRow1;
            std::uint64_t nLbas;
        } cases[] = {{strUdma, 150000}, {"", 3000}};
        for (const auto& c : cases) {
            wnd.SetItemText(kIdcUdmaPath, c.strRow1);
            wnd.SetItemText(kIdcVelmarPath, strVelmar);
            pEntry->trigger();
            const auto views = wnd.findChildren<CQtMapViewWnd*>();
            QCOMPARE(views.size(), 1);
            CQtMapViewWnd* pView = views.front();
            QVERIFY(pView->isWindow());
            QVERIFY(pView->isVisible());
            Read(pView->Dlg());
            QCOMPARE(pView->Dlg().LbaCount(), c.nLbas);
            // Closing it removes it.
            pView->close();
            QTRY_VERIFY(wnd.findChildren<CQtMapViewWnd*>().isEmpty());
        }
    }
};

int main(int argc, char** argv) {
    // Whatever Qt keeps at run time, and the user's settings folders, stay in this run's folder.
    test::TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    for (const char* pszVariable :
         {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "XDG_CONFIG_HOME"}) {
        qputenv(pszVariable, QByteArray::fromStdString(runtime.Path().string()));
    }
    QApplication app(argc, argv);
    QTranslator translator;
    PrepareApplication(app, translator);
    MapViewWndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qtmapviewwnd_test.moc"
