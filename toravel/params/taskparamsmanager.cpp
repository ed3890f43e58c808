/*
 * Fills one in-memory record with starting values and moves it to or from a file of exactly the
 * record's size. The Exchange that takes a path opens or creates the file, checks its size, gives
 * an empty one a zero record and passes a mapping of it to the other Exchange, which does the
 * copy. A load changes m_Params only after the whole transfer has worked; a save needs the flush
 * and the close to succeed as well.
 */
#include "taskparamsmanager.h"

#include "formattext.h"
#include "mapping/filemapping.h"
#include "texts.h"

#include <algorithm>

namespace toravel {

void CTaskParamsManager::SetDefaults() {
    TASK_PARAMS& p = m_Params;
    p.nWord0 = 0;
    p.nWord8 = 0;
    // Offsets 16 to 80
    constexpr std::uint32_t kGroup1[17] = {256, 0, 3, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 10};
    // The source table sets the count: 17 words from offset 16 put the last at 16 + 16 * 4 = 80. A
    // longer table would write past the field, so both must change together.
    std::copy(std::begin(kGroup1), std::end(kGroup1), p.nGroup1);
    // Offsets 88 to 120
    constexpr std::uint32_t kGroup2[9] = {0, 1, 0, 0, 0, 0, 0, 1, 0};
    std::copy(std::begin(kGroup2), std::end(kGroup2), p.nGroup2);
    // Offsets 124 to 168
    constexpr std::uint32_t kGroup3[12] = {256, 10000, 10000, 25000, 2000, 10000, 1, 1, 1, 0, 0, 1};
    std::copy(std::begin(kGroup3), std::end(kGroup3), p.nGroup3);
    // Offsets 172 to 184
    constexpr std::uint32_t kGroup4[4] = {500, 5, 0, 0};
    std::copy(std::begin(kGroup4), std::end(kGroup4), p.nGroup4);
    // Offsets 188 to 200
    constexpr std::uint32_t kGroup5[4] = {1, 0, 0, 2};
    std::copy(std::begin(kGroup5), std::end(kGroup5), p.nGroup5);
    // Offsets 212 to 236
    p.btHeadCount = 0;
    constexpr std::uint32_t kGroup7[6] = {0, 10, 10, 0, 0, 0};
    std::copy(std::begin(kGroup7), std::end(kGroup7), p.nGroup7);
    // Offset 240
    p.nGroup8 = 1;
}

std::string CTaskParamsManager::SizeReason(std::uint64_t nSize) {
    return FormatText(texts::kParamsSizeReason, {nSize, kRecordSize});
}

bool CTaskParamsManager::WriteNewRecord(platform::Handle hFile) {
    // The zero record, not the values of SetDefaults: loading from a missing or empty file
    // therefore gives zeros.
    const TASK_PARAMS NewRecord{};
    return platform::WriteAt(hFile, &NewRecord, sizeof NewRecord, 0) && platform::FlushFile(hFile);
}

bool CTaskParamsManager::Exchange(std::string strPath, bool bRead) {
    using platform::Access;
    bool bCreated = false;
    platform::Handle hFile = platform::OpenFile(strPath, Access::ReadWriteExisting);
    if (hFile == platform::kInvalidHandle &&
        platform::IsMissingFileError(platform::LastSystemError())) {
        hFile = platform::OpenFile(strPath, Access::ReadWriteNew);
        bCreated = hFile != platform::kInvalidHandle;
    }
    if (hFile == platform::kInvalidHandle) {
        return false;
    }
    std::uint64_t nSize = 0;
    bool bResult = platform::QueryFileSize(hFile, nSize) && IsParamsFileSize(nSize);
    // A failed size query also leaves nSize at 0, so bResult is tested first to keep such a file
    // from being taken for an empty one.
    if (bResult && nSize == 0 && !WriteNewRecord(hFile)) {
        // An empty file that was there before is left empty again.
        platform::SetFileSize(hFile, 0);
        bResult = false;
    }
    if (!bResult) {
        platform::CloseHandle(hFile);
    } else {
        CFileMapping TaskParamsFileMapping;
        // The file holds 248 bytes by now, from before or from WriteNewRecord, so the mapping
        // covers all of it.
        bResult = TaskParamsFileMapping.Attach(hFile, strPath, kRecordSize, false,
                                               Access::ReadWriteExisting) &&
                  Exchange(TaskParamsFileMapping, bRead);
        // A save counts only once its bytes are on the disk.
        const bool bClosed = TaskParamsFileMapping.Close();
        // For a load the record has already been copied out, so a failing close does not undo its
        // success.
        if (!bRead) {
            bResult = bResult && bClosed;
        }
    }
    // Comes after the file is closed, since Windows may refuse to delete an open one. bCreated
    // spares a file that existed before the call.
    if (!bResult && bCreated) {
        platform::RemoveFile(strPath);
    }
    return bResult;
}

bool CTaskParamsManager::Exchange(CFileMapping& TaskParamsFileMapping, bool bRead) {
    // Load into a copy, so that a failed load leaves the record as it was.
    TASK_PARAMS Params = m_Params;
    bool bResult = TaskParamsFileMapping.Transfer(&Params, 0, kRecordSize, bRead);
    if (!bRead) {
        // A save counts only once its bytes are on the disk.
        return bResult && TaskParamsFileMapping.Flush();
    }
    if (bResult) {
        m_Params = Params;
    }
    return bResult;
}

} // namespace toravel
