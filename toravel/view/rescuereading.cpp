#include "rescuereading.h"

#include "formattext.h"
#include "insight/failurereason.h"
#include "platform/platform.h"
#include "texts.h"

#include <atomic>
#include <random>
#include <system_error>
#include <vector>

namespace toravel::view {

using namespace insight;

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string strText = path.u8string();
    return std::string(strText.begin(), strText.end());
}

// Copies the file open at hSource, to its end, into a new file of the system's temporary folder:
// its path, with hCopy left open for writing (so that it is not gone before it is opened again);
// empty when no such file can be made or written.
std::string CopyToTemporary(platform::Handle hSource, platform::Handle& hCopy) {
    static std::atomic<unsigned> s_nCopies = 0;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        return {};
    }
    std::string strCopy;
    hCopy = platform::kInvalidHandle;
    for (int nTry = 0; nTry < 8 && hCopy == platform::kInvalidHandle; ++nTry) {
        strCopy = Utf8(folder / ("toravel-view-" + std::to_string(std::random_device()()) + "-" +
                                 std::to_string(s_nCopies++) + ".mapfile"));
        hCopy = platform::CreateNewFile(strCopy);
    }
    if (hCopy == platform::kInvalidHandle) {
        return {};
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uint64_t nOffset = 0;
    std::size_t nRead = 0;
    do {
        if (!platform::ReadUpTo(hSource, buffer.data(), buffer.size(), nOffset, nRead) ||
            !platform::WriteAt(hCopy, buffer.data(), nRead, nOffset)) {
            platform::RemoveFile(strCopy);
            platform::CloseHandle(hCopy);
            hCopy = platform::kInvalidHandle;
            return {};
        }
        nOffset += nRead;
    } while (nRead == buffer.size());
    return strCopy;
}

} // namespace

FileStamp StampOf(const std::string& strPath) {
    FileStamp stamp;
    std::error_code error;
    const std::filesystem::path path = platform::PathFromUtf8(strPath);
    stamp.nSize = std::filesystem::file_size(path, error);
    if (error) {
        return {};
    }
    stamp.time = std::filesystem::last_write_time(path, error);
    stamp.bExists = !error;
    return stamp;
}

bool ReadRescue(CFileMapping& map, const CMapSummary& mapSummary, const std::string& strPath,
                RescueReading& reading, std::string& strFailure) {
    reading.strPath = strPath;
    // The stamp before the read: a save that lands during it is read again at the next look.
    reading.readStart = std::filesystem::file_time_type::clock::now();
    reading.stamp = StampOf(strPath);
    // The mapfile's bytes are copied to a file of the view's own, which the index reads and keeps
    // open: the mapfile itself is open only for the copy, so that ddrescue can rename a new file
    // over it at any time (Windows refuses that while any handle is open on the old one). The
    // copy's name goes at once; the file itself when the index lets go of it.
    const platform::Handle hSource =
        platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    if (hSource == platform::kInvalidHandle ||
        !platform::QueryFileIdentity(hSource, reading.identity)) {
        const int nError = platform::LastSystemError();
        if (hSource != platform::kInvalidHandle) {
            platform::CloseHandle(hSource);
        }
        strFailure = WithReason(FormatText(texts::kOpenFailed, {strPath}), OpenReason(nError));
        return false;
    }
    platform::Handle hCopy = platform::kInvalidHandle;
    reading.strCopyPath = CopyToTemporary(hSource, hCopy);
    platform::CloseHandle(hSource);
    // Where no copy can be made, the mapfile itself is read and kept.
    const std::string strRead = reading.strCopyPath.empty() ? strPath : reading.strCopyPath;
    auto pIndex = std::make_shared<ddrescue::CRescueMapIndex>();
    ddrescue::CRescueMapIndex& index = *pIndex;
    bool bRead = index.Open(strRead, strFailure, ScanThreads());
    if (hCopy != platform::kInvalidHandle) {
        platform::RemoveFile(reading.strCopyPath);
        platform::CloseHandle(hCopy);
    }
    ESectorSizeSource nSource = ESectorSizeSource::Default;
    bRead = bRead && ChooseSectorSize(index, 0, reading.nSectorSize, nSource, strFailure);
    CRescueStats stats(mapSummary.Format(), reading.nSectorSize);
    if (!bRead || !reading.summary.Build(map, mapSummary, index, stats, strFailure)) {
        const std::string strReason = FailureReason(strFailure, platform::LastSystemError());
        strFailure = WithReason(NameMapfile(reading.strCopyPath, strPath, strFailure), strReason);
        return false;
    }
    for (unsigned h = 0; h < 16; ++h) {
        reading.heads[h] = stats.Head(h);
    }
    reading.nCurrentPos = index.Heading().nCurrentPos;
    reading.cCurrentStatus = index.Heading().cCurrentStatus;
    reading.nCurrentPass = index.Heading().nCurrentPass;
    reading.nSectorSizeFrom = nSource;
    reading.nBeyondMap = stats.BeyondMap();
    reading.bAllFinished =
        index.StatusBytes(ddrescue::ERescueStatus::Finished) == index.End() - index.Begin();
    reading.pIndex = std::move(pIndex);
    return true;
}

std::string NameMapfile(const std::string& strCopyPath, const std::string& strPath,
                        std::string strText) {
    for (std::size_t nAt = strCopyPath.empty() ? std::string::npos : strText.find(strCopyPath);
         nAt != std::string::npos; nAt = strText.find(strCopyPath, nAt + strPath.size())) {
        strText.replace(nAt, strCopyPath.size(), strPath);
    }
    return strText;
}

bool IsCurrent(const RescueReading& reading) {
    return reading.pIndex != nullptr && StampOf(reading.strPath) == reading.stamp;
}

EFileLook LookAt(const std::string& strPath, std::string& strFailure) {
    const platform::Handle hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    if (hFile == platform::kInvalidHandle) {
        strFailure = WithReason(FormatText(texts::kOpenFailed, {strPath}),
                                OpenReason(platform::LastSystemError()));
        return EFileLook::Refused;
    }
    char szStart[4096];
    std::size_t nRead = 0;
    const bool bRead = platform::ReadUpTo(hFile, szStart, sizeof szStart, 0, nRead);
    const int nError = platform::LastSystemError();
    platform::CloseHandle(hFile);
    if (!bRead) {
        strFailure = FormatText(texts::kLoadFailed, {strPath});
        strFailure = WithReason(strFailure, FailureReason(strFailure, nError));
        return EFileLook::Refused;
    }
    if (nRead == 0 || !(szStart[0] == '#' || (szStart[0] >= '0' && szStart[0] <= '9'))) {
        return EFileLook::Map;
    }
    bool bLineBreak = false;
    for (std::size_t i = 0; i < nRead; ++i) {
        const auto c = static_cast<unsigned char>(szStart[i]);
        if (c == '\n') {
            bLineBreak = true;
        } else if (c < 0x20 && c != '\r' && c != '\t') {
            return EFileLook::Map;
        }
    }
    return bLineBreak ? EFileLook::Mapfile : EFileLook::Map;
}

} // namespace toravel::view
