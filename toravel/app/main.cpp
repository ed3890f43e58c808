// The dialog program.
#include "app/toravelapp.h"

int main(int argc, char** argv) {
    toravel::CToravelApp theApp(argc, argv);
    // InitInstance returning false means exec is not called and the program exits with status 0.
    return theApp.InitInstance() ? theApp.exec() : 0;
}
