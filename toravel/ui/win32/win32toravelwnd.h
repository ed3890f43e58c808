// CWin32ToravelWnd: the main dialog's window on the Windows API, built from dialog template 102.
// It forwards its messages to CToravelDlg and offers it the window operations; it decides nothing
// itself.
#pragma once

#include "dialog/toraveldlg.h"

#include <functional>
#include <optional>
#include <string>
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

namespace toravel {

class CWin32ToravelWnd : public CDialogWindow {
public:
    // Asks for one file to open: owner, title, a filter in the form "name\0pattern\0\0", the
    // folder to open in (empty: the system's choice) and the OPENFILENAME flags. Returns the full
    // path, or nothing when the user cancelled or the chooser failed.
    using FileChooser = std::function<std::optional<std::wstring>(
        HWND hOwner, const std::wstring& strTitle, const std::wstring& strFilter,
        const std::wstring& strInitialDir, DWORD nFlags)>;

    // dlg must outlive the window; hInstance holds the templates (the executable by default).
    explicit CWin32ToravelWnd(CToravelDlg& dlg, HINSTANCE hInstance = nullptr);
    // Serves a worker that is still running until it has returned, then destroys the window.
    ~CWin32ToravelWnd() override;
    CWin32ToravelWnd(const CWin32ToravelWnd&) = delete;
    CWin32ToravelWnd& operator=(const CWin32ToravelWnd&) = delete;

    // Creates the window, shown and centred, and runs it until it ends; returns its result (-1
    // when it cannot be created).
    INT_PTR DoModal();
    // Creates the window without running it: the caller serves it (ServeUntil). False when it
    // cannot be created.
    bool Create();

    HWND GetSafeHwnd() const { return m_hWnd; }
    // The result EndDialog gave, once the dialog has ended.
    std::optional<int> Result() const { return m_nResult; }
    // Replaces the file chooser of the Browse buttons (the default is GetOpenFileNameW).
    void SetFileChooser(FileChooser fnChooser) { m_fnChooseFile = std::move(fnChooser); }
    // The caption of message boxes: the executable's file name without its extension.
    static std::wstring AppName();
    // The status line's tooltip, which holds its whole text while the line shows it shortened.
    HWND GetStatusToolTip() const { return m_hStatusTip; }

    // CDialogWindow
    std::string GetItemText(int nId) const override;
    void SetItemText(int nId, const std::string& strText) override;
    void SetProgressRange(int nLower, int nUpper) override;
    void SetProgressPos(int nPos) override;
    void SetTimer(int nIDEvent, unsigned nElapseMs) override;
    void KillTimer(int nIDEvent) override;
    void ShowMessage(const std::string& strText, std::uint32_t nType) override;
    void CloseMessageBoxes() override;
    std::optional<std::string> ChooseFile(const std::string& strTitle, const FileFilter& filter,
                                          const std::string& strInitialDir,
                                          bool bMustExist) override;
    void AppendSystemMenu(unsigned nCommand, const std::string& strText) override;
    void AppendMapViewMenu(unsigned nCommand, const std::string& strText) override;
    void ShowMapView(const std::string& strMapPath) override;
    void ShowAboutBox() override;
    void EndDialog(int nResult) override;
    void ServeUntil(const std::function<bool()>& fnDone) override;
    void RunOnWindowThread(const std::function<void()>& fn) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam);
    // Hands the files dropped on the window, and the row they were dropped on, to the dialog.
    void OnDropFiles(HDROP hDrop);
    void OnCommand(int nId, int nCode);
    // One message of the dialog's loop: the dialog's key rule, then the dialog manager.
    void Dispatch(MSG& msg);
    // The tooltip of the status line, over the control's rectangle of the dialog (a static text
    // without SS_NOTIFY leaves the mouse to the dialog).
    void CreateStatusToolTip();
    // Shows m_strStatus in the status line: whole when it fits its two lines, else shortened in
    // the middle, with the whole text as the tooltip.
    void ShowStatus();

    CToravelDlg& m_Dlg;
    HINSTANCE m_hInstance;
    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    DWORD m_nThreadId = 0;
    HWND m_hStatusTip = nullptr;
    HFONT m_hUnsmoothedFont = nullptr; // the controls' font, the dialog's without smoothing
    FileChooser m_fnChooseFile;
    std::optional<int> m_nResult;
    std::wstring m_strStatus; // the status line's whole text
};

} // namespace toravel
