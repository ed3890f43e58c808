/*
 * Moves over a mapfile's blocks, taking them from the runs copied into the index where there are
 * any and from the file elsewhere. MoveTo chooses the source and either walks on from the current
 * block or jumps; Advance steps on and changes source at a run's end. The reader does not follow
 * while the cursor is in the copy, so going back to the file needs a seek.
 */
#include "rescuecursor.h"

#include "formattext.h"
#include "texts.h"

#include <algorithm>

namespace toravel::ddrescue {

CRescueCursor::CRescueCursor(const CRescueMapIndex& index)
    : m_Index(index), m_Reader(index.File()) {}

std::string CRescueCursor::Changed() const {
    return FormatText(texts::kRescueMapChanged, {m_Index.File().Path()});
}

bool CRescueCursor::Read(std::string& strFailure) {
    std::string strRead;
    m_bInCopy = false;
    switch (m_Reader.Next(m_Block, strRead)) {
    case CRescueMapReader::ENext::Block:
        m_bOnBlock = true;
        m_bPastEnd = m_Block.nPos >= m_Index.End();
        break;
    case CRescueMapReader::ENext::End:
        m_bOnBlock = false;
        m_bPastEnd = true;
        // The end is right only where the index ends too; a file that stops elsewhere falls
        // through to the failure.
        if (m_Reader.Place().nExpectedPos == m_Index.End()) {
            return true;
        }
        [[fallthrough]];
    case CRescueMapReader::ENext::Failed:
        strFailure = Changed();
        return false;
    }
    // A block at or beyond the index's end was not there when the index was built.
    if (m_bPastEnd) {
        strFailure = Changed();
        return false;
    }
    return true;
}

void CRescueCursor::EnterMark(std::size_t nMark) {
    const CRescueMapIndex::CopyMark& mark = m_Index.CopyMarks()[nMark];
    m_nMark = nMark;
    m_pNext = mark.pBytes;
    // The first block is read right below, so it is not counted as left.
    m_nLeft = mark.nBlocks - 1;
    m_Block = CRescueMapIndex::ReadCopied(m_pNext, mark.nPos);
    m_bInCopy = true;
    m_bOnBlock = true;
    m_bPastEnd = false;
}

bool CRescueCursor::MoveInCopy(std::size_t nMark, std::uint64_t nByte, std::string& strFailure) {
    // A run is read forwards only, each position being the end of the block before, so a byte
    // behind the cursor means starting the run again.
    const bool bWalkOn = m_bInCopy && m_nMark == nMark && m_Block.nPos <= nByte;
    if (!bWalkOn) {
        EnterMark(nMark);
        if (!m_bCopyChecked) {
            // The first landing: the file must still hold the block the copy holds here.
            const CRescueMapIndex::CopyMark& mark = m_Index.CopyMarks()[nMark];
            m_Reader.Seek({mark.nLineOffset, 0, mark.nPos, true});
            RescueBlock block;
            std::string strRead;
            if (m_Reader.Next(block, strRead) != CRescueMapReader::ENext::Block ||
                block.nSize != m_Block.nSize || block.nStatus != m_Block.nStatus) {
                strFailure = Changed();
                return false;
            }
            m_bCopyChecked = true;
        }
    }
    // The run holds nByte, so the block that holds it is in the run.
    while (m_Block.End() <= nByte) {
        m_Block = CRescueMapIndex::ReadCopied(m_pNext, m_Block.End());
        --m_nLeft;
    }
    return true;
}

bool CRescueCursor::MoveTo(std::uint64_t nByte, std::string& strFailure) {
    if (m_Index.Blocks() == 0 || nByte >= m_Index.End()) {
        m_bPastEnd = true;
        m_bOnBlock = false;
        m_bInCopy = false;
        return true;
    }
    // A byte before the first block lands on it, as on the byte it begins at.
    if (const std::ptrdiff_t nMark = m_Index.CopyMarkOf(std::max(nByte, m_Index.Begin()));
        nMark >= 0) {
        return MoveInCopy(static_cast<std::size_t>(nMark), nByte, strFailure);
    }
    std::uint64_t nSamplePos = 0;
    const RescueMapPlace place = m_Index.PlaceBefore(nByte, nSamplePos);
    // Walk on from here when no kept place lies between here and nByte.
    const bool bWalkOn = m_bOnBlock && !m_bInCopy && m_Block.nPos >= nSamplePos &&
                         (m_Block.nPos <= nByte || m_Block.nPos == m_Index.Begin());
    if (!bWalkOn) {
        m_Reader.Seek(place);
        if (!Read(strFailure)) {
            return false;
        }
        // The index recorded a block starting exactly here, so another position means other
        // content.
        if (m_Block.nPos != nSamplePos) {
            strFailure = Changed();
            return false;
        }
    }
    // This ends because nByte lies before the index's end, and Read fails rather than go past
    // that.
    while (m_Block.End() <= nByte) {
        if (!Read(strFailure)) {
            return false;
        }
    }
    return true;
}

bool CRescueCursor::Advance(std::string& strFailure) {
    if (m_bPastEnd) {
        return true;
    }
    // The last block is known by its end, without reading further in the file.
    if (m_Block.End() == m_Index.End()) {
        m_bPastEnd = true;
        m_bOnBlock = false;
        m_bInCopy = false;
        return true;
    }
    if (!m_bInCopy) {
        return Read(strFailure);
    }
    if (m_nLeft > 0) {
        m_Block = CRescueMapIndex::ReadCopied(m_pNext, m_Block.End());
        --m_nLeft;
        return true;
    }
    // The run's end: on into the next run when it follows, else on through the file.
    const std::size_t nNext = m_nMark + 1;
    const std::uint64_t nByte = m_Block.End();
    // Runs follow each other only when the next begins exactly where this one ends; otherwise
    // blocks between them must come from the file.
    if (nNext < m_Index.CopyMarks().size() && m_Index.CopyMarks()[nNext].nPos == nByte) {
        EnterMark(nNext);
        return true;
    }
    // Without clearing m_bOnBlock, MoveTo could walk on with a reader that still stands where it
    // was before the copy was entered.
    m_bInCopy = false;
    m_bOnBlock = false;
    return MoveTo(nByte, strFailure);
}

} // namespace toravel::ddrescue
