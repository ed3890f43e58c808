/*
 * Splits a PNG in memory into its chunks and picks the texts out of them. ReadPngChunks walks the
 * bytes after the signature once, checking that each chunk fits before copying it. PngTexts works
 * on that list and does not look at bCrcRight, so a caller who cares about damage checks it
 * separately.
 */
#include "pngchunks.h"

#include <cstring>

namespace toravel::test {

namespace {

std::uint32_t BigEndian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t nCrc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        nCrc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            nCrc = (nCrc >> 1) ^ ((nCrc & 1) != 0 ? 0xEDB88320u : 0);
        }
    }
    return ~nCrc;
}

} // namespace

std::vector<PngChunk> ReadPngChunks(const std::vector<std::uint8_t>& png) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<PngChunk> chunks;
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        return {};
    }
    std::size_t nAt = 8;
    while (nAt < png.size()) {
        // Length, type and CRC take four bytes each, so a chunk without data still needs twelve.
        if (png.size() - nAt < 12) {
            return {};
        }
        const std::uint32_t nLength = BigEndian(&png[nAt]);
        // Comparing with what is left, instead of adding nLength to nAt, cannot overflow; the
        // check above keeps the difference from wrapping.
        if (png.size() - nAt - 12 < nLength) {
            return {};
        }
        PngChunk chunk;
        chunk.strType.assign(reinterpret_cast<const char*>(&png[nAt + 4]), 4);
        chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(nAt + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(nAt + 8 + nLength));
        // The CRC leaves out the length field: with 13 data bytes it covers 17 bytes from nAt + 4,
        // and the next chunk starts 25 bytes on.
        chunk.bCrcRight = Crc32(&png[nAt + 4], nLength + 4) == BigEndian(&png[nAt + 8 + nLength]);
        chunks.push_back(std::move(chunk));
        nAt += 12 + nLength;
    }
    return chunks;
}

std::map<std::string, std::string> PngTexts(const std::vector<PngChunk>& chunks) {
    std::map<std::string, std::string> texts;
    for (const PngChunk& chunk : chunks) {
        const std::string strData(chunk.data.begin(), chunk.data.end());
        const std::size_t nNul = strData.find('\0');
        if (nNul == std::string::npos) {
            // A chunk without a null byte has no keyword to end.
            continue;
        }
        const std::string strKeyword = strData.substr(0, nNul);
        if (chunk.strType == "tEXt") {
            // A repeated keyword keeps its last text.
            texts[strKeyword] = strData.substr(nNul + 1);
        } else if (chunk.strType == "iTXt" &&
                   strData.compare(nNul + 1, 4, std::string(4, '\0')) == 0) {
            // Not compressed (flag and method 0), empty language tag and translated keyword.
            texts[strKeyword] = strData.substr(nNul + 5);
        }
    }
    return texts;
}

} // namespace toravel::test
