// Lists of heads or codes as the commands take them: "3", "0,2,none", an option given again.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace toravel::cli {

// The numbers 0 to nMax of items such as "3" or "0,2" in the order given, "none" being nNone when
// nNone >= 0. Nothing, with strBad the item's argument, for an item that is none of these, or, with
// bOnce, one given before.
std::optional<std::vector<unsigned>> ParseNumberList(const std::vector<std::string>& items,
                                                     unsigned nMax, int nNone, bool bOnce,
                                                     std::string& strBad);

// The list as a set: bit n for number n.
unsigned NumberSet(const std::vector<unsigned>& numbers);

} // namespace toravel::cli
