/*
 * Converts block statuses to their mapfile characters through a table and back through a switch,
 * so a change to the statuses must reach both.
 */
#include "rescueblock.h"

namespace toravel::ddrescue {

char RescueStatusChar(ERescueStatus nStatus) {
    return kRescueStatusChars[static_cast<unsigned>(nStatus)];
}

std::optional<ERescueStatus> RescueStatusFromChar(char cStatus) {
    switch (cStatus) {
    case '?':
        return ERescueStatus::NonTried;
    case '*':
        return ERescueStatus::NonTrimmed;
    case '/':
        return ERescueStatus::NonScraped;
    case '-':
        return ERescueStatus::BadSector;
    case '+':
        return ERescueStatus::Finished;
    default:
        return std::nullopt;
    }
}

// The three extra characters have no ERescueStatus, so RescueStatusFromChar still refuses them for
// a block.
bool IsCurrentStatus(char c) {
    return RescueStatusFromChar(c).has_value() || c == 'F' || c == 'G' || c == '%';
}

} // namespace toravel::ddrescue
