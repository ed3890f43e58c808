#include "outputfile.h"

#include "tempfiles.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace toravel::platform {

namespace {

// strPath without the end of its file name, so that the name keeps at most nBytes bytes; never
// cut inside a character of UTF-8.
std::string CutName(const std::string& strPath, std::size_t nBytes) {
    const std::size_t nName = PathFromUtf8(strPath).filename().u8string().size();
    if (nName <= nBytes || nName > strPath.size()) {
        return strPath;
    }
    std::size_t nEnd = strPath.size() - nName + nBytes;
    while (nEnd > strPath.size() - nName &&
           (static_cast<unsigned char>(strPath[nEnd]) & 0xC0) == 0x80) {
        --nEnd; // a continuation byte: the character it belongs to goes too
    }
    return strPath.substr(0, nEnd);
}

// A name for the temporary file beside strPath that no other run is likely to pick, and that the
// file system takes wherever it takes strPath's name: a name too long to add the suffix to is cut
// short first.
std::string TemporaryName(const std::string& strPath) {
    static std::atomic<std::uint32_t> s_nCounter = 0;
    std::uint32_t nRandom = s_nCounter.fetch_add(0x9E3779B9u);
    nRandom ^= static_cast<std::uint32_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    try {
        nRandom ^= std::random_device{}();
    } catch (...) {
        // The clock and the counter alone will do.
    }
    char szSuffix[16];
    const int nSuffix = std::snprintf(szSuffix, sizeof szSuffix, ".%06x.tmp", nRandom & 0xFFFFFFu);
    const std::size_t nMax = MaxFileNameBytes(strPath);
    const auto nSuffixBytes = static_cast<std::size_t>(nSuffix);
    return (nMax > nSuffixBytes ? CutName(strPath, nMax - nSuffixBytes) : strPath) + szSuffix;
}

} // namespace

COutputFile::~COutputFile() {
    Discard();
}

bool COutputFile::Fail(EFailure nFailure, int nSystemError) {
    m_nFailure = nFailure;
    m_nSystemError = nSystemError;
    return false;
}

bool COutputFile::Create(const std::string& strPath, const std::vector<FileIdentity>& inputs,
                         bool bReplace) {
    Discard();
    m_nFailure = EFailure::None;
    m_nSystemError = 0;
    m_strPath = strPath;
    m_bReplace = bReplace;

    // The name as it stands: opened, never waiting, and asked what it is.
    Handle hExisting = OpenFile(strPath, Access::ReadOnlyExisting);
    if (hExisting == kInvalidHandle) {
        const int nError = LastSystemError();
        if (nError == 0) {
            return Fail(EFailure::NotRegular, 0);
        }
        if (!IsMissingFileError(nError)) {
            return Fail(EFailure::System, nError);
        }
    } else {
        FileIdentity id;
        const bool bKnown = QueryFileIdentity(hExisting, id);
        const int nError = LastSystemError();
        CloseHandle(hExisting);
        if (!bKnown) {
            return Fail(EFailure::System, nError);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i] == id) {
                m_nSameInput = i;
                return Fail(EFailure::SameAsInput, 0);
            }
        }
        if (!bReplace) {
            return Fail(EFailure::Exists, 0);
        }
    }

    // Registered before it exists, so that no moment passes in which a stop would leave it.
    for (int nTry = 0; nTry < 16; ++nTry) {
        const std::string strTemporary = TemporaryName(strPath);
        m_nSlot = RegisterTemporaryFile(strTemporary);
        m_hFile = CreateNewFile(strTemporary);
        if (m_hFile != kInvalidHandle) {
            m_strTemporary = strTemporary;
            m_nWritten = 0;
            return true;
        }
        const int nError = LastSystemError();
        UnregisterTemporaryFile(m_nSlot);
        m_nSlot = -1;
        if (!IsExistsError(nError)) {
            return Fail(EFailure::System, nError);
        }
    }
    return Fail(EFailure::System, LastSystemError());
}

bool COutputFile::Write(const void* pBytes, std::size_t nLength) {
    if (m_hFile == kInvalidHandle) {
        return m_nFailure != EFailure::None ? false : Fail(EFailure::System, 0);
    }
    std::size_t nDone = 0;
    const bool bWritten = WriteAt(m_hFile, pBytes, nLength, m_nWritten, &nDone);
    m_nWritten += nDone;
    return bWritten || Fail(EFailure::System, LastSystemError());
}

bool COutputFile::Commit() {
    if (m_hFile == kInvalidHandle) {
        return m_nFailure != EFailure::None ? false : Fail(EFailure::System, 0);
    }
    if (!FlushFile(m_hFile)) {
        const int nError = LastSystemError();
        Discard();
        return Fail(EFailure::System, nError);
    }
    const bool bClosed = CloseHandle(m_hFile);
    m_hFile = kInvalidHandle;
    if (!bClosed) {
        const int nError = LastSystemError();
        Discard();
        return Fail(EFailure::System, nError);
    }
    if (!RenameFile(m_strTemporary, m_strPath, m_bReplace)) {
        const int nError = LastSystemError();
        Discard(); // nothing when the rename itself went through
        return Fail(IsExistsError(nError) ? EFailure::Exists : EFailure::System, nError);
    }
    UnregisterTemporaryFile(m_nSlot);
    m_nSlot = -1;
    m_strTemporary.clear();
    return true;
}

void COutputFile::Discard() {
    if (m_hFile != kInvalidHandle) {
        CloseHandle(m_hFile);
        m_hFile = kInvalidHandle;
    }
    if (!m_strTemporary.empty()) {
        RemoveFile(m_strTemporary);
        m_strTemporary.clear();
    }
    UnregisterTemporaryFile(m_nSlot);
    m_nSlot = -1;
}

} // namespace toravel::platform
