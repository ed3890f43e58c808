// A ddrescue mapfile checked whole in one read, with the places of some of its blocks kept, so
// that cursors on many threads can each start near the byte they need and walk on from there;
// and as many of its blocks as a fixed budget holds kept in memory, so that cursors walk those
// without reading the file again.
#pragma once

#include "ddrescue/rescuemapreader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace toravel::ddrescue {

class CRescueMapIndex {
public:
    // Opens the mapfile and reads it through. It keeps a copy of the blocks in at most
    // nCopyBudget bytes (of each thread's stretch, the blocks from its start that the thread's
    // share holds), and of the blocks past the copy every Nth block's place, N growing so that at
    // most kMaxSamples places (about 1 MiB) are kept however long the file. A file of 1 MiB and
    // more is read in stretches of lines on nThreads threads (1 or more), checked to join up.
    // False with strFailure as CRescueMapFile and CRescueMapReader give it.
    bool Open(const std::string& strPath, std::string& strFailure, unsigned nThreads,
              std::size_t nCopyBudget = kCopyBudget);

    static constexpr std::size_t kMaxSamples = std::size_t{1} << 15;
    // A million blocks and more of ddrescue's usual sizes: two bytes each up to 2 MiB.
    static constexpr std::size_t kCopyBudget = std::size_t{4} << 20;
    // The copy's blocks in runs of at most kMarkEvery, each run's start kept.
    static constexpr std::uint32_t kMarkEvery = 128;
    struct CopyMark {
        std::uint64_t nPos = 0;               // where its first block begins
        std::uint64_t nEnd = 0;               // where its last block ends
        std::uint64_t nLineOffset = 0;        // the file offset of its first block's line
        const std::uint8_t* pBytes = nullptr; // its blocks, as ReadCopied reads them
        std::uint32_t nBlocks = 0;
    };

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

    // Where to start reading for the block that holds nByte, when the copy does not hold it: the
    // last kept place of a block that begins at or before it (the first kept when none does).
    // Each stretch of blocks past the copy has its first block's place kept.
    RescueMapPlace PlaceBefore(std::uint64_t nByte, std::uint64_t& nBlockPos) const;

    // The run of copied blocks that holds nByte; -1 when the copy does not hold it.
    std::ptrdiff_t CopyMarkOf(std::uint64_t nByte) const;
    const std::vector<CopyMark>& CopyMarks() const { return m_CopyMarks; }
    std::uint64_t CopiedBlocks() const { return m_nCopiedBlocks; }
    // A copied block from pBytes, which then points past it; the block begins at nPos.
    static RescueBlock ReadCopied(const std::uint8_t*& pBytes, std::uint64_t nPos);

private:
    struct Sample {
        std::uint64_t nPos = 0;
        RescueMapPlace place;
    };
    struct Part;
    struct Copy;

    // Forgets what an earlier reading found.
    void Clear();
    bool ReadSerially(CRescueMapReader& reader, std::string& strFailure);
    bool ReadParts(const RescueMapPlace& start, unsigned nParts);
    void ReadPart(Part& part, std::size_t nMaxSamples) const;
    void KeepCopy(Copy& copy);

    CRescueMapFile m_File;
    RescueHeading m_Heading;
    std::vector<Sample> m_Samples;
    std::uint64_t m_nBlocks = 0;
    std::uint64_t m_nBegin = 0;
    std::uint64_t m_nEnd = 0;
    std::uint64_t m_nStatusBytes[kRescueStatuses] = {};
    std::size_t m_nCopyBudget = kCopyBudget;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_CopyParts; // the bytes the marks point into
    std::vector<CopyMark> m_CopyMarks;
    std::uint64_t m_nCopiedBlocks = 0;
};

} // namespace toravel::ddrescue
