// The picture of a map: one horizontal lane per head present (and one for the LBAs that name no
// head), LBA 0 at the left and the last LBA at the right, each pixel column coloured by the codes
// of its LBA span; lane labels, an LBA axis with ticks and a legend of the code colours.
#pragma once

#include "insight/mapsource.h"

#include <array>
#include <cstdint>
#include <string>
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
// kTop + lanes * kLanePitch + kAxisHeight + legend rows * kLegendPitch + kBottom high.
inline constexpr unsigned kLeft = 44;
inline constexpr unsigned kRight = 24;
inline constexpr unsigned kTop = 8;
inline constexpr unsigned kLaneHeight = 18;
inline constexpr unsigned kLanePitch = kLaneHeight + 4;
inline constexpr unsigned kMarkHeight = 6; // the top rows of a lane that mark its rarest code
inline constexpr unsigned kAxisHeight = 26;
inline constexpr unsigned kLegendPitch = 18;
inline constexpr unsigned kLegendItem = 40;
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

// The first LBA of plot column x of nColumns over nLbas LBAs; column x covers LBAs
// ColumnFirstLba(x) up to ColumnFirstLba(x + 1), and at least one LBA.
std::uint64_t ColumnFirstLba(std::uint64_t nLbas, unsigned nColumns, unsigned x);

// Streams the map and draws its picture with nColumns plot columns (kMinColumns to kMaxColumns).
// Within a column, a lane shows its most frequent code, and its top kMarkHeight rows show the
// rarest other code of the span when there is one, so that a single odd LBA stays visible.
// False with strFailure as StreamMap gives it.
bool DrawPicture(CFileMapping& map, std::uint64_t nLbas, EMapFormat nFormat, unsigned nColumns,
                 Picture& picture, const ProgressFunction& fnProgress, std::string& strFailure);

// The picture as the bytes of a PNG file; false when it cannot be encoded.
bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png);

} // namespace toravel::insight
