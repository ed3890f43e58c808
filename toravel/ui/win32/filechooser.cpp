/*
 * Wraps the common file dialogs and the reading of window text, so that callers deal in
 * std::wstring instead of fixed buffers. ChooserFilter and OpenChooserFlags give values in the
 * form ChooseWithSystemDialog takes, and that call blocks until the user is done.
 */
#include "filechooser.h"

#include "widetext.h"

#include <algorithm>
#include <commdlg.h>
#include <vector>

namespace toravel {

std::optional<std::wstring> ChooseWithSystemDialog(HWND hOwner, const std::wstring& strTitle,
                                                   const std::wstring& strFilter,
                                                   const std::wstring& strInitial, DWORD nFlags,
                                                   bool bSave) {
    // Zero filled, so an open chooser starts with no name, and a save path copied in, cut to 32767
    // characters at most, stays null-terminated.
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = hOwner;
    ofn.lpstrFilter = strFilter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = strTitle.c_str();
    if (bSave) {
        // A save chooser starts on the suggested path itself.
        std::copy_n(strInitial.begin(), std::min(strInitial.size(), file.size() - 1), file.begin());
    } else {
        ofn.lpstrInitialDir = strInitial.empty() ? nullptr : strInitial.c_str();
    }
    ofn.Flags = nFlags;
    if (!(bSave ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn))) {
        return std::nullopt;
    }
    return std::wstring(file.data());
}

std::wstring ChooserFilter(const FileFilter& filter) {
    // The name "Images" with the pattern "*.img *.bin" gives "Images\0*.img;*.bin\0\0"; the second
    // null at the end closes the list.
    std::wstring strPattern = Widen(filter.strPattern);
    std::replace(strPattern.begin(), strPattern.end(), L' ', L';');
    std::wstring strFilter = Widen(filter.strName);
    strFilter.push_back(L'\0');
    strFilter += strPattern;
    strFilter.push_back(L'\0');
    strFilter.push_back(L'\0');
    return strFilter;
}

DWORD OpenChooserFlags(bool bMustExist) {
    return OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING |
           (bMustExist ? OFN_FILEMUSTEXIST : OFN_PATHMUSTEXIST);
}

std::wstring WindowText(HWND hWnd) {
    std::wstring strText(static_cast<std::size_t>(::GetWindowTextLengthW(hWnd)) + 1, L'\0');
    // The reported length may exceed the real one, so the text is cut to the count copied, which
    // also drops the terminating null.
    strText.resize(static_cast<std::size_t>(
        ::GetWindowTextW(hWnd, strText.data(), static_cast<int>(strText.size()))));
    return strText;
}

} // namespace toravel
