#include "bytecounts.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TORAVEL_X86_SIMD 1
#include <emmintrin.h>
#endif

namespace toravel::insight {

namespace {

// Counts into 32-bit tables, one chunk at a time, so that no table can overflow.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Four tables take turns so that neighbouring equal bytes do not wait on one counter.
struct LocalCounts {
    std::uint32_t nBytes[4][256];
    std::uint32_t nRepeats[256];

    LocalCounts() { std::memset(this, 0, sizeof *this); }
    void AddTo(ByteCounts& counts) const {
        for (unsigned v = 0; v < 256; ++v) {
            counts.nBytes[v] +=
                std::uint64_t{nBytes[0][v]} + nBytes[1][v] + nBytes[2][v] + nBytes[3][v];
            counts.nRepeats[v] += nRepeats[v];
        }
    }
};

void CountScalar(const std::uint8_t* p, std::size_t n, int nPrevious, LocalCounts& local) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++local.nBytes[0][p[i]];
        ++local.nBytes[1][p[i + 1]];
        ++local.nBytes[2][p[i + 2]];
        ++local.nBytes[3][p[i + 3]];
    }
    for (; i < n; ++i) {
        ++local.nBytes[0][p[i]];
    }
    int nPrev = nPrevious;
    for (i = 0; i < n; ++i) {
        if (p[i] == nPrev) {
            ++local.nRepeats[p[i]];
        }
        nPrev = p[i];
    }
}

#ifdef TORAVEL_X86_SIMD

// Bit k of the result: byte k of p[0..63] equals byte k of p[-1..62].
inline std::uint64_t RepeatMask(const std::uint8_t* p) {
    std::uint64_t nMask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k - 1));
        nMask |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))))
                 << (16 * k);
    }
    return nMask;
}

// True when the 64 bytes at p all equal the byte broadcast in xValue.
inline bool Same64(const std::uint8_t* p, __m128i xValue) {
    const auto* x = reinterpret_cast<const __m128i*>(p);
    const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x), xValue),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(x + 1), xValue));
    const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x + 2), xValue),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(x + 3), xValue));
    return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xFFFF;
}

void CountSimd(const std::uint8_t* p, std::size_t n, int nPrevious, LocalCounts& local) {
    if (n == 0) {
        return;
    }
    // The first byte against nPrevious; from then on the byte before is in the buffer.
    ++local.nBytes[0][p[0]];
    if (p[0] == nPrevious) {
        ++local.nRepeats[p[0]];
    }
    std::size_t i = 1;
    while (i + 64 <= n) {
        const std::uint8_t btBefore = p[i - 1];
        if (Same64(p + i, _mm_set1_epi8(static_cast<char>(btBefore)))) {
            // A stretch of one value: 64 repeats of the byte before at a time.
            const __m128i xValue = _mm_set1_epi8(static_cast<char>(btBefore));
            std::uint32_t nSame = 64;
            i += 64;
            while (i + 64 <= n && Same64(p + i, xValue)) {
                nSame += 64;
                i += 64;
            }
            local.nBytes[1][btBefore] += nSame;
            local.nRepeats[btBefore] += nSame;
            continue;
        }
        std::uint64_t nMask = RepeatMask(p + i);
        const std::uint8_t* q = p + i;
        i += 64;
        for (int k = 0; k < 64; k += 4) {
            ++local.nBytes[0][q[k]];
            ++local.nBytes[1][q[k + 1]];
            ++local.nBytes[2][q[k + 2]];
            ++local.nBytes[3][q[k + 3]];
        }
        while (nMask != 0) {
            ++local.nRepeats[q[std::countr_zero(nMask)]];
            nMask &= nMask - 1;
        }
    }
    CountScalar(p + i, n - i, p[i - 1], local);
}

#endif

} // namespace

bool AllEqual(const std::uint8_t* pBytes, std::size_t nCount, std::uint8_t btValue) {
    std::size_t i = 0;
#ifdef TORAVEL_X86_SIMD
    const __m128i xValue = _mm_set1_epi8(static_cast<char>(btValue));
    for (; i + 64 <= nCount; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(pBytes + i);
        const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p), xValue),
                                        _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), xValue));
        const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), xValue),
                                        _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), xValue));
        if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xFFFF) {
            return false;
        }
    }
#endif
    for (; i < nCount; ++i) {
        if (pBytes[i] != btValue) {
            return false;
        }
    }
    return true;
}

void CountBytesScalar(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious,
                      ByteCounts& counts) {
    LocalCounts local;
    for (std::size_t nDone = 0; nDone < nCount;) {
        const std::size_t n = std::min(kChunk, nCount - nDone);
        local = LocalCounts();
        CountScalar(pBytes + nDone, n, nDone == 0 ? nPrevious : pBytes[nDone - 1], local);
        local.AddTo(counts);
        nDone += n;
    }
}

void CountBytes(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious, ByteCounts& counts) {
#ifdef TORAVEL_X86_SIMD
    LocalCounts local;
    for (std::size_t nDone = 0; nDone < nCount;) {
        const std::size_t n = std::min(kChunk, nCount - nDone);
        local = LocalCounts();
        CountSimd(pBytes + nDone, n, nDone == 0 ? nPrevious : pBytes[nDone - 1], local);
        local.AddTo(counts);
        nDone += n;
    }
#else
    CountBytesScalar(pBytes, nCount, nPrevious, counts);
#endif
}

} // namespace toravel::insight
