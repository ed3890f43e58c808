/*
 * Marks in a finished lane image which stage each head belongs to. MarkStages finds a lane's head,
 * looks up its stage and paints over the pixels: a strip below the lane across the full width, and
 * a numbered box at its upper left. Both take their colour from StageColour, so they match.
 */
#include "view/stagelanes.h"

#include "insight/bitmapfont.h"

#include <iterator>
#include <string>

namespace toravel::view {

using namespace insight;

namespace {

constexpr Rgb kStageColours[] = {{0, 114, 178},   {213, 94, 0},   {0, 158, 115},
                                 {204, 121, 167}, {86, 180, 233}, {120, 94, 40}};
constexpr Rgb kStageInk{255, 255, 255};
constexpr unsigned kBoxMargin = 2;

void SetPixel(LaneImage& lanes, unsigned x, unsigned y, Rgb colour) {
    // Rows follow one another at 3 bytes a pixel, with no bounds check here: callers keep x and y
    // inside the image.
    std::uint8_t* p = &lanes.rgb[(std::size_t{y} * lanes.nWidth + x) * 3];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

} // namespace

Rgb StageColour(int nStage) {
    constexpr int nColours = static_cast<int>(std::size(kStageColours));
    // Six colours repeat, so stage 6 looks like stage 0 and only the number tells them apart.
    return kStageColours[nStage < 0 ? 0 : nStage % nColours];
}

void MarkStages(LaneImage& lanes, const HeadStages& stages) {
    for (unsigned nLane = 0; nLane < lanes.laneHeads.size(); ++nLane) {
        const unsigned nHead = lanes.laneHeads[nLane];
        const int nStage = nHead < stages.size() ? stages[nHead] : -1;
        const unsigned y0 = nLane * kLanePitch;
        // Skips heads without a stage and a lane whose full pitch does not fit the image.
        if (nStage < 0 || y0 + kLanePitch > lanes.nHeight) {
            continue;
        }
        const Rgb colour = StageColour(nStage);
        for (unsigned y = y0 + kLaneHeight; y < y0 + kLanePitch; ++y) {
            for (unsigned x = 0; x < lanes.nWidth; ++x) {
                SetPixel(lanes, x, y, colour);
            }
        }
        // Stages count from 0 but are shown from 1.
        const std::string strNumber = std::to_string(nStage + 1);
        const unsigned nBoxWidth = TextWidth(strNumber) + 2 * kBoxMargin;
        const unsigned nBoxHeight = kGlyphHeight + 2 * kBoxMargin;
        // An image too narrow for the box keeps the strip already drawn.
        if (nBoxWidth > lanes.nWidth) {
            continue;
        }
        for (unsigned y = y0; y < y0 + nBoxHeight; ++y) {
            for (unsigned x = 0; x < nBoxWidth; ++x) {
                SetPixel(lanes, x, y, colour);
            }
        }
        DrawText(strNumber, static_cast<int>(kBoxMargin), static_cast<int>(y0 + kBoxMargin),
                 [&](int x, int y) {
                     // An x past the width would land in the next row.
                     if (x >= 0 && y >= 0 && static_cast<unsigned>(x) < lanes.nWidth) {
                         SetPixel(lanes, static_cast<unsigned>(x), static_cast<unsigned>(y),
                                  kStageInk);
                     }
                 });
    }
}

} // namespace toravel::view
