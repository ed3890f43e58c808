// The system's file choosers as the Win32 windows show them, and the window text they read.
#pragma once

#include "window/window.h"

#include <optional>
#include <string>
#include <windows.h>

namespace toravel {

// Asks for a file: owner, title, a filter "name\0pattern\0\0", the folder (open) or path (save)
// to start from and the OPENFILENAME flags; the full path, or nothing when the user cancelled or
// the chooser failed. bSave: a save chooser.
std::optional<std::wstring> ChooseWithSystemDialog(HWND hOwner, const std::wstring& strTitle,
                                                   const std::wstring& strFilter,
                                                   const std::wstring& strInitial, DWORD nFlags,
                                                   bool bSave);
// The filter as the system's chooser wants it: "name\0patterns\0\0", the patterns with ';'
// between them.
std::wstring ChooserFilter(const FileFilter& filter);
// The flags of an open chooser: a file that exists (bMustExist), else any name in an existing
// folder.
DWORD OpenChooserFlags(bool bMustExist);
// The whole text of a window or control.
std::wstring WindowText(HWND hWnd);

} // namespace toravel
