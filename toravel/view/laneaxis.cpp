/*
 * Passes the columns' LBA span, count and first LBA to AxisTicks; without columns there are no
 * ticks.
 */
#include "view/laneaxis.h"

namespace toravel::view {

std::vector<insight::AxisTick> LaneAxis(const ViewColumns& columns) {
    if (columns.Size() == 0) {
        return {};
    }
    const std::uint64_t nFirst = columns.first[0];
    return insight::AxisTicks(columns.nEnd - nFirst, static_cast<unsigned>(columns.Size()), nFirst);
}

} // namespace toravel::view
