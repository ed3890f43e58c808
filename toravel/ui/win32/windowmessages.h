// The program's own messages to its Win32 windows, numbered in one place, and the message loop
// and cross-thread call, message box and system menu entry both windows use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

namespace toravel {

// Sent to a window to run a function on its thread: lParam points to the std::function.
inline constexpr UINT kWmRunOnWindowThread = WM_APP + 1;
// Posted by the map view's EndDialog: the window closes once the call that ended it has returned.
inline constexpr UINT kWmEnd = WM_APP + 2;

// Serves the thread's messages, each through fnDispatch, until fnDone returns true; sent messages
// (a worker's calls) are delivered while waiting. A WM_QUIT met is posted again and ends it.
void ServeMessagesUntil(const std::function<bool()>& fnDone,
                        const std::function<void(MSG&)>& fnDispatch);
// Runs fn on the thread nThreadId of hWnd, which answers kWmRunOnWindowThread, and returns once
// it is done; at once when called there.
void RunOnThreadOf(HWND hWnd, DWORD nThreadId, const std::function<void()>& fn);
// A modal message box owned by hOwner: an OK button, strCaption, the icon of nType (a message box
// style; none asked means the exclamation icon).
void ShowMessageBox(HWND hOwner, const std::string& strText, const std::wstring& strCaption,
                    std::uint32_t nType);
// The paths of the files dropped (hDrop is left to the caller to finish).
std::vector<std::string> DroppedFiles(HDROP hDrop);
// Adds a separator and an entry sending nCommand to hWnd's system menu (nothing without one).
void AppendSystemMenuEntry(HWND hWnd, unsigned nCommand, const std::wstring& strText);

} // namespace toravel
