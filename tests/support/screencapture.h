// What a Win32 window draws, for the window tests: its pixels taken from a device context, and
// written as a BMP file for the manual's screenshots.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace toravel::test {

// The pixels of rc in hSource, 32-bit top-down (0x00RRGGBB).
std::vector<DWORD> Capture(HDC hSource, const RECT& rc);

// Writes 32-bit top-down pixels, nWidth by nHeight, as a BMP file.
void WriteBmp(const std::string& strPath, const std::vector<DWORD>& pixels, int nWidth,
              int nHeight);

} // namespace toravel::test
