#include "rescueindex.h"

#include "formattext.h"
#include "texts.h"

#include <algorithm>

namespace toravel::insight {

bool CRescueMapIndex::Open(const std::string& strPath, std::string& strFailure) {
    if (!m_File.Open(strPath, strFailure)) {
        return false;
    }
    CRescueMapReader reader(m_File);
    if (!reader.ReadHeading(m_Heading, strFailure)) {
        return false;
    }
    std::uint64_t nStride = 1;
    for (;;) {
        const RescueMapPlace place = reader.Place();
        RescueBlock block;
        const CRescueMapReader::ENext nNext = reader.Next(block, strFailure);
        if (nNext == CRescueMapReader::ENext::Failed) {
            return false;
        }
        if (nNext == CRescueMapReader::ENext::End) {
            return true;
        }
        if (m_nBlocks % nStride == 0) {
            if (m_Samples.size() == kMaxSamples) {
                // Keep every other place and sample half as often from here on.
                for (std::size_t n = 0; n < kMaxSamples / 2; ++n) {
                    m_Samples[n] = m_Samples[2 * n];
                }
                m_Samples.resize(kMaxSamples / 2);
                nStride *= 2;
            }
            if (m_nBlocks % nStride == 0) {
                m_Samples.push_back({block.nPos, place});
            }
        }
        if (m_nBlocks == 0) {
            m_nBegin = block.nPos;
        }
        m_nEnd = block.End();
        m_nStatusBytes[static_cast<unsigned>(block.nStatus)] += block.nSize;
        ++m_nBlocks;
    }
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

CRescueCursor::CRescueCursor(const CRescueMapIndex& index)
    : m_Index(index), m_Reader(index.File()) {}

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
    if (!bWalkOn) {
        m_Reader.Seek(place);
        if (!Read(strFailure)) {
            return false;
        }
        if (m_Block.nPos != nSamplePos) {
            strFailure = FormatText(texts::kRescueMapChanged, {m_Index.File().Path()});
            return false;
        }
    }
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
    if (m_Block.End() == m_Index.End()) {
        m_bPastEnd = true;
        m_bOnBlock = false;
        return true;
    }
    return Read(strFailure);
}

} // namespace toravel::insight
