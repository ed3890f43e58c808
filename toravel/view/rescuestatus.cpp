/*
 * Turns the figures of a RescueReading into the status area's text, opening no file itself.
 * RescueLineText builds the line on where ddrescue stands and takes the phase from
 * RescuePhaseText. MapfileFitText works on its own, weighing the bytes counted per head against
 * the map's size.
 */
#include "rescuestatus.h"

#include "formattext.h"
#include "texts.h"
#include "view/viewtexts.h"

namespace toravel::view {

std::string RescuePhaseText(char cStatus, std::uint64_t nPass, bool bAllFinished) {
    const char* pszPhase = nullptr;
    // bAllFinished overrides the character, so a '?' still reads as finished; that case returns at
    // once and carries no pass number.
    switch (bAllFinished ? '+' : cStatus) {
    case '?':
        pszPhase = texts::kViewPhaseCopying;
        break;
    case '*':
        pszPhase = texts::kViewPhaseTrimming;
        break;
    case '/':
        pszPhase = texts::kViewPhaseScraping;
        break;
    case '-':
        pszPhase = texts::kViewPhaseRetrying;
        break;
    case 'F':
        pszPhase = texts::kViewPhaseFilling;
        break;
    case 'G':
        pszPhase = texts::kViewPhaseGenerating;
        break;
    case '+':
        return texts::kViewPhaseFinished;
    default:
        return FormatText(texts::kViewPhaseOther, {std::string(1, cStatus)});
    }
    return nPass == 0 ? std::string(pszPhase)
                      : FormatText(texts::kViewPhasePass, {pszPhase, nPass});
}

std::string RescueLineText(const RescueReading& reading) {
    const char* pszFrom = reading.nSectorSizeFrom == insight::ESectorSizeSource::Given
                              ? texts::kSectorSizeGiven
                          : reading.nSectorSizeFrom == insight::ESectorSizeSource::CommandLine
                              ? texts::kSectorSizeCommandLine
                              : texts::kSectorSizeDefault;
    // The division drops a partial sector: byte 1050 with 512-byte sectors is LBA 2. The sector
    // size must not be 0.
    return FormatText(
        texts::kViewRescueLine,
        {reading.strPath, Thousands(reading.nCurrentPos / reading.nSectorSize),
         RescuePhaseText(reading.cCurrentStatus, reading.nCurrentPass, reading.bAllFinished),
         reading.nSectorSize, pszFrom});
}

// nLbas must be that of the map the reading was made against: with a smaller one, nMapBytes -
// nOutside could wrap. For 1000 LBAs of 512 bytes with 51200 bytes outside, 460800 of 512000 are
// covered.
std::string MapfileFitText(const RescueReading& reading, std::uint64_t nLbas) {
    // The reading counts every byte of the map's LBAs, those no block covers among them.
    const std::uint64_t nMapBytes = nLbas * reading.nSectorSize;
    std::uint64_t nOutside = 0;
    for (const insight::RescueBytes& head : reading.heads) {
        nOutside += head[insight::kRescueOutside];
    }
    // In a backward pass the position is the end of the block tried: the map's end is within.
    const bool bPosBeyond = reading.nCurrentPos > nMapBytes;
    if (nOutside == 0 && reading.nBeyondMap == 0 && !bPosBeyond) {
        return {};
    }
    const std::string strShare = FormatShare(nMapBytes - nOutside, nMapBytes);
    // With nothing outside, the misfit lies in the mapfile's end or the position alone, which the
    // sentences added below name.
    std::string strText =
        nOutside == 0 ? FormatText(texts::kViewMapfileCoversAll, {strShare})
                      : FormatText(texts::kViewMapfileCovers, {strShare, Thousands(nMapBytes),
                                                               Thousands(nMapBytes - nOutside)});
    if (reading.nBeyondMap != 0) {
        strText += FormatText(texts::kViewMapfileBeyond, {Thousands(reading.nBeyondMap)});
    }
    if (bPosBeyond) {
        strText += texts::kViewMapfilePosBeyond;
    }
    return strText + texts::kViewMapfileMisfitEnd;
}

} // namespace toravel::view
