// CMapInput: what a map command reads, opened the one way every command opens it: the map, the
// LBAs of it the command reads, and the rescue mapfile when one is given.
#pragma once

#include "cli/optionnumbers.h"
#include "cli/rescueinput.h"
#include "insight/mapsource.h"
#include "mapping/filemapping.h"
#include "outputfailure.h"
#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace toravel::cli {

// Opens the map for reading with its identity, for the output's check; false with the failure.
bool OpenInputMap(CFileMapping& map, const std::string& strPath, insight::EMapFormat nFormat,
                  std::uint64_t& nLbas, platform::FileIdentity& identity, Failure& failure);

// The LBAs a command reads of strMap, a map of nLbas LBAs: those of --range, or the whole map
// without it. Nothing, after the failure "范围 %s 超出文件%s的 LBA 数…！" has been reported (with
// bJson as a JSON object too), when the range ends past the map's last LBA.
std::optional<insight::LbaRange> RangeWithin(const RangeOption& option, std::uint64_t nLbas,
                                             const std::string& strMap, bool bJson);

// The files an output is checked against, and their paths in the same order.
struct InputFiles {
    std::vector<platform::FileIdentity> identities;
    std::vector<std::string> paths;
};

class CMapInput {
public:
    // Refuses a sector size without a mapfile (CheckSectorSizeUse), opens the map strPath in
    // nFormat and checks range against it, then reads the mapfile that rescue names, if any
    // (nGivenSectorSize as CRescueInput::Open takes it). kExitDone when all is ready, else the
    // exit status after the usage error or the failure has been reported (with bJson as a JSON
    // object too).
    int Open(const std::string& strPath, insight::EMapFormat nFormat, const RangeOption& range,
             const RescueOptions& rescue, std::uint64_t nGivenSectorSize, bool bJson);

    CFileMapping& Map() { return m_Map; }
    const std::string& Path() const { return m_strPath; }
    insight::EMapFormat Format() const { return m_nFormat; }
    // The map's LBAs.
    std::uint64_t Lbas() const { return m_nLbas; }
    // The LBAs the command reads: the range's, or the whole map.
    const insight::LbaRange& Range() const { return m_Range; }
    // The rescue mapfile, open when one was given.
    const CRescueInput& Rescue() const { return m_Rescue; }
    // The files an output is checked against: the map, then the mapfile when open.
    InputFiles Files() const;

private:
    CFileMapping m_Map;
    std::string m_strPath;
    insight::EMapFormat m_nFormat = insight::EMapFormat::Udma;
    std::uint64_t m_nLbas = 0;
    insight::LbaRange m_Range;
    platform::FileIdentity m_Identity;
    CRescueInput m_Rescue;
};

} // namespace toravel::cli
