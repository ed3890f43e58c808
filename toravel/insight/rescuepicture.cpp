/*
 * Turns a scanned map and an indexed mapfile into a lane picture coloured by rescue status.
 * DrawRescuePicture has CountRescueColumns scan the range, each thread moving a cursor over the
 * mapfile, and gets one CRescueStats per plot column. The columns are merged into whole-range
 * totals, which decide the lanes and the legend's shares, while the columns themselves give the
 * stripes painted for each lane. The picture and laneBytes are replaced once the scan has
 * succeeded, so a failed scan leaves the caller's values as they were.
 */
#include "rescuepicture.h"

#include "formattext.h"
#include "insight/columntally.h"
#include "insight/rescuescan.h"

#include <algorithm>
#include <cstdio>

namespace toravel::insight {

// RescueStripes and the legend index this table by kind, so the rows must keep the order of
// ERescueStatus with kRescueOutside last. The stacking order in a lane is kStack's business, not
// this table's.
const std::array<Rgb, kRescueKinds> kRescuePalette = {{
    {0x8C, 0x8C, 0x8C}, // non-tried: grey, darker than an empty lane
    {0xF2, 0xC8, 0x1B}, // non-trimmed: yellow
    {0x2B, 0x5F, 0xD9}, // non-scraped: blue
    {0xD6, 0x1E, 0x1E}, // bad sector: red
    {0x2E, 0xA8, 0x3A}, // finished: green
    {0xC9, 0xB3, 0xE0}, // not in the mapfile: lavender
}};

namespace {

constexpr unsigned kFinished = static_cast<unsigned>(ddrescue::ERescueStatus::Finished);

// The kinds from the bottom of a lane up: finished, then ddrescue's order, then no block.
constexpr unsigned kStack[kRescueKinds] = {
    kFinished,
    static_cast<unsigned>(ddrescue::ERescueStatus::NonTried),
    static_cast<unsigned>(ddrescue::ERescueStatus::NonTrimmed),
    static_cast<unsigned>(ddrescue::ERescueStatus::NonScraped),
    static_cast<unsigned>(ddrescue::ERescueStatus::BadSector),
    kRescueOutside,
};

// Adds over all kinds, the bytes outside the mapfile included, so a head that no block covers
// still has a sum above zero and gets a lane.
std::uint64_t Sum(const RescueBytes& bytes) {
    std::uint64_t nSum = 0;
    for (const std::uint64_t n : bytes) {
        nSum += n;
    }
    return nSum;
}

// Counts each column's span into columns[x], as CountColumns does for the codes.
bool CountRescueColumns(CFileMapping& map, const LbaRange& range,
                        const ddrescue::CRescueMapIndex& index, EMapFormat nFormat,
                        std::uint64_t nSectorSize, unsigned nColumns, unsigned nThreads,
                        std::vector<CRescueStats>& columns, const ProgressFunction& fnProgress,
                        std::string& strFailure) {
    const CRescueStats empty(nFormat, nSectorSize);
    // Sized before the scan starts, because the tally's callback merges straight into columns[x].
    columns.assign(nColumns, empty);
    CColumnTally<CRescueStats> tally(
        range, nColumns, nThreads, empty,
        [&](unsigned x, const CRescueStats& stats) { columns[x].Merge(stats); });
    const bool bRead = ScanWithCursors(
        map, range, index, nSectorSize, nThreads,
        [&](const ScanBlock& block, ddrescue::CRescueCursor& cursor, std::string& strBlockFailure) {
            return tally.Count(block, [&](CRescueStats& stats, const std::uint8_t* pBytes,
                                          std::size_t nCount, std::uint64_t nFirstLba) {
                return stats.Add(pBytes, nCount, nFirstLba, cursor, strBlockFailure);
            });
        },
        fnProgress, strFailure);
    tally.Finish();
    return bRead;
}

} // namespace

std::string RescuedShare(std::uint64_t nFinished, std::uint64_t nBytes) {
    return nBytes == 0 ? "-" : FormatShare(nFinished, nBytes);
}

Stripes RescueStripes(const RescueBytes& bytes, unsigned nRows) {
    // Counts go to CodeRows by position in the stack, not by kind: position 0 holds the finished
    // bytes and position 5 those outside the mapfile. CodeRows takes 16 counts, so the places
    // after the kinds stay zero. kStack[k] leads back from a position to its colour.
    std::array<std::uint64_t, 16> nCounts{};
    for (unsigned k = 0; k < kRescueKinds; ++k) {
        nCounts[k] = bytes[kStack[k]];
    }
    const std::array<unsigned, 16> rows = CodeRows(nCounts, nRows);
    Stripes stripes;
    for (unsigned k = 0; k < kRescueKinds; ++k) {
        if (rows[k] != 0) {
            stripes.emplace_back(kRescuePalette[kStack[k]], rows[k]);
        }
    }
    return stripes;
}

bool DrawRescuePicture(CFileMapping& map, const LbaRange& range, EMapFormat nFormat,
                       const ddrescue::CRescueMapIndex& index, std::uint64_t nSectorSize,
                       unsigned nColumns, Picture& picture, std::vector<RescueBytes>& laneBytes,
                       const ProgressFunction& fnProgress, std::string& strFailure,
                       unsigned nThreads) {
    nColumns = std::clamp(nColumns, kMinColumns, kMaxColumns);
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    std::vector<CRescueStats> columns;
    if (!CountRescueColumns(map, range, index, nFormat, nSectorSize, nColumns, nThreads, columns,
                            fnProgress, strFailure)) {
        return false;
    }
    const std::uint64_t nLbas = range.nCount;
    FillEmptyColumns(nLbas, columns);
    CRescueStats whole(nFormat, nSectorSize);
    for (unsigned c = 0; c < nColumns; ++c) {
        // A column that begins at the same LBA as the next has no LBA of its own and was left to
        // FillEmptyColumns; merging it could count the same bytes twice. The last column has no
        // next one to compare with and is merged regardless.
        if (c + 1 == nColumns ||
            ColumnFirstLba(nLbas, nColumns, c) != ColumnFirstLba(nLbas, nColumns, c + 1)) {
            whole.Merge(columns[c]);
        }
    }
    picture = Picture();
    laneBytes.clear();
    // Pushing to both vectors together keeps laneBytes[n] the bytes of laneHeads[n], which the
    // legend below relies on.
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes bytes = whole.Head(h);
        if (Sum(bytes) != 0) {
            picture.laneHeads.push_back(h);
            laneBytes.push_back(bytes);
        }
    }

    std::vector<LegendNote> notes = {
        {kRescuePalette[kFinished], "FINISHED +"},
        {kRescuePalette[static_cast<unsigned>(ddrescue::ERescueStatus::NonTried)], "NON-TRIED ?"},
        {kRescuePalette[static_cast<unsigned>(ddrescue::ERescueStatus::NonTrimmed)],
         "NON-TRIMMED *"},
        {kRescuePalette[static_cast<unsigned>(ddrescue::ERescueStatus::NonScraped)],
         "NON-SCRAPED /"},
        {kRescuePalette[static_cast<unsigned>(ddrescue::ERescueStatus::BadSector)], "BAD SECTOR -"},
        {kRescuePalette[kRescueOutside], "NOT IN MAPFILE"},
    };
    // One line without a colour for each lane. The share is taken of all the head's bytes, so
    // those outside the mapfile count as not rescued.
    for (std::size_t n = 0; n < laneBytes.size(); ++n) {
        const unsigned nHead = picture.laneHeads[n];
        notes.push_back(
            {std::nullopt, (nHead == kNoHead ? "NONE " : "H" + std::to_string(nHead) + " ") +
                               RescuedShare(laneBytes[n][kFinished], Sum(laneBytes[n])) +
                               " RESCUED"});
    }
    for (const LegendNote& note : LaneNotes()) {
        notes.push_back(note);
    }
    // The callback reads columns and laneHeads by reference, so both must be complete here; it
    // turns the lane's number into its head before asking the column for bytes.
    PaintPicture(
        picture, range, nColumns,
        [&](unsigned nLane, unsigned c, Stripes& stripes) {
            stripes = RescueStripes(columns[c].Head(picture.laneHeads[nLane]), kLaneHeight);
        },
        false, notes);
    return true;
}

} // namespace toravel::insight
