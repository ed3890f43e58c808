/*
 * Copies a rectangle of a device context into memory and saves such pixels as a bitmap file. Both
 * functions use 32 bits a pixel with the top row first, so the result of Capture goes to WriteBmp
 * unchanged, with the rectangle's width and height.
 */
#include "support/screencapture.h"

#include <filesystem>
#include <fstream>

namespace toravel::test {

std::vector<DWORD> Capture(HDC hSource, const RECT& rc) {
    const int nWidth = rc.right - rc.left;
    const int nHeight = rc.bottom - rc.top;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = nWidth;
    // A negative height puts the top row first; a positive one would turn the picture upside down.
    info.bmiHeader.biHeight = -nHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    const HDC hMemory = ::CreateCompatibleDC(hSource);
    const HBITMAP hBitmap = ::CreateDIBSection(hMemory, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    const HGDIOBJ hOld = ::SelectObject(hMemory, hBitmap);
    ::BitBlt(hMemory, 0, 0, nWidth, nHeight, hSource, rc.left, rc.top, SRCCOPY);
    ::GdiFlush();
    // GDI may batch drawing, so the flush comes before this read. The bits belong to the bitmap
    // and are copied out before it is deleted.
    const DWORD* pPixels = static_cast<const DWORD*>(pBits);
    std::vector<DWORD> pixels(pPixels, pPixels + static_cast<std::size_t>(nWidth) * nHeight);
    ::SelectObject(hMemory, hOld);
    ::DeleteObject(hBitmap);
    ::DeleteDC(hMemory);
    return pixels;
}

void WriteBmp(const std::string& strPath, const std::vector<DWORD>& pixels, int nWidth,
              int nHeight) {
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = nWidth;
    header.biHeight = -nHeight;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    BITMAPFILEHEADER file = {};
    // The letters BM, low byte first.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(header);
    // Rows of 32-bit pixels need no padding: 100 by 50 pixels give 54 + 20000 = 20054 bytes.
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size() * 4);
    std::ofstream out(std::filesystem::u8path(strPath), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&header), sizeof(header));
    out.write(reinterpret_cast<const char*>(pixels.data()),
              static_cast<std::streamsize>(pixels.size() * 4));
}

} // namespace toravel::test
