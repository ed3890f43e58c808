#include "bytecounts.h"

#include "bytesimd.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace toravel::insight {

namespace {

// Counted one chunk at a time: small enough that no 32-bit table can overflow and that the
// marks of its strides fit in a small table.
constexpr std::size_t kChunk = std::size_t{1} << 18;

// Where the nibbles lie is first found to the stride, then to the byte.
constexpr std::size_t kStride = 64;

// Bit (b >> 4) for each byte value b.
constexpr auto kNibbleBit = [] {
    std::array<std::uint16_t, 256> bits{};
    for (unsigned b = 0; b < 256; ++b) {
        bits[b] = static_cast<std::uint16_t>(1u << (b >> 4));
    }
    return bits;
}();

// Four tables take turns so that neighbouring equal bytes do not wait on one counter.
struct LocalCounts {
    std::uint32_t nBytes[4][256];
    std::uint32_t nRepeats[256];

    LocalCounts() { std::memset(this, 0, sizeof *this); }
    // The high nibbles counted.
    unsigned Nibbles() const {
        unsigned nNibbles = 0;
        for (unsigned v = 0; v < 256; ++v) {
            if ((nBytes[0][v] | nBytes[1][v] | nBytes[2][v] | nBytes[3][v]) != 0) {
                nNibbles |= kNibbleBit[v];
            }
        }
        return nNibbles;
    }
    void AddTo(ByteCounts& counts) const {
        for (unsigned v = 0; v < 256; ++v) {
            counts.nBytes[v] +=
                std::uint64_t{nBytes[0][v]} + nBytes[1][v] + nBytes[2][v] + nBytes[3][v];
            counts.nRepeats[v] += nRepeats[v];
        }
    }
};

// Where the high nibbles of one chunk lie, as far as the counting loops see it at little cost.
//   nRunFirst, nRunLast: per nibble, the first and last byte of the strides that repeat the byte
//       before them throughout (kNone when none does). These bound the answer: the true first
//       byte lies at or before nRunFirst, the true last at or after nRunLast.
//   mixed: every other stride (kStride bytes, or fewer at the chunk's end) by its first byte, with
//       its nibbles when it is made of a few stretches of equal bytes (0: not known).
// AddTo finds the exact bytes: it walks the mixed strides from the front (the back) and reads one
// byte by byte only while some nibble may still have its first (last) byte there, that is, while
// the nibble is not yet found and the walk has not passed its bound, and only if the stride's
// nibbles, when known, include it.
struct StrideMarks {
    static constexpr std::size_t kNone = ~std::size_t{0};
    struct Mixed {
        std::uint32_t nBegin;
        std::uint16_t nNibbles;
    };
    std::array<std::size_t, 16> nRunFirst;
    std::array<std::size_t, 16> nRunLast;
    std::array<Mixed, kChunk / kStride + 2> mixed;
    std::size_t nMixedCount = 0;

    void Clear() {
        nRunFirst.fill(kNone);
        nRunLast.fill(kNone);
        nMixedCount = 0;
    }
    // Bytes nFrom to nTo, both included, hold nibble n only.
    void Run(unsigned n, std::size_t nFrom, std::size_t nTo) {
        if (nRunFirst[n] == kNone) {
            nRunFirst[n] = nFrom;
        }
        nRunLast[n] = nTo;
    }
    void AddMixed(std::size_t nBegin, unsigned nNibbles = 0) {
        mixed[nMixedCount++] = {static_cast<std::uint32_t>(nBegin),
                                static_cast<std::uint16_t>(nNibbles)};
    }

    // Adds to spans where the nibbles nHere of the n bytes at p lie, p being nBase bytes into what
    // spans describe and chunks coming in order: the first byte of each nibble not met in an
    // earlier chunk, and the last byte of each nibble met here.
    void AddTo(NibbleSpans& spans, const std::uint8_t* p, std::size_t n, std::size_t nBase,
               unsigned nHere) const {
        std::array<std::size_t, 16> nFirst = nRunFirst;
        std::array<std::size_t, 16> nLast = nRunLast;
        // Forwards: a nibble is settled once a stride holds it or its first run lies before.
        unsigned nOpen = nHere & ~unsigned{spans.nPresent};
        const unsigned nFirstWanted = nOpen;
        for (std::size_t m = 0; nOpen != 0 && m < nMixedCount; ++m) {
            const std::size_t nBegin = mixed[m].nBegin;
            for (unsigned h = 0; h < 16; ++h) {
                if ((nOpen & (1u << h)) && nRunFirst[h] != kNone && nRunFirst[h] < nBegin) {
                    nOpen &= ~(1u << h);
                }
            }
            if (mixed[m].nNibbles != 0 && (mixed[m].nNibbles & nOpen) == 0) {
                continue;
            }
            for (std::size_t i = nBegin; nOpen != 0 && i < std::min(n, nBegin + kStride); ++i) {
                if (nOpen & (1u << (p[i] >> 4))) {
                    nFirst[p[i] >> 4] = i;
                    nOpen &= ~(1u << (p[i] >> 4));
                }
            }
        }
        // Backwards, the same way.
        nOpen = nHere;
        for (std::size_t m = nMixedCount; nOpen != 0 && m-- > 0;) {
            const std::size_t nBegin = mixed[m].nBegin;
            const std::size_t nEnd = std::min(n, nBegin + kStride);
            for (unsigned h = 0; h < 16; ++h) {
                if ((nOpen & (1u << h)) && nRunLast[h] != kNone && nRunLast[h] >= nEnd) {
                    nOpen &= ~(1u << h);
                }
            }
            if (mixed[m].nNibbles != 0 && (mixed[m].nNibbles & nOpen) == 0) {
                continue;
            }
            for (std::size_t i = nEnd; nOpen != 0 && i-- > nBegin;) {
                if (nOpen & (1u << (p[i] >> 4))) {
                    nLast[p[i] >> 4] = i;
                    nOpen &= ~(1u << (p[i] >> 4));
                }
            }
        }
        for (unsigned h = 0; h < 16; ++h) {
            if (nFirstWanted & (1u << h)) {
                spans.nFirst[h] = nBase + nFirst[h];
            }
            if (nHere & (1u << h)) {
                spans.nLast[h] = nBase + nLast[h];
            }
        }
        spans.nPresent = static_cast<std::uint16_t>(spans.nPresent | nHere);
    }
};

template <bool bMarks>
void CountScalar(const std::uint8_t* p, std::size_t n, int nPrevious, LocalCounts& local,
                 StrideMarks& marks) {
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
    if constexpr (bMarks) {
        for (std::size_t nBegin = 0; nBegin < n; nBegin += kStride) {
            marks.AddMixed(nBegin);
        }
    }
}

#ifdef TORAVEL_X86_SIMD

// A stride made of at most this many stretches of equal bytes is counted stretch by stretch.
constexpr int kFewStretches = 8;

// The number of bits set (no call into the runtime where the processor has no instruction).
inline int BitCount(std::uint64_t n) {
    n -= (n >> 1) & 0x5555555555555555;
    n = (n & 0x3333333333333333) + ((n >> 2) & 0x3333333333333333);
    n = (n + (n >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((n * 0x0101010101010101) >> 56);
}

using simd::RepeatMask64;
using simd::Same64;

template <bool bMarks>
void CountSimd(const std::uint8_t* p, std::size_t n, int nPrevious, LocalCounts& local,
               StrideMarks& marks) {
    static_assert(kStride == 64);
    if (n == 0) {
        return;
    }
    // The first byte against nPrevious; from then on the byte before is in the buffer.
    ++local.nBytes[0][p[0]];
    if (p[0] == nPrevious) {
        ++local.nRepeats[p[0]];
    }
    if constexpr (bMarks) {
        marks.Run(p[0] >> 4, 0, 0);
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
            if constexpr (bMarks) {
                marks.Run(btBefore >> 4, i - nSame, i - 1);
            }
            continue;
        }
        const std::uint8_t* q = p + i;
        std::uint64_t nRepeats = RepeatMask64(q);
        // Where a stretch of equal bytes begins (byte 0 begins one whatever the byte before).
        std::uint64_t nStarts = ~nRepeats | 1;
        if (BitCount(nStarts) <= kFewStretches) {
            // A few stretches, as where a map's runs meet: counted a stretch at a time.
            unsigned nNibbles = 0;
            while (nStarts != 0) {
                const int nBegin = std::countr_zero(nStarts);
                nStarts &= nStarts - 1;
                const int nEnd = nStarts != 0 ? std::countr_zero(nStarts) : 64;
                const std::uint8_t btValue = q[nBegin];
                local.nBytes[0][btValue] += static_cast<std::uint32_t>(nEnd - nBegin);
                local.nRepeats[btValue] +=
                    static_cast<std::uint32_t>(nEnd - nBegin - 1) +
                    (nBegin == 0 ? static_cast<std::uint32_t>(nRepeats & 1) : 0);
                nNibbles |= kNibbleBit[btValue];
            }
            if constexpr (bMarks) {
                marks.AddMixed(i, nNibbles);
            }
        } else {
            for (int k = 0; k < 64; k += 4) {
                ++local.nBytes[0][q[k]];
                ++local.nBytes[1][q[k + 1]];
                ++local.nBytes[2][q[k + 2]];
                ++local.nBytes[3][q[k + 3]];
            }
            for (; nRepeats != 0; nRepeats &= nRepeats - 1) {
                ++local.nRepeats[q[std::countr_zero(nRepeats)]];
            }
            if constexpr (bMarks) {
                marks.AddMixed(i);
            }
        }
        i += 64;
    }
    // The tail: counted plainly, marked here as one stride of nibbles not known.
    CountScalar<false>(p + i, n - i, p[i - 1], local, marks);
    if (bMarks && i < n) {
        marks.AddMixed(i);
    }
}

#endif

using CountFunction = void (*)(const std::uint8_t*, std::size_t, int, LocalCounts&, StrideMarks&);

void Count(bool bSimd, const std::uint8_t* pBytes, std::size_t nCount, int nPrevious,
           ByteCounts& counts, NibbleSpans* pSpans) {
    CountFunction fnCount = pSpans != nullptr ? CountScalar<true> : CountScalar<false>;
#ifdef TORAVEL_X86_SIMD
    if (bSimd) {
        fnCount = pSpans != nullptr ? CountSimd<true> : CountSimd<false>;
    }
#else
    (void)bSimd;
#endif
    if (pSpans != nullptr) {
        *pSpans = NibbleSpans();
    }
    LocalCounts local;
    StrideMarks marks;
    for (std::size_t nDone = 0; nDone < nCount;) {
        const std::size_t n = std::min(kChunk, nCount - nDone);
        const std::uint8_t* p = pBytes + nDone;
        local = LocalCounts();
        marks.Clear();
        fnCount(p, n, nDone == 0 ? nPrevious : p[-1], local, marks);
        local.AddTo(counts);
        if (pSpans != nullptr) {
            marks.AddTo(*pSpans, p, n, nDone, local.Nibbles());
        }
        nDone += n;
    }
}

} // namespace

void CountBytesScalar(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious,
                      ByteCounts& counts, NibbleSpans* pSpans) {
    Count(false, pBytes, nCount, nPrevious, counts, pSpans);
}

void CountBytes(const std::uint8_t* pBytes, std::size_t nCount, int nPrevious, ByteCounts& counts,
                NibbleSpans* pSpans) {
    Count(true, pBytes, nCount, nPrevious, counts, pSpans);
}

} // namespace toravel::insight
