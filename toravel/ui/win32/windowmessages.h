// The program's own messages to its Win32 windows, numbered in one place.
#pragma once

#include <windows.h>

namespace toravel {

// Sent to a window to run a function on its thread: lParam points to the std::function.
inline constexpr UINT kWmRunOnWindowThread = WM_APP + 1;
// Posted by the map view's EndDialog: the window closes once the call that ended it has returned.
inline constexpr UINT kWmEnd = WM_APP + 2;

} // namespace toravel
