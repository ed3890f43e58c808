// A ddrescue mapfile read against the map the view shows: the bytes of each head in each rescue
// status, and where ddrescue stands; with the file's size and time, so that a change is seen.
#pragma once

#include "insight/rescueindex.h"
#include "insight/rescuestats.h"
#include "view/rescuesummary.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace toravel::view {

// What a mapfile looks like on disk at one moment: a change of either means it was saved again.
struct FileStamp {
    std::uint64_t nSize = 0;
    std::filesystem::file_time_type time{};
    bool bExists = false;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& strPath);
inline constexpr std::chrono::seconds kRacyTime{2};

struct RescueReading {
    std::string strPath;
    FileStamp stamp;
    // When the reading began: a file whose time lies less than kRacyTime before it may have been
    // saved again within the same tick of its clock (a second on some systems) and is read again.
    std::filesystem::file_time_type readStart{};
    std::uint64_t nSectorSize = insight::kDefaultSectorSize;
    std::array<insight::RescueBytes, 16> heads{}; // index: head (15 no head)
    std::uint64_t nCurrentPos = 0;                // ddrescue's current position, in bytes
    char cCurrentStatus = '?';
    // The mapfile as read, kept open and indexed: a zoom finer than the summary's buckets, and a
    // picture, read its blocks again through it while it is still the file at strPath, without
    // opening and indexing it anew. Shared with a worker that draws from it. The file is opened so
    // that ddrescue can rename a new file over its name (or remove it) meanwhile.
    std::shared_ptr<const insight::CRescueMapIndex> pIndex;
    // The statuses per bucket of the map's summary.
    CRescueSummary summary;
};

// Reads the mapfile at strPath whole (checked line by line, a file cut off in the middle of a
// save refused) and the map's LBAs against it in the buckets of mapSummary, on every processor.
// False with strFailure naming the mapfile's fault or the map's.
bool ReadRescue(CFileMapping& map, const CMapSummary& mapSummary, const std::string& strPath,
                RescueReading& reading, std::string& strFailure);

// Whether the file at the reading's path is still the one it read, by its size and time: false
// once ddrescue has saved it again (or it is gone), and its blocks are read again only after a
// new reading.
bool IsCurrent(const RescueReading& reading);

// Whether the file at strPath looks like a ddrescue mapfile rather than a map: its first 4 KiB
// are text with a line break, beginning with a comment or a number.
bool LooksLikeMapfile(const std::string& strPath);

} // namespace toravel::view
