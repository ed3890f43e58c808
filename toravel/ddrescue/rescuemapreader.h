// Reading a GNU ddrescue mapfile: its heading, its status line and its blocks, one line at a time,
// checked as ddrescue checks them.
#pragma once

#include "ddrescue/maplinereader.h"
#include "ddrescue/rescueblock.h"
#include "ddrescue/rescuemapfile.h"

#include <cstdint>
#include <string>

namespace toravel::ddrescue {

// What the lines before the blocks say.
struct RescueHeading {
    std::uint64_t nCurrentPos = 0;
    char cCurrentStatus = '?';
    std::uint64_t nCurrentPass = 0; // 0: the status line has no pass (ddrescue before 1.22)
    // The "# Command line:" comment's sector size: 0 for none; its line when it is not readable.
    std::uint64_t nCommandSectorSize = 0;
    std::uint64_t nBadSectorSizeLine = 0;
    std::string strBadSectorSize;
};

// Where a reader stands: the offset and number of the next line, and where the next block must
// begin (the end of the block before it).
struct RescueMapPlace {
    std::uint64_t nOffset = 0;
    std::uint64_t nLine = 1;
    std::uint64_t nExpectedPos = 0;
    bool bAfterBlock = false; // false: no block read yet, the next may begin anywhere
};

// A cursor over one mapfile's blocks. Refusals name the file and the line:
//   "文件%s第%I64u行不是合法的 ddrescue 映射：…！" for a line that breaks the format (blocks out of
//       order, not contiguous, of size 0, past 2^64, a bad number or status, too many fields);
//   "文件%s不是完整的 ddrescue 映射：没有状态行！" for a file of comments only, or empty;
//   and those of CMapLineReader: a last line without its newline, a line too long, a file that
//       cannot be read.
class CRescueMapReader {
public:
    explicit CRescueMapReader(const CRescueMapFile& file);

    // Reads from the file's start through the status line.
    bool ReadHeading(RescueHeading& heading, std::string& strFailure);

    enum class ENext { Block, End, Failed };
    // The next block, checked to follow the one before it without a gap or an overlap.
    ENext Next(RescueBlock& block, std::string& strFailure);

    RescueMapPlace Place() const {
        return {m_Lines.Offset(), m_Lines.Line(), m_nExpectedPos, m_bAfterBlock};
    }
    // Goes on from a place an earlier reader of the same file gave.
    void Seek(const RescueMapPlace& place);
    // Ends the reading at the line that starts at nOffset, as if the file ended there.
    void StopAt(std::uint64_t nOffset) { m_Lines.StopAt(nOffset); }

private:
    // Whether block follows the one before it, of a size from 1 byte to the end of 2^64; then
    // it is the one before the next.
    bool Check(const RescueBlock& block, std::uint64_t nLineNumber, std::string& strFailure);

    const CRescueMapFile& m_File;
    CMapLineReader m_Lines;
    std::uint64_t m_nExpectedPos = 0;
    bool m_bAfterBlock = false;
};

} // namespace toravel::ddrescue
