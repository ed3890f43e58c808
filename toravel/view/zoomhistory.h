// CZoomHistory: the LBA range the map view shows and the ranges shown before it, for 返回.
#pragma once

#include "insight/mapsource.h"

#include <cstdint>
#include <vector>

namespace toravel::view {

class CZoomHistory {
public:
    insight::LbaRange Shown() const { return m_Shown; }
    bool CanGoBack() const { return !m_Back.empty(); }
    // How many ranges 返回 can go back to.
    std::size_t Depth() const { return m_Back.size(); }
    // A new map: range shown, nothing to go back to.
    void Reset(insight::LbaRange range);
    // Shows range (clipped to a map of nLbas LBAs), remembering the one shown before when
    // bRemember; false when that is the range already shown.
    bool Show(insight::LbaRange range, std::uint64_t nLbas, bool bRemember);
    // Takes the range shown before the last remembered zoom; false when there is none.
    bool PopBack(insight::LbaRange& range);
    // range within a map of nLbas LBAs (at least one LBA of it).
    static insight::LbaRange Clip(insight::LbaRange range, std::uint64_t nLbas);

private:
    insight::LbaRange m_Shown;
    std::vector<insight::LbaRange> m_Back;
};

} // namespace toravel::view
