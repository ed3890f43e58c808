/*
 * Builds the JSON values for texts and LBA ranges.
 */
#include "reportjson.h"

#include "cli/jsonreport.h"

namespace toravel::cli {

Json JsonText(const std::string& strText) {
    return Json(ReportText(strText));
}

Json RangeJson(const std::optional<insight::LbaRange>& given) {
    if (!given) {
        return Json(nullptr);
    }
    Json json;
    json["first"] = given->nFirst;
    // End is exclusive: first 100 and end 150 give last 149.
    json["last"] = given->End() - 1;
    return json;
}

} // namespace toravel::cli
