/*
 * Reads a rescue map file once from end to end, keeping the totals and a thinned-out list of
 * places where blocks start, so that a cursor can later reach a byte without reading from the top.
 * Open tries large files in stretches on several threads and falls back to one serial pass, which
 * also words the refusal. CRescueCursor seeks to a kept place and walks on block by block. It
 * rereads the file, so it checks what it finds against the index and fails when the two disagree.
 */
#include "rescueindex.h"

#include "formattext.h"
#include "insight/mapsource.h"
#include "texts.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace toravel::insight {

namespace {

// Counted from the end of the heading; with less than this left, one thread reads it all.
constexpr std::uint64_t kParallelFrom = std::uint64_t{1} << 20;
constexpr std::size_t kLookAhead = std::size_t{1} << 16;
// Bounds the search for a line feed, so a file without any is not read to its end once per
// stretch.
constexpr std::uint64_t kLongestLine = std::uint64_t{1} << 20;

// The offset of the first line that starts at or after nOffset; the file's size when there is
// none, or when the line there is too long to be one.
std::uint64_t LineStartFrom(const CRescueMapFile& file, std::uint64_t nOffset) {
    if (nOffset == 0) {
        return 0;
    }
    std::vector<char> piece(kLookAhead);
    // The search starts one byte early, so that nOffset itself counts when a line feed stands just
    // before it. In "ab\ncd", offset 3 gives 3, while offset 4 finds no further line feed and
    // gives the size, 5.
    for (std::uint64_t nAt = nOffset - 1; nAt < file.Size() && nAt < nOffset + kLongestLine;) {
        const auto nLength =
            static_cast<std::size_t>(std::min<std::uint64_t>(kLookAhead, file.Size() - nAt));
        if (!file.ReadAt(piece.data(), nLength, nAt)) {
            return file.Size();
        }
        const auto* pEnd = static_cast<const char*>(std::memchr(piece.data(), '\n', nLength));
        if (pEnd != nullptr) {
            return nAt + static_cast<std::uint64_t>(pEnd - piece.data()) + 1;
        }
        nAt += nLength;
    }
    return file.Size();
}

// Keeps every nStride-th block's place, at most nMaxSamples of them, halving the places kept
// and doubling nStride (a power of 2) when they would be more.
template <typename Sample>
void KeepSample(std::vector<Sample>& samples, std::size_t nMaxSamples, std::uint64_t& nStride,
                std::uint64_t nBlock, const Sample& sample) {
    // The mask works as a remainder only because nStride is a power of 2.
    if ((nBlock & (nStride - 1)) != 0) {
        return;
    }
    if (samples.size() >= nMaxSamples) {
        // Keeps the even entries, which are the multiples of the doubled stride. With room for 4,
        // blocks 0 to 3 are kept; block 4 thins them to 0 and 2, the stride becomes 2, and 4 is
        // added. Block 0 survives each halving, and PlaceBefore and ReadParts count on that.
        for (std::size_t n = 0; 2 * n < samples.size(); ++n) {
            samples[n] = samples[2 * n];
        }
        samples.resize((samples.size() + 1) / 2);
        nStride *= 2;
    }
    // Tested again because the stride may just have doubled: with room for 3, block 3 thins the
    // list to 0 and 2 and is then itself dropped.
    if ((nBlock & (nStride - 1)) == 0) {
        samples.push_back(sample);
    }
}

} // namespace

// What one thread found in its stretch of lines [nBegin, nEnd); the places it keeps count their
// lines from the stretch's start.
struct CRescueMapIndex::Part {
    std::uint64_t nBegin = 0;
    std::uint64_t nEnd = 0;
    std::uint64_t nLines = 0;
    std::uint64_t nBlocks = 0;
    // Positions in the area the map describes, unlike nBegin and nEnd, which are offsets in the
    // file. Both mean something only when nBlocks is not 0.
    std::uint64_t nFirstPos = 0;
    std::uint64_t nLastEnd = 0;
    std::uint64_t nStatusBytes[kRescueStatuses] = {};
    std::vector<Sample> samples;
    bool bFailed = false;
};

bool CRescueMapIndex::Open(const std::string& strPath, std::string& strFailure, unsigned nThreads) {
    if (!m_File.Open(strPath, strFailure)) {
        return false;
    }
    CRescueMapReader reader(m_File);
    if (!reader.ReadHeading(m_Heading, strFailure)) {
        return false;
    }
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    const RescueMapPlace start = reader.Place();
    // ReadParts works with readers of its own, so after it fails this reader still stands just
    // behind the heading, ready for the serial pass.
    if (nThreads > 1 && m_File.Size() - start.nOffset >= kParallelFrom &&
        ReadParts(start, nThreads)) {
        return true;
    }
    // Small files, and any file the stretches could not read whole: a refusal names its line.
    return ReadSerially(reader, strFailure);
}

bool CRescueMapIndex::ReadSerially(CRescueMapReader& reader, std::string& strFailure) {
    // A failed ReadParts may have left some of its stretches in these members.
    m_Samples.clear();
    m_nBlocks = 0;
    m_nBegin = 0;
    m_nEnd = 0;
    std::fill(std::begin(m_nStatusBytes), std::end(m_nStatusBytes), 0);
    std::uint64_t nStride = 1;
    for (;;) {
        // Taken before Next, since a later Seek to this place must read this very block again.
        const RescueMapPlace place = reader.Place();
        RescueBlock block;
        const CRescueMapReader::ENext nNext = reader.Next(block, strFailure);
        if (nNext == CRescueMapReader::ENext::Failed) {
            return false;
        }
        if (nNext == CRescueMapReader::ENext::End) {
            return true;
        }
        KeepSample(m_Samples, kMaxSamples, nStride, m_nBlocks, Sample{block.nPos, place});
        if (m_nBlocks == 0) {
            m_nBegin = block.nPos;
        }
        m_nEnd = block.End();
        m_nStatusBytes[static_cast<unsigned>(block.nStatus)] += block.nSize;
        ++m_nBlocks;
    }
}

void CRescueMapIndex::ReadPart(Part& part, std::size_t nMaxSamples) const {
    CRescueMapReader reader(m_File);
    // The line count starts at 0 and no block is said to come before, because a stretch cannot
    // know what the others hold. ReadParts puts both right afterwards.
    reader.Seek({part.nBegin, 0, 0, false});
    reader.StopAt(part.nEnd);
    part.samples.reserve(nMaxSamples);
    std::uint64_t nStride = 1;
    std::string strFailure;
    for (;;) {
        const RescueMapPlace place = reader.Place();
        RescueBlock block;
        const CRescueMapReader::ENext nNext = reader.Next(block, strFailure);
        if (nNext == CRescueMapReader::ENext::Failed) {
            // The message is dropped: its line number would count from the stretch. The serial
            // pass finds the fault again and words it.
            part.bFailed = true;
            return;
        }
        if (nNext == CRescueMapReader::ENext::End) {
            break;
        }
        KeepSample(part.samples, nMaxSamples, nStride, part.nBlocks, Sample{block.nPos, place});
        if (part.nBlocks == 0) {
            part.nFirstPos = block.nPos;
        }
        part.nLastEnd = block.End();
        part.nStatusBytes[static_cast<unsigned>(block.nStatus)] += block.nSize;
        ++part.nBlocks;
    }
    part.nLines = reader.Place().nLine;
}

// Returns false when a stretch fails or two do not join, leaving the members half filled for
// ReadSerially to reset.
bool CRescueMapIndex::ReadParts(const RescueMapPlace& start, unsigned nParts) {
    std::vector<Part> parts(nParts);
    const std::uint64_t nRest = m_File.Size() - start.nOffset;
    for (unsigned k = 0; k < nParts; ++k) {
        // Each cut is moved on to the next line start. Of 2000003 bytes in 4 parts, the cuts fall
        // 500000 apart and the last stretch takes the 3 bytes over.
        parts[k].nBegin =
            k == 0 ? start.nOffset : LineStartFrom(m_File, start.nOffset + nRest / nParts * k);
    }
    // A second loop, as each end is the next one's start; this way neighbours neither share a line
    // nor leave one out.
    for (unsigned k = 0; k < nParts; ++k) {
        parts[k].nEnd = k + 1 < nParts ? parts[k + 1].nBegin : m_File.Size();
    }
    {
        std::vector<std::thread> threads;
        for (unsigned k = 1; k < nParts; ++k) {
            // k is captured by value because the loop goes on changing it. The threads share only
            // the file and the index's const members, and each writes to its own Part. Splitting
            // kMaxSamples keeps the joined list within it.
            threads.emplace_back([&, k] { ReadPart(parts[k], kMaxSamples / nParts); });
        }
        ReadPart(parts[0], kMaxSamples / nParts);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // The stretches join up when each one's first block begins where the one before it ended.
    m_Samples.clear();
    m_nBlocks = 0;
    m_nBegin = 0;
    m_nEnd = 0;
    std::fill(std::begin(m_nStatusBytes), std::end(m_nStatusBytes), 0);
    std::uint64_t nLine = start.nLine;
    for (const Part& part : parts) {
        // Stretches without blocks, such as one holding only comments, are passed over and do not
        // break the chain.
        if (part.bFailed || (part.nBlocks != 0 && m_nBlocks != 0 && part.nFirstPos != m_nEnd)) {
            return false;
        }
        for (Sample sample : part.samples) {
            sample.place.nLine += nLine;
            // False only for the very first block of the file; m_nBlocks still counts just the
            // earlier stretches here.
            sample.place.bAfterBlock = m_nBlocks != 0 || sample.nPos != part.nFirstPos;
            sample.place.nExpectedPos = sample.nPos;
            m_Samples.push_back(sample);
        }
        if (part.nBlocks != 0) {
            m_nBegin = m_nBlocks == 0 ? part.nFirstPos : m_nBegin;
            m_nEnd = part.nLastEnd;
        }
        m_nBlocks += part.nBlocks;
        for (unsigned n = 0; n < kRescueStatuses; ++n) {
            m_nStatusBytes[n] += part.nStatusBytes[n];
        }
        nLine += part.nLines;
    }
    return true;
}

// Gives the last kept place at or before nByte, or the first one when nByte lies before them all.
// With places at 0, 4096 and 8192, byte 5000 gives 4096, and so does 4096 itself. There must be at
// least one block, which MoveTo checks first.
RescueMapPlace CRescueMapIndex::PlaceBefore(std::uint64_t nByte, std::uint64_t& nBlockPos) const {
    auto it =
        std::upper_bound(m_Samples.begin(), m_Samples.end(), nByte,
                         [](std::uint64_t n, const Sample& sample) { return n < sample.nPos; });
    if (it != m_Samples.begin()) {
        --it;
    }
    nBlockPos = it->nPos;
    return it->place;
}

CRescueCursor::CRescueCursor(const CRescueMapIndex& index)
    : m_Index(index), m_Reader(index.File()) {}

// The reader's own message is dropped: the index has already read this file without a fault, so
// any fault now means the file has changed.
bool CRescueCursor::Read(std::string& strFailure) {
    std::string strRead;
    switch (m_Reader.Next(m_Block, strRead)) {
    case CRescueMapReader::ENext::Block:
        m_bOnBlock = true;
        m_bPastEnd = m_Block.nPos >= m_Index.End();
        break;
    case CRescueMapReader::ENext::End:
        m_bOnBlock = false;
        m_bPastEnd = true;
        // An end is in order only where the index also ended; sooner or later than that, the file
        // has changed.
        if (m_Reader.Place().nExpectedPos == m_Index.End()) {
            return true;
        }
        [[fallthrough]];
    case CRescueMapReader::ENext::Failed:
        strFailure = FormatText(texts::kRescueMapChanged, {m_Index.File().Path()});
        return false;
    }
    if (m_bPastEnd) {
        strFailure = FormatText(texts::kRescueMapChanged, {m_Index.File().Path()});
        return false;
    }
    return true;
}

// Ends on the block that holds nByte, or on the first block when nByte lies before it. A byte at
// or past the end succeeds too, with m_bPastEnd set and no block.
bool CRescueCursor::MoveTo(std::uint64_t nByte, std::string& strFailure) {
    if (m_Index.Blocks() == 0 || nByte >= m_Index.End()) {
        m_bPastEnd = true;
        m_bOnBlock = false;
        return true;
    }
    std::uint64_t nSamplePos = 0;
    const RescueMapPlace place = m_Index.PlaceBefore(nByte, nSamplePos);
    // Walk on from here when no kept place lies between here and nByte.
    const bool bWalkOn = m_bOnBlock && m_Block.nPos >= nSamplePos &&
                         (m_Block.nPos <= nByte || m_Block.nPos == m_Index.Begin());
    // With places at 0 and 8192 and the cursor on a block at 9000, byte 10000 is reached by
    // walking, while 8500 lies behind and needs a seek back to 8192. On the first block there is
    // nothing earlier to seek to.
    if (!bWalkOn) {
        m_Reader.Seek(place);
        if (!Read(strFailure)) {
            return false;
        }
        // The block read at a kept place must start where it did when the index was built.
        if (m_Block.nPos != nSamplePos) {
            strFailure = FormatText(texts::kRescueMapChanged, {m_Index.File().Path()});
            return false;
        }
    }
    // This comes to an end because nByte is below the index's end, and Read fails if the file runs
    // out earlier.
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
    // The end is known from the index, so nothing after the last block is read.
    if (m_Block.End() == m_Index.End()) {
        m_bPastEnd = true;
        m_bOnBlock = false;
        return true;
    }
    return Read(strFailure);
}

} // namespace toravel::insight
