#include "toravelapp_qt.h"

#include "dialog/toraveldlg.h"
#include "ui/qt/appsetup.h"
#include "ui/qt/qttoravelwnd.h"

#include <QTranslator>

namespace toravel {

CToravelApp::CToravelApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The desktop entry's name, so that the desktop ties the window to its entry and icon.
    setDesktopFileName(QStringLiteral("io.github.toravel.toravel"));
}

bool CToravelApp::InitInstance() {
    QTranslator translator;
    PrepareApplication(*this, translator);

    CToravelDlg dlg;
    CQtToravelWnd wnd(dlg);
    wnd.exec();
    return false;
}

} // namespace toravel
