/*
 * Keeps the range shown and a stack of earlier ones. PopBack leaves m_Shown alone, so the caller
 * must pass its range on to Show.
 */
#include "view/zoomhistory.h"

#include <algorithm>

namespace toravel::view {

using insight::LbaRange;

void CZoomHistory::Reset(LbaRange range) {
    m_Back.clear();
    m_Shown = range;
}

LbaRange CZoomHistory::Clip(LbaRange range, std::uint64_t nLbas) {
    // Needs nLbas of at least 1, or the subtraction wraps. With 100 LBAs, first 250 and count 10
    // become 99 and 1.
    range.nFirst = std::min(range.nFirst, nLbas - 1);
    range.nCount = std::clamp<std::uint64_t>(range.nCount, 1, nLbas - range.nFirst);
    return range;
}

bool CZoomHistory::Show(LbaRange range, std::uint64_t nLbas, bool bRemember) {
    range = Clip(range, nLbas);
    if (range == m_Shown) {
        return false;
    }
    if (bRemember) {
        m_Back.push_back(m_Shown);
    }
    m_Shown = range;
    return true;
}

bool CZoomHistory::PopBack(LbaRange& range) {
    if (m_Back.empty()) {
        return false;
    }
    range = m_Back.back();
    m_Back.pop_back();
    return true;
}

} // namespace toravel::view
