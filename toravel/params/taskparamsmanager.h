// CTaskParamsManager: holds one TASK_PARAMS record, gives it its initial values, and loads it
// from or saves it to a params file.
#pragma once

#include "params/taskparams.h"
#include "platform/platform.h"

#include <string>

namespace toravel {

class CFileMapping;

class CTaskParamsManager {
public:
    static constexpr std::uint64_t kRecordSize = sizeof(TASK_PARAMS);

    CTaskParamsManager() { SetDefaults(); }

    // Gives every field its initial value; padding and group 6 keep what they hold.
    void SetDefaults();

    // A params file holds exactly one record. An empty one holds nothing yet and takes a new
    // record; any other size is not a params file (another map named by mistake, a text, a cut or
    // lengthened record) and is never read or written.
    static bool IsParamsFileSize(std::uint64_t nSize) { return nSize == 0 || nSize == kRecordSize; }
    // Why a file of nSize bytes is refused: its size and the record's.
    static std::string SizeReason(std::uint64_t nSize);
    // Writes a new record, 248 zero bytes, into an empty params file and forces it to storage, so
    // that a disk without room fails now. False when that fails; the file may then hold part of it.
    static bool WriteNewRecord(platform::Handle hFile);

    // bRead: copies the file's 248 bytes into the record; otherwise writes the record over them
    // and forces them to the disk. The file is opened for reading and writing; a missing or empty
    // one first receives a new record (a file this call created is removed again when the call
    // fails), a file of any other size is refused untouched. True when all 248 bytes were moved
    // (and, for a save, reached the disk); a failed load leaves the record unchanged.
    bool Exchange(std::string strPath, bool bRead);

    // As Exchange, through a params file already opened with a mapping of 248 bytes, which stays
    // open.
    bool Exchange(CFileMapping& TaskParamsFileMapping, bool bRead);

    void GetParams(TASK_PARAMS* pParams) const { *pParams = m_Params; }
    void SetParams(const TASK_PARAMS* pParams) { m_Params = *pParams; }

private:
    TASK_PARAMS m_Params{};
};

} // namespace toravel
