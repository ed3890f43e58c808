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
    std::uint64_t nDiffering = 0;      // LBAs whose destination byte is not the translation
    std::uint64_t nFirstDiffering = 0; // meaningful only when nDiffering > 0
    // At the first differing LBA: the source's byte, its translation, the destination's byte.
    std::uint8_t btSource = 0;
    std::uint8_t btExpected = 0;
    std::uint8_t btFound = 0;
    std::uint64_t nDestSize = 0;         // the destination's size in bytes, once it was opened
    unsigned nHeadCount = 0;             // distinct heads of the source
    std::optional<unsigned> nParamsByte; // byte 212 of the params file, when one was given
    // The destination (and the params file) were read from the storage device, past the system's
    // cache; false where the file system does not allow that and the cache was read instead.
    bool bUncached = false;
    // The same of each file: of the destination, and of the params file when one was read.
    bool bDestUncached = false;
    bool bParamsUncached = false;
    // Why the files were refused, the line under the refusal: a params file's size, or for a
    // file that cannot be opened what OpenReason says; empty where only the system's error says.
    std::string strReason;
    bool MapsMatch() const { return nDiffering == 0; }
    bool ParamsMatch() const { return !nParamsByte || *nParamsByte == nHeadCount; }
    bool Matches() const { return MapsMatch() && ParamsMatch(); }
};

// Compares the destination with the translation of the source, LBA by LBA, and byte 212 of the
// params file (when strParams is not empty) with the source's head count, reading the destination
// and the params file as the storage device holds them where it can. False, with the conversion's
// refusal text in strFailure, when a file cannot be opened (result.strReason saying why) or read,
// the source is too short, the destination's size does not match (result.strReason giving both
// sizes), the params file is one of the maps or is not one record of 248 bytes ("加载文件%s失败！",
// result.strReason giving its size). Runs on nThreads threads (0: ScanThreads()).
bool VerifyConversion(const std::string& strSource, const std::string& strDest,
                      const std::string& strParams, VerifyResult& result,
                      const ProgressFunction& fnProgress, std::string& strFailure,
                      unsigned nThreads = 0);

} // namespace toravel::insight
