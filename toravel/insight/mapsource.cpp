/*
 * Turns a map file into LBAs and hands them out in blocks: a format is picked from a name or a
 * word, OpenMap opens the file and derives its LBA count from its size, and ScanMap or ScanMaps
 * walks the LBAs on several threads. Both scans end in Scan, whose threads, the caller's among
 * them, draw block numbers from one shared counter. BlockCount and BlockOf cut the range on a
 * fixed grid of kBlockBytes, so blocks depend on the range alone and not on the number of threads.
 * The first failed read, or a callback returning false, stops every thread at its next block.
 */
#include "mapsource.h"

#include "formattext.h"
#include "insight/failurereason.h"
#include "texts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace toravel::insight {

// Only a dot after the last slash of either kind counts: "disk.BIN" gives Udma, while
// "maps.bin/disk" gives nothing.
std::optional<EMapFormat> FormatFromName(std::string_view strPath) {
    const std::size_t nDot = strPath.find_last_of('.');
    const std::size_t nSlash = strPath.find_last_of("/\\");
    if (nDot == std::string_view::npos || (nSlash != std::string_view::npos && nSlash > nDot)) {
        return std::nullopt;
    }
    std::string strExt(strPath.substr(nDot + 1));
    std::transform(strExt.begin(), strExt.end(), strExt.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (strExt == "bin") {
        return EMapFormat::Udma;
    }
    if (strExt == "map") {
        return EMapFormat::Velmar;
    }
    return std::nullopt;
}

// Matches the exact lower-case words that FormatName returns, so the two convert back and forth.
std::optional<EMapFormat> FormatFromText(std::string_view strName) {
    if (strName == "udma") {
        return EMapFormat::Udma;
    }
    if (strName == "velmar") {
        return EMapFormat::Velmar;
    }
    return std::nullopt;
}

const char* FormatName(EMapFormat nFormat) {
    return nFormat == EMapFormat::Udma ? "udma" : "velmar";
}

bool OpenMap(CFileMapping& map, const std::string& strPath, EMapFormat nFormat,
             std::uint64_t& nLbas, std::string& strFailure) {
    std::string strReason;
    return OpenMap(map, strPath, nFormat, nLbas, strFailure, strReason);
}

// strReason is filled only when opening fails; a UDMA file that is too short leaves it empty and
// the system error 0.
bool OpenMap(CFileMapping& map, const std::string& strPath, EMapFormat nFormat,
             std::uint64_t& nLbas, std::string& strFailure, std::string& strReason) {
    strReason.clear();
    if (!map.Open(strPath, 0, true, CFileMapping::Access::ReadOnlyExisting)) {
        // Taken before any other call can change it, and put back below for the caller.
        const int nError = platform::LastSystemError();
        strFailure = FormatText(texts::kOpenFailed, {strPath});
        // An empty file fails without a failing call of the system's.
        const bool bEmpty = map.GetFileSize() == std::numeric_limits<std::uint64_t>::max();
        strReason = OpenReason(bEmpty ? 0 : nError, bEmpty);
        platform::SetLastSystemError(bEmpty ? 0 : nError);
        return false;
    }
    const std::uint64_t nSize = map.GetFileSize();
    if (nFormat == EMapFormat::Udma) {
        if (nSize < kUdmaMapTail) {
            strFailure = FormatText(texts::kNotUdmaMap, {strPath});
            platform::SetLastSystemError(0);
            return false;
        }
        // The tail is counted from the last LBA's own byte, so a file of exactly kUdmaMapTail
        // bytes has one LBA.
        nLbas = nSize - kUdmaMapTail + 1;
    } else {
        nLbas = nSize;
    }
    return true;
}

namespace {

static_assert(CFileMapping::kWindowSize % kBlockBytes == 0,
              "a scan's blocks must not cross a window's end");
static_assert(kBlockBytes % CStorageReader::kAlignment == 0,
              "a companion's blocks must start where reads past the cache may");

// Threads that are joined when the group ends, also when an exception ends it (they are told to
// stop first), so that none outlives what it works on.
struct ThreadGroup {
    explicit ThreadGroup(std::atomic<bool>& bStopFlag) : bStop(bStopFlag) {}
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() {
        if (std::uncaught_exceptions() > 0) {
            bStop = true;
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    std::vector<std::thread> threads;
    std::atomic<bool>& bStop;
};

// fnBlock runs on several threads at once and may get blocks out of order. A scan that fnBlock
// ends by returning false still returns true; only a failed read gives false.
bool Scan(CFileMapping& map, const CStorageReader* pCompanion, const LbaRange& range,
          unsigned nThreads, const ScanFunction& fnBlock, const ProgressFunction& fnProgress,
          std::string& strFailure) {
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    const std::uint64_t nBlocks = BlockCount(range);
    // No more threads than blocks, but at least one, so an empty range still runs through and
    // reports its end.
    nThreads = static_cast<unsigned>(
        std::min<std::uint64_t>(nThreads, std::max<std::uint64_t>(nBlocks, 1)));
    std::atomic<std::uint64_t> nNextBlock = 0;
    std::atomic<std::uint64_t> nDone = 0;
    std::atomic<bool> bStop = false;
    std::mutex lock;
    std::string strReadFailure;
    int nReadError = 0;

    const auto work = [&](unsigned nThread) {
        // One byte in front of the block for the byte before it.
        std::vector<std::uint8_t> bytes(kBlockBytes + 1);
        CAlignedBuffer companion(pCompanion != nullptr ? kBlockBytes : 0);
        while (!bStop.load(std::memory_order_relaxed)) {
            // Each number is handed out once, so no two threads read the same block.
            const std::uint64_t nBlock = nNextBlock.fetch_add(1, std::memory_order_relaxed);
            if (nBlock >= nBlocks) {
                break;
            }
            const LbaRange span = BlockOf(range, nBlock);
            ScanBlock block;
            block.nThread = nThread;
            block.nFirstLba = span.nFirst;
            block.nCount = static_cast<std::size_t>(span.nCount);
            // The range's first LBA has no byte before it. The read then starts at bytes[1]
            // instead of bytes[0], so the block itself lies at bytes[1] either way.
            const std::size_t nBefore = block.nFirstLba > range.nFirst ? 1 : 0;
            std::string strFailed;
            if (!map.ReadDirect(bytes.data() + 1 - nBefore, block.nFirstLba - nBefore,
                                block.nCount + nBefore)) {
                strFailed = map.GetFilePath();
            } else if (pCompanion != nullptr &&
                       !pCompanion->Read(companion.data(), block.nFirstLba, block.nCount)) {
                strFailed = pCompanion->GetFilePath();
            }
            if (!strFailed.empty()) {
                const int nError = platform::LastSystemError();
                std::lock_guard guard(lock);
                // Only the thread that sets the flag first records its failure; one that comes
                // after a stop is dropped.
                if (!bStop.exchange(true)) {
                    strReadFailure = FormatText(texts::kLoadFailed, {strFailed});
                    nReadError = nError;
                }
                break;
            }
            // These buffers are reused for the thread's next block, so the pointers hold only
            // during the call of fnBlock.
            block.pBytes = bytes.data() + 1;
            block.pCompanion = pCompanion != nullptr ? companion.data() : nullptr;
            block.nPrevious = nBefore != 0 ? bytes[0] : -1;
            if (!fnBlock(block)) {
                bStop = true;
                break;
            }
            const std::uint64_t nNow = nDone.fetch_add(block.nCount) + block.nCount;
            // Thread 0 is the caller's own, so fnProgress is never called from another thread,
            // though its count covers the blocks of all.
            if (nThread == 0 && fnProgress && !bStop.load(std::memory_order_relaxed)) {
                fnProgress(nNow, range.nCount);
            }
        }
    };
    {
        // Declared after all that work refers to, and closed before the results are read: the join
        // lets strReadFailure be read without the lock.
        ThreadGroup others(bStop);
        for (unsigned n = 1; n < nThreads; ++n) {
            others.threads.emplace_back(work, n);
        }
        work(0);
    }
    if (!strReadFailure.empty()) {
        strFailure = strReadFailure;
        platform::SetLastSystemError(nReadError);
        return false;
    }
    if (fnProgress && !bStop) {
        fnProgress(range.nCount, range.nCount);
    }
    return true;
}

} // namespace

// Counts the grid cells the range touches: two LBAs from kBlockBytes - 1 on lie in cells 0 and 1,
// hence two blocks. The empty range is handled first because End() - 1 would wrap at LBA 0.
std::uint64_t BlockCount(const LbaRange& range) {
    if (range.nCount == 0) {
        return 0;
    }
    return (range.End() - 1) / kBlockBytes - range.nFirst / kBlockBytes + 1;
}

// Needs nBlock below BlockCount(range). The first and last blocks are cut to the range; in the
// example above each holds one LBA.
LbaRange BlockOf(const LbaRange& range, std::uint64_t nBlock) {
    const std::uint64_t nGrid = (range.nFirst / kBlockBytes + nBlock) * kBlockBytes;
    const std::uint64_t nFirst = std::max(nGrid, range.nFirst);
    return {nFirst, std::min(nGrid + kBlockBytes, range.End()) - nFirst};
}

// hardware_concurrency may return 0 when the number is unknown, which becomes one thread here.
unsigned ScanThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

bool ScanMap(CFileMapping& map, const LbaRange& range, unsigned nThreads,
             const ScanFunction& fnBlock, const ProgressFunction& fnProgress,
             std::string& strFailure) {
    return Scan(map, nullptr, range, nThreads, fnBlock, fnProgress, strFailure);
}

// Starts at LBA 0, so every block begins on the grid, as the companion's aligned reads need. The
// companion is read at the same offsets as the map, one byte for each LBA.
bool ScanMaps(CFileMapping& map, const CStorageReader& companion, std::uint64_t nLbas,
              unsigned nThreads, const ScanFunction& fnBlock, const ProgressFunction& fnProgress,
              std::string& strFailure) {
    return Scan(map, &companion, LbaRange{0, nLbas}, nThreads, fnBlock, fnProgress, strFailure);
}

} // namespace toravel::insight
