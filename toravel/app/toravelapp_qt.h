// CToravelApp: the application object. Its start-up runs the main dialog; when the dialog ends,
// the program ends.
#pragma once

#include <QApplication>

namespace toravel {

class CToravelApp : public QApplication {
    Q_OBJECT
public:
    CToravelApp(int& argc, char** argv);

    // Names the settings key, loads the Chinese texts of Qt's own dialogs, and runs the main
    // dialog. Returns false: no event loop follows, the program ends.
    bool InitInstance();
};

} // namespace toravel
