/*
 * Runs the main dialog from inside InitInstance, so no application event loop is started
 * afterwards.
 */
#include "toravelapp.h"

#include "ui/appsetup.h"
#include "ui/toraveldlg.h"

#include <QTranslator>

namespace toravel {

CToravelApp::CToravelApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CToravelApp::InitInstance() {
    // Declared before the dialog, so it is still alive until the dialog has been destroyed.
    QTranslator translator;
    PrepareApplication(*this, translator);

    CToravelDlg dlg;
    dlg.exec();
    return false;
}

} // namespace toravel
