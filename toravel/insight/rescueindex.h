// A ddrescue mapfile checked whole in one read, with the places of some of its blocks kept, so
// that cursors on many threads can each start near the byte they need and walk on from there.
#pragma once

#include "insight/rescuemap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace toravel::insight {

class CRescueMapIndex {
public:
    // Opens the mapfile, reads it through and keeps every Nth block's place, N growing so that
    // at most kMaxSamples places (about 1 MiB) are kept however long the file. A file of 1 MiB
    // and more is read in stretches of lines on nThreads threads (0: ScanThreads()), checked to
    // join up. False with strFailure as CRescueMapFile and CRescueMapReader give it.
    bool Open(const std::string& strPath, std::string& strFailure, unsigned nThreads = 0);

    static constexpr std::size_t kMaxSamples = std::size_t{1} << 15;

    const CRescueMapFile& File() const { return m_File; }
    const RescueHeading& Heading() const { return m_Heading; }
    std::uint64_t Blocks() const { return m_nBlocks; }
    // The bytes the blocks cover: [Begin(), End()); both 0 without blocks.
    std::uint64_t Begin() const { return m_nBegin; }
    std::uint64_t End() const { return m_nEnd; }
    // Bytes per status over the whole file.
    std::uint64_t StatusBytes(ERescueStatus nStatus) const {
        return m_nStatusBytes[static_cast<unsigned>(nStatus)];
    }

    // Where to start reading for the block that holds nByte: the last kept block that begins at
    // or before it (the first block when none does).
    RescueMapPlace PlaceBefore(std::uint64_t nByte, std::uint64_t& nBlockPos) const;

private:
    struct Sample {
        std::uint64_t nPos = 0;
        RescueMapPlace place;
    };
    struct Part;

    bool ReadSerially(CRescueMapReader& reader, std::string& strFailure);
    bool ReadParts(const RescueMapPlace& start, unsigned nParts);
    void ReadPart(Part& part, std::size_t nMaxSamples) const;

    CRescueMapFile m_File;
    RescueHeading m_Heading;
    std::vector<Sample> m_Samples;
    std::uint64_t m_nBlocks = 0;
    std::uint64_t m_nBegin = 0;
    std::uint64_t m_nEnd = 0;
    std::uint64_t m_nStatusBytes[kRescueStatuses] = {};
};

// Walks the blocks of an indexed mapfile in step with increasing byte offsets; jumps through the
// index when asked for a byte far ahead or behind. A file found changed since the index read it
// is "文件%s在读取过程中被改动！".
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

    const CRescueMapIndex& m_Index;
    CRescueMapReader m_Reader;
    RescueBlock m_Block;
    bool m_bOnBlock = false;
    bool m_bPastEnd = false;
};

} // namespace toravel::insight
