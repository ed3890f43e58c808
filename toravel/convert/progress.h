// The arithmetic of the one-second progress tick.
#pragma once

#include <cstdint>

namespace toravel {

// Percent done, 1 to 101: the integer part of C * 100 / (M + 1) in double precision, plus one.
// C is the current LBA and M the maximum LBA (0 <= C <= M + 1).
std::uint32_t ProgressPercent(std::uint64_t nCurLba, std::uint64_t nMaxLba);

// Seconds still to go. As a rule the pace since the previous tick: (M - C) / (C + 1 - L), where L
// is the current LBA at the previous tick, low 32 bits. When no LBA was done since that tick, or
// that figure is off by more than a factor of two from the average pace of the whole run (LBAs
// are published in blocks, and writes come in bursts), the average pace instead: (M - C) times
// the elapsed time over C, at most 2^32 - 1. 0 past the end (C >= M) and while nothing is known
// yet (C = 0).
std::uint32_t RemainingSeconds(std::uint64_t nCurLba, std::uint64_t nLastLba, std::uint64_t nMaxLba,
                               std::uint32_t nElapsedMs);

} // namespace toravel
