#include "mapdomain.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace toravel::insight {

namespace {

void WriteBlock(std::ostream& out, std::uint64_t nPos, std::uint64_t nSize, bool bFinished) {
    char szLine[64];
    std::snprintf(szLine, sizeof szLine, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", nPos, nSize,
                  bFinished ? '+' : '?');
    out << szLine;
}

} // namespace

bool WriteDomain(CFileMapping& map, std::uint64_t nLbas, EMapFormat nFormat,
                 const DomainChoice& choice, const std::string& strCreator,
                 const std::string& strCommandLine, const std::string& strTime, std::ostream& out,
                 DomainSummary& summary, const ProgressFunction& fnProgress,
                 std::string& strFailure) {
    std::array<bool, 256> bChosen{};
    for (unsigned v = 0; v < 256; ++v) {
        const bool bHead = (choice.nHeads >> HeadOf(static_cast<std::uint8_t>(v), nFormat)) & 1u;
        const bool bCode = (choice.nCodes >> CodeOf(static_cast<std::uint8_t>(v), nFormat)) & 1u;
        bChosen[v] = (bHead && bCode) != choice.bInvert;
    }
    // ddrescue reads the comments as comments; they tell a reader which kind of mapfile this is.
    out << "# Mapfile. Created by " << strCreator << "\n"
        << "# A domain for ddrescue --domain-mapfile (-m), not a rescue mapfile. Finished (+):\n"
        << "# the LBAs the command line chose, heads and codes numbered as in the UDMA map.\n"
        << "# Command line: " << strCommandLine << "\n"
        << "# Start time:   " << strTime << "\n"
        << "# Current time: " << strTime << "\n"
        << "# Finished\n"
        << "# current_pos  current_status  current_pass\n"
        << "0x00000000     +               1\n"
        << "#      pos        size  status\n";

    summary = DomainSummary();
    const std::uint64_t nSector = choice.nSectorSize;
    std::uint64_t nStart = 0;
    bool bCurrent = false;
    const auto block = [&](std::uint64_t nEnd) {
        WriteBlock(out, nStart * nSector, (nEnd - nStart) * nSector, bCurrent);
        ++summary.nBlocks;
        summary.nChosenBlocks += bCurrent ? 1 : 0;
    };
    const bool bRead = StreamMap(
        map, nLbas,
        [&](const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba) {
            std::size_t i = 0;
            if (nFirstLba == 0) {
                bCurrent = bChosen[pBytes[0]];
            }
            for (;;) {
                const std::size_t nRunStart = i;
                while (i < nCount && bChosen[pBytes[i]] == bCurrent) {
                    ++i;
                }
                if (bCurrent) {
                    summary.nChosenLbas += i - nRunStart;
                }
                if (i == nCount) {
                    return static_cast<bool>(out); // no reading on for an output that failed
                }
                const std::uint64_t nLba = nFirstLba + i;
                block(nLba);
                nStart = nLba;
                bCurrent = !bCurrent;
            }
        },
        fnProgress, strFailure);
    if (!bRead) {
        return false;
    }
    block(nLbas);
    out.flush();
    return true;
}

} // namespace toravel::insight
