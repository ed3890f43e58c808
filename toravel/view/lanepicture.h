// The lanes of the map view: one lane per head, each column of a lane the composition of that
// head's codes in the column's LBAs, drawn as toravel-cli picture draws it.
#pragma once

#include "insight/mappicture.h"
#include "view/mapsummary.h"
#include "view/rescuesummary.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace toravel::view {

struct LaneImage {
    unsigned nWidth = 0; // one pixel per column
    unsigned nHeight = 0;
    std::vector<std::uint8_t> rgb;   // nWidth * nHeight * 3, rows from the top
    std::vector<unsigned> laneHeads; // the head of each lane from the top, 15 for no head
    // The LBA axis under the lanes: each tick's column and label (none for the overview strip).
    std::vector<insight::AxisTick> axis;

    insight::Rgb At(unsigned x, unsigned y) const {
        const std::size_t i = (std::size_t{y} * nWidth + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The LBAs of each code of nHead in one column's counts.
std::array<std::uint64_t, 16> HeadCodes(const insight::ColumnCounts& counts, unsigned nHead,
                                        insight::EMapFormat nFormat);

// Draws laneHeads' lanes over columns, kLanePitch apart and kLaneHeight high: code 0 at the
// bottom, each higher code above, as insight::CodeRows shares the rows; a column where the head
// has no LBA in kEmptyLane; the gap between lanes in kBackground.
LaneImage DrawLanes(const ViewColumns& columns, const std::vector<unsigned>& laneHeads,
                    insight::EMapFormat nFormat);

// Draws laneHeads' lanes over columns coloured by rescue status (rescue: each column's bytes per
// head and status), each column as toravel-cli picture --mapfile draws it (RescueStripes); a
// column where the head has no byte in kEmptyLane.
LaneImage DrawRescueLanes(const std::vector<HeadRescue>& rescue,
                          const std::vector<unsigned>& laneHeads);

// The hover text of column x in the lane of nHead: the column's LBAs, then the head, then each
// code's share of the head's LBAs there, the largest first; with pRescue (the column's statuses),
// a line of each status's share of the head's bytes there, in the table's order.
std::string HoverText(const ViewColumns& columns, unsigned x, unsigned nHead,
                      insight::EMapFormat nFormat, const HeadRescue* pRescue = nullptr);

// "0", "1", ... or "无磁头" for head 15.
std::string HeadName(unsigned nHead);

} // namespace toravel::view
