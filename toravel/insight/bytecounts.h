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

// Where each high nibble (a map byte's head) lies in one stretch of bytes.
struct NibbleSpans {
    std::uint16_t nPresent = 0;           // bit n: some byte has high nibble n
    std::array<std::size_t, 16> nFirst{}; // index of its first byte; meaningful when present
    std::array<std::size_t, 16> nLast{};  // index of its last byte
};

// Adds the nCount bytes at pBytes to counts, and overwrites spans (when not null) with where each
// high nibble lies among them. nPrevious is the byte before pBytes[0], or -1 when there is none
// (the first byte then starts a run). Vectorised where the processor allows: long stretches of one
// value cost a compare per 64 bytes.
void CountBytes(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious, ByteCounts& counts,
                NibbleSpans* pSpans = nullptr);

// The plain loops, for tests and benchmarks.
void CountBytesScalar(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious,
                      ByteCounts& counts, NibbleSpans* pSpans = nullptr);

} // namespace toravel::insight
