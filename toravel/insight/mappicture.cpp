#include "mappicture.h"

#include "insight/bitmapfont.h"
#include "insight/bytecounts.h"

#include <algorithm>
#include <cstdio>

namespace toravel::insight {

// A qualitative palette: neighbouring code values differ in hue and lightness, and none is near
// the white background or the grey of an empty lane.
const std::array<Rgb, 16> kCodePalette = {{
    {0x4E, 0x79, 0xA7}, // 0 blue
    {0x59, 0xA1, 0x4F}, // 1 green
    {0xE1, 0x1F, 0x26}, // 2 red
    {0xF2, 0x8E, 0x2B}, // 3 orange
    {0x8E, 0x3C, 0xB0}, // 4 purple
    {0xED, 0xC9, 0x48}, // 5 yellow
    {0x00, 0xA6, 0xB0}, // 6 teal
    {0xFF, 0x5C, 0xC8}, // 7 pink
    {0x8C, 0x56, 0x3A}, // 8 brown
    {0x1B, 0x1B, 0x1B}, // 9 black
    {0x9A, 0xD8, 0x28}, // 10 lime
    {0x23, 0x2E, 0x8F}, // 11 navy
    {0x87, 0x87, 0x87}, // 12 grey
    {0x7D, 0x00, 0x2A}, // 13 maroon
    {0x00, 0x6D, 0x3C}, // 14 dark green
    {0xB5, 0xA0, 0x00}, // 15 olive
}};

namespace {

constexpr std::uint8_t kNone = 0xFF;

// What one lane shows in one column: its most frequent code and its rarest other code.
struct Cell {
    std::uint8_t nMain = kNone;
    std::uint8_t nMark = kNone;
};

unsigned ByteOf(unsigned nHead, unsigned nCode, EMapFormat nFormat) {
    unsigned nHigh = nHead;
    if (nFormat == EMapFormat::Velmar) {
        nHigh = nHead == kNoHead ? 0 : nHead + 1;
    }
    return nHigh << 4 | nCode;
}

Cell Resolve(const ByteCounts& counts, unsigned nHead, EMapFormat nFormat) {
    Cell cell;
    std::uint64_t nMost = 0;
    for (unsigned c = 0; c < 16; ++c) {
        const std::uint64_t n = counts.nBytes[ByteOf(nHead, c, nFormat)];
        if (n > nMost) {
            nMost = n;
            cell.nMain = static_cast<std::uint8_t>(c);
        }
    }
    std::uint64_t nFewest = 0;
    for (unsigned c = 0; c < 16; ++c) {
        const std::uint64_t n = counts.nBytes[ByteOf(nHead, c, nFormat)];
        if (n != 0 && c != cell.nMain && (nFewest == 0 || n < nFewest)) {
            nFewest = n;
            cell.nMark = static_cast<std::uint8_t>(c);
        }
    }
    return cell;
}

// An LBA count in at most four characters and a unit: 750K, 1.5M, 3.73G.
std::string ShortNumber(std::uint64_t nValue) {
    const char* const units[] = {"", "K", "M", "G", "T"};
    double dValue = static_cast<double>(nValue);
    int nUnit = 0;
    while (dValue >= 999.5 && nUnit < 4) {
        dValue /= 1000;
        ++nUnit;
    }
    char szText[32];
    std::snprintf(szText, sizeof szText, nUnit == 0 ? "%.0f%s" : "%.3g%s", dValue, units[nUnit]);
    return szText;
}

class CCanvas {
public:
    CCanvas(Picture& picture) : m_Picture(picture) {}
    void Dot(int x, int y, Rgb colour) {
        if (x < 0 || y < 0 || x >= static_cast<int>(m_Picture.nWidth) ||
            y >= static_cast<int>(m_Picture.nHeight)) {
            return;
        }
        const std::size_t i =
            (static_cast<std::size_t>(y) * m_Picture.nWidth + static_cast<std::size_t>(x)) * 3;
        m_Picture.rgb[i] = colour.r;
        m_Picture.rgb[i + 1] = colour.g;
        m_Picture.rgb[i + 2] = colour.b;
    }
    void Fill(int x, int y, unsigned w, unsigned h, Rgb colour) {
        for (unsigned dy = 0; dy < h; ++dy) {
            for (unsigned dx = 0; dx < w; ++dx) {
                Dot(x + static_cast<int>(dx), y + static_cast<int>(dy), colour);
            }
        }
    }
    void Text(std::string_view strText, int x, int y) {
        DrawText(strText, x, y, [this](int px, int py) { Dot(px, py, kInk); });
    }

private:
    Picture& m_Picture;
};

} // namespace

std::uint64_t ColumnFirstLba(std::uint64_t nLbas, unsigned nColumns, unsigned x) {
    // floor(x * nLbas / nColumns) without overflow.
    const std::uint64_t nWhole = nLbas / nColumns;
    const std::uint64_t nRest = nLbas % nColumns;
    return nWhole * x + nRest * x / nColumns;
}

bool DrawPicture(CFileMapping& map, std::uint64_t nLbas, EMapFormat nFormat, unsigned nColumns,
                 Picture& picture, const ProgressFunction& fnProgress, std::string& strFailure) {
    nColumns = std::clamp(nColumns, kMinColumns, kMaxColumns);
    std::vector<Cell> cells(std::size_t{nColumns} * 16);
    std::vector<bool> bEmptySpan(nColumns, false);
    std::uint16_t nLanes = 0;

    ByteCounts column;
    unsigned x = 0;
    auto finishColumn = [&]() {
        if (ColumnFirstLba(nLbas, nColumns, x) == ColumnFirstLba(nLbas, nColumns, x + 1)) {
            bEmptySpan[x] = true;
        } else {
            for (unsigned h = 0; h < 16; ++h) {
                const Cell cell = Resolve(column, h, nFormat);
                cells[std::size_t{x} * 16 + h] = cell;
                if (cell.nMain != kNone) {
                    nLanes |= static_cast<std::uint16_t>(1u << h);
                }
            }
        }
        column = ByteCounts();
        ++x;
    };
    const bool bRead = StreamMap(
        map, nLbas,
        [&](const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba) {
            std::uint64_t nPos = nFirstLba;
            const std::uint64_t nEnd = nFirstLba + nCount;
            while (nPos < nEnd) {
                while (x < nColumns && ColumnFirstLba(nLbas, nColumns, x + 1) <= nPos) {
                    finishColumn();
                }
                const std::uint64_t nStop = std::min(nEnd, ColumnFirstLba(nLbas, nColumns, x + 1));
                CountBytes(pBytes + (nPos - nFirstLba), static_cast<std::size_t>(nStop - nPos), -1,
                           column);
                nPos = nStop;
            }
            return true;
        },
        fnProgress, strFailure);
    if (!bRead) {
        return false;
    }
    while (x < nColumns) {
        finishColumn();
    }
    // A map of fewer LBAs than columns: an empty span shows the LBA it starts at, which the next
    // column with a span holds.
    for (unsigned c = nColumns; c-- > 0;) {
        if (bEmptySpan[c] && c + 1 < nColumns) {
            std::copy_n(cells.begin() + std::ptrdiff_t{c + 1} * 16, 16,
                        cells.begin() + std::ptrdiff_t{c} * 16);
        }
    }

    picture = Picture();
    picture.nColumns = nColumns;
    for (unsigned h = 0; h < 16; ++h) {
        if (nLanes & (1u << h)) {
            picture.laneHeads.push_back(h);
        }
    }
    const unsigned nLaneCount = static_cast<unsigned>(picture.laneHeads.size());
    picture.nWidth = kLeft + nColumns + kRight;
    const unsigned nPerRow = std::max(1u, (picture.nWidth - kLeft) / kLegendItem);
    const unsigned nLegendRows = (16 + nPerRow - 1) / nPerRow;
    picture.nHeight =
        kTop + nLaneCount * kLanePitch + kAxisHeight + nLegendRows * kLegendPitch + kBottom;
    picture.rgb.assign(std::size_t{picture.nWidth} * picture.nHeight * 3, 255);
    CCanvas canvas(picture);

    for (unsigned nLane = 0; nLane < nLaneCount; ++nLane) {
        const unsigned nHead = picture.laneHeads[nLane];
        const int y0 = static_cast<int>(kTop + nLane * kLanePitch);
        const std::string strLabel = nHead == kNoHead ? "NONE" : "H" + std::to_string(nHead);
        canvas.Text(strLabel, 4, y0 + static_cast<int>(kLaneHeight - kGlyphHeight) / 2);
        for (unsigned c = 0; c < nColumns; ++c) {
            const Cell cell = cells[std::size_t{c} * 16 + nHead];
            const int px = static_cast<int>(kLeft + c);
            if (cell.nMain == kNone) {
                canvas.Fill(px, y0, 1, kLaneHeight, kEmptyLane);
                continue;
            }
            canvas.Fill(px, y0, 1, kLaneHeight, kCodePalette[cell.nMain]);
            if (cell.nMark != kNone) {
                canvas.Fill(px, y0, 1, kMarkHeight, kCodePalette[cell.nMark]);
            }
        }
    }

    // The LBA axis: a line under the lanes, five ticks, each with the first LBA of its column.
    const int yAxis = static_cast<int>(kTop + nLaneCount * kLanePitch);
    canvas.Fill(static_cast<int>(kLeft), yAxis, nColumns, 1, kInk);
    for (unsigned nTick = 0; nTick <= 4; ++nTick) {
        const unsigned c = nTick == 4 ? nColumns - 1 : nColumns * nTick / 4;
        const std::uint64_t nLba = nTick == 4 ? nLbas - 1 : ColumnFirstLba(nLbas, nColumns, c);
        const int px = static_cast<int>(kLeft + c);
        canvas.Fill(px, yAxis + 1, 1, 5, kInk);
        const std::string strLabel = ShortNumber(nLba);
        const int nWidth = static_cast<int>(TextWidth(strLabel));
        const int xText = std::clamp(px - nWidth / 2, 0, static_cast<int>(picture.nWidth) - nWidth);
        canvas.Text(strLabel, xText, yAxis + 9);
    }

    // The legend: a swatch and the value of every code.
    const int yLegend = yAxis + static_cast<int>(kAxisHeight);
    for (unsigned c = 0; c < 16; ++c) {
        const int px = static_cast<int>(kLeft + (c % nPerRow) * kLegendItem);
        const int py = yLegend + static_cast<int>((c / nPerRow) * kLegendPitch);
        canvas.Fill(px, py, 12, 12, kCodePalette[c]);
        canvas.Text(std::to_string(c), px + 16, py + 1);
    }
    return true;
}

} // namespace toravel::insight
