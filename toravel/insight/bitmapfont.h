// A tiny bitmap font for the picture's labels: digits, '.', '-', '=', '+', '?', '*', '/', '%' and
// the capitals that lane labels, axis units and the legends need, 3 x 5 dots each, drawn at twice
// that size.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace toravel::insight {

inline constexpr unsigned kGlyphScale = 2;
inline constexpr unsigned kGlyphWidth = 3 * kGlyphScale;
inline constexpr unsigned kGlyphHeight = 5 * kGlyphScale;
inline constexpr unsigned kGlyphAdvance = kGlyphWidth + kGlyphScale;

// The width in pixels that strText takes.
unsigned TextWidth(std::string_view strText);

// Calls fnDot for every inked pixel of strText with its top-left corner at (x, y). Characters
// the font lacks are left blank.
void DrawText(std::string_view strText, int x, int y, const std::function<void(int, int)>& fnDot);

} // namespace toravel::insight
