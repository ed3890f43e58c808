// CWindow: what the behaviour of any of Toravel's windows needs of the window that shows it (a Qt
// or Win32 window, or a test's fake). CDialogWindow and CMapViewWindow add each window's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace toravel {

// The About command in a window's system menu (or context menu).
inline constexpr unsigned kIdmAboutBox = 0x0010;

// One entry of a file chooser's filter: a name shown to the user and a pattern such as "*.bin".
struct FileFilter {
    std::string strName;
    std::string strPattern;
};

class CWindow {
public:
    virtual ~CWindow() = default;

    // All operations but RunOnWindowThread are called on the window's own thread.

    // The progress bar's position.
    virtual void SetProgressPos(int nPos) = 0;
    // A modal message box owned by the window: an OK button, the application's name as its
    // caption, the icon of nType (a message box style; none asked means the exclamation icon).
    // Returns when the user has closed it; the window's timers keep arriving meanwhile.
    virtual void ShowMessage(const std::string& strText, std::uint32_t nType) = 0;
    // The system's modal file-open chooser with one filter entry, opening in strInitialDir (the
    // toolkit's own choice when empty). With bMustExist it takes only a file that exists, else
    // also the name of a new file in an existing folder. The full path of the chosen file, or
    // nothing when the user cancelled or the chooser failed.
    virtual std::optional<std::string> ChooseFile(const std::string& strTitle,
                                                  const FileFilter& filter,
                                                  const std::string& strInitialDir,
                                                  bool bMustExist) = 0;
    // Adds a separator and an entry that sends nCommand to OnSysCommand to the system menu (or
    // where the toolkit has no system menu, to the window's context menu).
    virtual void AppendSystemMenu(unsigned nCommand, const std::string& strText) = 0;
    // Runs the About box modally.
    virtual void ShowAboutBox() = 0;
    // Serves the window's events until fnDone returns true.
    virtual void ServeUntil(const std::function<bool()>& fnDone) = 0;
    // Runs fn on the window's thread and returns once it is done; runs it at once when called on
    // that thread. Callable from any thread while the window exists.
    virtual void RunOnWindowThread(const std::function<void()>& fn) = 0;
};

} // namespace toravel
