// Reading a PNG file's chunks back, each checked against its CRC, computed here bit by bit
// independently of the program's own table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toravel::test {

struct PngChunk {
    std::string strType;
    std::vector<std::uint8_t> data;
    bool bCrcRight = false; // the stored CRC is the CRC-32 of type and data
};

// The chunks in file order; empty when the signature is wrong or a chunk runs past the end.
std::vector<PngChunk> ReadPngChunks(const std::vector<std::uint8_t>& png);

// The text of every tEXt and iTXt chunk (uncompressed) by keyword; an iTXt must have no language
// tag and no translated keyword to be read.
std::map<std::string, std::string> PngTexts(const std::vector<PngChunk>& chunks);

} // namespace toravel::test
