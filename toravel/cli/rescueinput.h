// What the map commands read with --mapfile: the GNU ddrescue mapfile, checked, and the sector
// size that maps LBAs to its bytes.
#pragma once

#include "ddrescue/rescueindex.h"
#include "insight/rescuestats.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
} // namespace CLI

namespace toravel::cli {

// --mapfile and --sector-size as given; both empty when not.
struct RescueOptions {
    std::string strMapfile;
    std::string strSectorSize;
};

// Adds --mapfile and --sector-size to a command that has no --sector-size of its own.
void AddRescueOptions(CLI::App& command, RescueOptions& options);

// The usage error for --sector-size without --mapfile on a command whose sector size only
// serves the mapfile; kExitDone when there is none.
int CheckSectorSizeUse(const RescueOptions& options);

// A rescue mapfile read whole and checked, with the sector size that maps LBAs to its bytes.
class CRescueInput {
public:
    // Checks --sector-size (nGivenSectorSize: a size already parsed, 0 for none) and reads the
    // mapfile. kExitDone when it is ready, else the exit status after the usage error or the
    // failure has been reported (with bJson as a JSON object too).
    int Open(const RescueOptions& options, std::uint64_t nGivenSectorSize, bool bJson);

    bool IsOpen() const { return m_bOpen; }
    const ddrescue::CRescueMapIndex& Index() const { return m_Index; }
    // Adds the mapfile to the inputs an output is checked against, when it is open.
    void AddInput(std::vector<platform::FileIdentity>& inputs,
                  std::vector<std::string>& inputPaths) const;
    std::uint64_t SectorSize() const { return m_nSectorSize; }
    insight::ESectorSizeSource SectorSizeSource() const { return m_nSource; }
    // "ddrescue 映射…，扇区大小 512 字节（…）": which mapfile and which sector size, and whence.
    std::string Title() const;
    // "given", "commandLine" or "default", for the JSON reports.
    const char* SectorSizeSourceName() const;

private:
    bool m_bOpen = false;
    platform::FileIdentity m_Identity;
    ddrescue::CRescueMapIndex m_Index;
    std::uint64_t m_nSectorSize = 0;
    insight::ESectorSizeSource m_nSource = insight::ESectorSizeSource::Default;
};

} // namespace toravel::cli
