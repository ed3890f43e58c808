// The lines of a GNU ddrescue mapfile, read from the file in pieces, and its usual block lines
// read in one sweep straight from those pieces.
#pragma once

#include "ddrescue/rescueblock.h"
#include "ddrescue/rescuemapfile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toravel::ddrescue {

// The longest line a mapfile may hold: the reader refuses a longer one, and the index does not take
// a place past one for the start of a line.
inline constexpr std::size_t kLongestRescueLine = std::size_t{1} << 20;

// A cursor over one mapfile's lines, reading the file at offsets into a buffer of its own: after a
// jump a small piece, then pieces growing to 64 KiB, so that any number of lines costs a few
// buffers. Refusals name the file and the line:
//   "文件%s不是完整的 ddrescue 映射：第%I64u行没有换行符结尾…" for a last line without its newline,
//       the mark of a save that ddrescue did not finish;
//   "文件%s第%I64u行不是合法的 ddrescue 映射：一行超过 1 MiB！" for a line longer than
//       kLongestRescueLine;
//   "加载文件%s失败！" when the file cannot be read.
class CMapLineReader {
public:
    explicit CMapLineReader(const CRescueMapFile& file);

    // Goes on at the line that starts at nOffset, numbered nLine.
    void Seek(std::uint64_t nOffset, std::uint64_t nLine);
    // Ends the reading at the line that starts at nOffset, as if the file ended there.
    void StopAt(std::uint64_t nOffset) { m_nStopAt = nOffset; }
    // The offset and the number of the next line.
    std::uint64_t Offset() const { return m_nOffset; }
    std::uint64_t Line() const { return m_nLine; }

    // The next line when it is a block line as ddrescue writes it, "pos size status" between
    // blanks and its newline (CRLF too), numbers short enough that they cannot overflow, whole
    // among the bytes already read: its fields in block, unchecked. False, and the reader where it
    // was, for any other line, which NextLine then gives.
    bool QuickBlock(RescueBlock& block);

    enum class ELine { Line, End, Failed };
    // The next line, without its newline (CRLF too); End at the file's end or at the stop.
    ELine NextLine(std::string_view& strLine, std::string& strFailure);

private:
    const CRescueMapFile& m_File;
    std::vector<char> m_Buffer;        // the bytes read, then a 0 and 15 bytes of any value
    std::uint64_t m_nBufferOffset = 0; // file offset of m_Buffer[0]
    std::size_t m_nFilled = 0;         // bytes of m_Buffer read from the file
    std::size_t m_nPiece = 1 << 16;    // bytes to read next: growing from a jump to 64 KiB
    std::uint64_t m_nOffset = 0;
    std::uint64_t m_nLine = 1;
    std::uint64_t m_nStopAt = UINT64_MAX;
};

} // namespace toravel::ddrescue
