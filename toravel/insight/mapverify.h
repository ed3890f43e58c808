// Checking, without writing anything, that a Velmar map is the conversion of a UDMA map and that a
// params file records the head count.
#pragma once

#include "insight/mapsource.h"

#include <cstdint>
#include <optional>
#include <string>

namespace toravel::insight {

struct VerifyResult {
    std::uint64_t nLbas = 0;
    std::uint64_t nDiffering = 0;        // LBAs whose destination byte is not the translation
    std::uint64_t nFirstDiffering = 0;   // meaningful only when nDiffering > 0
    unsigned nHeadCount = 0;             // distinct heads of the source
    std::optional<unsigned> nParamsByte; // byte 212 of the params file, when one was given
    bool MapsMatch() const { return nDiffering == 0; }
    bool ParamsMatch() const { return !nParamsByte || *nParamsByte == nHeadCount; }
    bool Matches() const { return MapsMatch() && ParamsMatch(); }
};

// Compares the destination with the translation of the source, LBA by LBA, and byte 212 of the
// params file (when strParams is not empty) with the source's head count. False, with the
// conversion's refusal text in strFailure, when a file cannot be opened or read, the source is
// too short, or the destination's size does not match; a params file shorter than 213 bytes reads
// as 0 there, as the conversion would see it. Runs on nThreads threads (0: ScanThreads()).
bool VerifyConversion(const std::string& strSource, const std::string& strDest,
                      const std::string& strParams, VerifyResult& result,
                      const ProgressFunction& fnProgress, std::string& strFailure,
                      unsigned nThreads = 0);

} // namespace toravel::insight
