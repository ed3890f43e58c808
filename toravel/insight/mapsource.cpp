#include "mapsource.h"

#include "formattext.h"
#include "texts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace toravel::insight {

EMapFormat FormatFromName(std::string_view strPath) {
    const std::size_t nDot = strPath.find_last_of('.');
    const std::size_t nSlash = strPath.find_last_of("/\\");
    if (nDot == std::string_view::npos || (nSlash != std::string_view::npos && nSlash > nDot)) {
        return EMapFormat::Udma;
    }
    std::string strExt(strPath.substr(nDot + 1));
    std::transform(strExt.begin(), strExt.end(), strExt.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return strExt == "map" ? EMapFormat::Velmar : EMapFormat::Udma;
}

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
    if (!map.Open(strPath, 0, true, CFileMapping::Access::ReadOnlyExisting)) {
        strFailure = FormatText(texts::kOpenFailed, {strPath});
        return false;
    }
    const std::uint64_t nSize = map.GetFileSize();
    if (nFormat == EMapFormat::Udma) {
        if (nSize < kUdmaMapTail) {
            strFailure = FormatText(texts::kNotUdmaMap, {strPath});
            return false;
        }
        nLbas = nSize - kUdmaMapTail + 1;
    } else {
        nLbas = nSize;
    }
    return true;
}

namespace {

// Blocks in turn: the reader fills the next ones while the caller looks at one, so that
// neither waits for the other's every step.
constexpr std::size_t kSlots = 4;
bool Stream(CFileMapping& map, CFileMapping* pCompanion, std::uint64_t nLbas,
            const PairFunction& fnBlock, const ProgressFunction& fnProgress,
            std::string& strFailure) {
    struct Slot {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> companion;
        std::size_t nCount = 0;
        std::uint64_t nFirstLba = 0;
    };
    std::array<Slot, kSlots> slots;
    for (Slot& slot : slots) {
        slot.bytes.resize(kBlockBytes);
        if (pCompanion != nullptr) {
            slot.companion.resize(kBlockBytes);
        }
    }
    std::mutex lock;
    std::condition_variable changed;
    int nReady = 0;           // filled slots not yet looked at
    bool bReaderDone = false; // the reader has ended
    bool bStop = false;       // the caller wants no more
    std::string strReadFailure;

    std::thread reader([&] {
        std::uint64_t nCur = 0;
        std::size_t nSlot = 0;
        auto failed = [&](const CFileMapping& file) {
            std::lock_guard guard(lock);
            strReadFailure = FormatText(texts::kLoadFailed, {file.GetFilePath()});
            bReaderDone = true;
            changed.notify_all();
        };
        // The same walk as the conversion's: place the window, then read it block by block.
        while (nCur < nLbas) {
            std::uint8_t btPlace = 0;
            if (!map.Transfer(&btPlace, nCur, 0, true)) {
                return failed(map);
            }
            const std::uint64_t nEnd = std::min(nLbas, map.GetViewEnd() + 1);
            while (nCur < nEnd) {
                {
                    std::unique_lock guard(lock);
                    changed.wait(guard, [&] { return nReady < static_cast<int>(kSlots) || bStop; });
                    if (bStop) {
                        bReaderDone = true;
                        changed.notify_all();
                        return;
                    }
                }
                Slot& slot = slots[nSlot];
                const auto nBytes =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, nEnd - nCur));
                if (!map.Transfer(slot.bytes.data(), nCur, nBytes, true)) {
                    return failed(map);
                }
                if (pCompanion != nullptr &&
                    !pCompanion->Transfer(slot.companion.data(), nCur, nBytes, true)) {
                    return failed(*pCompanion);
                }
                slot.nCount = nBytes;
                slot.nFirstLba = nCur;
                nCur += nBytes;
                nSlot = (nSlot + 1) % kSlots;
                std::lock_guard guard(lock);
                ++nReady;
                changed.notify_all();
            }
        }
        std::lock_guard guard(lock);
        bReaderDone = true;
        changed.notify_all();
    });

    std::size_t nSlot = 0;
    for (;;) {
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return nReady > 0 || bReaderDone; });
            if (nReady == 0) {
                break;
            }
        }
        const Slot& slot = slots[nSlot];
        const bool bMore =
            fnBlock(slot.bytes.data(), pCompanion != nullptr ? slot.companion.data() : nullptr,
                    slot.nCount, slot.nFirstLba);
        if (fnProgress) {
            fnProgress(slot.nFirstLba + slot.nCount, nLbas);
        }
        nSlot = (nSlot + 1) % kSlots;
        std::lock_guard guard(lock);
        --nReady;
        if (!bMore) {
            bStop = true;
        }
        changed.notify_all();
        if (bStop) {
            break;
        }
    }
    reader.join();
    if (!bStop && !strReadFailure.empty()) {
        strFailure = strReadFailure;
        return false;
    }
    return true;
}

} // namespace

bool StreamMap(CFileMapping& map, std::uint64_t nLbas, const BlockFunction& fnBlock,
               const ProgressFunction& fnProgress, std::string& strFailure) {
    return Stream(
        map, nullptr, nLbas,
        [&fnBlock](const std::uint8_t* pBytes, const std::uint8_t*, std::size_t nCount,
                   std::uint64_t nFirstLba) { return fnBlock(pBytes, nCount, nFirstLba); },
        fnProgress, strFailure);
}

bool StreamMaps(CFileMapping& map, CFileMapping& companion, std::uint64_t nLbas,
                const PairFunction& fnBlock, const ProgressFunction& fnProgress,
                std::string& strFailure) {
    return Stream(map, &companion, nLbas, fnBlock, fnProgress, strFailure);
}

} // namespace toravel::insight
