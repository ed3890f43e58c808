// A ddrescue mapfile read against the map the view shows: the bytes of each head in each rescue
// status, and where ddrescue stands; with the file's size and time, so that a change is seen.
#pragma once

#include "insight/rescuestats.h"
#include "platform/platform.h"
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
    // Which file was read, and its size then: a zoom finer than the summary's buckets reads the
    // mapfile again only while it is still that file.
    platform::FileIdentity identity;
    std::uint64_t nFileSize = 0;
    // The statuses per bucket of the map's summary.
    CRescueSummary summary;
};

// Reads the mapfile at strPath whole (checked line by line, a file cut off in the middle of a
// save refused) and the map's LBAs against it in the buckets of mapSummary, on every processor.
// False with strFailure naming the mapfile's fault or the map's.
bool ReadRescue(CFileMapping& map, const CMapSummary& mapSummary, const std::string& strPath,
                RescueReading& reading, std::string& strFailure);

// Opens the mapfile of reading again, for columns finer than its summary: false when it cannot
// be read or is no longer the file that reading read (ddrescue has saved it since).
bool ReopenRescue(const RescueReading& reading, insight::CRescueMapIndex& index);

// Whether the file at strPath looks like a ddrescue mapfile rather than a map: its first 4 KiB
// are text with a line break, beginning with a comment or a number.
bool LooksLikeMapfile(const std::string& strPath);

} // namespace toravel::view
