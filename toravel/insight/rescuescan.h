// A map scanned in step with an indexed ddrescue mapfile: the threads of a scan, each with a
// cursor of its own over the mapfile's blocks.
#pragma once

#include "ddrescue/rescuecursor.h"
#include "ddrescue/rescueindex.h"
#include "insight/mapsource.h"
#include "mapping/filemapping.h"

#include <cstdint>
#include <functional>
#include <string>

namespace toravel::insight {

// One block of the scan with the cursor of the thread that reads it, to move as it needs; false,
// with strFailure, stops the scan.
using CursorScanFunction = std::function<bool(
    const ScanBlock& block, ddrescue::CRescueCursor& cursor, std::string& strFailure)>;

// Hands the LBAs of range (within an open map) to fnBlock as ScanMap does, on nThreads threads (1
// or more), each thread with a cursor of its own over index. False with strFailure as ScanMap
// gives it, the first failure fnBlock gives, or "文件%s的 LBA 数乘以扇区大小超出 2^64 字节！"
// when the range ends past 2^64 bytes at nSectorSize bytes an LBA.
bool ScanWithCursors(CFileMapping& map, const LbaRange& range,
                     const ddrescue::CRescueMapIndex& index, std::uint64_t nSectorSize,
                     unsigned nThreads, const CursorScanFunction& fnBlock,
                     const ProgressFunction& fnProgress, std::string& strFailure);

} // namespace toravel::insight
