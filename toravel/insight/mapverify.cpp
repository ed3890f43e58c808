#include "mapverify.h"

#include "convert/byterule.h"
#include "formattext.h"
#include "texts.h"

#include <cstring>
#include <vector>

namespace toravel::insight {

namespace {

constexpr std::uint64_t kHeadCountOffset = 212;

} // namespace

bool VerifyConversion(const std::string& strSource, const std::string& strDest,
                      const std::string& strParams, VerifyResult& result,
                      const ProgressFunction& fnProgress, std::string& strFailure) {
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

    std::vector<std::uint8_t> translated(kBlockBytes);
    HeadMask nHeads = 0;
    const bool bRead = StreamMaps(
        source, dest, result.nLbas,
        [&](const std::uint8_t* pBytes, const std::uint8_t* pActual, std::size_t nCount,
            std::uint64_t nFirstLba) {
            TranslateMapBlock(pBytes, translated.data(), nCount, nHeads);
            if (std::memcmp(translated.data(), pActual, nCount) == 0) {
                return true;
            }
            for (std::size_t i = 0; i < nCount; ++i) {
                if (translated[i] != pActual[i] && result.nDiffering++ == 0) {
                    result.nFirstDiffering = nFirstLba + i;
                }
            }
            return true;
        },
        fnProgress, strFailure);
    if (!bRead) {
        return false;
    }
    result.nHeadCount = static_cast<unsigned>(CountHeads(nHeads));
    return true;
}

} // namespace toravel::insight
