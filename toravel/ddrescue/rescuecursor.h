// A cursor over the blocks of an indexed ddrescue mapfile: one for each thread that walks them.
#pragma once

#include "ddrescue/rescueblock.h"
#include "ddrescue/rescueindex.h"
#include "ddrescue/rescuemapreader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace toravel::ddrescue {

// Walks the blocks of an indexed mapfile in step with increasing byte offsets; jumps through the
// index when asked for a byte far ahead or behind. The blocks the index copied come from the copy,
// the others from the file. A file found changed since the index read it is "文件%s在读取过程中被
// 改动！": where the cursor reads the file, and on its first landing in the copy, where it checks
// that the file still holds the block there.
class CRescueCursor {
public:
    explicit CRescueCursor(const CRescueMapIndex& index);

    // Places the cursor on the block that holds nByte, or on the first block when nByte lies
    // before it, or past the last block when nByte lies beyond it.
    bool MoveTo(std::uint64_t nByte, std::string& strFailure);
    // The next block; past the last one after the last.
    bool Advance(std::string& strFailure);

    bool PastEnd() const { return m_bPastEnd; }
    const RescueBlock& Block() const { return m_Block; }

private:
    bool Read(std::string& strFailure);
    bool MoveInCopy(std::size_t nMark, std::uint64_t nByte, std::string& strFailure);
    void EnterMark(std::size_t nMark);
    std::string Changed() const;

    const CRescueMapIndex& m_Index;
    CRescueMapReader m_Reader;
    RescueBlock m_Block;
    bool m_bOnBlock = false;
    bool m_bPastEnd = false;
    // On a block of the copy: its run, the next block's bytes and the run's blocks after it.
    bool m_bInCopy = false;
    bool m_bCopyChecked = false;
    std::size_t m_nMark = 0;
    const std::uint8_t* m_pNext = nullptr;
    std::uint32_t m_nLeft = 0;
};

} // namespace toravel::ddrescue
