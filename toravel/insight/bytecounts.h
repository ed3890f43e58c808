// Counting the byte values of a stretch of map: how often each occurs, and how often each repeats
// the byte before it. A value's runs (maximal stretches of that value) are its count less its
// repeats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace toravel::insight {

struct ByteCounts {
    std::array<std::uint64_t, 256> nBytes{};   // bytes of each value
    std::array<std::uint64_t, 256> nRepeats{}; // bytes of each value equal to the byte before

    std::uint64_t Runs(unsigned nValue) const { return nBytes[nValue] - nRepeats[nValue]; }
};

// Adds the nCount bytes at pBytes to counts. nPrevious is the byte before pBytes[0], or -1 when
// there is none (the first byte then starts a run). Vectorised where the processor allows: long
// stretches of one value cost a compare per 64 bytes.
void CountBytes(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious, ByteCounts& counts);

// True when all nCount bytes at pBytes are btValue.
bool AllEqual(const std::uint8_t* pBytes, std::size_t nCount, std::uint8_t btValue);

// The plain loop, for tests and benchmarks.
void CountBytesScalar(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious,
                      ByteCounts& counts);

} // namespace toravel::insight
