// The dialog program.
#include "app/toravelapp_qt.h"

int main(int argc, char** argv) {
    toravel::CToravelApp theApp(argc, argv);
    return theApp.InitInstance() ? theApp.exec() : 0;
}
