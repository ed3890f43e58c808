/*
 * Runs a map scan in which each thread owns one cursor over the shared mapfile index, so cursors
 * move without locking. Failures of the callback are gathered under a mutex and outrank the scan's
 * own result.
 */
#include "rescuescan.h"

#include "formattext.h"
#include "texts.h"

#include <memory>
#include <mutex>
#include <vector>

namespace toravel::insight {

bool ScanWithCursors(CFileMapping& map, const LbaRange& range,
                     const ddrescue::CRescueMapIndex& index, std::uint64_t nSectorSize,
                     unsigned nThreads, const CursorScanFunction& fnBlock,
                     const ProgressFunction& fnProgress, std::string& strFailure) {
    // Dividing keeps the test itself from overflowing; past it, callbacks may multiply LBAs of the
    // range by nSectorSize, which must not be 0.
    if (range.End() > UINT64_MAX / nSectorSize) {
        strFailure = FormatText(texts::kRescueMapTooLarge, {map.GetFilePath()});
        return false;
    }
    std::vector<std::unique_ptr<ddrescue::CRescueCursor>> cursors;
    for (unsigned n = 0; n < nThreads; ++n) {
        cursors.push_back(std::make_unique<ddrescue::CRescueCursor>(index));
    }
    // A scan stopped by fnBlock ends as a whole one: the first of its threads' failures is kept.
    std::mutex lock;
    std::string strCursorFailure;
    const bool bRead = ScanMap(
        map, range, nThreads,
        [&](const ScanBlock& block) {
            std::string strBlockFailure;
            if (fnBlock(block, *cursors[block.nThread], strBlockFailure)) {
                return true;
            }
            std::lock_guard guard(lock);
            if (strCursorFailure.empty()) {
                strCursorFailure = strBlockFailure;
            }
            return false;
        },
        fnProgress, strFailure);
    // ScanMap may report success after such a stop, so fnBlock must give a text with its false.
    if (!strCursorFailure.empty()) {
        strFailure = strCursorFailure;
        return false;
    }
    return bRead;
}

} // namespace toravel::insight
