/*
 * Measures runs of one head across blocks that several threads read in any order. A stretch inside
 * a block is counted at once, while the first and last of each block are set aside as an Edge,
 * since they may continue next door. Merge gathers the threads' parts, Finish puts the edges in
 * LBA order and joins them, and only then are the counts and Median complete.
 */
#include "stretchlengths.h"

#include "plan/byteruns.h"

#include <algorithm>

namespace toravel::plan {

namespace {

// The 16 head values fit the top four bits, which leaves 60 bits for the length.
constexpr unsigned kHeadShift = 60;
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << kHeadShift) - 1;

} // namespace

void CStretchLengths::Count(unsigned nHead, std::uint64_t nLength) {
    ++m_nStretches[nHead];
    if (nLength < kShort) {
        if (m_Short.empty()) {
            // The table of 16 * 2048 counters is made only when a short stretch turns up.
            m_Short.assign(16 * kShort, 0);
        }
        ++m_Short[nHead * kShort + nLength];
    } else {
        m_Long.push_back(std::uint64_t{nHead} << kHeadShift | nLength);
    }
}

// For 100 LBAs with head 0 in [0, 30), head 1 in [30, 80) and head 0 in [80, 100), the edge keeps
// a lead of 30 and a trail of 20, and only the 50 of head 1 are counted now. The last stretch
// completes the newest edge, so a block must be handed over entirely before the next one begins.
void CStretchLengths::AddStretch(unsigned nHead, std::size_t nBegin, std::size_t nEnd,
                                 std::size_t nCount, std::uint64_t nFirstLba) {
    const auto nHead8 = static_cast<std::uint8_t>(nHead);
    if (nBegin == 0) {
        m_Edges.push_back({nFirstLba, nEnd, nEnd, nHead8, nHead8, nEnd == nCount});
    } else if (nEnd == nCount) {
        m_Edges.back().nTrail = nHead8;
        m_Edges.back().nTrailLength = nEnd - nBegin;
    } else {
        Count(nHead, nEnd - nBegin);
    }
}

void CStretchLengths::Add(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba) {
    // 16 is no head's value, so the first run always opens a stretch.
    unsigned nHead = 16;
    std::size_t nStart = 0;
    ForEachRun(pBytes, nCount, [&](std::uint8_t btValue, std::size_t nBegin, std::size_t) {
        const unsigned nHere = insight::HeadOf(btValue, m_nFormat);
        // Runs of different bytes but the same head carry on the stretch.
        if (nHere != nHead) {
            if (nBegin != 0) {
                AddStretch(nHead, nStart, nBegin, nCount, nFirstLba);
            }
            nHead = nHere;
            nStart = nBegin;
        }
    });
    // An empty block must leave no edge, or Finish would see a lead of length 0.
    if (nCount != 0) {
        AddStretch(nHead, nStart, nCount, nCount, nFirstLba);
    }
}

// To be called before Finish on either side: a finished part has no edges left to join with its
// neighbours.
void CStretchLengths::Merge(const CStretchLengths& other) {
    for (unsigned h = 0; h < 16; ++h) {
        m_nStretches[h] += other.m_nStretches[h];
    }
    if (!other.m_Short.empty()) {
        if (m_Short.empty()) {
            m_Short.assign(16 * kShort, 0);
        }
        for (std::size_t i = 0; i < m_Short.size(); ++i) {
            m_Short[i] += other.m_Short[i];
        }
    }
    m_Long.insert(m_Long.end(), other.m_Long.begin(), other.m_Long.end());
    m_Edges.insert(m_Edges.end(), other.m_Edges.begin(), other.m_Edges.end());
}

// A trail of 20, a whole block of 100 and a lead of 5, all of one head, become one stretch of 125.
// Edges adjacent after the sort are taken as touching, without a look at their LBAs.
void CStretchLengths::Finish() {
    std::sort(m_Edges.begin(), m_Edges.end(),
              [](const Edge& a, const Edge& b) { return a.nFirstLba < b.nFirstLba; });
    // The run that the last block left open.
    bool bOpen = false;
    unsigned nOpen = 0;
    std::uint64_t nOpenLength = 0;
    for (const Edge& edge : m_Edges) {
        if (bOpen && edge.nLead == nOpen) {
            nOpenLength += edge.nLeadLength;
        } else {
            if (bOpen) {
                Count(nOpen, nOpenLength);
            }
            nOpen = edge.nLead;
            nOpenLength = edge.nLeadLength;
        }
        bOpen = true;
        // A block of several stretches ends the open one with its lead and opens another with its
        // trail; a block that is one run leaves it open.
        if (!edge.bWhole) {
            Count(nOpen, nOpenLength);
            nOpen = edge.nTrail;
            nOpenLength = edge.nTrailLength;
        }
    }
    if (bOpen) {
        Count(nOpen, nOpenLength);
    }
    // With the edges gone, a second Finish counts nothing twice.
    m_Edges.clear();
}

// Walks the short table upwards until it passes the middle position, then turns to the long list.
// Lengths 3, 3, 10 and 5000 have their middle at position 1, and the two 3s already pass it, so
// the result is 3.
std::uint64_t CStretchLengths::Median(std::uint16_t nHeads) const {
    std::uint64_t nAll = 0;
    for (unsigned h = 0; h < 16; ++h) {
        nAll += (nHeads >> h & 1u) != 0 ? m_nStretches[h] : 0;
    }
    if (nAll == 0) {
        return 0;
    }
    const std::uint64_t nMiddle = (nAll - 1) / 2; // counted from 0
    std::uint64_t nBelow = 0;
    if (!m_Short.empty()) {
        for (std::size_t nLength = 1; nLength < kShort; ++nLength) {
            for (unsigned h = 0; h < 16; ++h) {
                if ((nHeads >> h & 1u) != 0) {
                    nBelow += m_Short[h * kShort + nLength];
                }
            }
            if (nBelow > nMiddle) {
                return nLength;
            }
        }
    }
    std::vector<std::uint64_t> lengths;
    for (const std::uint64_t nPacked : m_Long) {
        if ((nHeads >> (nPacked >> kHeadShift) & 1u) != 0) {
            lengths.push_back(nPacked & kLengthMask);
        }
    }
    // Every long length is above every short one, so the short ones are just subtracted from the
    // position. For 3, 5000 and 9000 the middle is 1 and one lies below, which leaves index 0 of
    // the long ones: 5000.
    const auto at = lengths.begin() + static_cast<std::ptrdiff_t>(nMiddle - nBelow);
    std::nth_element(lengths.begin(), at, lengths.end());
    return *at;
}

bool GatherStatsAndStretches(CFileMapping& map, const insight::LbaRange& range,
                             insight::CMapStats& stats, CStretchLengths& stretches,
                             const insight::ProgressFunction& fnProgress, std::string& strFailure,
                             unsigned nThreads) {
    // Settled before the parts are sized, since block.nThread indexes them.
    if (nThreads == 0) {
        nThreads = insight::ScanThreads();
    }
    // Each thread gathers its own blocks; the parts add up at the end.
    std::vector<insight::CMapStats> statsParts(nThreads, insight::CMapStats(stats.Format()));
    std::vector<CStretchLengths> stretchParts(nThreads, CStretchLengths(stats.Format()));
    const bool bRead = insight::ScanMap(
        map, range, nThreads,
        [&](const insight::ScanBlock& block) {
            statsParts[block.nThread].Add(block.pBytes, block.nCount, block.nFirstLba,
                                          block.nPrevious);
            stretchParts[block.nThread].Add(block.pBytes, block.nCount, block.nFirstLba);
            return true;
        },
        fnProgress, strFailure);
    // The parts are merged after a failed scan too, so on false both results hold whatever was
    // read.
    for (unsigned n = 0; n < nThreads; ++n) {
        stats.Merge(statsParts[n]);
        stretches.Merge(stretchParts[n]);
    }
    stretches.Finish();
    return bRead;
}

} // namespace toravel::plan
