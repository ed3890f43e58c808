/*
 * Converts the LBA range to bytes, walks a cursor over the mapfile's blocks to collect those
 * overlapping it, and then formats one line per block, asking the summary which heads its LBAs
 * hold. The walk stops once one block too many is found, and a single line then stands for all.
 * When a read fails partway through the formatting, lines may already hold the earlier blocks.
 */
#include "view/blockinspector.h"

#include "ddrescue/rescuecursor.h"
#include "formattext.h"
#include "view/lanepicture.h"
#include "view/viewtexts.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace toravel::view {

using ddrescue::ERescueStatus;

namespace {

const char* StatusName(ERescueStatus nStatus) {
    switch (nStatus) {
    case ERescueStatus::Finished:
        return texts::kViewColumnFinished;
    case ERescueStatus::BadSector:
        return texts::kViewColumnBad;
    case ERescueStatus::NonTried:
        return texts::kViewColumnNonTried;
    case ERescueStatus::NonTrimmed:
        return texts::kViewColumnNonTrimmed;
    case ERescueStatus::NonScraped:
        return texts::kViewColumnNonScraped;
    }
    // Reached only by a value that is none of the cases above.
    return "";
}

} // namespace

std::string MapfileHex(std::uint64_t n) {
    // Sixteen digits, the prefix and the terminator need 19 bytes.
    char szText[24];
    std::snprintf(szText, sizeof(szText), "0x%08" PRIX64, n);
    return szText;
}

bool InspectBlocks(CFileMapping& map, const CMapSummary& summary, const RescueReading& reading,
                   std::uint64_t nFirst, std::uint64_t nEnd, std::vector<std::string>& lines,
                   std::string& strFailure) {
    lines.clear();
    // No index or an empty range counts as success with no lines.
    if (!reading.pIndex || nFirst >= nEnd) {
        return true;
    }
    const std::uint64_t nSectorSize = reading.nSectorSize;
    const std::uint64_t nFirstByte = nFirst * nSectorSize;
    const std::uint64_t nEndByte = nEnd * nSectorSize;
    ddrescue::CRescueCursor cursor(*reading.pIndex);
    std::vector<ddrescue::RescueBlock> blocks;
    if (!cursor.MoveTo(nFirstByte, strFailure)) {
        return false;
    }
    // The <= lets a fifth block in when the limit is four, which is how "too many" is told from
    // "exactly four".
    while (!cursor.PastEnd() && cursor.Block().nPos < nEndByte && blocks.size() <= kInspectBlocks) {
        // Ends are exclusive: a block ending at nFirstByte holds none of the range.
        if (cursor.Block().End() > nFirstByte) {
            blocks.push_back(cursor.Block());
        }
        if (!cursor.Advance(strFailure)) {
            return false;
        }
    }
    if (blocks.size() > kInspectBlocks) {
        lines.push_back(FormatText(texts::kViewInspectMany, {kInspectBlocks}));
        return true;
    }
    for (const ddrescue::RescueBlock& block : blocks) {
        // The LBAs the block touches, within the map.
        const std::uint64_t nBlockFirst = std::min(block.nPos / nSectorSize, summary.LbaCount());
        // The end is rounded up so that a partly covered sector counts: with 512-byte sectors an
        // end at 1536 gives 3, one at 1537 gives 4. The whole block is taken, even where it
        // reaches outside the range asked for.
        const std::uint64_t nBlockEnd =
            std::min(block.End() / nSectorSize + (block.End() % nSectorSize != 0 ? 1 : 0),
                     summary.LbaCount());
        std::array<insight::HeadStats, 16> heads{};
        // A block wholly past the map's end is listed with no heads.
        if (nBlockFirst < nBlockEnd &&
            !summary.HeadsOf(map, nBlockFirst, nBlockEnd - nBlockFirst, heads, strFailure)) {
            return false;
        }
        std::string strHeads;
        for (unsigned h = 0; h < 16; ++h) {
            if (heads[h].nLbas != 0) {
                strHeads += (strHeads.empty() ? "" : "、") + HeadName(h);
            }
        }
        lines.push_back(FormatText(texts::kViewInspectBlock,
                                   {MapfileHex(block.nPos), MapfileHex(block.nSize),
                                    std::string(1, ddrescue::RescueStatusChar(block.nStatus)),
                                    StatusName(block.nStatus), strHeads}));
    }
    return true;
}

} // namespace toravel::view
