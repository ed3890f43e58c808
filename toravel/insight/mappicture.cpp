#include "mappicture.h"

#include "insight/bitmapfont.h"
#include "insight/columncounts.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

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

constexpr unsigned kSwatch = 12;
constexpr unsigned kSwatchGap = 4;
constexpr unsigned kNoteGap = 16;
constexpr unsigned kMargin = 4;           // from the image's left and right edges
constexpr const char* kAxisTitle = "LBA"; // in the left margin, beside the axis' labels

struct NotePlace {
    unsigned x;
    unsigned nRow;
};

// The notes placed in turn from the left margin, on as many rows as the width asks.
std::vector<NotePlace> PlaceNotes(const std::vector<LegendNote>& notes, unsigned nWidth,
                                  unsigned& nRows) {
    std::vector<NotePlace> places;
    unsigned x = kMargin;
    unsigned nRow = 0;
    for (const LegendNote& note : notes) {
        const unsigned nNote = (note.swatch ? kSwatch + kSwatchGap : 0) + TextWidth(note.strText);
        if (x > kMargin && x + nNote > nWidth - kMargin) {
            x = kMargin;
            ++nRow;
        }
        places.push_back({x, nRow});
        x += nNote + kNoteGap;
    }
    nRows = notes.empty() ? 0 : nRow + 1;
    return places;
}

unsigned CodesPerRow(unsigned nWidth) {
    return std::max(1u, (nWidth - kLeft) / kLegendItem);
}

} // namespace

std::array<unsigned, 16> CodeRows(const std::array<std::uint64_t, 16>& nCounts, unsigned nRows) {
    std::array<unsigned, 16> rows{};
    std::uint64_t nTotal = 0;
    for (const std::uint64_t n : nCounts) {
        nTotal += n;
    }
    if (nTotal == 0) {
        return rows;
    }
    // Counts so large that nRows times them would not fit (2^58 LBAs and more) are halved until
    // they do; a code present stays present.
    std::array<std::uint64_t, 16> nScaled = nCounts;
    while (nTotal > std::numeric_limits<std::uint64_t>::max() / std::max(nRows, 1u)) {
        nTotal = 0;
        for (std::uint64_t& n : nScaled) {
            n = n == 0 ? 0 : std::max<std::uint64_t>(n / 2, 1);
            nTotal += n;
        }
    }
    // A code's share is nRows * n / nTotal rows: nWhole[c] + nRest[c] / nTotal. How far its rows
    // fall short of it is (nWhole[c] - rows[c]) + nRest[c] / nTotal, compared as that pair.
    std::array<std::uint64_t, 16> nWhole{};
    std::array<std::uint64_t, 16> nRest{};
    unsigned nUsed = 0;
    for (unsigned c = 0; c < 16; ++c) {
        if (nScaled[c] == 0) {
            continue;
        }
        nWhole[c] = nScaled[c] * nRows / nTotal;
        nRest[c] = nScaled[c] * nRows % nTotal;
        rows[c] = static_cast<unsigned>(std::max<std::uint64_t>(nWhole[c], 1));
        nUsed += rows[c];
    }
    const auto shortfall = [&](unsigned c) {
        return std::pair{static_cast<std::int64_t>(nWhole[c]) - static_cast<std::int64_t>(rows[c]),
                         nRest[c]};
    };
    // Rows left over go one at a time to the code furthest below its share. Rows the one-row
    // minimum took come from the code with the most rows, the background against which the
    // others are read, so that every other code keeps within one row of its share.
    while (nUsed < nRows) {
        unsigned nBest = 16;
        for (unsigned c = 0; c < 16; ++c) {
            if (nScaled[c] != 0 && (nBest == 16 || shortfall(c) > shortfall(nBest))) {
                nBest = c;
            }
        }
        ++rows[nBest];
        ++nUsed;
    }
    while (nUsed > nRows) {
        unsigned nMost = 0;
        for (unsigned c = 1; c < 16; ++c) {
            if (std::pair{rows[c], nScaled[c]} > std::pair{rows[nMost], nScaled[nMost]}) {
                nMost = c;
            }
        }
        if (rows[nMost] <= 1) {
            break; // more codes than rows
        }
        --rows[nMost];
        --nUsed;
    }
    return rows;
}

std::vector<AxisTick> AxisTicks(std::uint64_t nLbas, unsigned nColumns, std::uint64_t nFirstLba) {
    const int nWidth = static_cast<int>(kLeft + nColumns + kRight);
    // Labels start right of the axis' title and end inside the image.
    const int xFirst = static_cast<int>(kMargin + TextWidth(kAxisTitle) + kGlyphAdvance);
    const auto place = [&](int x, const std::string& strLabel) {
        return std::max(xFirst, std::min(x, nWidth - static_cast<int>(TextWidth(strLabel))));
    };
    std::vector<AxisTick> ticks;
    for (const unsigned nParts : {4u, 2u, 1u}) {
        ticks.clear();
        bool bApart = true;
        std::uint64_t nLbaBefore = 0;
        std::vector<std::uint64_t> tickLbas;
        for (unsigned nTick = 0; nTick <= nParts; ++nTick) {
            const bool bLast = nTick == nParts;
            AxisTick tick;
            tick.nColumn = bLast ? nColumns - 1 : nColumns * nTick / nParts;
            const std::uint64_t nLba =
                bLast ? nLbas - 1 : ColumnFirstLba(nLbas, nColumns, tick.nColumn);
            // Fewer LBAs than columns: one tick per LBA at most.
            if (nTick > 0 && !bLast && (nLba == nLbaBefore || nLba == nLbas - 1)) {
                continue;
            }
            nLbaBefore = nLba;
            tickLbas.push_back(nFirstLba + nLba);
            ticks.push_back(tick);
        }
        // Short labels, or the exact LBAs where two neighbouring ticks would read alike (a
        // narrow range far from LBA 0).
        bool bExact = false;
        for (std::size_t n = 1; n < tickLbas.size(); ++n) {
            bExact = bExact || ShortNumber(tickLbas[n]) == ShortNumber(tickLbas[n - 1]);
        }
        for (std::size_t n = 0; n < ticks.size(); ++n) {
            AxisTick& tick = ticks[n];
            tick.strLabel = bExact ? std::to_string(tickLbas[n]) : ShortNumber(tickLbas[n]);
            const int nText = static_cast<int>(TextWidth(tick.strLabel));
            tick.xText = place(static_cast<int>(kLeft + tick.nColumn) - nText / 2, tick.strLabel);
            if (n > 0) {
                const AxisTick& before = ticks[n - 1];
                bApart = bApart &&
                         tick.xText >= before.xText + static_cast<int>(TextWidth(before.strLabel) +
                                                                       kGlyphAdvance);
            }
        }
        if (bApart) {
            return ticks;
        }
    }
    // The two ends alone come too close (long exact labels in a narrow picture): each label goes
    // to its edge of the image, or, where even that is too close, only the first stays.
    AxisTick& first = ticks.front();
    AxisTick& last = ticks.back();
    first.xText = xFirst;
    last.xText = place(nWidth, last.strLabel);
    if (last.xText < xFirst + static_cast<int>(TextWidth(first.strLabel) + kGlyphAdvance)) {
        ticks.resize(1);
    }
    return ticks;
}

std::vector<LegendNote> LaneNotes() {
    return {
        {kEmptyLane, "NO LBA HERE"}, {std::nullopt, "H = HEAD"}, {std::nullopt, "NONE = NO HEAD"}};
}

unsigned NoteRows(const std::vector<LegendNote>& notes, unsigned nColumns) {
    unsigned nRows = 0;
    PlaceNotes(notes, kLeft + nColumns + kRight, nRows);
    return nRows;
}

namespace {

// The code picture's notes: the lanes' own, and the numbering of the codes after the first.
std::vector<LegendNote> CodeNotes() {
    std::vector<LegendNote> notes = LaneNotes();
    notes.insert(notes.begin() + 1, {std::nullopt, "CODE = UDMA CODE"});
    return notes;
}

} // namespace

unsigned LegendRows(unsigned nColumns) {
    const unsigned nWidth = kLeft + nColumns + kRight;
    return (16 + CodesPerRow(nWidth) - 1) / CodesPerRow(nWidth) + NoteRows(CodeNotes(), nColumns);
}

void PaintPicture(Picture& picture, const LbaRange& range, unsigned nColumns,
                  const StripesFunction& fnStripes, bool bCodes,
                  const std::vector<LegendNote>& notes) {
    const unsigned nLaneCount = static_cast<unsigned>(picture.laneHeads.size());
    picture.nColumns = nColumns;
    picture.nWidth = kLeft + nColumns + kRight;
    const unsigned nPerRow = CodesPerRow(picture.nWidth);
    const unsigned nCodeRows = bCodes ? (16 + nPerRow - 1) / nPerRow : 0;
    picture.nHeight = kTop + nLaneCount * kLanePitch + kAxisHeight +
                      (nCodeRows + NoteRows(notes, nColumns)) * kLegendPitch + kBottom;
    picture.rgb.assign(std::size_t{picture.nWidth} * picture.nHeight * 3, 255);
    CCanvas canvas(picture);

    Stripes stripes;
    for (unsigned nLane = 0; nLane < nLaneCount; ++nLane) {
        const unsigned nHead = picture.laneHeads[nLane];
        const int y0 = static_cast<int>(kTop + nLane * kLanePitch);
        const std::string strLabel = nHead == kNoHead ? "NONE" : "H" + std::to_string(nHead);
        canvas.Text(strLabel, 4, y0 + static_cast<int>(kLaneHeight - kGlyphHeight) / 2);
        for (unsigned c = 0; c < nColumns; ++c) {
            const int px = static_cast<int>(kLeft + c);
            stripes.clear();
            fnStripes(nLane, c, stripes);
            int y = y0 + static_cast<int>(kLaneHeight);
            for (const auto& [colour, nRows] : stripes) {
                y -= static_cast<int>(nRows);
                canvas.Fill(px, y, 1, nRows, colour);
            }
            if (y == y0 + static_cast<int>(kLaneHeight)) {
                canvas.Fill(px, y0, 1, kLaneHeight, kEmptyLane);
            }
        }
    }

    // The LBA axis: a line under the lanes, its ticks with the LBA at each, "LBA" in the margin.
    const int yAxis = static_cast<int>(kTop + nLaneCount * kLanePitch);
    canvas.Fill(static_cast<int>(kLeft), yAxis, nColumns, 1, kInk);
    canvas.Text(kAxisTitle, static_cast<int>(kMargin), yAxis + 9);
    for (const AxisTick& tick : AxisTicks(range.nCount, nColumns, range.nFirst)) {
        canvas.Fill(static_cast<int>(kLeft + tick.nColumn), yAxis + 1, 1, 5, kInk);
        canvas.Text(tick.strLabel, tick.xText, yAxis + 9);
    }

    // The legend: "CODE" in the margin and a swatch and the value of every code, then the notes.
    const int yLegend = yAxis + static_cast<int>(kAxisHeight);
    if (bCodes) {
        canvas.Text("CODE", static_cast<int>(kMargin), yLegend + 1);
        for (unsigned c = 0; c < 16; ++c) {
            const int px = static_cast<int>(kLeft + (c % nPerRow) * kLegendItem);
            const int py = yLegend + static_cast<int>((c / nPerRow) * kLegendPitch);
            canvas.Fill(px, py, kSwatch, kSwatch, kCodePalette[c]);
            canvas.Text(std::to_string(c), px + static_cast<int>(kSwatch + kSwatchGap), py + 1);
        }
    }
    const int yNotes = yLegend + static_cast<int>(nCodeRows * kLegendPitch);
    unsigned nNoteRows = 0;
    const std::vector<NotePlace> places = PlaceNotes(notes, picture.nWidth, nNoteRows);
    for (std::size_t i = 0; i < places.size(); ++i) {
        int px = static_cast<int>(places[i].x);
        const int py = yNotes + static_cast<int>(places[i].nRow * kLegendPitch);
        if (notes[i].swatch) {
            canvas.Fill(px, py, kSwatch, kSwatch, *notes[i].swatch);
            px += static_cast<int>(kSwatch + kSwatchGap);
        }
        canvas.Text(notes[i].strText, px, py + 1);
    }
}

bool DrawPicture(CFileMapping& map, const LbaRange& range, EMapFormat nFormat, unsigned nColumns,
                 Picture& picture, const ProgressFunction& fnProgress, std::string& strFailure,
                 unsigned nThreads) {
    nColumns = std::clamp(nColumns, kMinColumns, kMaxColumns);
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    std::vector<ColumnCounts> columns;
    if (!CountColumns(map, range, nColumns, nThreads, columns, fnProgress, strFailure)) {
        return false;
    }
    FillEmptyColumns(range.nCount, columns);
    const auto codesOf = [&](unsigned c, unsigned nHead) {
        std::array<std::uint64_t, 16> nCodes{};
        for (unsigned nCode = 0; nCode < 16; ++nCode) {
            nCodes[nCode] = columns[c][ByteOf(nHead, nCode, nFormat)];
        }
        return nCodes;
    };

    picture = Picture();
    for (unsigned h = 0; h < 16; ++h) {
        for (unsigned c = 0; c < nColumns; ++c) {
            const auto nCodes = codesOf(c, h);
            if (std::any_of(nCodes.begin(), nCodes.end(), [](std::uint64_t n) { return n != 0; })) {
                picture.laneHeads.push_back(h);
                break;
            }
        }
    }
    PaintPicture(
        picture, range, nColumns,
        [&](unsigned nLane, unsigned c, Stripes& stripes) {
            // Code 0's rows at the bottom, then code 1's, and so on.
            const std::array<unsigned, 16> rows =
                CodeRows(codesOf(c, picture.laneHeads[nLane]), kLaneHeight);
            for (unsigned nCode = 0; nCode < 16; ++nCode) {
                if (rows[nCode] != 0) {
                    stripes.emplace_back(kCodePalette[nCode], rows[nCode]);
                }
            }
        },
        true, CodeNotes());
    return true;
}

} // namespace toravel::insight
