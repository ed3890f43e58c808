// The LBA axis of the map view's lanes, with the ticks the saved picture's axis has.
#pragma once

#include "insight/mappicture.h"
#include "view/mapsummary.h"

#include <vector>

namespace toravel::view {

// The axis' ticks under columns: those of the picture of the columns' LBAs at their count.
std::vector<insight::AxisTick> LaneAxis(const ViewColumns& columns);

} // namespace toravel::view
