// The pieces the commands' JSON reports share.
#pragma once

#include "insight/mapsource.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace toravel::cli {

using Json = nlohmann::ordered_json;

// A text as a JSON report holds it: valid UTF-8 whatever bytes a path has.
Json JsonText(const std::string& strText);

// The range as the JSON reports name it: {"first", "last"}, or null for the whole map.
Json RangeJson(const std::optional<insight::LbaRange>& given);

} // namespace toravel::cli
