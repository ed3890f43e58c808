#include "toraveldlg.h"

#include "outputfailure.h"
#include "pathtext.h"
#include "platform/platform.h"
#include "platform/systemreason.h"
#include "texts.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace toravel {

namespace {

// The edit boxes of the three rows, top to bottom.
constexpr int kPathIds[] = {kIdcUdmaPath, kIdcVelmarPath, kIdcParamsPath};

// Whether strPath ends in strExtension, in any case ("x.BIN" ends in ".bin").
bool HasExtension(const std::string& strPath, std::string_view strExtension) {
    if (strPath.size() <= strExtension.size()) {
        return false;
    }
    const std::string_view strTail(strPath.data() + strPath.size() - strExtension.size(),
                                   strExtension.size());
    return std::equal(strTail.begin(), strTail.end(), strExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

bool IsRegularFile(const std::string& strPath) {
    std::error_code error;
    return std::filesystem::is_regular_file(platform::PathFromUtf8(strPath), error);
}

// The regular file named strBase followed by strExtension in any case ("DISK2" and ".Map" find
// DISK2.MAP): that exact spelling when the folder has it, else the first such name of the folder
// in name order; empty when there is none. Windows' names ignore case already, so there the exact
// spelling names the file (and listing the folder would bring a few hundred KiB of the C++
// library into the program).
std::string MatchingFile(const std::string& strBase, std::string_view strExtension) {
    const std::string strExact = strBase + std::string(strExtension);
#ifdef _WIN32
    return IsRegularFile(strExact) ? strExact : std::string();
#else
    const std::size_t nSlash = strBase.find_last_of('/');
    // The folder with its last separator (empty for the current folder), and the base name.
    const std::string strFolder = strBase.substr(0, nSlash == std::string::npos ? 0 : nSlash + 1);
    const std::string strLeaf = strBase.substr(strFolder.size());
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator
             it(platform::PathFromUtf8(strFolder.empty() ? "." : strFolder), error),
         end;
         !error && it != end; it.increment(error)) {
        const std::u8string strName8 = it->path().filename().u8string();
        const std::string strName(strName8.begin(), strName8.end());
        if (strName.size() == strLeaf.size() + strExtension.size() &&
            strName.compare(0, strLeaf.size(), strLeaf) == 0 &&
            HasExtension(strName, strExtension) && IsRegularFile(strFolder + strName)) {
            names.push_back(strName);
        }
    }
    if (names.empty()) {
        // A folder that cannot be listed may still hold the file under its exact name.
        return IsRegularFile(strExact) ? strExact : std::string();
    }
    if (std::find(names.begin(), names.end(), strLeaf + std::string(strExtension)) != names.end()) {
        return strExact;
    }
    return strFolder + *std::min_element(names.begin(), names.end());
#endif
}

void SetPathMember(CConvertJob& job, int nEditId, const std::string& strPath) {
    switch (nEditId) {
    case kIdcUdmaPath:
        job.SetUdmaMapPath(strPath);
        break;
    case kIdcVelmarPath:
        job.SetVelmarMapPath(strPath);
        break;
    case kIdcParamsPath:
        job.SetParamsPath(strPath);
        break;
    default:
        break;
    }
}

} // namespace

CToravelDlg::~CToravelDlg() {
    assert(m_pWnd == nullptr && "Detach before destroying the dialog");
    JoinWorker();
}

void CToravelDlg::Attach(CDialogWindow& wnd) {
    m_pWnd = &wnd;
    OnInitDialog();
}

void CToravelDlg::Detach() {
    if (m_pWnd == nullptr) {
        return;
    }
    // A worker may still be reporting through the window: serve it until it has returned.
    m_pWnd->ServeUntil([this] { return !m_bWorkerRunning.load(); });
    JoinWorker();
    m_pWnd = nullptr;
}

void CToravelDlg::JoinWorker() {
    if (m_Worker.joinable()) {
        m_Worker.join();
    }
}

bool CToravelDlg::OnInitDialog() {
    UpdateData(false);
    m_pWnd->AppendMapViewMenu(kIdmMapView, texts::kViewMenuEntry);
    m_pWnd->AppendSystemMenu(kIdmAboutBox, texts::kAboutMenu);
    m_pWnd->SetProgressRange(0, 100);
    m_pWnd->SetProgressPos(0);
    return true;
}

bool CToravelDlg::PreTranslateMessage(unsigned nMessage, unsigned nKey) {
    return nMessage == kWmKeyDown && (nKey == kVkEscape || nKey == kVkReturn);
}

bool CToravelDlg::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0) == kIdmMapView) {
        const std::string strUdma = m_pWnd->GetItemText(kIdcUdmaPath);
        m_pWnd->ShowMapView(strUdma.empty() ? m_pWnd->GetItemText(kIdcVelmarPath) : strUdma);
        return true;
    }
    if ((nID & 0xFFF0) != kIdmAboutBox) {
        return false;
    }
    m_pWnd->ShowAboutBox();
    return true;
}

void CToravelDlg::OnTimer(int nIDEvent) {
    if (nIDEvent == kCloseTimer) {
        OnCloseTimer();
    } else if (nIDEvent == kProgressTimer) {
        OnProgressTimer();
    }
}

void CToravelDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        SetPaths({m_pWnd->GetItemText(kIdcUdmaPath), m_pWnd->GetItemText(kIdcVelmarPath),
                  m_pWnd->GetItemText(kIdcParamsPath)});
        return;
    }
    const ConvertPaths paths = GetPaths();
    m_pWnd->SetItemText(kIdcUdmaPath, paths.strUdmaMapPath);
    m_pWnd->SetItemText(kIdcVelmarPath, paths.strVelmarMapPath);
    m_pWnd->SetItemText(kIdcParamsPath, paths.strParamsPath);
}

void CToravelDlg::OnBnClickedStart() {
    UpdateData(true);
    StartConvert();
}

bool CToravelDlg::StartConvert() {
    const ConvertPaths paths = GetPaths();
    const std::pair<const std::string*, const char*> checks[] = {
        {&paths.strUdmaMapPath, texts::kChooseUdmaMap},
        {&paths.strVelmarMapPath, texts::kChooseVelmarMap},
        {&paths.strParamsPath, texts::kChooseParams},
    };
    for (const auto& [pstrPath, pszRefusal] : checks) {
        if (pstrPath->empty()) {
            // The bar says nothing of a run that never started.
            m_pWnd->SetProgressPos(0);
            m_pWnd->ShowMessage(pszRefusal, kMbIconInformation);
            return false;
        }
    }
    // A worker still finishing its last report counts as running, so runs never overlap.
    if (m_bConverting.load() != 0 || m_bWorkerRunning.load()) {
        m_pWnd->ShowMessage(texts::kBusy, kMbIconInformation);
        return false;
    }
    JoinWorker(); // past its last call into the window already
    // Running from here on, before the thread exists: a second Start is refused, and Cancel or
    // a close request act on the run instead of ending the dialog under it.
    m_bConverting.store(1);
    m_bWorkerRunning.store(true);
    try {
        m_Worker = std::thread([this] {
            ConvertThreadProc(static_cast<CConvertJob*>(this));
            m_pWnd->RunOnWindowThread([this] { OnWorkerFinished(); });
        });
    } catch (const std::system_error&) {
        m_bWorkerRunning.store(false);
        m_bConverting.store(0);
        m_pWnd->SetProgressPos(0);
        m_pWnd->ShowMessage(texts::kThreadFailed, kMbIconInformation);
        return false;
    }
    return true;
}

void CToravelDlg::OnBnClickedCancelConvert() {
    if (m_bConverting.load() == 0) {
        EndDialog();
        return;
    }
    if (m_bCancelRequested.load() != 0) {
        m_pWnd->ShowMessage(texts::kCancelPending, kMbIconInformation);
        return;
    }
    m_bCancelRequested.store(1);
    m_pWnd->SetItemText(kIdcStatus, texts::kCancelling);
}

void CToravelDlg::OnCancel() {
    if (m_bConverting.load() == 0) {
        EndDialog();
        return;
    }
    if (m_bStopRequested.load() != 0) {
        m_pWnd->ShowMessage(texts::kStopPending, kMbIconInformation);
        return;
    }
    m_nElapsedMs.store(0);
    m_bStopRequested.store(1);
    m_bCancelRequested.store(1);
    m_pWnd->KillTimer(kProgressTimer);
    m_pWnd->SetTimer(kCloseTimer, 1000);
    m_pWnd->SetItemText(kIdcStatus, texts::kStopping);
}

void CToravelDlg::OnCloseTimer() {
    if (m_bConverting.load() != 0) {
        return;
    }
    m_pWnd->KillTimer(kCloseTimer);
    EndDialog();
}

void CToravelDlg::EndDialog() {
    if (m_bWorkerRunning.load()) {
        m_bEndPending = true; // ends once the job has made its last report
        return;
    }
    // A notice still open (a close request answered while the run stopped) ends with the dialog.
    m_pWnd->CloseMessageBoxes();
    m_pWnd->EndDialog(kIdCancel);
}

void CToravelDlg::OnWorkerFinished() {
    m_bWorkerRunning.store(false);
    if (m_bEndPending) {
        m_bEndPending = false;
        EndDialog();
    }
}

void CToravelDlg::Browse(const FileFilter& filter, const std::string& strTitle, int nEditId) {
    // Both maps must exist (the job never creates one); the params file may be a new one.
    const std::optional<std::string> strPath =
        m_pWnd->ChooseFile(strTitle, filter, InitialFolder(nEditId), nEditId != kIdcParamsPath);
    if (!strPath) {
        return;
    }
    m_strLastFolder = FolderOf(*strPath);
    // Only this row changes (and empty rows its matching files fill): text typed into the other
    // boxes stays as typed.
    SetRowPath(nEditId, *strPath);
}

std::string CToravelDlg::InitialFolder(int nEditId) const {
    std::string strFolder = FolderOf(m_pWnd->GetItemText(nEditId));
    for (int nId : kPathIds) {
        if (strFolder.empty() && nId != nEditId) {
            strFolder = FolderOf(m_pWnd->GetItemText(nId));
        }
    }
    return strFolder.empty() ? m_strLastFolder : strFolder;
}

void CToravelDlg::SetRowPath(int nEditId, const std::string& strPath) {
    SetPathMember(*this, nEditId, strPath);
    m_pWnd->SetItemText(nEditId, strPath);
    if (nEditId != kIdcUdmaPath || !HasExtension(strPath, ".bin")) {
        return;
    }
    const std::string strBase = strPath.substr(0, strPath.size() - 4);
    const std::pair<int, const char*> matches[] = {{kIdcVelmarPath, ".Map"},
                                                   {kIdcParamsPath, ".Params"}};
    for (const auto& [nId, pszExtension] : matches) {
        if (!m_pWnd->GetItemText(nId).empty()) {
            continue;
        }
        const std::string strMatch = MatchingFile(strBase, pszExtension);
        if (!strMatch.empty()) {
            SetPathMember(*this, nId, strMatch);
            m_pWnd->SetItemText(nId, strMatch);
        }
    }
}

void CToravelDlg::OnDropFiles(const std::vector<std::string>& files, int nTargetId) {
    if (files.empty() || m_bConverting.load() != 0 || m_bWorkerRunning.load()) {
        return;
    }
    if (std::find(std::begin(kPathIds), std::end(kPathIds), nTargetId) != std::end(kPathIds)) {
        SetRowPath(nTargetId, files.front());
        return;
    }
    const std::pair<const char*, int> rows[] = {
        {".bin", kIdcUdmaPath}, {".Map", kIdcVelmarPath}, {".Params", kIdcParamsPath}};
    for (const std::string& strFile : files) {
        for (const auto& [pszExtension, nId] : rows) {
            if (HasExtension(strFile, pszExtension)) {
                SetRowPath(nId, strFile);
                break;
            }
        }
    }
}

void CToravelDlg::OnBnClickedBrowseUdma() {
    Browse({"UDMA Map.bin File", "*.bin"}, "请选择UDMA Map 文件", kIdcUdmaPath);
}

void CToravelDlg::OnBnClickedBrowseVelmar() {
    Browse({"Kestrix.Map File", "*.Map"}, "请选择Kestrix.Map文件路径", kIdcVelmarPath);
}

void CToravelDlg::OnBnClickedBrowseParams() {
    Browse({"Kestrix.Params File", "*.Params"}, "请选择Kestrix.Params文件路径", kIdcParamsPath);
}

void CToravelDlg::SetStatusText(const std::string& strText) {
    m_pWnd->RunOnWindowThread([&] { m_pWnd->SetItemText(kIdcStatus, strText); });
}

void CToravelDlg::SetProgressPos(int nPos) {
    m_pWnd->RunOnWindowThread([&] { m_pWnd->SetProgressPos(nPos); });
}

void CToravelDlg::StartProgressTimer() {
    m_pWnd->RunOnWindowThread([&] { m_pWnd->SetTimer(kProgressTimer, 1000); });
}

void CToravelDlg::StopProgressTimer() {
    m_pWnd->RunOnWindowThread([&] { m_pWnd->KillTimer(kProgressTimer); });
}

void CToravelDlg::ShowMessageBox(const std::string& strText, std::uint32_t nType) {
    m_pWnd->RunOnWindowThread([&] { m_pWnd->ShowMessage(strText, nType); });
}

void CToravelDlg::ShowFailureBox(const std::string& strText, int nSystemError) {
    // A reason of the run's own (a params file's size) comes before the system's.
    const std::string strReason =
        LastRun().strReason.empty() ? SystemReason(nSystemError) : LastRun().strReason;
    // A run refused or failed has written nothing to show progress of.
    SetProgressPos(0);
    ShowMessageBox(FailureMessage({strText, strReason}), kMbIconInformation);
}

} // namespace toravel
