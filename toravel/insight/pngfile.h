// The picture as a PNG file, with text chunks that say where it comes from.
#pragma once

#include "insight/mappicture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace toravel::insight {

// One text chunk: a keyword of 1 to 79 printable ASCII characters (no leading, trailing or double
// spaces) and a text in valid UTF-8.
struct PngText {
    std::string strKeyword;
    std::string strText;
};

// The PNG of the picture (8-bit RGB), with one chunk per text after the header: tEXt where the
// text is printable ASCII (and line feeds), iTXt otherwise. Empty when it cannot be encoded or a
// keyword is not valid.
std::vector<std::uint8_t> EncodePng(const Picture& picture, const std::vector<PngText>& texts);

// The CRC-32 of PNG chunks (ISO 3309) over n bytes, continued from nCrc.
std::uint32_t PngCrc(const std::uint8_t* pBytes, std::size_t n, std::uint32_t nCrc = 0);

} // namespace toravel::insight
