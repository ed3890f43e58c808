// A ddrescue mapfile read against the map the view shows: the bytes of each head in each rescue
// status, and where ddrescue stands; with the file's size and time, so that a change is seen.
#pragma once

#include "ddrescue/rescueindex.h"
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
    std::uint64_t nCurrentPass = 0; // 0: the status line gives none
    insight::ESectorSizeSource nSectorSizeFrom = insight::ESectorSizeSource::Default;
    // The mapfile's bytes past the map's last LBA, which no head has.
    std::uint64_t nBeyondMap = 0;
    // Whether the mapfile holds nothing but finished blocks.
    bool bAllFinished = false;
    // Which file was read, for an output that must not be written over it.
    platform::FileIdentity identity;
    // The mapfile's bytes as read, indexed, kept open in a copy of the view's own (strCopyPath,
    // whose name is gone): a zoom finer than the summary's buckets, a picture and a domain read
    // its blocks again through it while the mapfile is unchanged, without indexing it anew, and
    // the mapfile stays free for ddrescue to rename a new file over it. Shared with a worker that
    // draws from it. Where no copy could be made, the mapfile itself (strCopyPath empty).
    std::string strCopyPath;
    std::shared_ptr<const ddrescue::CRescueMapIndex> pIndex;
    // The statuses per bucket of the map's summary.
    CRescueSummary summary;
};

// Reads the mapfile at strPath whole (checked line by line, a file cut off in the middle of a
// save refused) and the map's LBAs against it in the buckets of mapSummary, on every processor.
// False with strFailure naming the mapfile's fault or the map's, with its reason on the line
// after it where it has one.
bool ReadRescue(CFileMapping& map, const CMapSummary& mapSummary, const std::string& strPath,
                RescueReading& reading, std::string& strFailure);

// A failure text of a reading's index with the mapfile's path (strPath) where it names the copy
// the index reads (strCopyPath; nothing changed when empty).
std::string NameMapfile(const std::string& strCopyPath, const std::string& strPath,
                        std::string strText);

// Whether the file at the reading's path is still the one it read, by its size and time: false
// once ddrescue has saved it again (or it is gone), and its blocks are read again only after a
// new reading.
bool IsCurrent(const RescueReading& reading);

// What a file dropped on the view is, by its first 4 KiB: a ddrescue mapfile when they are text
// with a line break, beginning with a comment or a number; else a map. Refused, with strFailure
// and its reason on the line after it, when it cannot be opened or read: it is opened as every
// input is, so that a FIFO, socket or device is refused at once, never waited for.
enum class EFileLook { Mapfile, Map, Refused };
EFileLook LookAt(const std::string& strPath, std::string& strFailure);

} // namespace toravel::view
