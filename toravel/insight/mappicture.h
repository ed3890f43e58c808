// The picture of a map: one horizontal lane per head present (and one for the LBAs that name no
// head), LBA 0 at the left and the last LBA at the right, each pixel column of a lane drawn as the
// composition of the codes of its LBA span; lane labels, an LBA axis with ticks and a legend.
#pragma once

#include "insight/columncounts.h"
#include "insight/mapsource.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace toravel::insight {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// One colour per code value.
extern const std::array<Rgb, 16> kCodePalette;
inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kEmptyLane{228, 228, 228}; // a lane's columns where its head has no LBA
inline constexpr Rgb kInk{0, 0, 0};

// The layout, in pixels. The image is kLeft + nColumns + kRight wide and
// kTop + lanes * kLanePitch + kAxisHeight + LegendRows(nColumns) * kLegendPitch + kBottom high.
inline constexpr unsigned kLeft = 44;
inline constexpr unsigned kRight = 24;
inline constexpr unsigned kTop = 8;
inline constexpr unsigned kLaneHeight = 32;
inline constexpr unsigned kLanePitch = kLaneHeight + 4;
inline constexpr unsigned kAxisHeight = 26;
inline constexpr unsigned kLegendPitch = 18;
inline constexpr unsigned kLegendItem = 40; // one code's swatch and number
inline constexpr unsigned kBottom = 6;
inline constexpr unsigned kMinColumns = 64;
inline constexpr unsigned kMaxColumns = 8192;

struct Picture {
    unsigned nWidth = 0;
    unsigned nHeight = 0;
    std::vector<std::uint8_t> rgb;   // nWidth * nHeight * 3, rows from the top
    std::vector<unsigned> laneHeads; // the head of each lane from the top, 15 for no head
    unsigned nColumns = 0;

    Rgb At(unsigned x, unsigned y) const {
        const std::size_t i = (std::size_t{y} * nWidth + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The rows of a lane column that each code takes, given the LBAs of each code in the column's
// span: every code present takes at least one row and the rows add up to nRows when any code is
// present (nRows 16 or more). Rows go by the largest remainder of each code's share; the rows
// that the one-row minimum of the rarest codes takes beyond their share come from the code with
// the most rows, the background, so every other code lies within one row of its share.
std::array<unsigned, 16> CodeRows(const std::array<std::uint64_t, 16>& nCounts, unsigned nRows);

// One tick of the LBA axis: its plot column, its label (the LBA there, as 750K, 1.5M or 3.73G,
// or in full where two ticks would read alike so) and the image column where the label starts.
struct AxisTick {
    unsigned nColumn = 0;
    std::string strLabel;
    int xText = 0;
};

// The axis' ticks at nColumns plot columns over nLbas LBAs from nFirstLba: at the quarters, or
// only at the halves or at the two ends where labels would come closer than one glyph's advance.
// Each label is centred under its tick and kept inside the image, right of the axis' title in
// the margin; where even the two ends' labels come too close, they are moved to those edges, or
// else only the first is kept.
std::vector<AxisTick> AxisTicks(std::uint64_t nLbas, unsigned nColumns,
                                std::uint64_t nFirstLba = 0);

// The legend's rows at nColumns plot columns: the codes' swatches, then the notes that explain
// the grey of a lane without LBAs and the lane labels.
unsigned LegendRows(unsigned nColumns);

// One note of a legend: a swatch of its colour, if any, then its text.
struct LegendNote {
    std::optional<Rgb> swatch;
    std::string strText;
};

// The notes that follow a legend's own: the grey of a lane without LBAs and the lane labels.
std::vector<LegendNote> LaneNotes();

// The rows a legend's notes take at nColumns plot columns, placed in turn from the left margin.
unsigned NoteRows(const std::vector<LegendNote>& notes, unsigned nColumns);

// A lane column from the bottom up: each colour and the rows it takes.
using Stripes = std::vector<std::pair<Rgb, unsigned>>;
using StripesFunction = std::function<void(unsigned nLane, unsigned nColumn, Stripes& stripes)>;

// Lays out and paints picture.laneHeads over nColumns plot columns of range: the lane labels,
// each lane column as fnStripes gives it (the grey of an empty lane where it gives none), the LBA
// axis, then the legend: with bCodes "CODE" and the swatch of every code, then the notes.
void PaintPicture(Picture& picture, const LbaRange& range, unsigned nColumns,
                  const StripesFunction& fnStripes, bool bCodes,
                  const std::vector<LegendNote>& notes);

// Reads the LBAs of range on nThreads threads (0: ScanThreads()) and draws their picture with
// nColumns plot columns (kMinColumns to kMaxColumns), the axis showing the map's LBAs. Within a
// column, a lane is the composition of its head's LBAs in the span: CodeRows of kLaneHeight, code
// 0 at the bottom and each higher code above the one before, so that a lone odd LBA shows as a
// row and a rising share as a band that grows. False with strFailure as ScanMap gives it.
bool DrawPicture(CFileMapping& map, const LbaRange& range, EMapFormat nFormat, unsigned nColumns,
                 Picture& picture, const ProgressFunction& fnProgress, std::string& strFailure,
                 unsigned nThreads = 0);
// The whole map: LBAs [0, nLbas).
inline bool DrawPicture(CFileMapping& map, std::uint64_t nLbas, EMapFormat nFormat,
                        unsigned nColumns, Picture& picture, const ProgressFunction& fnProgress,
                        std::string& strFailure, unsigned nThreads = 0) {
    return DrawPicture(map, LbaRange{0, nLbas}, nFormat, nColumns, picture, fnProgress, strFailure,
                       nThreads);
}

} // namespace toravel::insight
