/*
 * Translates a UDMA map in memory and compares the outcome with an existing Velmar map, block by
 * block on several threads. The cheap refusals come first (opening, sizes, the params file), so
 * the long scan starts only on files that fit together. Each thread collects differences and heads
 * in its own Part, and these are joined after the scan. A difference is not a failure: the
 * function still returns true, and the caller must ask the result whether things match.
 */
#include "mapverify.h"

#include "convert/byterule.h"
#include "formattext.h"
#include "insight/failurereason.h"
#include "insight/storagereader.h"
#include "params/taskparamsmanager.h"
#include "texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace toravel::insight {

namespace {

constexpr std::uint64_t kHeadCountOffset = 212;

// Which file the source is, asked of a handle of its own.
bool SourceIdentity(const std::string& strSource, platform::FileIdentity& identity) {
    // The source is open as a CFileMapping, while the two other files are asked through their
    // readers.
    const platform::Handle h = platform::OpenFile(strSource, platform::Access::ReadOnlyExisting);
    if (h == platform::kInvalidHandle) {
        return false;
    }
    const bool bResult = platform::QueryFileIdentity(h, identity);
    platform::CloseHandle(h);
    return bResult;
}

} // namespace

// On false, result may be partly filled, and its head count is still 0.
bool VerifyConversion(const std::string& strSource, const std::string& strDest,
                      const std::string& strParams, VerifyResult& result,
                      const ProgressFunction& fnProgress, std::string& strFailure,
                      unsigned nThreads) {
    result = VerifyResult();
    CFileMapping source;
    CStorageReader dest;
    if (!OpenMap(source, strSource, EMapFormat::Udma, result.nLbas, strFailure, result.strReason)) {
        return false;
    }
    std::uint64_t& nDestSize = result.nDestSize;
    const bool bDestOpen = dest.Open(strDest) && dest.QuerySize(nDestSize);
    if (!bDestOpen || nDestSize == 0) {
        strFailure = FormatText(texts::kOpenFailed, {strDest});
        // An empty file did open, so no system error belongs to it and 0 is passed instead of a
        // leftover code.
        result.strReason = OpenReason(bDestOpen ? 0 : platform::LastSystemError(), bDestOpen);
        return false;
    }
    // Both maps hold one byte per LBA, but the source has 2047 bytes more at its end: a source of
    // 1002047 bytes needs a destination of exactly 1000000. The scan relies on this when it reads
    // both files at the same LBAs.
    if (nDestSize != result.nLbas) {
        strFailure = FormatText(texts::kMapMismatch, {strDest});
        result.strReason = FormatText(texts::kParamsSizeReason, {nDestSize, result.nLbas});
        return false;
    }
    result.bDestUncached = dest.Uncached();
    result.bUncached = result.bDestUncached;
    // Without a params file nParamsByte stays empty, which ParamsMatch counts as a match.
    if (!strParams.empty()) {
        CStorageReader params;
        std::uint64_t nSize = 0;
        if (!params.Open(strParams) || !params.QuerySize(nSize)) {
            strFailure = FormatText(texts::kOpenFailed, {strParams});
            result.strReason = OpenReason(platform::LastSystemError());
            return false;
        }
        // The same refusals as the conversion's: a map is never read as a params file.
        platform::FileIdentity paramsId;
        platform::FileIdentity destId;
        platform::FileIdentity sourceId;
        // Identities are compared instead of paths, since two different paths can name one file.
        // This comes before the size check, so that a map given as params file is refused for
        // being the same file and not for its size.
        if (!params.QueryIdentity(paramsId) || !dest.QueryIdentity(destId) ||
            !SourceIdentity(strSource, sourceId)) {
            strFailure = FormatText(texts::kLoadFailed, {strParams});
            return false;
        }
        if (paramsId == sourceId || paramsId == destId) {
            strFailure = FormatText(texts::kSameFile,
                                    {paramsId == sourceId ? strSource : strDest, strParams});
            return false;
        }
        // The exact size also guarantees that kHeadCountOffset lies inside the record read below.
        if (nSize != CTaskParamsManager::kRecordSize) {
            strFailure = FormatText(texts::kLoadFailed, {strParams});
            result.strReason = CTaskParamsManager::SizeReason(nSize);
            return false;
        }
        CAlignedBuffer record(CTaskParamsManager::kRecordSize);
        if (!params.Read(record.data(), 0, CTaskParamsManager::kRecordSize)) {
            strFailure = FormatText(texts::kLoadFailed, {strParams});
            return false;
        }
        result.nParamsByte = record.data()[kHeadCountOffset];
        result.bParamsUncached = params.Uncached();
        result.bUncached = result.bUncached && result.bParamsUncached;
    }

    // Each thread compares its own blocks; the parts add up at the end.
    struct Part {
        // Large enough for any block, as a scan hands on at most kBlockBytes at a time.
        std::vector<std::uint8_t> translated = std::vector<std::uint8_t>(kBlockBytes);
        HeadMask nHeads = 0;
        std::uint64_t nDiffering = 0;
        std::uint64_t nFirstDiffering = ~std::uint64_t{0};
        std::array<std::uint8_t, 3> firstBytes{}; // source, translation, destination there
    };
    std::vector<Part> parts(nThreads == 0 ? ScanThreads() : nThreads);
    const bool bRead = ScanMaps(
        source, dest, result.nLbas, static_cast<unsigned>(parts.size()),
        [&parts](const ScanBlock& block) {
            Part& part = parts[block.nThread];
            // Done before the early return below, because the heads of matching blocks count too.
            TranslateMapBlock(block.pBytes, part.translated.data(), block.nCount, part.nHeads);
            if (std::memcmp(part.translated.data(), block.pCompanion, block.nCount) == 0) {
                return true;
            }
            // Counted apart from part.nDiffering, which stays unchanged during the loop and so
            // tells whether an earlier block differed. With a block at 262144 that differs at
            // offsets 6 and 16, nInBlock ends at 2 and LBA 262150 is the one remembered.
            std::uint64_t nInBlock = 0;
            for (std::size_t i = 0; i < block.nCount; ++i) {
                // A thread's blocks come in LBA order: its first difference is its lowest.
                if (part.translated[i] != block.pCompanion[i] && nInBlock++ == 0 &&
                    part.nDiffering == 0) {
                    part.nFirstDiffering = block.nFirstLba + i;
                    part.firstBytes = {block.pBytes[i], part.translated[i], block.pCompanion[i]};
                }
            }
            part.nDiffering += nInBlock;
            return true;
        },
        fnProgress, strFailure);
    HeadMask nHeads = 0;
    for (const Part& part : parts) {
        nHeads |= part.nHeads;
        if (part.nDiffering != 0) {
            // Threads take blocks in turn, so the lowest LBA can be in any part: with first
            // differences at 600000 and 300000, the second replaces the first. The test for 0 lets
            // the first differing part in, as nFirstDiffering is still 0 then.
            if (result.nDiffering == 0 || part.nFirstDiffering < result.nFirstDiffering) {
                result.nFirstDiffering = part.nFirstDiffering;
                result.btSource = part.firstBytes[0];
                result.btExpected = part.firstBytes[1];
                result.btFound = part.firstBytes[2];
            }
            result.nDiffering += part.nDiffering;
        }
    }
    if (!bRead) {
        return false;
    }
    result.nHeadCount = static_cast<unsigned>(CountHeads(nHeads));
    return true;
}

} // namespace toravel::insight
