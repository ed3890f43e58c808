// How the Win32 windows keep their Latin letters legible in a Chinese system font (SimSun on
// Chinese Windows, AR PL UMing CN under Wine): such a font draws its Chinese glyphs from bitmaps,
// black and sharp at a dialog's sizes, but its Latin letters from outlines that font smoothing
// leaves thin and grey there, as if disabled.
#pragma once

#include <windows.h>

namespace toravel {

// A font of hFont's face and size drawn without smoothing, so that Latin letters are as black as
// Chinese glyphs; nullptr when it cannot be made. The caller deletes it.
HFONT CreateUnsmoothedFont(HFONT hFont);

} // namespace toravel
