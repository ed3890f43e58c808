#include "rescueindex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace toravel::ddrescue {

namespace {

constexpr std::uint64_t kParallelFrom = std::uint64_t{1} << 20;
constexpr std::size_t kLookAhead = std::size_t{1} << 16;

// The offset of the first line that starts at or after nOffset; the file's size when there is
// none, or when the line there is too long to be one.
std::uint64_t LineStartFrom(const CRescueMapFile& file, std::uint64_t nOffset) {
    if (nOffset == 0) {
        return 0;
    }
    std::vector<char> piece(kLookAhead);
    for (std::uint64_t nAt = nOffset - 1;
         nAt < file.Size() && nAt < nOffset + kLongestRescueLine;) {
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
    if ((nBlock & (nStride - 1)) != 0) {
        return;
    }
    if (samples.size() >= nMaxSamples) {
        for (std::size_t n = 0; 2 * n < samples.size(); ++n) {
            samples[n] = samples[2 * n];
        }
        samples.resize((samples.size() + 1) / 2);
        nStride *= 2;
    }
    if ((nBlock & (nStride - 1)) == 0) {
        samples.push_back(sample);
    }
}

// A block in two bytes when its size is 1 to 4095 sectors of kCopyUnit bytes: the top bit clear,
// the status in bits 12 to 14, the sectors below. Any other: its status with the top bit set, then
// its size 7 bits a byte, low bits first, the top bit set on all bytes but the last.
constexpr std::uint64_t kCopyUnit = 512;
constexpr std::size_t kLongestCopy = 11;

std::size_t EncodeBlock(const RescueBlock& block, std::uint8_t* pBytes) {
    const auto nStatus = static_cast<unsigned>(block.nStatus);
    if (block.nSize % kCopyUnit == 0 && block.nSize / kCopyUnit < 4096) {
        const unsigned nValue = nStatus << 12 | static_cast<unsigned>(block.nSize / kCopyUnit);
        pBytes[0] = static_cast<std::uint8_t>(nValue >> 8);
        pBytes[1] = static_cast<std::uint8_t>(nValue);
        return 2;
    }
    pBytes[0] = static_cast<std::uint8_t>(0x80 | nStatus);
    std::size_t nLength = 1;
    std::uint64_t nValue = block.nSize;
    while (nValue >= 0x80) {
        pBytes[nLength++] = static_cast<std::uint8_t>(nValue | 0x80);
        nValue >>= 7;
    }
    pBytes[nLength++] = static_cast<std::uint8_t>(nValue);
    return nLength;
}

} // namespace

// The blocks of one read copied in at most nBudget bytes (their runs' marks counted too), from
// the read's first block up to the first that does not fit.
struct CRescueMapIndex::Copy {
    explicit Copy(std::size_t nBudgetBytes)
        : nBudget(nBudgetBytes), pBytes(std::make_unique_for_overwrite<std::uint8_t[]>(nBudget)) {}

    void Add(const RescueBlock& block, std::uint64_t nLineOffset) {
        const bool bNewMark = marks.empty() || marks.back().nBlocks == kMarkEvery;
        if (bFull || nUsed + kLongestCopy + (marks.size() + (bNewMark ? 1 : 0)) * sizeof(CopyMark) >
                         nBudget) {
            bFull = true;
            return;
        }
        if (bNewMark) {
            marks.push_back({block.nPos, block.nPos, nLineOffset, pBytes.get() + nUsed, 0});
        }
        nUsed += EncodeBlock(block, pBytes.get() + nUsed);
        marks.back().nEnd = block.End();
        ++marks.back().nBlocks;
        ++nBlocks;
    }

    std::size_t nBudget;
    std::unique_ptr<std::uint8_t[]> pBytes;
    std::size_t nUsed = 0;
    std::vector<CopyMark> marks;
    std::uint64_t nBlocks = 0;
    bool bFull = false;
};

// What one thread found in its stretch of lines [nBegin, nEnd); the places it keeps count their
// lines from the stretch's start.
struct CRescueMapIndex::Part {
    std::uint64_t nBegin = 0;
    std::uint64_t nEnd = 0;
    std::uint64_t nLines = 0;
    std::uint64_t nBlocks = 0;
    std::uint64_t nFirstPos = 0;
    std::uint64_t nLastEnd = 0;
    std::uint64_t nStatusBytes[kRescueStatuses] = {};
    std::vector<Sample> samples;
    std::unique_ptr<Copy> pCopy;
    bool bFailed = false;
};

bool CRescueMapIndex::Open(const std::string& strPath, std::string& strFailure, unsigned nThreads,
                           std::size_t nCopyBudget) {
    m_nCopyBudget = std::min<std::size_t>(nCopyBudget, UINT32_MAX);
    if (!m_File.Open(strPath, strFailure)) {
        return false;
    }
    CRescueMapReader reader(m_File);
    if (!reader.ReadHeading(m_Heading, strFailure)) {
        return false;
    }
    const RescueMapPlace start = reader.Place();
    if (nThreads > 1 && m_File.Size() - start.nOffset >= kParallelFrom &&
        ReadParts(start, nThreads)) {
        return true;
    }
    // Small files, and any file the stretches could not read whole: a refusal names its line.
    return ReadSerially(reader, strFailure);
}

void CRescueMapIndex::Clear() {
    m_Samples.clear();
    m_nBlocks = 0;
    m_nBegin = 0;
    m_nEnd = 0;
    std::fill(std::begin(m_nStatusBytes), std::end(m_nStatusBytes), 0);
    m_CopyParts.clear();
    m_CopyMarks.clear();
    m_nCopiedBlocks = 0;
}

void CRescueMapIndex::KeepCopy(Copy& copy) {
    m_CopyMarks.insert(m_CopyMarks.end(), copy.marks.begin(), copy.marks.end());
    m_nCopiedBlocks += copy.nBlocks;
    m_CopyParts.push_back(std::move(copy.pBytes));
}

bool CRescueMapIndex::ReadSerially(CRescueMapReader& reader, std::string& strFailure) {
    Clear();
    Copy copy(m_nCopyBudget);
    std::uint64_t nStride = 1;
    std::uint64_t nUncopied = 0;
    for (;;) {
        const RescueMapPlace place = reader.Place();
        RescueBlock block;
        const CRescueMapReader::ENext nNext = reader.Next(block, strFailure);
        if (nNext == CRescueMapReader::ENext::Failed) {
            return false;
        }
        if (nNext == CRescueMapReader::ENext::End) {
            KeepCopy(copy);
            return true;
        }
        // The blocks the copy holds need no place kept; each stretch it does not hold has its
        // first block's.
        copy.Add(block, place.nOffset);
        if (copy.bFull) {
            KeepSample(m_Samples, kMaxSamples, nStride, nUncopied++, Sample{block.nPos, place});
        }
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
    reader.Seek({part.nBegin, 0, 0, false});
    reader.StopAt(part.nEnd);
    part.samples.reserve(nMaxSamples);
    Copy& copy = *part.pCopy;
    std::uint64_t nStride = 1;
    std::uint64_t nUncopied = 0;
    std::string strFailure;
    for (;;) {
        const RescueMapPlace place = reader.Place();
        RescueBlock block;
        const CRescueMapReader::ENext nNext = reader.Next(block, strFailure);
        if (nNext == CRescueMapReader::ENext::Failed) {
            part.bFailed = true;
            return;
        }
        if (nNext == CRescueMapReader::ENext::End) {
            break;
        }
        copy.Add(block, place.nOffset);
        if (copy.bFull) {
            KeepSample(part.samples, nMaxSamples, nStride, nUncopied++, Sample{block.nPos, place});
        }
        if (part.nBlocks == 0) {
            part.nFirstPos = block.nPos;
        }
        part.nLastEnd = block.End();
        part.nStatusBytes[static_cast<unsigned>(block.nStatus)] += block.nSize;
        ++part.nBlocks;
    }
    part.nLines = reader.Place().nLine;
}

bool CRescueMapIndex::ReadParts(const RescueMapPlace& start, unsigned nParts) {
    std::vector<Part> parts(nParts);
    const std::uint64_t nRest = m_File.Size() - start.nOffset;
    for (unsigned k = 0; k < nParts; ++k) {
        parts[k].nBegin =
            k == 0 ? start.nOffset : LineStartFrom(m_File, start.nOffset + nRest / nParts * k);
    }
    for (unsigned k = 0; k < nParts; ++k) {
        parts[k].nEnd = k + 1 < nParts ? parts[k + 1].nBegin : m_File.Size();
        parts[k].pCopy = std::make_unique<Copy>(m_nCopyBudget / nParts);
    }
    {
        std::vector<std::thread> threads;
        for (unsigned k = 1; k < nParts; ++k) {
            threads.emplace_back([&, k] { ReadPart(parts[k], kMaxSamples / nParts); });
        }
        ReadPart(parts[0], kMaxSamples / nParts);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // The stretches join up when each one's first block begins where the one before it ended.
    Clear();
    std::uint64_t nLine = start.nLine;
    for (Part& part : parts) {
        if (part.bFailed || (part.nBlocks != 0 && m_nBlocks != 0 && part.nFirstPos != m_nEnd)) {
            return false;
        }
        for (Sample sample : part.samples) {
            sample.place.nLine += nLine;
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
        KeepCopy(*part.pCopy);
    }
    return true;
}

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

std::ptrdiff_t CRescueMapIndex::CopyMarkOf(std::uint64_t nByte) const {
    const auto it =
        std::upper_bound(m_CopyMarks.begin(), m_CopyMarks.end(), nByte,
                         [](std::uint64_t n, const CopyMark& mark) { return n < mark.nPos; });
    if (it == m_CopyMarks.begin() || std::prev(it)->nEnd <= nByte) {
        return -1;
    }
    return std::prev(it) - m_CopyMarks.begin();
}

RescueBlock CRescueMapIndex::ReadCopied(const std::uint8_t*& pBytes, std::uint64_t nPos) {
    RescueBlock block;
    block.nPos = nPos;
    const std::uint8_t btFirst = pBytes[0];
    if (btFirst < 0x80) {
        block.nSize = ((btFirst & 0x0Fu) << 8 | pBytes[1]) * kCopyUnit;
        block.nStatus = static_cast<ERescueStatus>(btFirst >> 4);
        pBytes += 2;
        return block;
    }
    block.nStatus = static_cast<ERescueStatus>(btFirst & 7u);
    ++pBytes;
    for (unsigned nShift = 0;; nShift += 7) {
        const std::uint8_t btByte = *pBytes++;
        block.nSize |= std::uint64_t{btByte & 0x7Fu} << nShift;
        if (btByte < 0x80) {
            return block;
        }
    }
}

} // namespace toravel::ddrescue
