// A block of a GNU ddrescue mapfile: a stretch of bytes and the status ddrescue gives it.
#pragma once

#include <cstdint>
#include <optional>

namespace toravel::ddrescue {

// The status of a block, in the order ddrescue works through them.
enum class ERescueStatus : std::uint8_t { NonTried, NonTrimmed, NonScraped, BadSector, Finished };
inline constexpr unsigned kRescueStatuses = 5;

// The character of each status in a mapfile (index ERescueStatus).
inline constexpr char kRescueStatusChars[kRescueStatuses] = {'?', '*', '/', '-', '+'};

// '?', '*', '/', '-' or '+'.
char RescueStatusChar(ERescueStatus nStatus);
std::optional<ERescueStatus> RescueStatusFromChar(char cStatus);

// Whether c is a status of the status line: a block status, 'F' (filling), 'G' (generating) or
// '%' (written by ddrescue 1.30 and later).
bool IsCurrentStatus(char c);

struct RescueBlock {
    std::uint64_t nPos = 0;
    std::uint64_t nSize = 0;
    ERescueStatus nStatus = ERescueStatus::NonTried;

    std::uint64_t End() const { return nPos + nSize; }
};

} // namespace toravel::ddrescue
