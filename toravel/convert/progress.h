// The arithmetic of the one-second progress tick.
#pragma once

#include <cstdint>

namespace toravel {

// Percent done, 1 to 101: the integer part of C * 100 / (M + 1) in double precision, plus one.
// C is the current LBA and M the maximum LBA (0 <= C <= M + 1).
std::uint32_t ProgressPercent(std::uint64_t nCurLba, std::uint64_t nMaxLba);

// Seconds still to go at the pace since the previous tick: (M - C) / (C + 1 - L), where L is the
// current LBA at the previous tick; low 32 bits. Past the end (C > M) nothing remains, and a
// divisor that would be zero or wrap (C stepped back below L) counts as one.
std::uint32_t RemainingSeconds(std::uint64_t nCurLba, std::uint64_t nLastLba,
                               std::uint64_t nMaxLba);

} // namespace toravel
