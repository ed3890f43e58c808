#include "mapverify.h"

#include "convert/byterule.h"
#include "formattext.h"
#include "texts.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace toravel::insight {

namespace {

constexpr std::uint64_t kHeadCountOffset = 212;

} // namespace

bool VerifyConversion(const std::string& strSource, const std::string& strDest,
                      const std::string& strParams, VerifyResult& result,
                      const ProgressFunction& fnProgress, std::string& strFailure,
                      unsigned nThreads) {
    result = VerifyResult();
    CFileMapping source;
    CFileMapping dest;
    if (!OpenMap(source, strSource, EMapFormat::Udma, result.nLbas, strFailure)) {
        return false;
    }
    if (!dest.Open(strDest, 0, true, CFileMapping::Access::ReadOnlyExisting)) {
        strFailure = FormatText(texts::kOpenFailed, {strDest});
        return false;
    }
    if (dest.GetFileSize() != result.nLbas) {
        strFailure = FormatText(texts::kMapMismatch, {strDest});
        return false;
    }
    if (!strParams.empty()) {
        CFileMapping params;
        if (!params.Open(strParams, 0, true, CFileMapping::Access::ReadOnlyExisting)) {
            strFailure = FormatText(texts::kOpenFailed, {strParams});
            return false;
        }
        std::uint8_t btCount = 0;
        if (params.GetFileSize() > kHeadCountOffset &&
            !params.Transfer(&btCount, kHeadCountOffset, 1, true)) {
            strFailure = FormatText(texts::kLoadFailed, {strParams});
            return false;
        }
        result.nParamsByte = btCount;
    }

    // Each thread compares its own blocks; the parts add up at the end.
    struct Part {
        std::vector<std::uint8_t> translated = std::vector<std::uint8_t>(kBlockBytes);
        HeadMask nHeads = 0;
        std::uint64_t nDiffering = 0;
        std::uint64_t nFirstDiffering = ~std::uint64_t{0};
    };
    std::vector<Part> parts(nThreads == 0 ? ScanThreads() : nThreads);
    const bool bRead = ScanMaps(
        source, dest, result.nLbas, static_cast<unsigned>(parts.size()),
        [&parts](const ScanBlock& block) {
            Part& part = parts[block.nThread];
            TranslateMapBlock(block.pBytes, part.translated.data(), block.nCount, part.nHeads);
            if (std::memcmp(part.translated.data(), block.pCompanion, block.nCount) == 0) {
                return true;
            }
            std::uint64_t nInBlock = 0;
            for (std::size_t i = 0; i < block.nCount; ++i) {
                if (part.translated[i] != block.pCompanion[i] && nInBlock++ == 0) {
                    part.nFirstDiffering = std::min(part.nFirstDiffering, block.nFirstLba + i);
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
            result.nFirstDiffering = result.nDiffering == 0
                                         ? part.nFirstDiffering
                                         : std::min(result.nFirstDiffering, part.nFirstDiffering);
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
