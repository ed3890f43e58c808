/*
 * Translates map bytes by replacing each nibble through a small table, and collects on the way the
 * set of heads that the source bytes name. TranslateMapBlock selects the fastest version the
 * processor supports on its first call and keeps it for later ones. The vector versions handle
 * whole blocks and hand the remainder to TranslateScalar, so they agree with it only as long as
 * their tables do. Internally the set has 16 bits, one for each high nibble, and the public
 * functions drop the bit of 0xF. Heads are added to the caller's mask, which is never cleared
 * here, so a file can be translated in pieces.
 */
#include "byterule.h"

#include <array>
#include <bit>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// The vector code relies on the target attribute and the __builtin_cpu functions of GCC and Clang;
// elsewhere only the scalar version is built.
#define TORAVEL_X86_SIMD 1
#include <immintrin.h>
#endif

namespace toravel {

namespace {

constexpr std::uint16_t kNoHead = 0xF;
constexpr HeadMask kAllHeads = 0x7FFF; // source heads 0 to 14; 15 names none

// Low nibble in, low nibble out.
constexpr std::array<BYTE, 16> kCode = kVelmarCode;
// Sends each code to its Velmar form and back: 2 becomes 4, and UdmaCode(4) finds index 2 again.
// If two codes shared a value, UdmaCode would return the first for both and the second would fail.
constexpr bool CodesComeBack() {
    for (unsigned c = 0; c < 16; ++c) {
        if (UdmaCode(VelmarCode(c)) != c) {
            return false;
        }
    }
    return true;
}
static_assert(CodesComeBack(), "the code table must be a permutation");
// High nibble in, high nibble out: head + 1, or 0 for no head.
constexpr std::array<BYTE, 16> kHead = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                                        0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x00};

// Joins both nibble tables into one lookup for a whole byte. For 0x24, head 2 gives 0x30 and code
// 4 gives 2, so the entry is 0x32; for 0xF2 the result is 0x04, with no head.
constexpr std::array<BYTE, 256> MakeTable() {
    std::array<BYTE, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = static_cast<BYTE>(kHead[b >> 4] | kCode[b & 0xF]);
    }
    return table;
}
constexpr std::array<BYTE, 256> kTable = MakeTable();

// Nibble sets: the bit of every high nibble met, 0xF included.
void TranslateScalar(const BYTE* pSrc, BYTE* pDst, std::size_t nCount, std::uint32_t& nSeen) {
    // Kept in a local because a store through a BYTE pointer may alias nSeen, which would force a
    // reload on each pass.
    std::uint32_t nLocal = 0;
    for (std::size_t i = 0; i < nCount; ++i) {
        // Read before the store, so that pDst may equal pSrc. Buffers that overlap at an offset
        // would not work, as bytes already translated could be read again.
        const BYTE b = pSrc[i];
        nLocal |= 1u << (b >> 4);
        pDst[i] = kTable[b];
    }
    nSeen |= nLocal;
}

#ifdef TORAVEL_X86_SIMD

// Byte i of the 16-byte tables: kCode[i], kHead[i], and the one-hot bit of high nibble i within
// the low (nibbles 0 to 7) or the high (nibbles 8 to 15) byte of the nibble set.
#define TORAVEL_NIBBLE_TABLES                                                                      \
    const __m128i xCode = _mm_set_epi8(0xF, 0xE, 0xD, 0xC, 0xB, 0xA, 0x9, 0x8, 0x7, 0x5, 0x3, 0x2, \
                                       0x6, 0x4, 0x1, 0x0);                                        \
    const __m128i xHead =                                                                          \
        _mm_set_epi8(0x00, char(0xF0), char(0xE0), char(0xD0), char(0xC0), char(0xB0), char(0xA0), \
                     char(0x90), char(0x80), 0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10);            \
    const __m128i xBitLo =                                                                         \
        _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);            \
    const __m128i xBitHi =                                                                         \
        _mm_set_epi8(char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);

// Compiled for AVX-512 whatever the build targets, so it may be called only after the processor
// check in Implementations(). The AVX2 and SSSE3 versions below follow the same steps with 32 and
// 16 bytes.
__attribute__((target("avx512f,avx512bw"))) void
TranslateAvx512(const BYTE* pSrc, BYTE* pDst, std::size_t nCount, std::uint32_t& nSeen) {
    // _mm_set_epi8 takes byte 15 first, so the constants read backwards compared with kCode and
    // kHead. The static_assert does not cover these copies: a change to the code table must be
    // made here too.
    TORAVEL_NIBBLE_TABLES
    // Each 16-byte table in all four lanes (inserted: broadcasting draws a false warning).
#define TORAVEL_LANES(x)                                                                           \
    _mm512_inserti32x4(                                                                            \
        _mm512_inserti32x4(                                                                        \
            _mm512_inserti32x4(_mm512_inserti32x4(_mm512_setzero_si512(), x, 0), x, 1), x, 2),     \
        x, 3)
    const __m512i vCode = TORAVEL_LANES(xCode);
    const __m512i vHead = TORAVEL_LANES(xHead);
    const __m512i vBitLo = TORAVEL_LANES(xBitLo);
    const __m512i vBitHi = TORAVEL_LANES(xBitHi);
#undef TORAVEL_LANES
    const __m512i vLowNibble = _mm512_set1_epi8(0x0F);
    __m512i vSeenLo = _mm512_setzero_si512();
    __m512i vSeenHi = _mm512_setzero_si512();
    std::size_t i = 0;
    // Written as a sum because nCount - 64 would wrap round for counts below 64.
    for (; i + 64 <= nCount; i += 64) {
        const __m512i v = _mm512_loadu_si512(pSrc + i);
        const __m512i vLo = _mm512_and_si512(v, vLowNibble);
        // There is no shift for single bytes, so 16-bit words are shifted and the mask removes the
        // bits that come from the neighbour. Bytes 0x3A, 0x5C form the word 0x5C3A; shifted it is
        // 0x05C3, and masking leaves 3 and 5.
        const __m512i vHi = _mm512_and_si512(_mm512_srli_epi16(v, 4), vLowNibble);
        // The shuffle serves as 16 parallel table lookups in each lane. Indexes are already 0 to
        // 15, so the top bit that would force a zero is never set.
        const __m512i vOut =
            _mm512_or_si512(_mm512_shuffle_epi8(vCode, vLo), _mm512_shuffle_epi8(vHead, vHi));
        _mm512_storeu_si512(pDst + i, vOut);
        // One byte can hold only 8 of the 16 nibble bits, hence two accumulators. High nibble 9
        // gives 0 in the low one and 2 in the high one, which becomes bit 9 (0x200) when they are
        // joined below.
        vSeenLo = _mm512_or_si512(vSeenLo, _mm512_shuffle_epi8(vBitLo, vHi));
        vSeenHi = _mm512_or_si512(vSeenHi, _mm512_shuffle_epi8(vBitHi, vHi));
    }
    alignas(64) BYTE lo[64];
    alignas(64) BYTE hi[64];
    // This store needs a 64-byte aligned address, which the alignas above provides.
    _mm512_store_si512(lo, vSeenLo);
    _mm512_store_si512(hi, vSeenHi);
    std::uint32_t nLocal = 0;
    for (int k = 0; k < 64; ++k) {
        nLocal |= lo[k] | (static_cast<std::uint32_t>(hi[k]) << 8);
    }
    nSeen |= nLocal;
    // Takes the last 0 to 63 bytes, or the whole input if it is shorter than one block.
    TranslateScalar(pSrc + i, pDst + i, nCount - i, nSeen);
}

// The byte shuffle works within 128-bit lanes, so each table is broadcast to both halves of the
// register.
__attribute__((target("avx2"))) void TranslateAvx2(const BYTE* pSrc, BYTE* pDst, std::size_t nCount,
                                                   std::uint32_t& nSeen) {
    TORAVEL_NIBBLE_TABLES
    const __m256i vCode = _mm256_broadcastsi128_si256(xCode);
    const __m256i vHead = _mm256_broadcastsi128_si256(xHead);
    const __m256i vBitLo = _mm256_broadcastsi128_si256(xBitLo);
    const __m256i vBitHi = _mm256_broadcastsi128_si256(xBitHi);
    const __m256i vLowNibble = _mm256_set1_epi8(0x0F);
    __m256i vSeenLo = _mm256_setzero_si256();
    __m256i vSeenHi = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= nCount; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSrc + i));
        const __m256i vLo = _mm256_and_si256(v, vLowNibble);
        const __m256i vHi = _mm256_and_si256(_mm256_srli_epi16(v, 4), vLowNibble);
        const __m256i vOut =
            _mm256_or_si256(_mm256_shuffle_epi8(vCode, vLo), _mm256_shuffle_epi8(vHead, vHi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDst + i), vOut);
        vSeenLo = _mm256_or_si256(vSeenLo, _mm256_shuffle_epi8(vBitLo, vHi));
        vSeenHi = _mm256_or_si256(vSeenHi, _mm256_shuffle_epi8(vBitHi, vHi));
    }
    alignas(32) BYTE lo[32];
    alignas(32) BYTE hi[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo), vSeenLo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi), vSeenHi);
    std::uint32_t nLocal = 0;
    for (int k = 0; k < 32; ++k) {
        nLocal |= lo[k] | (static_cast<std::uint32_t>(hi[k]) << 8);
    }
    nSeen |= nLocal;
    TranslateScalar(pSrc + i, pDst + i, nCount - i, nSeen);
}

// SSSE3 is the lowest level offered because it introduced the byte shuffle used for the lookups.
__attribute__((target("ssse3"))) void TranslateSsse3(const BYTE* pSrc, BYTE* pDst,
                                                     std::size_t nCount, std::uint32_t& nSeen) {
    TORAVEL_NIBBLE_TABLES
    const __m128i vCode = xCode;
    const __m128i vHead = xHead;
    const __m128i vBitLo = xBitLo;
    const __m128i vBitHi = xBitHi;
    const __m128i vLowNibble = _mm_set1_epi8(0x0F);
    __m128i vSeenLo = _mm_setzero_si128();
    __m128i vSeenHi = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= nCount; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
        const __m128i vLo = _mm_and_si128(v, vLowNibble);
        const __m128i vHi = _mm_and_si128(_mm_srli_epi16(v, 4), vLowNibble);
        const __m128i vOut =
            _mm_or_si128(_mm_shuffle_epi8(vCode, vLo), _mm_shuffle_epi8(vHead, vHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), vOut);
        vSeenLo = _mm_or_si128(vSeenLo, _mm_shuffle_epi8(vBitLo, vHi));
        vSeenHi = _mm_or_si128(vSeenHi, _mm_shuffle_epi8(vBitHi, vHi));
    }
    alignas(16) BYTE lo[16];
    alignas(16) BYTE hi[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lo), vSeenLo);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi), vSeenHi);
    std::uint32_t nLocal = 0;
    for (int k = 0; k < 16; ++k) {
        nLocal |= lo[k] | (static_cast<std::uint32_t>(hi[k]) << 8);
    }
    nSeen |= nLocal;
    TranslateScalar(pSrc + i, pDst + i, nCount - i, nSeen);
}

#undef TORAVEL_NIBBLE_TABLES

#endif // TORAVEL_X86_SIMD

using TranslateFn = void (*)(const BYTE*, BYTE*, std::size_t, std::uint32_t&);

// Unsupported versions stay in the list with bSupported false instead of being left out, so that
// an index means the same version on each processor. TranslateWith depends on that.
struct Implementation {
    const char* pszName;
    TranslateFn fnTranslate;
    bool bSupported;
};

// Fastest first.
std::vector<Implementation> Implementations() {
    std::vector<Implementation> list;
#ifdef TORAVEL_X86_SIMD
    // Needed before __builtin_cpu_supports if this is reached while static objects are still being
    // constructed.
    __builtin_cpu_init();
    list.push_back({"avx512bw", TranslateAvx512, __builtin_cpu_supports("avx512bw") != 0});
    list.push_back({"avx2", TranslateAvx2, __builtin_cpu_supports("avx2") != 0});
    list.push_back({"ssse3", TranslateSsse3, __builtin_cpu_supports("ssse3") != 0});
#endif
    // Always supported and last, so PickTranslate finds a match even when no vector version can
    // run.
    list.push_back({"scalar", TranslateScalar, true});
    return list;
}

TranslateFn PickTranslate() {
    for (const Implementation& impl : Implementations()) {
        if (impl.bSupported) {
            return impl.fnTranslate;
        }
    }
    return TranslateScalar;
}

// The public function type carries no state, so the version is fixed by a template index instead.
// Nothing here checks support; TranslateImplementations hands out only wrappers whose version can
// run.
template <std::size_t nIndex>
void TranslateWith(const BYTE* pSrc, BYTE* pDst, std::size_t nCount, HeadMask& nHeadMask) {
    std::uint32_t nSeen = 0;
    static const TranslateFn fnTranslate = Implementations()[nIndex].fnTranslate;
    fnTranslate(pSrc, pDst, nCount, nSeen);
    nHeadMask = static_cast<HeadMask>(nHeadMask | (nSeen & kAllHeads));
}

} // namespace

std::vector<TranslateImplementation> TranslateImplementations() {
    // One wrapper for each possible list position, in list order. A fifth implementation would
    // need TranslateWith<4> here, while a build with only the scalar version uses just the first.
    constexpr TranslateImplementation::Function kWrappers[] = {TranslateWith<0>, TranslateWith<1>,
                                                               TranslateWith<2>, TranslateWith<3>};
    std::vector<TranslateImplementation> result;
    const std::vector<Implementation> list = Implementations();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].bSupported) {
            result.push_back({list[i].pszName, kWrappers[i]});
        }
    }
    return result;
}

BYTE TranslateMapByte(BYTE btSource, HeadMask& nHeadMask) {
    const unsigned nHead = btSource >> 4;
    if (nHead != kNoHead) {
        nHeadMask = static_cast<HeadMask>(nHeadMask | (1u << nHead));
    }
    return kTable[btSource];
}

// The function pointer is a static local, so the processor is examined once, and C++ makes that
// first initialisation thread-safe.
void TranslateMapBlock(const BYTE* pSrc, BYTE* pDst, std::size_t nCount, HeadMask& nHeadMask) {
    std::uint32_t nSeen = 0;
    static const TranslateFn fnTranslate = PickTranslate();
    fnTranslate(pSrc, pDst, nCount, nSeen);
    // Removes the bit for "no head": source bytes 0x3A and 0xF0 give nSeen 0x8008, of which only
    // 0x0008 is added.
    nHeadMask = static_cast<HeadMask>(nHeadMask | (nSeen & kAllHeads));
}

void AddTranslatedHeads(const BYTE* pTranslated, std::size_t nCount, HeadMask& nHeadMask) {
    for (std::size_t i = 0; i < nCount; ++i) {
        const unsigned nHeadPlusOne = pTranslated[i] >> 4;
        // Zero means no head and must be skipped, or the subtraction would wrap and the shift be
        // undefined. For 0x4A the nibble is 4, so bit 3 is set.
        if (nHeadPlusOne != 0) {
            nHeadMask = static_cast<HeadMask>(nHeadMask | 1u << (nHeadPlusOne - 1));
        }
    }
}

int CountHeads(HeadMask nHeadMask) {
    // Bit 15 is masked off because it names no head: 0x800A counts as 2.
    return std::popcount(static_cast<HeadMask>(nHeadMask & kAllHeads));
}

} // namespace toravel
