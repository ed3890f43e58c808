/*
 * Draws short labels without a font library or an image of its own. Each character is looked up as
 * a 15-bit pattern, and each set dot becomes a small square of pixels handed to the caller's
 * fnDot, which decides what a pixel means. TextWidth uses the same spacing as DrawText, so a
 * caller can measure a label first and then place it. Nothing is kept between calls.
 */
#include "bitmapfont.h"

namespace toravel::insight {

namespace {

// Five rows of three dots, the top row in the highest bits.
constexpr std::uint16_t Glyph(unsigned r0, unsigned r1, unsigned r2, unsigned r3, unsigned r4) {
    // Each row is one octal digit, with 4 the left dot, 2 the middle and 1 the right. A row must
    // stay within 0 to 7, or it would spill into the row above.
    return static_cast<std::uint16_t>(r0 << 12 | r1 << 9 | r2 << 6 | r3 << 3 | r4);
}

std::uint16_t GlyphOf(char ch) {
    switch (ch) {
    case '0':
        return Glyph(07, 05, 05, 05, 07);
    case '1':
        return Glyph(02, 06, 02, 02, 07);
    case '2':
        return Glyph(07, 01, 07, 04, 07);
    case '3':
        return Glyph(07, 01, 07, 01, 07);
    case '4':
        return Glyph(05, 05, 07, 01, 01);
    case '5':
        return Glyph(07, 04, 07, 01, 07);
    case '6':
        return Glyph(07, 04, 07, 05, 07);
    case '7':
        return Glyph(07, 01, 01, 01, 01);
    case '8':
        return Glyph(07, 05, 07, 05, 07);
    case '9':
        return Glyph(07, 05, 07, 01, 07);
    case '.':
        return Glyph(00, 00, 00, 00, 02);
    case '-':
        return Glyph(00, 00, 07, 00, 00);
    case '=':
        return Glyph(00, 07, 00, 07, 00);
    case '+':
        return Glyph(00, 02, 07, 02, 00);
    case '?':
        return Glyph(06, 01, 02, 00, 02);
    case '*':
        return Glyph(05, 02, 07, 02, 05);
    case '/':
        return Glyph(01, 01, 02, 04, 04);
    case '%':
        return Glyph(05, 01, 02, 04, 05);
    case 'A':
        return Glyph(02, 05, 07, 05, 05);
    case 'B':
        return Glyph(06, 05, 06, 05, 06);
    case 'C':
        return Glyph(07, 04, 04, 04, 07);
    case 'D':
        return Glyph(06, 05, 05, 05, 06);
    case 'E':
        return Glyph(07, 04, 06, 04, 07);
    case 'F':
        return Glyph(07, 04, 06, 04, 04);
    case 'G':
        return Glyph(07, 04, 05, 05, 07);
    case 'H':
        return Glyph(05, 05, 07, 05, 05);
    case 'I':
        return Glyph(07, 02, 02, 02, 07);
    case 'K':
        return Glyph(05, 05, 06, 05, 05);
    case 'L':
        return Glyph(04, 04, 04, 04, 07);
    case 'M':
        return Glyph(05, 07, 07, 05, 05);
    case 'N':
        return Glyph(06, 05, 05, 05, 05);
    case 'O':
        return Glyph(07, 05, 05, 05, 07);
    case 'P':
        return Glyph(06, 05, 06, 04, 04);
    case 'R':
        return Glyph(06, 05, 06, 05, 05);
    case 'S':
        return Glyph(03, 04, 02, 01, 06);
    case 'T':
        return Glyph(07, 02, 02, 02, 02);
    case 'U':
        return Glyph(05, 05, 05, 05, 07);
    case 'X':
        return Glyph(05, 05, 02, 05, 05);
    default:
        // No dots: a space, a lower-case letter or any other character not listed comes out blank.
        return 0;
    }
}

} // namespace

// The gap after the last character doesn't count: three characters take 3 * 8 - 2 = 22 pixels.
// Empty text is handled apart because the unsigned subtraction would wrap around.
unsigned TextWidth(std::string_view strText) {
    return strText.empty() ? 0
                           : static_cast<unsigned>(strText.size()) * kGlyphAdvance - kGlyphScale;
}

void DrawText(std::string_view strText, int x, int y, const std::function<void(int, int)>& fnDot) {
    for (const char ch : strText) {
        const std::uint16_t nGlyph = GlyphOf(ch);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                // Bit 14 is the top left dot (row 0, col 0) and bit 0 the bottom right one (row 4,
                // col 2).
                if ((nGlyph >> (3 * (4 - row) + (2 - col))) & 1u) {
                    for (unsigned dy = 0; dy < kGlyphScale; ++dy) {
                        for (unsigned dx = 0; dx < kGlyphScale; ++dx) {
                            // Nothing is clipped here: a label that runs over an edge, or starts
                            // at a negative x or y, passes those coordinates on, so fnDot must
                            // cope with them.
                            fnDot(x + col * static_cast<int>(kGlyphScale) + static_cast<int>(dx),
                                  y + row * static_cast<int>(kGlyphScale) + static_cast<int>(dy));
                        }
                    }
                }
            }
        }
        // Blank characters move on too, which keeps the drawing in step with TextWidth.
        x += static_cast<int>(kGlyphAdvance);
    }
}

} // namespace toravel::insight
