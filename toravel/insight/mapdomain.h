// A GNU ddrescue domain mapfile from a map: the LBAs of the chosen heads (and codes) finished,
// all others non-tried, in bytes; with a rescue mapfile, less what it already has finished.
#pragma once

#include "insight/mapsource.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace toravel::ddrescue {
class CRescueMapIndex;
}

namespace toravel::insight {

struct DomainChoice {
    std::uint16_t nHeads = 0;      // bit h: head h (0 to 14), bit 15: no head
    std::uint16_t nCodes = 0xFFFF; // bit c: code c, numbered as in the UDMA map
    bool bInvert = false;          // swap the finished and the non-tried LBAs
    std::uint64_t nSectorSize = 512;
    char cOther = '?';                // the status of the LBAs not chosen
    const char* pszPurpose = nullptr; // what the file is for (DomainHeading); a domain's if null
};

struct DomainSummary {
    std::uint64_t nChosenLbas = 0;   // LBAs chosen by head and code (and --invert)
    std::uint64_t nBlocks = 0;       // lines of the block list
    std::uint64_t nChosenBlocks = 0; // of them, the blocks marked finished
    std::uint64_t nDomainBytes = 0;  // bytes marked finished
    std::uint64_t nRescuedBytes = 0; // bytes of chosen LBAs left out as already rescued
};

// The comment lines a domain mapfile has for what it is for, after "Created by".
extern const char* const kDomainPurpose;

// Writes the lines a mapfile of toravel-cli begins with: the comments (strCreator, strPurpose,
// which holds whole comment lines, strCommandLine, strTime) and the status line (position 0,
// finished, pass 1).
void WriteDomainHeading(std::ostream& out, const std::string& strCreator,
                        const std::string& strPurpose, const std::string& strCommandLine,
                        const std::string& strTime);
// One line of a block list, as ddrescue writes it.
std::string DomainBlockLine(std::uint64_t nPos, std::uint64_t nSize, char cStatus);

// Writes the mapfile of the LBAs of range to out: the comment header (strCreator, what the file
// is for, strCommandLine, strTime), the status line (position 0, finished, pass 1) and the block
// list from byte 0 to the range's end, adjacent LBAs of one status merged into one block; only
// LBAs of the range are chosen, the bytes before it are non-tried. With pRescue, the bytes it
// holds as finished ('+') are left out of the domain, to the byte. The range is read on nThreads
// threads (0: ScanThreads()), the blocks written in order. False with strFailure as ScanMap or the
// rescue cursor gives it, or "文件%s的 LBA 数乘以扇区大小超出 2^64 字节！". Stops reading early
// once out has failed, and is true then: the caller looks at out.
bool WriteDomain(CFileMapping& map, const LbaRange& range, EMapFormat nFormat,
                 const DomainChoice& choice, const std::string& strCreator,
                 const std::string& strCommandLine, const std::string& strTime, std::ostream& out,
                 DomainSummary& summary, const ProgressFunction& fnProgress,
                 std::string& strFailure, const ddrescue::CRescueMapIndex* pRescue = nullptr,
                 unsigned nThreads = 0);
// The whole map: LBAs [0, nLbas).
inline bool WriteDomain(CFileMapping& map, std::uint64_t nLbas, EMapFormat nFormat,
                        const DomainChoice& choice, const std::string& strCreator,
                        const std::string& strCommandLine, const std::string& strTime,
                        std::ostream& out, DomainSummary& summary,
                        const ProgressFunction& fnProgress, std::string& strFailure,
                        const ddrescue::CRescueMapIndex* pRescue = nullptr, unsigned nThreads = 0) {
    return WriteDomain(map, LbaRange{0, nLbas}, nFormat, choice, strCreator, strCommandLine,
                       strTime, out, summary, fnProgress, strFailure, pRescue, nThreads);
}

} // namespace toravel::insight
