// An LBA as the user types it: decimal, or hexadecimal after 0x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toravel::view {

// The LBA strText names, spaces around it ignored: decimal digits, or hexadecimal digits after
// "0x" or "0X". False for anything else, and for a number past 2^64 - 1.
bool ParseLba(const std::string& strText, std::uint64_t& nLba);

} // namespace toravel::view
