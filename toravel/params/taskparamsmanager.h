// CTaskParamsManager: holds one TASK_PARAMS record, gives it its initial values, and loads it
// from or saves it to a params file.
#pragma once

#include "params/taskparams.h"

#include <string>

namespace toravel {

class CFileMapping;

class CTaskParamsManager {
public:
    static constexpr std::uint64_t kRecordSize = sizeof(TASK_PARAMS);

    CTaskParamsManager() { SetDefaults(); }

    // Gives every field its initial value; padding and group 6 keep what they hold.
    void SetDefaults();

    // bRead: copies the file's first 248 bytes into the record; otherwise writes the record over
    // them and forces them to the disk. The file is opened for reading and writing and created
    // when missing; a shorter file is first lengthened with zeros to 248 bytes, a longer one keeps
    // its further bytes. True when all 248 bytes were moved (and, for a save, reached the disk); a
    // failed load leaves the record unchanged.
    bool Exchange(std::string strPath, bool bRead);

    // As Exchange, through a params file already opened with a mapping of 248 bytes or more,
    // which stays open.
    bool Exchange(CFileMapping& TaskParamsFileMapping, bool bRead);

    void GetParams(TASK_PARAMS* pParams) const { *pParams = m_Params; }
    void SetParams(const TASK_PARAMS* pParams) { m_Params = *pParams; }

private:
    TASK_PARAMS m_Params{};
};

} // namespace toravel
