// The imaging plan's stages marked on the lanes: which stage images each head's LBAs, drawn into
// the lanes themselves so that every window shows it as it shows the lanes.
#pragma once

#include "insight/mappicture.h"
#include "view/lanepicture.h"

#include <array>

namespace toravel::view {

// The stage (0 for the first) of each head, index 15 for no head; -1: none.
using HeadStages = std::array<int, 16>;
inline constexpr HeadStages kNoStages = {-1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1};

// The colour of stage nStage (0 for the first): a few colours in turn.
insight::Rgb StageColour(int nStage);

// Marks each lane whose head has a stage: the gap under the lane in the stage's colour over the
// whole width, and at the lane's left a box of that colour with the stage's number (1 for the
// first) in white, where the lanes are wide enough for it.
void MarkStages(LaneImage& lanes, const HeadStages& stages);

} // namespace toravel::view
