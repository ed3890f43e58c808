/*
 * Paints the map's lanes into an RGB buffer and words the hover text for one column of a lane.
 * Both drawing functions start from a blank image and fill each lane's column from the bottom up,
 * with row counts from CodeRows for codes or RescueStripes for rescue statuses. HeadCodes reduces
 * a column's counts per byte value to the codes of one head, and both the code lanes and the hover
 * text are based on it, so they agree.
 */
#include "lanepicture.h"

#include "formattext.h"
#include "insight/rescuepicture.h"
#include "texts.h"
#include "view/viewtexts.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

namespace toravel::view {

using namespace insight;

std::array<std::uint64_t, 16> HeadCodes(const ColumnCounts& counts, unsigned nHead,
                                        EMapFormat nFormat) {
    std::array<std::uint64_t, 16> nCodes{};
    // Each byte value is split into head and code by nFormat; the sum allows for several values
    // that decode to the same pair.
    for (unsigned v = 0; v < 256; ++v) {
        if (HeadOf(static_cast<std::uint8_t>(v), nFormat) == nHead) {
            nCodes[CodeOf(static_cast<std::uint8_t>(v), nFormat)] += counts[v];
        }
    }
    return nCodes;
}

namespace {

// Lanes of nWidth columns for laneHeads, all background.
LaneImage BlankLanes(unsigned nWidth, const std::vector<unsigned>& laneHeads) {
    LaneImage image;
    image.laneHeads = laneHeads;
    image.nWidth = nWidth;
    // Each lane takes a full pitch, so the gap follows the last lane too.
    image.nHeight = static_cast<unsigned>(laneHeads.size()) * kLanePitch;
    // One value fills all three channels, so kBackground has to be a grey with equal parts.
    image.rgb.assign(std::size_t{image.nWidth} * image.nHeight * 3, kBackground.r);
    return image;
}

// nRows pixels of column x from row y down, in one colour.
void FillColumn(LaneImage& image, unsigned x, unsigned y, unsigned nRows, Rgb colour) {
    // Nothing is checked here: the caller keeps x below nWidth and y + nRows within nHeight. A
    // count of 0 paints nothing.
    for (unsigned r = 0; r < nRows; ++r) {
        // Widened to size_t before multiplying, so that a large image does not overflow 32 bits.
        std::uint8_t* p = &image.rgb[(std::size_t{y + r} * image.nWidth + x) * 3];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }
}

} // namespace

LaneImage DrawLanes(const ViewColumns& columns, const std::vector<unsigned>& laneHeads,
                    EMapFormat nFormat) {
    LaneImage image = BlankLanes(static_cast<unsigned>(columns.Size()), laneHeads);
    for (unsigned nLane = 0; nLane < laneHeads.size(); ++nLane) {
        const unsigned y0 = nLane * kLanePitch;
        for (unsigned x = 0; x < image.nWidth; ++x) {
            const auto rows =
                CodeRows(HeadCodes(columns.counts[x], laneHeads[nLane], nFormat), kLaneHeight);
            // Starts one row below the lane and moves up before each fill. In a lane 20 rows high,
            // 5 rows of code 0 would cover rows 15 to 19 and the next code would end at row 14.
            // The counts must not add up to more than kLaneHeight, or the fill would run into the
            // lane above.
            unsigned y = y0 + kLaneHeight;
            for (unsigned nCode = 0; nCode < 16; ++nCode) {
                y -= rows[nCode];
                FillColumn(image, x, y, rows[nCode], kCodePalette[nCode]);
            }
            // y has not moved, so no code got a row: the head has no LBA in this column.
            if (y == y0 + kLaneHeight) {
                FillColumn(image, x, y0, kLaneHeight, kEmptyLane);
            }
        }
    }
    return image;
}

LaneImage DrawRescueLanes(const std::vector<HeadRescue>& rescue,
                          const std::vector<unsigned>& laneHeads) {
    LaneImage image = BlankLanes(static_cast<unsigned>(rescue.size()), laneHeads);
    for (unsigned nLane = 0; nLane < laneHeads.size(); ++nLane) {
        const unsigned y0 = nLane * kLanePitch;
        for (unsigned x = 0; x < image.nWidth; ++x) {
            const Stripes stripes = RescueStripes(rescue[x][laneHeads[nLane]], kLaneHeight);
            if (stripes.empty()) {
                FillColumn(image, x, y0, kLaneHeight, kEmptyLane);
                continue;
            }
            unsigned y = y0 + kLaneHeight;
            // The stripes are taken bottom first, each above the one before.
            for (const auto& [colour, nRows] : stripes) {
                y -= nRows;
                FillColumn(image, x, y, nRows, colour);
            }
        }
    }
    return image;
}

std::string HeadName(unsigned nHead) {
    return nHead == kNoHead ? texts::kRowNoHead : std::to_string(nHead);
}

std::string HoverText(const ViewColumns& columns, unsigned x, unsigned nHead, EMapFormat nFormat,
                      const HeadRescue* pRescue) {
    // ColumnEnd is exclusive, so the last LBA shown is one less.
    std::string strText =
        FormatText(texts::kViewHoverRange, {columns.first[x], columns.ColumnEnd(x) - 1}) + "\n" +
        FormatText(texts::kViewHoverHead, {HeadName(nHead)});
    const auto nCodes = HeadCodes(columns.counts[x], nHead, nFormat);
    // The 64-bit start value makes std::accumulate sum in 64 bits; a plain 0 would make it sum in
    // int.
    const std::uint64_t nTotal = std::accumulate(nCodes.begin(), nCodes.end(), std::uint64_t{0});
    // Returns before the rescue line, even when pRescue is given.
    if (nTotal == 0) {
        return strText + texts::kViewHoverNoLbas;
    }
    std::array<unsigned, 16> order;
    std::iota(order.begin(), order.end(), 0u);
    // A stable sort, so codes with equal counts stay in ascending order.
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return nCodes[a] > nCodes[b]; });
    bool bFirst = true;
    for (unsigned c : order) {
        // The counts descend, so the first zero means that only zeros follow.
        if (nCodes[c] == 0) {
            break;
        }
        strText +=
            (bFirst ? "" : "，") +
            FormatText(texts::kViewHoverCode, {std::uint32_t{c}, FormatShare(nCodes[c], nTotal)});
        bFirst = false;
    }
    if (pRescue == nullptr) {
        return strText;
    }
    // The statuses in the table's order, then the bytes no block covers.
    static constexpr std::pair<ddrescue::ERescueStatus, const char*> kStatuses[] = {
        {ddrescue::ERescueStatus::Finished, texts::kViewColumnFinished},
        {ddrescue::ERescueStatus::BadSector, texts::kViewColumnBad},
        {ddrescue::ERescueStatus::NonTried, texts::kViewColumnNonTried},
        {ddrescue::ERescueStatus::NonTrimmed, texts::kViewColumnNonTrimmed},
        {ddrescue::ERescueStatus::NonScraped, texts::kViewColumnNonScraped},
    };
    const RescueBytes& bytes = (*pRescue)[nHead];
    const std::uint64_t nBytes = std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0});
    strText += std::string("\n") + texts::kViewHoverRescue;
    // The rescue line is a list of its own, so its first entry gets no comma either.
    bFirst = true;
    const auto add = [&](std::uint64_t nPart, const char* pszName) {
        // Empty statuses are left out; this also means FormatShare is not called here with a whole
        // of 0, since a part above 0 makes nBytes above 0.
        if (nPart != 0) {
            strText += (bFirst ? "" : "，") +
                       FormatText(texts::kViewHoverStatus, {pszName, FormatShare(nPart, nBytes)});
            bFirst = false;
        }
    };
    for (const auto& [nStatus, pszName] : kStatuses) {
        add(bytes[static_cast<unsigned>(nStatus)], pszName);
    }
    add(bytes[kRescueOutside], texts::kViewRescueOutside);
    return strText;
}

} // namespace toravel::view
