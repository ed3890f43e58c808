// What the map view holds of a map it has read; shared by the view's sources only.
#pragma once

#include "view/lanepicture.h"
#include "view/mapsummary.h"
#include "view/mapviewdlg.h"

namespace toravel {

// A map read whole: its file, its summary and what the whole map says.
struct CMapViewDlg::Model {
    std::string strPath;
    CFileMapping map;
    view::CMapSummary summary;
    std::uint64_t nLbas = 0;
    std::array<insight::HeadStats, 16> heads{};
    std::vector<unsigned> laneHeads;
    // The overview at the width it was drawn for.
    unsigned nOverviewColumns = 0;
    view::ViewColumns overview;
    view::LaneImage overviewLanes;
};

} // namespace toravel
