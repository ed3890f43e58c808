// CToravelApp: the application object of the Windows dialog program. Its start-up runs the main
// dialog; when the dialog ends, the program ends.
#pragma once

namespace toravel {

class CToravelApp {
public:
    // Runs the main dialog modally. Returns false: no message loop follows, the program ends.
    bool InitInstance();
};

} // namespace toravel
