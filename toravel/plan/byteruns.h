// The runs of a stretch of map bytes: its maximal stretches of one byte value, found a few vector
// compares per 64 bytes where the processor allows, so that long runs cost little to walk.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define TORAVEL_RUNS_SSE2 1
#include <emmintrin.h>
#endif

namespace toravel::plan {

#ifdef TORAVEL_RUNS_SSE2
namespace detail {

// Bit k: byte k of p[0..63] equals byte k of p[-1..62].
inline std::uint64_t RepeatMask64(const std::uint8_t* p) {
    std::uint64_t nMask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k - 1));
        nMask |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))}
                 << (16 * k);
    }
    return nMask;
}

// Whether the 256 bytes at p all equal the byte broadcast in xValue: the differences gathered with
// one OR per 16 bytes and looked at once.
inline bool Same256(const std::uint8_t* p, __m128i xValue) {
    const auto* x = reinterpret_cast<const __m128i*>(p);
    __m128i xDiffer = _mm_setzero_si128();
    for (int k = 0; k < 16; ++k) {
        xDiffer = _mm_or_si128(xDiffer, _mm_xor_si128(_mm_loadu_si128(x + k), xValue));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(xDiffer, _mm_setzero_si128())) == 0xFFFF;
}

// Whether the 64 bytes at p all equal the byte broadcast in xValue.
inline bool Same64(const std::uint8_t* p, __m128i xValue) {
    const auto* x = reinterpret_cast<const __m128i*>(p);
    const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x), xValue),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(x + 1), xValue));
    const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x + 2), xValue),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(x + 3), xValue));
    return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xFFFF;
}

} // namespace detail
#endif

// Calls fn(btValue, nBegin, nEnd) for each run of the nCount bytes at pBytes, in order: the bytes
// [nBegin, nEnd) all hold btValue, and their neighbours within the stretch do not. The first and
// the last run may go on beyond the stretch; nothing is called for an empty one.
template <typename Fn> void ForEachRun(const std::uint8_t* pBytes, std::size_t nCount, Fn&& fn) {
    if (nCount == 0) {
        return;
    }
    std::size_t nStart = 0;
    std::size_t i = 1;
#ifdef TORAVEL_RUNS_SSE2
    while (i + 64 <= nCount) {
        const __m128i xBefore = _mm_set1_epi8(static_cast<char>(pBytes[i - 1]));
        if (i + 256 <= nCount && detail::Same256(pBytes + i, xBefore)) {
            i += 256;
            continue;
        }
        if (detail::Same64(pBytes + i, xBefore)) {
            i += 64;
            continue;
        }
        for (std::uint64_t nStarts = ~detail::RepeatMask64(pBytes + i); nStarts != 0;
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
