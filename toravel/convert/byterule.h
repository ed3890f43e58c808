// The byte rule: one UDMA map byte (high nibble: head 0x0 to 0xE, 0xF for none; low nibble: code)
// becomes one Velmar map byte (high nibble: head + 1, 0x0 for none; low nibble: the code through
// the table 2->4, 3->6, 4->2, 5->3, 6->5, all others unchanged).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace toravel {

using BYTE = std::uint8_t;

// A set of heads: bit h stands for source head h (0 to 14).
using HeadMask = std::uint16_t;

// The bytes that follow the LBAs of a UDMA map file, counted as the conversion counts them: the
// file must hold at least this many, and its maximum LBA is its size less this.
inline constexpr std::uint64_t kUdmaMapTail = 2048;

// A code (low nibble) of a UDMA map as the Velmar map writes it, and back.
inline constexpr std::array<BYTE, 16> kVelmarCode = {0x0, 0x1, 0x4, 0x6, 0x2, 0x3, 0x5, 0x7,
                                                     0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
constexpr unsigned VelmarCode(unsigned nUdmaCode) {
    return kVelmarCode[nUdmaCode & 0xF];
}
constexpr unsigned UdmaCode(unsigned nVelmarCode) {
    for (unsigned c = 0; c < 16; ++c) {
        if (kVelmarCode[c] == (nVelmarCode & 0xF)) {
            return c;
        }
    }
    return nVelmarCode & 0xF; // unreachable: the table is a permutation
}

// Translates one byte and adds its head, if it names one, to nHeadMask.
BYTE TranslateMapByte(BYTE btSource, HeadMask& nHeadMask);

// Translates nCount bytes from pSrc to pDst (which may be the same buffer) and adds the heads
// met to nHeadMask; vectorised where the processor allows.
void TranslateMapBlock(const BYTE* pSrc, BYTE* pDst, std::size_t nCount, HeadMask& nHeadMask);

// Adds to nHeadMask the heads that nCount translated (Velmar map) bytes name.
void AddTranslatedHeads(const BYTE* pTranslated, std::size_t nCount, HeadMask& nHeadMask);

// Every implementation of TranslateMapBlock that this processor can run, fastest first; the first
// is the one TranslateMapBlock uses. For tests and benchmarks.
struct TranslateImplementation {
    using Function = void (*)(const BYTE*, BYTE*, std::size_t, HeadMask&);
    const char* pszName;
    Function fnTranslate;
};
std::vector<TranslateImplementation> TranslateImplementations();

// The number of distinct heads in a set, 0 to 15.
int CountHeads(HeadMask nHeadMask);

} // namespace toravel
