/*
 * Reads comma-separated lists of numbers from repeated options and turns them into bit sets.
 * ParseNumberList keeps order and repeats, which NumberSet then drops.
 */
#include "numberlist.h"

#include "cli/commandresult.h"
#include "cli/exitstatus.h"
#include "cli/insightcommand.h"
#include "cli/mapinput.h"
#include "cli/optionnumbers.h"
#include "cli/progressline.h"
#include "cli/reportjson.h"
#include "cli/rescueinput.h"

#include <algorithm>

namespace toravel::cli {

std::optional<std::vector<unsigned>> ParseNumberList(const std::vector<std::string>& items,
                                                     unsigned nMax, int nNone, bool bOnce,
                                                     std::string& strBad) {
    std::vector<unsigned> numbers;
    for (const std::string& strArg : items) {
        std::size_t nAt = 0;
        for (;;) {
            const std::size_t nComma = strArg.find(',', nAt);
            // Without a further comma nComma is npos, and the huge length makes substr take the
            // rest. An empty piece, as after the comma in "3,", is refused by ParseNumber.
            const std::string strItem = strArg.substr(nAt, nComma - nAt);
            std::optional<unsigned> nNumber;
            if (nNone >= 0 && strItem == "none") {
                nNumber = static_cast<unsigned>(nNone);
            } else if (const auto nValue = ParseNumber(strItem, 0, nMax); nValue) {
                nNumber = static_cast<unsigned>(*nValue);
            }
            // The search covers the earlier arguments too, so with bOnce "0,2" followed by "2"
            // fails and strBad is "2".
            if (!nNumber ||
                (bOnce && std::find(numbers.begin(), numbers.end(), *nNumber) != numbers.end())) {
                strBad = strArg;
                return std::nullopt;
            }
            numbers.push_back(*nNumber);
            if (nComma == std::string::npos) {
                break;
            }
            nAt = nComma + 1;
        }
    }
    return numbers;
}

unsigned NumberSet(const std::vector<unsigned>& numbers) {
    unsigned nSet = 0;
    for (const unsigned n : numbers) {
        // Numbers must be below 32, the width of the set; {0, 2} gives 5.
        nSet |= 1u << n;
    }
    return nSet;
}

} // namespace toravel::cli
