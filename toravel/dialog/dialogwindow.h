// CDialogWindow: what the main dialog's behaviour needs of the window that shows it. A window
// (Qt, Win32, or a test's fake) implements it and forwards its events to CToravelDlg.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
inline constexpr unsigned kIdmAboutBox = 0x0010;
// The map view's entry, beside the About entry (outside the About entry's 16 to 31).
inline constexpr unsigned kIdmMapView = 0x0030;

// One entry of a file chooser's filter: a name shown to the user and a pattern such as "*.bin".
struct FileFilter {
    std::string strName;
    std::string strPattern;
};

class CDialogWindow {
public:
    virtual ~CDialogWindow() = default;

    // All operations but RunOnWindowThread are called on the window's own thread.

    // The whole text of a control (an edit box or a static text), and setting it.
    virtual std::string GetItemText(int nId) const = 0;
    virtual void SetItemText(int nId, const std::string& strText) = 0;
    // The progress bar (1007): its range and position.
    virtual void SetProgressRange(int nLower, int nUpper) = 0;
    virtual void SetProgressPos(int nPos) = 0;
    // A timer message with nIDEvent to the dialog every nElapseMs until killed; setting a running
    // timer restarts it. Killing a stopped timer does nothing.
    virtual void SetTimer(int nIDEvent, unsigned nElapseMs) = 0;
    virtual void KillTimer(int nIDEvent) = 0;
    // A modal message box owned by the dialog: an OK button, the application's name as its caption,
    // the icon of nType (a message box style; none asked means the exclamation icon). Returns when
    // the user has closed it; the dialog's timers keep arriving meanwhile.
    virtual void ShowMessage(const std::string& strText, std::uint32_t nType) = 0;
    // Closes every message box of ShowMessage that is still open; each of those calls returns.
    virtual void CloseMessageBoxes() = 0;
    // The system's modal file-open chooser with one filter entry, opening in strInitialDir (the
    // toolkit's own choice when empty). With bMustExist it takes only a file that exists, else
    // also the name of a new file in an existing folder. The full path of the chosen file, or
    // nothing when the user cancelled or the chooser failed.
    virtual std::optional<std::string> ChooseFile(const std::string& strTitle,
                                                  const FileFilter& filter,
                                                  const std::string& strInitialDir,
                                                  bool bMustExist) = 0;
    // Adds a separator and an entry that sends nCommand to OnSysCommand to the system menu (or
    // where the toolkit has no system menu, to the dialog's context menu).
    virtual void AppendSystemMenu(unsigned nCommand, const std::string& strText) = 0;
    // Adds a separator and the map view's entry, which sends nCommand to OnSysCommand, to the
    // system menu (or the context menu), where it stands before the About entry.
    virtual void AppendMapViewMenu(unsigned nCommand, const std::string& strText) = 0;
    // Opens the map view, a window of its own beside the dialog, reading the map at strMapPath
    // (none when empty).
    virtual void ShowMapView(const std::string& strMapPath) = 0;
    // Runs the About box modally.
    virtual void ShowAboutBox() = 0;
    // Ends the dialog's modal run with nResult.
    virtual void EndDialog(int nResult) = 0;
    // Serves the window's events until fnDone returns true.
    virtual void ServeUntil(const std::function<bool()>& fnDone) = 0;

    // Runs fn on the window's thread and returns once it is done; runs it at once when called on
    // that thread. Callable from any thread while the window exists.
    virtual void RunOnWindowThread(const std::function<void()>& fn) = 0;
};

} // namespace toravel
