// The byte rule: one UDMA map byte (high nibble: head 0x0 to 0xE, 0xF for none; low nibble: code)
// becomes one Velmar map byte (high nibble: head + 1, 0x0 for none; low nibble: the code through
// the table 2->4, 3->6, 4->2, 5->3, 6->5, all others unchanged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toravel {

using BYTE = std::uint8_t;

// A set of heads: bit h stands for source head h (0 to 14).
using HeadMask = std::uint16_t;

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
