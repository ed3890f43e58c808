// toravel-view: the map view as a program of its own, taking the map to show as its one argument
// (or none: the map is then chosen with 浏览 or dropped on the window). The main dialog reads no
// command line; this program is how a map is opened from a file manager or a terminal.
#include "platform/streamguard.h"
#include "ui/qt/appsetup.h"
#include "ui/qt/qtmapviewwnd.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char** argv) {
    // A window program prints little, but what it prints must not land in a map it opens.
    toravel::platform::GuardStandardStreams();
    if (argc > 1) {
        toravel::platform::ProbeGuardedFile(argv[1]);
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.toravel.toravel.view"));
    QTranslator translator;
    toravel::PrepareApplication(app, translator);
    toravel::CMapViewDlg dlg;
    int nResult = 0;
    {
        toravel::CQtMapViewWnd wnd(dlg);
        wnd.show();
        const QStringList args = QApplication::arguments();
        if (args.size() > 1) {
            dlg.OpenMap(args[1].toStdString());
        }
        nResult = QApplication::exec();
    }
    return nResult;
}
