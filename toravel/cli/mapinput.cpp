/*
 * Opens what a map command reads and settles which LBAs it covers. CMapInput::Open goes from the
 * options to the map, then the range, then the rescue mapfile, and stops at the first step that
 * fails. The accessors hold usable values once it has returned kExitDone.
 */
#include "mapinput.h"

#include "cli/commandresult.h"
#include "formattext.h"
#include "texts.h"

namespace toravel::cli {

bool OpenInputMap(CFileMapping& map, const std::string& strPath, insight::EMapFormat nFormat,
                  std::uint64_t& nLbas, platform::FileIdentity& identity, Failure& failure) {
    std::string strFailure;
    std::string strReason;
    if (!insight::OpenMap(map, strPath, nFormat, nLbas, strFailure, strReason)) {
        failure = {strFailure, strReason};
        return false;
    }
    // The identity is asked of the open map, not of the path, so it belongs to the very file being
    // read.
    if (!map.QueryIdentity(identity)) {
        failure =
            SystemFailure(FormatText(texts::kOpenFailed, {strPath}), platform::LastSystemError());
        return false;
    }
    return true;
}

std::optional<insight::LbaRange> RangeWithin(const RangeOption& option, std::uint64_t nLbas,
                                             const std::string& strMap, bool bJson) {
    if (!option.range) {
        return insight::LbaRange{0, nLbas};
    }
    // End() is one past the last LBA: 100-199 has End() 200, which fits a map of 200 LBAs but not
    // one of 199.
    if (option.range->End() > nLbas) {
        ReportFailure({FormatText(texts::kRangePastMap, {option.strText, strMap, nLbas - 1}), {}},
                      bJson);
        return std::nullopt;
    }
    return option.range;
}

int CMapInput::Open(const std::string& strPath, insight::EMapFormat nFormat,
                    const RangeOption& range, const RescueOptions& rescue,
                    std::uint64_t nGivenSectorSize, bool bJson) {
    // Comes before any file is opened, as it needs the options alone.
    if (const int nExit = CheckSectorSizeUse(rescue); nExit != kExitDone) {
        return nExit;
    }
    m_strPath = strPath;
    m_nFormat = nFormat;
    Failure failure;
    if (!OpenInputMap(m_Map, strPath, nFormat, m_nLbas, m_Identity, failure)) {
        return ReportFailure(failure, bJson);
    }
    const std::optional<insight::LbaRange> within = RangeWithin(range, m_nLbas, strPath, bJson);
    if (!within) {
        return kExitFailed;
    }
    m_Range = *within;
    if (rescue.strMapfile.empty()) {
        return kExitDone;
    }
    return m_Rescue.Open(rescue, nGivenSectorSize, bJson);
}

InputFiles CMapInput::Files() const {
    // Identities and paths are matched by index, so both lists must grow together.
    InputFiles files = {{m_Identity}, {m_strPath}};
    m_Rescue.AddInput(files.identities, files.paths);
    return files;
}

} // namespace toravel::cli
