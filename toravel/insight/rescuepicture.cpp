#include "rescuepicture.h"

#include "formattext.h"
#include "texts.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace toravel::insight {

const std::array<Rgb, kRescueKinds> kRescuePalette = {{
    {0x8C, 0x8C, 0x8C}, // non-tried: grey, darker than an empty lane
    {0xF2, 0xC8, 0x1B}, // non-trimmed: yellow
    {0x2B, 0x5F, 0xD9}, // non-scraped: blue
    {0xD6, 0x1E, 0x1E}, // bad sector: red
    {0x2E, 0xA8, 0x3A}, // finished: green
    {0xC9, 0xB3, 0xE0}, // not in the mapfile: lavender
}};

namespace {

constexpr unsigned kFinished = static_cast<unsigned>(ERescueStatus::Finished);

// The kinds from the bottom of a lane up: finished, then ddrescue's order, then no block.
constexpr unsigned kStack[kRescueKinds] = {
    kFinished,
    static_cast<unsigned>(ERescueStatus::NonTried),
    static_cast<unsigned>(ERescueStatus::NonTrimmed),
    static_cast<unsigned>(ERescueStatus::NonScraped),
    static_cast<unsigned>(ERescueStatus::BadSector),
    kRescueOutside,
};

constexpr unsigned kNoColumn = ~0u;

std::uint64_t Sum(const RescueBytes& bytes) {
    std::uint64_t nSum = 0;
    for (const std::uint64_t n : bytes) {
        nSum += n;
    }
    return nSum;
}

// Counts each column's span into columns[x], as CountColumns does for the codes: each thread
// into a tally of its column, added to the column's stats when it moves on.
bool CountRescueColumns(CFileMapping& map, const LbaRange& range, const CRescueMapIndex& index,
                        EMapFormat nFormat, std::uint64_t nSectorSize, unsigned nColumns,
                        unsigned nThreads, std::vector<CRescueStats>& columns,
                        const ProgressFunction& fnProgress, std::string& strFailure) {
    const std::uint64_t nLbas = range.nCount;
    if (range.End() > UINT64_MAX / nSectorSize) {
        strFailure = FormatText(texts::kRescueMapTooLarge, {map.GetFilePath()});
        return false;
    }
    struct Tally {
        unsigned x = kNoColumn;
        CRescueStats stats;
        std::unique_ptr<CRescueCursor> pCursor;
    };
    const CRescueStats empty(nFormat, nSectorSize);
    columns.assign(nColumns, empty);
    std::vector<Tally> tallies;
    for (unsigned n = 0; n < nThreads; ++n) {
        tallies.push_back({kNoColumn, empty, std::make_unique<CRescueCursor>(index)});
    }
    std::mutex lock;
    std::string strCursorFailure;
    const auto flush = [&](Tally& tally) {
        if (tally.x != kNoColumn) {
            std::lock_guard guard(lock);
            columns[tally.x].Merge(tally.stats);
        }
        tally.stats = empty;
        tally.x = kNoColumn;
    };
    const bool bRead = ScanMap(
        map, range, nThreads,
        [&](const ScanBlock& block) {
            Tally& tally = tallies[block.nThread];
            // Positions within the range, as the columns count them.
            const std::uint64_t nBlockFirst = block.nFirstLba - range.nFirst;
            const std::uint64_t nEnd = nBlockFirst + block.nCount;
            std::uint64_t nPos = nBlockFirst;
            while (nPos < nEnd) {
                // The column of nPos: the last one that starts at or before it.
                auto x = static_cast<unsigned>(
                    std::min<std::uint64_t>(nColumns - 1, nPos * nColumns / nLbas));
                while (x > 0 && ColumnFirstLba(nLbas, nColumns, x) > nPos) {
                    --x;
                }
                while (x + 1 < nColumns && ColumnFirstLba(nLbas, nColumns, x + 1) <= nPos) {
                    ++x;
                }
                const std::uint64_t nStop = std::min(
                    nEnd, x + 1 < nColumns ? ColumnFirstLba(nLbas, nColumns, x + 1) : nLbas);
                if (tally.x != x) {
                    flush(tally);
                    tally.x = x;
                }
                std::string strBlockFailure;
                if (!tally.stats.Add(block.pBytes + (nPos - nBlockFirst),
                                     static_cast<std::size_t>(nStop - nPos), range.nFirst + nPos,
                                     *tally.pCursor, strBlockFailure)) {
                    std::lock_guard guard(lock);
                    if (strCursorFailure.empty()) {
                        strCursorFailure = strBlockFailure;
                    }
                    return false;
                }
                nPos = nStop;
            }
            return true;
        },
        fnProgress, strFailure);
    for (Tally& tally : tallies) {
        flush(tally);
    }
    if (!strCursorFailure.empty()) {
        strFailure = strCursorFailure;
        return false;
    }
    return bRead;
}

} // namespace

std::string RescuedShare(std::uint64_t nFinished, std::uint64_t nBytes) {
    return nBytes == 0 ? "-" : FormatShare(nFinished, nBytes);
}

Stripes RescueStripes(const RescueBytes& bytes, unsigned nRows) {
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
                       const CRescueMapIndex& index, std::uint64_t nSectorSize, unsigned nColumns,
                       Picture& picture, std::vector<RescueBytes>& laneBytes,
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
    // A map of fewer LBAs than columns: an empty span shows the LBA it starts at, which the next
    // column with a span holds.
    for (unsigned c = nColumns - 1; c-- > 0;) {
        if (ColumnFirstLba(nLbas, nColumns, c) == ColumnFirstLba(nLbas, nColumns, c + 1)) {
            columns[c] = columns[c + 1];
        }
    }
    CRescueStats whole(nFormat, nSectorSize);
    for (unsigned c = 0; c < nColumns; ++c) {
        if (c + 1 == nColumns ||
            ColumnFirstLba(nLbas, nColumns, c) != ColumnFirstLba(nLbas, nColumns, c + 1)) {
            whole.Merge(columns[c]);
        }
    }
    picture = Picture();
    laneBytes.clear();
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes bytes = whole.Head(h);
        if (Sum(bytes) != 0) {
            picture.laneHeads.push_back(h);
            laneBytes.push_back(bytes);
        }
    }

    std::vector<LegendNote> notes = {
        {kRescuePalette[kFinished], "FINISHED +"},
        {kRescuePalette[static_cast<unsigned>(ERescueStatus::NonTried)], "NON-TRIED ?"},
        {kRescuePalette[static_cast<unsigned>(ERescueStatus::NonTrimmed)], "NON-TRIMMED *"},
        {kRescuePalette[static_cast<unsigned>(ERescueStatus::NonScraped)], "NON-SCRAPED /"},
        {kRescuePalette[static_cast<unsigned>(ERescueStatus::BadSector)], "BAD SECTOR -"},
        {kRescuePalette[kRescueOutside], "NOT IN MAPFILE"},
    };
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
    PaintPicture(
        picture, range, nColumns,
        [&](unsigned nLane, unsigned c, Stripes& stripes) {
            const RescueBytes bytes = columns[c].Head(picture.laneHeads[nLane]);
            std::array<std::uint64_t, 16> nCounts{};
            for (unsigned k = 0; k < kRescueKinds; ++k) {
                nCounts[k] = bytes[kStack[k]];
            }
            const std::array<unsigned, 16> rows = CodeRows(nCounts, kLaneHeight);
            for (unsigned k = 0; k < kRescueKinds; ++k) {
                if (rows[k] != 0) {
                    stripes.emplace_back(kRescuePalette[kStack[k]], rows[k]);
                }
            }
        },
        false, notes);
    return true;
}

} // namespace toravel::insight
