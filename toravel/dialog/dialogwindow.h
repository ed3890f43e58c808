// CDialogWindow: what the main dialog's behaviour needs of the window that shows it. A window
// (Qt, Win32, or a test's fake) implements it and forwards its events to CToravelDlg.
#pragma once

#include "window/window.h"

#include <cstdint>
#include <string>

namespace toravel {

// Ids of the main dialog's template and controls, and of its About command.
enum DialogId : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIddAboutBox = 100,
    kIdsAboutBox = 101,
    kIddToravelDialog = 102,
    kIdrMainFrame = 128,
    kIdcBrowseUdma = 1000,
    kIdcStart = 1001,
    kIdcUdmaPath = 1002,
    kIdcVelmarPath = 1003,
    kIdcParamsPath = 1004,
    kIdcBrowseVelmar = 1005,
    kIdcCancelConvert = 1006,
    kIdcProgress = 1007,
    kIdcStatus = 1008,
    kIdcBrowseParams = 1009,
};
// The map view's entry, beside the About entry (outside the About entry's 16 to 31).
inline constexpr unsigned kIdmMapView = 0x0030;

class CDialogWindow : public CWindow {
public:
    // All operations are called on the window's own thread, as CWindow's are.

    // The whole text of a control (an edit box or a static text), and setting it.
    virtual std::string GetItemText(int nId) const = 0;
    virtual void SetItemText(int nId, const std::string& strText) = 0;
    // The progress bar (1007): its range.
    virtual void SetProgressRange(int nLower, int nUpper) = 0;
    // A timer message with nIDEvent to the dialog every nElapseMs until killed; setting a running
    // timer restarts it. Killing a stopped timer does nothing.
    virtual void SetTimer(int nIDEvent, unsigned nElapseMs) = 0;
    virtual void KillTimer(int nIDEvent) = 0;
    // Closes every message box of ShowMessage that is still open; each of those calls returns.
    virtual void CloseMessageBoxes() = 0;
    // Adds a separator and the map view's entry, which sends nCommand to OnSysCommand, to the
    // system menu (or the context menu), where it stands before the About entry.
    virtual void AppendMapViewMenu(unsigned nCommand, const std::string& strText) = 0;
    // Opens the map view, a window of its own beside the dialog, reading the map at strMapPath
    // (none when empty).
    virtual void ShowMapView(const std::string& strMapPath) = 0;
    // Ends the dialog's modal run with nResult.
    virtual void EndDialog(int nResult) = 0;
};

} // namespace toravel
