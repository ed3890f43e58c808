#include "toravelapp_qt.h"

#include "dialog/toraveldlg.h"
#include "ui/qt/appsetup.h"
#include "ui/qt/qttoravelwnd.h"

#include <QTranslator>

namespace toravel {

CToravelApp::CToravelApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CToravelApp::InitInstance() {
    QTranslator translator;
    PrepareApplication(*this, translator);

    CToravelDlg dlg;
    CQtToravelWnd wnd(dlg);
    wnd.exec();
    return false;
}

} // namespace toravel
