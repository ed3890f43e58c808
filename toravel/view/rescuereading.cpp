#include "rescuereading.h"

#include "platform/platform.h"

#include <fstream>
#include <system_error>

namespace toravel::view {

using namespace insight;

FileStamp StampOf(const std::string& strPath) {
    FileStamp stamp;
    std::error_code error;
    const std::filesystem::path path = platform::PathFromUtf8(strPath);
    stamp.nSize = std::filesystem::file_size(path, error);
    if (error) {
        return {};
    }
    stamp.time = std::filesystem::last_write_time(path, error);
    stamp.bExists = !error;
    return stamp;
}

bool ReadRescue(CFileMapping& map, const CMapSummary& mapSummary, const std::string& strPath,
                RescueReading& reading, std::string& strFailure) {
    reading.strPath = strPath;
    // The stamp before the read: a save that lands during it is read again at the next look.
    reading.readStart = std::filesystem::file_time_type::clock::now();
    reading.stamp = StampOf(strPath);
    auto pIndex = std::make_shared<CRescueMapIndex>();
    CRescueMapIndex& index = *pIndex;
    if (!index.Open(strPath, strFailure)) {
        return false;
    }
    ESectorSizeSource nSource = ESectorSizeSource::Default;
    if (!ChooseSectorSize(index, 0, reading.nSectorSize, nSource, strFailure)) {
        return false;
    }
    CRescueStats stats(mapSummary.Format(), reading.nSectorSize);
    if (!reading.summary.Build(map, mapSummary, index, stats, strFailure)) {
        return false;
    }
    for (unsigned h = 0; h < 16; ++h) {
        reading.heads[h] = stats.Head(h);
    }
    reading.nCurrentPos = index.Heading().nCurrentPos;
    reading.cCurrentStatus = index.Heading().cCurrentStatus;
    reading.pIndex = std::move(pIndex);
    return true;
}

bool IsCurrent(const RescueReading& reading) {
    return reading.pIndex != nullptr && StampOf(reading.strPath) == reading.stamp;
}

bool LooksLikeMapfile(const std::string& strPath) {
    std::ifstream in(platform::PathFromUtf8(strPath), std::ios::binary);
    char szStart[4096];
    in.read(szStart, sizeof szStart);
    const auto nRead = static_cast<std::size_t>(in.gcount());
    if (nRead == 0 || !(szStart[0] == '#' || (szStart[0] >= '0' && szStart[0] <= '9'))) {
        return false;
    }
    bool bLineBreak = false;
    for (std::size_t i = 0; i < nRead; ++i) {
        const auto c = static_cast<unsigned char>(szStart[i]);
        if (c == '\n') {
            bLineBreak = true;
        } else if (c < 0x20 && c != '\r' && c != '\t') {
            return false;
        }
    }
    return bLineBreak;
}

} // namespace toravel::view
