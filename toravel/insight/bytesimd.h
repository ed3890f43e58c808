// Vector compares over map bytes, where the processor has SSE2: the few that the counting and the
// run walking loops are built from.
#pragma once

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define TORAVEL_X86_SIMD 1
#include <emmintrin.h>
#endif

#ifdef TORAVEL_X86_SIMD
namespace toravel::insight::simd {

// Bit k of the result: byte k of p[0..63] equals byte k of p[-1..62].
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

// Whether the 64 bytes at p all equal the byte broadcast in xValue.
inline bool Same64(const std::uint8_t* p, __m128i xValue) {
    const auto* x = reinterpret_cast<const __m128i*>(p);
    const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x), xValue),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(x + 1), xValue));
    const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x + 2), xValue),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(x + 3), xValue));
    return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xFFFF;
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

} // namespace toravel::insight::simd
#endif
