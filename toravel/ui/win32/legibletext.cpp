/*
 * Copies a font's description, changes only its quality setting and makes a new font from it.
 */
#include "legibletext.h"

namespace toravel {

HFONT CreateUnsmoothedFont(HFONT hFont) {
    LOGFONTW font = {};
    if (hFont == nullptr || ::GetObjectW(hFont, sizeof(font), &font) != sizeof(font)) {
        return nullptr;
    }
    font.lfQuality = NONANTIALIASED_QUALITY;
    return ::CreateFontIndirectW(&font);
}

} // namespace toravel
