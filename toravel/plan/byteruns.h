// The runs of a stretch of map bytes: its maximal stretches of one byte value, found a few vector
// compares per 64 bytes where the processor allows, so that long runs cost little to walk.
#pragma once

#include "insight/bytesimd.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace toravel::plan {

// Calls fn(btValue, nBegin, nEnd) for each run of the nCount bytes at pBytes, in order: the bytes
// [nBegin, nEnd) all hold btValue, and their neighbours within the stretch do not. The first and
// the last run may go on beyond the stretch; nothing is called for an empty one.
template <typename Fn> void ForEachRun(const std::uint8_t* pBytes, std::size_t nCount, Fn&& fn) {
    if (nCount == 0) {
        return;
    }
    std::size_t nStart = 0;
    std::size_t i = 1;
#ifdef TORAVEL_X86_SIMD
    while (i + 64 <= nCount) {
        const __m128i xBefore = _mm_set1_epi8(static_cast<char>(pBytes[i - 1]));
        if (i + 256 <= nCount && insight::simd::Same256(pBytes + i, xBefore)) {
            i += 256;
            continue;
        }
        if (insight::simd::Same64(pBytes + i, xBefore)) {
            i += 64;
            continue;
        }
        for (std::uint64_t nStarts = ~insight::simd::RepeatMask64(pBytes + i); nStarts != 0;
             nStarts &= nStarts - 1) {
            const std::size_t nAt = i + static_cast<std::size_t>(std::countr_zero(nStarts));
            fn(pBytes[nStart], nStart, nAt);
            nStart = nAt;
        }
        i += 64;
    }
#endif
    for (; i < nCount; ++i) {
        if (pBytes[i] != pBytes[i - 1]) {
            fn(pBytes[nStart], nStart, i);
            nStart = i;
        }
    }
    fn(pBytes[nStart], nStart, nCount);
}

} // namespace toravel::plan
