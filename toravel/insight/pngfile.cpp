// The PNG encoder is stb_image_write's; its implementation is compiled here and nowhere else. It
// writes no text chunks, so they are put in after its header chunk.
#include "pngfile.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wconversion"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace toravel::insight {

namespace {

constexpr std::size_t kSignature = 8;
constexpr std::size_t kHeaderChunk = 8 + 13 + 4; // length and type, IHDR's 13 bytes, CRC

constexpr auto kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}();

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t n) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) {
        out.push_back(static_cast<std::uint8_t>(n >> nShift));
    }
}

bool ValidKeyword(const std::string& strKeyword) {
    if (strKeyword.empty() || strKeyword.size() > 79 || strKeyword.front() == ' ' ||
        strKeyword.back() == ' ' || strKeyword.find("  ") != std::string::npos) {
        return false;
    }
    return std::all_of(strKeyword.begin(), strKeyword.end(),
                       [](char ch) { return ch >= 0x20 && ch <= 0x7E; });
}

// tEXt holds Latin-1; text that is plain ASCII reads the same in both.
bool PlainText(const std::string& strText) {
    return std::all_of(strText.begin(), strText.end(),
                       [](char ch) { return ch == '\n' || (ch >= 0x20 && ch <= 0x7E); });
}

// A whole chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char* pszType,
              const std::vector<std::uint8_t>& data) {
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t nTypeAt = out.size();
    out.insert(out.end(), pszType, pszType + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, PngCrc(out.data() + nTypeAt, out.size() - nTypeAt));
}

} // namespace

std::uint32_t PngCrc(const std::uint8_t* pBytes, std::size_t n, std::uint32_t nCrc) {
    std::uint32_t c = ~nCrc;
    for (std::size_t i = 0; i < n; ++i) {
        c = kCrcTable[(c ^ pBytes[i]) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

std::vector<std::uint8_t> EncodePng(const Picture& picture, const std::vector<PngText>& texts) {
    std::vector<std::uint8_t> encoded;
    auto write = [](void* pContext, void* pData, int nSize) {
        auto* pOut = static_cast<std::vector<std::uint8_t>*>(pContext);
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        pOut->insert(pOut->end(), pBytes, pBytes + nSize);
    };
    // Every pixel column of a lane repeats the row above it, so each row is stored as its
    // difference from the one above (filter "up"); a middle compression level keeps the file
    // within a few per cent of the smallest at a third of the time. The settings are the
    // encoder's globals: one picture is encoded at a time.
    stbi_write_force_png_filter = 2;
    stbi_write_png_compression_level = 4;
    const int nWidth = static_cast<int>(picture.nWidth);
    if (stbi_write_png_to_func(write, &encoded, nWidth, static_cast<int>(picture.nHeight), 3,
                               picture.rgb.data(), nWidth * 3) == 0 ||
        encoded.size() < kSignature + kHeaderChunk ||
        std::memcmp(encoded.data() + kSignature + 4, "IHDR", 4) != 0) {
        return {};
    }
    std::vector<std::uint8_t> png(encoded.begin(),
                                  encoded.begin() + std::ptrdiff_t{kSignature + kHeaderChunk});
    for (const PngText& text : texts) {
        if (!ValidKeyword(text.strKeyword)) {
            return {};
        }
        std::vector<std::uint8_t> data(text.strKeyword.begin(), text.strKeyword.end());
        data.push_back(0);
        const bool bPlain = PlainText(text.strText);
        if (!bPlain) {
            // Not compressed, no language tag, no translated keyword.
            data.insert(data.end(), {0, 0, 0, 0});
        }
        data.insert(data.end(), text.strText.begin(), text.strText.end());
        PutChunk(png, bPlain ? "tEXt" : "iTXt", data);
    }
    png.insert(png.end(), encoded.begin() + std::ptrdiff_t{kSignature + kHeaderChunk},
               encoded.end());
    return png;
}

} // namespace toravel::insight
